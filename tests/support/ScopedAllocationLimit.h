#pragma once
// Makes the zeroed buffers (the phone-sized ones: receive, decode, frame buffers) of more than a
// given size fail as if the memory were not there, for the life of the object.
#include <cstddef>

#include "link/ZeroedAllocator.h"

namespace zeroed {

class ScopedAllocationLimit {
public:
    explicit ScopedAllocationLimit(std::size_t bytes) : before_(AllocationLimit().exchange(bytes)) {}
    ~ScopedAllocationLimit() { AllocationLimit().store(before_); }
    ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
    ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

private:
    const std::size_t before_;
};

}  // namespace zeroed
