/*
 * Caps the allocator's arenas and starts pthreads with a chosen stack size, which std::thread
 * cannot set. Start boxes the body in a heap std::function and hands that box to the new thread,
 * and RunBody deletes it once the body returns. SizedThread then tracks only whether its thread
 * still needs joining; join, the destructor and move assignment all act on that flag.
 */
#include "platform/ThreadCosts.h"

#include <limits.h>
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Stacks are four times the size asked for under address or thread sanitizers, detected through
// GCC's macros or Clang's __has_feature, and the size asked for otherwise.
constexpr size_t kSanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kSanitizerStackFactor = 4;
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif

void* RunBody(void* body)
{
    // Takes over the box that Start released, so the std::function is deleted once the body has
    // run.
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace

void BoundThreadCosts()
{
    mallopt(M_ARENA_MAX, kAllocatorArenas);
}

size_t ThreadStackBytes(size_t bytes)
{
    // The largest of the three: 256 KiB under a sanitizer gives 1 MiB, unless PTHREAD_STACK_MIN or
    // the LeastThreadStack floor is larger.
    return std::max({bytes * kSanitizerStackFactor, size_t(PTHREAD_STACK_MIN), LeastThreadStack().load()});
}

std::atomic<size_t>& LeastThreadStack()
{
    // A function-local static is set up once, thread-safely. Zero sets no floor, since it never
    // wins the max.
    static std::atomic<size_t> least{0};
    return least;
}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept
{
    // Assigning over a thread that still needs joining ends the program, as std::thread does.
    if (joinable_)
        std::terminate();
    thread_ = other.thread_;
    // Only this object may join the thread now: the source is left not joinable.
    joinable_ = std::exchange(other.joinable_, false);
    return *this;
}

SizedThread::~SizedThread()
{
    if (joinable_)
        std::terminate();
}

void SizedThread::join()
{
    // Joining a thread that is not joinable throws invalid_argument, as std::thread::join does.
    if (!joinable_)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
    const int error = pthread_join(thread_, nullptr);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "join");
    // Cleared only after pthread_join succeeds; the flag stays set when the join fails.
    joinable_ = false;
}

void SizedThread::Start(size_t stackBytes, std::function<void()> body)
{
    // The body is boxed before the thread exists, so its address can travel as the thread's void*
    // argument.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        error = pthread_attr_setstacksize(&attributes, ThreadStackBytes(stackBytes));
        if (error == 0)
            error = pthread_create(&thread_, &attributes, &RunBody, owned.get());
        // The attributes are destroyed whether or not the thread was made; pthread_create has
        // already taken what it needs from them.
        pthread_attr_destroy(&attributes);
    }
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "thread");
    // Released only after success. On any failure the unique_ptr still deletes the body; on
    // success the new thread owns it through RunBody.
    owned.release();
    joinable_ = true;
}
