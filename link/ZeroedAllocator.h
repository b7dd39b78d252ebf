#pragma once
// Memory for large buffers that must start out zero. Fresh pages from the system are zero
// already, so nothing is written twice. Buffers the size of a large screen are mapped directly,
// so freeing one gives it back to the system at once, and asked to be backed by large pages: a
// 4096 x 4096 screen otherwise faults in tens of thousands of small pages the first time it is
// drawn, which costs far more than writing them. Untouched parts take no memory only until a
// byte of their page is written, and a large page is 2 MiB: a buffer that is touched here and
// there can be resident nearly whole.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zeroed {

// Mapped directly from this size on; never in the address-sanitizer build, which watches only
// heap blocks for reads and writes past their end.
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_ZEROED_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_ZEROED_HEAP_ONLY 1
#endif
#endif
#ifdef VELMAR_ZEROED_HEAP_ONLY
inline constexpr std::size_t kMappedBytes = std::numeric_limits<std::size_t>::max();
#else
inline constexpr std::size_t kMappedBytes = std::size_t(4) << 20;
#endif

// Buffers of more bytes than this are refused as if the memory were not there, so tests can make
// an allocation that the phone sizes fail; no limit otherwise.
inline std::atomic<std::size_t>& AllocationLimit() noexcept
{
    static std::atomic<std::size_t> limit{std::numeric_limits<std::size_t>::max()};
    return limit;
}

// Zeroed memory of bytes, or null.
inline void* Allocate(std::size_t bytes) noexcept
{
    if (bytes > AllocationLimit().load(std::memory_order_relaxed))
        return nullptr;
    if (bytes < kMappedBytes)
        return std::calloc(bytes ? bytes : 1, 1);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);  // only a wish: without large pages it is plain memory
    return p;
}

inline void Free(void* p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kMappedBytes)
        std::free(p);
    else
        munmap(p, bytes);
}

}  // namespace zeroed

template <typename T>
struct ZeroedAllocator {
    static_assert(std::is_trivially_default_constructible_v<T>, "made elements keep the zero bytes");
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        void* p = zeroed::Allocate(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { zeroed::Free(p, n * sizeof(T)); }

    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// An array of n zeroed elements that frees itself; null when the memory is not there.
template <typename T>
struct ZeroedDeleter {
    std::size_t count = 0;
    void operator()(T* p) const noexcept { zeroed::Free(p, count * sizeof(T)); }
};
template <typename T>
using ZeroedArray = std::unique_ptr<T[], ZeroedDeleter<T>>;

template <typename T>
ZeroedArray<T> MakeZeroedArray(std::size_t n) noexcept
{
    static_assert(std::is_trivial_v<T>);
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return ZeroedArray<T>(nullptr, ZeroedDeleter<T>{0});
    return ZeroedArray<T>(static_cast<T*>(zeroed::Allocate(n * sizeof(T))), ZeroedDeleter<T>{n});
}
