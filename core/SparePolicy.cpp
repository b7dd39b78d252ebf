/*
 * Records, for each registered spare, a give-back and the time it began waiting unused. Keep and
 * Drop set and clear that time. Release clears each one that is due and then calls its give-back.
 * Now uses the clock given to SetClock, or else the steady clock. A process-wide counter tallies
 * heap returns.
 */
#include "core/SparePolicy.h"

#include <atomic>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

SparePolicy::Id SparePolicy::Add(GiveBack giveBack)
{
    spares_.push_back(Spare{std::move(giveBack), std::nullopt});
    // Ids are indexes, and entries are only ever appended, so an id stays valid while the policy
    // lives.
    return spares_.size() - 1;
}

void SparePolicy::Keep(Id id)
{
    if (id < spares_.size() && !spares_[id].since)
        spares_[id].since = Now();
}

void SparePolicy::Drop(Id id)
{
    if (id < spares_.size())
        spares_[id].since.reset();
}

bool SparePolicy::IsKept(Id id) const
{
    return id < spares_.size() && spares_[id].since.has_value();
}

bool SparePolicy::AnyKept() const
{
    for (const Spare& spare : spares_)
        if (spare.since)
            return true;
    return false;
}

int SparePolicy::Expire()
{
    return Release(false);
}

int SparePolicy::GiveBackAll()
{
    return Release(true);
}

int SparePolicy::Release(bool all)
{
    const TimePoint now = Now();
    int given = 0;
    // A holder's give-back may call Drop or Keep on this policy: the entry is settled first.
    for (size_t i = 0; i < spares_.size(); ++i) {
        // Without all, and with kKeep at 10 s, a spare kept 9 s ago stays and one kept 10 s ago
        // goes.
        if (!spares_[i].since || (!all && now - *spares_[i].since < kKeep))
            continue;
        spares_[i].since.reset();
        ++given;
        if (spares_[i].giveBack)
            spares_[i].giveBack();
    }
    return given;
}

SparePolicy::TimePoint SparePolicy::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

namespace {

std::atomic<unsigned long> freeHeapReturns{0};

}  // namespace

void ReturnFreeHeapMemory()
{
    freeHeapReturns.fetch_add(1, std::memory_order_relaxed);
#if defined(__GLIBC__)
    // malloc_trim exists only with glibc; elsewhere only the counter moves.
    malloc_trim(0);
#endif
}

unsigned long FreeHeapReturns()
{
    return freeHeapReturns.load(std::memory_order_relaxed);
}
