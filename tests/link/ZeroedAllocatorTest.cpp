#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "link/ZeroedAllocator.h"

// Both ways to the memory, a small buffer from the heap and one the size of a large screen
// mapped directly (outside the address-sanitizer build), start zero, can be written end to end
// and go back to where they came from.
TEST(ZeroedAllocator, SmallAndScreenSizedBuffersStartZeroAndFreeCleanly)
{
    for (const size_t n : {size_t(2), size_t(4096), (size_t(4) << 20) / 4 - 1, (size_t(4) << 20) / 4,
                           size_t(4096) * 4096 * 2}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t, ZeroedAllocator<uint32_t>> v(n);
        ASSERT_EQ(v.size(), n);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint32_t x) { return x == 0; }));
        v.front() = 1;
        v.back() = 2;
        // Shrinking keeps the block; giving back the spare room moves the elements to a smaller
        // one and frees the old one, of the size it was made with.
        v.resize(n / 2 + 1);
        v.shrink_to_fit();
        EXPECT_EQ(v.front(), 1u);

        ZeroedArray<uint32_t> array = MakeZeroedArray<uint32_t>(n);
        ASSERT_TRUE(array);
        EXPECT_EQ(array[0], 0u);
        EXPECT_EQ(array[n - 1], 0u);
        array[n - 1] = 7;
    }
}

TEST(ZeroedAllocator, AnImpossibleSizeIsRefusedNotWrapped)
{
    // Bytes past what size_t holds: a wrapped product would hand out a tiny block.
    EXPECT_FALSE(MakeZeroedArray<uint32_t>(std::numeric_limits<size_t>::max() / 2));
    EXPECT_THROW(ZeroedAllocator<uint32_t>().allocate(std::numeric_limits<size_t>::max() / 2),
                 std::bad_array_new_length);
}
