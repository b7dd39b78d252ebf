#pragma once
// When memory kept for a phone that goes back and forth between screen sizes is given back.
// Holders (the link's decode buffers, the frame buffer, the painted picture) keep what a size
// they left used, so the next switch finds memory that is mapped already rather than fresh
// pages the system must fault in and zero. Such a spare goes once it has been kept kKeep without
// being needed again, and every spare goes when the phone does. Expiry is checked at every
// update and by a timer on the user-interface side: a phone that has gone, or whose screen
// stands still, sends no updates.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class SparePolicy {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    using GiveBack = std::function<void()>;
    using Id = size_t;

    static constexpr std::chrono::seconds kKeep{10};
    // How often the user-interface side checks while a phone is shown.
    static constexpr std::chrono::milliseconds kCheckInterval{1000};

    SparePolicy() = default;
    SparePolicy(const SparePolicy&) = delete;
    SparePolicy& operator=(const SparePolicy&) = delete;

    // A spare its holder may keep, and what frees it.
    Id Add(GiveBack giveBack);
    // The spare is kept from now on; one kept already keeps its time.
    void Keep(Id id);
    // The spare is in use again, or its holder freed it: nothing to time.
    void Drop(Id id);
    bool IsKept(Id id) const;
    bool AnyKept() const;
    // Gives back every spare kept kKeep or longer. Returns how many went.
    int Expire();
    // Gives back every spare kept (the phone went). Returns how many went.
    int GiveBackAll();

    // Replaces the steady clock (tests); an empty one restores it.
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    TimePoint Now() const;

private:
    struct Spare {
        GiveBack giveBack;
        std::optional<TimePoint> since;
    };
    int Release(bool all);

    std::vector<Spare> spares_;
    Clock clock_;
};

// Hands heap memory that is free but still held by the allocator (in any thread's arena) back to
// the system. Worth its cost only after much memory was freed: when a phone goes.
void ReturnFreeHeapMemory();
// How often ReturnFreeHeapMemory ran in this process (tests).
unsigned long FreeHeapReturns();
