#pragma once
// Tells a phone that goes back and forth between screen sizes (turned to and fro, or switching
// modes) from one that changed its size once: memory of a size it left is worth keeping for it
// only in the first case, and a phone that showed a huge screen once must not keep that memory.
#include <utility>

class SizeSwitches {
public:
    // The screen changes away from width x height. True when that size was also left at one of
    // the two changes before: the phone is coming and going between sizes.
    bool Leave(int width, int height)
    {
        const std::pair<int, int> size{width, height};
        const bool again = left_[0] == size || left_[1] == size;
        left_[1] = left_[0];
        left_[0] = size;
        return again;
    }

private:
    std::pair<int, int> left_[2] = {{0, 0}, {0, 0}};  // no screen has a side of 0
};
