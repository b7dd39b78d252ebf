#pragma once
// A synthetic tall page for stitching tests: a fixed header and footer whose rows all differ, and
// between them page content that never repeats, cut into screens at chosen scroll positions.
#include <cstdint>
#include <vector>

struct SyntheticPage {
    int width = 240;
    int height = 320;   // screen height
    int header = 20;
    int footer = 16;
    int ContentRows() const { return height - header - footer; }

    static uint32_t Noise(uint32_t a, uint32_t b)
    {
        uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 13;
        return h & 0xFFFFFFu;
    }
    uint32_t HeaderPixel(int x, int y) const { return 0x200000u + uint32_t(y) * 0x010203u + uint32_t(x % 7); }
    uint32_t FooterPixel(int x, int y) const { return 0x00A000u + uint32_t(y) * 0x030102u + uint32_t(x % 5); }
    uint32_t PagePixel(int x, int pageRow) const { return Noise(uint32_t(pageRow), uint32_t(x)); }

    // Screen row y (from the top) at scroll s.
    uint32_t ScreenPixel(int x, int y, int s) const
    {
        if (y < header)
            return HeaderPixel(x, y);
        if (y >= height - footer)
            return FooterPixel(x, y - (height - footer));
        return PagePixel(x, s + y - header);
    }
    // A bottom-up screen at scroll s.
    std::vector<uint32_t> Screen(int s) const
    {
        std::vector<uint32_t> px(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                px[size_t(height - 1 - y) * size_t(width) + size_t(x)] = ScreenPixel(x, y, s);
        return px;
    }
    // The whole page from scroll first to scroll last, as one bottom-up picture: header, the
    // content both screens and everything between them showed, footer.
    std::vector<uint32_t> Tall(int first, int last, int& tallHeight) const
    {
        tallHeight = height + (last - first);
        std::vector<uint32_t> px(size_t(width) * size_t(tallHeight));
        for (int y = 0; y < tallHeight; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t v;
                if (y < header)
                    v = HeaderPixel(x, y);
                else if (y >= tallHeight - footer)
                    v = FooterPixel(x, y - (tallHeight - footer));
                else
                    v = PagePixel(x, first + y - header);
                px[size_t(tallHeight - 1 - y) * size_t(width) + size_t(x)] = v;
            }
        return px;
    }
};
