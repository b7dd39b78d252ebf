#pragma once
// What the program's threads cost the user's memory. Each thread reserves its stack (8 MiB unless
// told), and glibc's allocator gives each thread that allocates an arena of its own, 64 MiB of
// address space each, up to eight per processor. Under a limit on the address space (ulimit -v)
// those reserves, growing with the processors, left no room for a large phone screen.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// The allocator's arenas: the main one, and one that every other thread shares. Those threads
// allocate little and seldom; a screen's large buffers are mapped on their own.
inline constexpr int kAllocatorArenas = 2;

// Bounds the allocator's arenas. Called first in main, before any thread allocates: an arena
// once made stays.
void BoundThreadCosts();

// The stack of a thread that runs only the program's own shallow loops (the picture bands).
inline constexpr size_t kSmallThreadStack = size_t(256) << 10;
// The stack of a thread that calls into Qt and the system (Qt's shared threads, the settings
// writer, a port's reader).
inline constexpr size_t kLibraryThreadStack = size_t(1) << 20;

// The stack to ask for a thread whose code needs bytes: a sanitizer's frames are larger.
size_t ThreadStackBytes(size_t bytes);
// The least stack ThreadStackBytes gives (none unless set): tests raise it past any address space
// to stand in for a machine with no room left for another thread.
std::atomic<size_t>& LeastThreadStack();

// A thread with a stack of the size given, used as a std::thread is (whose stack is the system's
// default): the constructor throws std::system_error when the thread cannot be made, and a thread
// still joinable when destroyed or assigned to ends the program.
class SizedThread {
public:
    SizedThread() noexcept = default;
    template <class Fn, class... Args>
    SizedThread(size_t stackBytes, Fn&& fn, Args&&... args)
    {
        Start(stackBytes, std::function<void()>(std::bind(std::forward<Fn>(fn), std::forward<Args>(args)...)));
    }
    SizedThread(SizedThread&& other) noexcept
        : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false))
    {
    }
    SizedThread& operator=(SizedThread&& other) noexcept;
    ~SizedThread();
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    bool joinable() const noexcept { return joinable_; }
    void join();

private:
    void Start(size_t stackBytes, std::function<void()> body);

    pthread_t thread_{};
    bool joinable_ = false;
};
