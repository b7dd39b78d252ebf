#pragma once
// Counts every heap allocation of the process (operator new goes through malloc too), so a
// benchmark can report allocations per operation.
#include <atomic>
#include <cstddef>

extern std::atomic<size_t> g_allocations;
