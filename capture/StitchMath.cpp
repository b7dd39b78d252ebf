#include "capture/StitchMath.h"

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

class NeverInterrupt : public StitchInterrupt {
public:
    bool Interrupted() const override { return false; }
};

inline const uint32_t* Row(const uint32_t* image, int W, int H, int y)
{
    return image + size_t(H - 1 - y) * size_t(W);
}

// Differences between two runs of n values, stopping early is left to the caller. Four values at
// a time where the processor has SSE2 (every x86-64 does): the search spends its time here.
inline uint32_t CountRun(const uint32_t* a, const uint32_t* b, int n)
{
    int i = 0;
    uint32_t equal = 0;
#if defined(__SSE2__)
    __m128i same = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        same = _mm_sub_epi32(same, _mm_cmpeq_epi32(x, y));  // equal lanes are -1
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), same);
    equal = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    uint32_t count = uint32_t(i) - equal;
    for (; i < n; ++i)
        count += a[i] != b[i];
    return count;
}

// Walks lines 0..n-1 from each end to the first line that matches its partner `shift` lines back:
// from the start the lower of the two goes to `low`, from the end the higher goes to `high`. A bound
// nothing matches keeps its value. False when interrupted.
template <typename Match>
bool ScanMatchingEnds(int n, int shift, const Match& matches, int& low, int& high, const StitchInterrupt& interrupt)
{
    for (int i = 0; i < n; ++i) {
        if (interrupt.Interrupted())
            return false;
        const int partner = i - shift;
        if (partner < 0 || partner >= n)
            continue;
        if (matches(i, partner)) {
            low = std::min(i, partner);
            break;
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        if (interrupt.Interrupted())
            return false;
        const int partner = i - shift;
        if (partner < 0 || partner >= n)
            continue;
        if (matches(i, partner)) {
            high = std::max(i, partner);
            break;
        }
    }
    return true;
}

// Writes one run of the composite where the same m shots cover every column, newest first:
// src[i][j] is shot i's value for the run's column j.
void VoteRun(uint32_t* out, const uint32_t* const* src, int m, int64_t count, int blendPixels)
{
    if (m <= 2) {
        // One value is taken, of two the older.
        std::memcpy(out, src[m - 1], size_t(count) * 4);
        return;
    }
    // Where the newest shots agree the vote is settled without reading the others: a value that
    // more than half of the shots hold is the most frequent one, and its count reaches any blend
    // count up to that many. Otherwise every shot must agree, and the value is taken unless
    // blending averages it (which only drops the top byte).
    const int majority = m / 2 + 1;
    const int agreeing = blendPixels <= majority ? majority : m;
    const uint32_t agreedMask = agreeing < m || m >= blendPixels ? 0xFFFFFFFFu : 0x00FFFFFFu;
    uint32_t values[32];
    int64_t j = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(int(agreedMask));
    for (; j + 4 <= count; j += 4) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[0] + j));
        __m128i same = _mm_set1_epi32(-1);
        for (int i = 1; i < agreeing; ++i)
            same = _mm_and_si128(
                same, _mm_cmpeq_epi32(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + j))));
        if (_mm_movemask_epi8(same) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_and_si128(first, mask));
            continue;
        }
        for (int64_t k = j; k < j + 4; ++k) {
            for (int i = 0; i < m; ++i)
                values[i] = src[i][k];
            out[k] = VotePixel(values, m, blendPixels);
        }
    }
#endif
    for (; j < count; ++j) {
        for (int i = 0; i < m; ++i)
            values[i] = src[i][j];
        out[j] = VotePixel(values, m, blendPixels);
    }
}

}  // namespace

const StitchInterrupt& NoInterrupt()
{
    static const NeverInterrupt never;
    return never;
}

void BuildComparisonImage(const uint32_t* pixels, size_t count, int mode, uint32_t threshold, uint32_t* out)
{
    if (mode == kScanBlackWhite) {
        for (size_t i = 0; i < count; ++i)
            out[i] = (pixels[i] & 0xFFFFFFu) < threshold ? 0u : 0xFFFFFFu;
    } else {
        std::memcpy(out, pixels, count * sizeof(uint32_t));
    }
}

uint64_t HashComparisonImage(const uint32_t* v, size_t n)
{
    // FNV-1a over 64-bit words.
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        h ^= uint64_t(v[i]) | uint64_t(v[i + 1]) << 32;
        h *= 1099511628211ull;
    }
    if (i < n) {
        h ^= v[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool NormalizeContentFrame(ContentFrame& f, int W, int H, const ContentFrame* locked)
{
    if (W < 2 || H < 2)
        return false;
    if (locked && locked->IsValid())
        f = *locked;
    // Every value ends inside the screen, whoever set it (detection, the user, a preset).
    if (f.left < 0 || f.left > W - 2)
        f.left = 0;
    if (f.top < 0)
        f.top = 30;
    if (f.top > H - 2)
        f.top = 0;
    if (f.right >= W || f.right <= f.left)
        f.right = W - 1;
    if (f.bottom >= H || f.bottom <= f.top)
        f.bottom = H - 30;
    if (f.bottom >= H || f.bottom <= f.top)
        f.bottom = H - 1;
    return true;
}

uint32_t CountShiftedRowDiffs(const uint32_t* older, const uint32_t* newer, int W, int H, int s, int rows, int left,
                              int firstRow, int columns, bool newerShifted, uint32_t limit)
{
    uint32_t count = 0;
    if (columns <= 0)
        return 0;
    for (int i = 0; i < rows && count < limit; ++i) {
        const int y = firstRow + i;
        const uint32_t* a = Row(older, W, H, newerShifted ? y : y + s) + left;
        const uint32_t* b = Row(newer, W, H, newerShifted ? y + s : y) + left;
        count += CountRun(a, b, columns);
    }
    return count;
}

uint32_t CountShiftedColumnDiffs(const uint32_t* older, const uint32_t* newer, int W, int H, int s, int columns,
                                 int left, int firstRow, int rows, bool newerShifted, uint32_t limit)
{
    // Row by row over the band of columns, so memory is walked in order; the count is the same.
    uint32_t count = 0;
    if (columns <= 0)
        return 0;
    for (int j = 0; j < rows && count < limit; ++j) {
        const int y = firstRow + j;
        const uint32_t* a = Row(older, W, H, y) + left + (newerShifted ? 0 : s);
        const uint32_t* b = Row(newer, W, H, y) + left + (newerShifted ? s : 0);
        count += CountRun(a, b, columns);
    }
    return count;
}

int FindScrollOffset(const uint32_t* older, const uint32_t* newer, int W, int H, const ContentFrame& f,
                     StitchOffset& offset, int hint, const StitchInterrupt& interrupt)
{
    if (!older || !newer || W < 2 || H < 2)
        return 0;
    const int L = f.left + 8;
    const int Wb = f.right - f.left - 16;
    const int T = f.top + 8;
    const int Hb = f.bottom - f.top - 8;
    const int bandW = (2 * Wb) / 3;
    const int bandH = (2 * Hb) / 3;
    const int firstRow = T - 1;  // screen row t + 7
    const int64_t whole = int64_t(W) * H + 1;
    int64_t best = whole;
    const uint32_t unlimited = uint32_t(std::min<int64_t>(whole, UINT32_MAX));

    if (hint >= 0) {
        // A stored shift outside today's search range is not re-tested: it would reach past the band.
        const uint32_t limit = uint32_t(hint) + 1;
        const int sy = std::abs(offset.dy);
        if (sy < Hb - bandH &&
            (CountShiftedRowDiffs(older, newer, W, H, sy, bandH, L, firstRow, Wb, true, limit) == uint32_t(hint) ||
             CountShiftedRowDiffs(older, newer, W, H, sy, bandH, L, firstRow, Wb, false, limit) == uint32_t(hint)))
            return hint;
        const int sx = std::abs(offset.dx);
        if (sx < Wb - bandW &&
            (CountShiftedColumnDiffs(older, newer, W, H, sx, bandW, L, firstRow, Hb, true, limit) == uint32_t(hint) ||
             CountShiftedColumnDiffs(older, newer, W, H, sx, bandW, L, firstRow, Hb, false, limit) == uint32_t(hint)))
            return hint;
    }

    offset = StitchOffset{};
    // Fast path: the search returns at the first shift, in its own order, whose count is 0. Row
    // hashes find that shift without counting every other one; it is then confirmed exactly.
    // Without such a shift the full search below runs, so the result is always the same.
    if (bandH > 0 && Wb > 0 && Hb - bandH > 0) {
        std::vector<uint64_t> ho(static_cast<size_t>(H)), hn(static_cast<size_t>(H));
        for (int y = 0; y < H; ++y) {
            ho[size_t(y)] = HashComparisonImage(Row(older, W, H, y) + L, size_t(Wb));
            hn[size_t(y)] = HashComparisonImage(Row(newer, W, H, y) + L, size_t(Wb));
        }
        auto rowsMatch = [&](int s, bool newerShifted) {
            for (int i = 0; i < bandH; ++i) {
                const int y = firstRow + i;
                if (newerShifted ? ho[size_t(y)] != hn[size_t(y + s)] : ho[size_t(y + s)] != hn[size_t(y)])
                    return false;
            }
            return CountShiftedRowDiffs(older, newer, W, H, s, bandH, L, firstRow, Wb, newerShifted, 1) == 0;
        };
        for (int s = 0; s < Hb - bandH; ++s) {
            if (interrupt.Interrupted())
                return -1;
            if (rowsMatch(s, true)) {
                offset.dy = -s;
                return 0;
            }
            if (rowsMatch(s, false)) {
                offset.dy = s;
                return 0;
            }
        }
    }
    for (int s = 0; s < Hb - bandH; ++s) {
        if (interrupt.Interrupted())
            return -1;
        // A count only matters while it is below the best so far, so counting stops there.
        const uint32_t a = CountShiftedRowDiffs(older, newer, W, H, s, bandH, L, firstRow, Wb, true,
                                                uint32_t(std::min<int64_t>(best, unlimited)));
        if (a < best) {
            offset.dy = -s;
            if (a == 0)
                return 0;
            best = a;
        }
        const uint32_t b = CountShiftedRowDiffs(older, newer, W, H, s, bandH, L, firstRow, Wb, false,
                                                uint32_t(std::min<int64_t>(best, unlimited)));
        if (b < best) {
            offset.dy = s;
            if (b == 0)
                return 0;
            best = b;
        }
    }
    for (int s = 0; s < Wb - bandW; ++s) {
        if (interrupt.Interrupted())
            return -1;
        const uint32_t a = CountShiftedColumnDiffs(older, newer, W, H, s, bandW, L, firstRow, Hb, true,
                                                   uint32_t(std::min<int64_t>(best, unlimited)));
        if (a < best) {
            offset = StitchOffset{-s, 0};
            if (a == 0)
                return 0;
            best = a;
        }
        const uint32_t b = CountShiftedColumnDiffs(older, newer, W, H, s, bandW, L, firstRow, Hb, false,
                                                   uint32_t(std::min<int64_t>(best, unlimited)));
        if (b < best) {
            offset = StitchOffset{s, 0};
            if (b == 0)
                return 0;
            best = b;
        }
    }
    return int(std::min<int64_t>(best, INT32_MAX));
}

bool FindColumnBounds(const uint32_t* older, const uint32_t* newer, int W, int H, int dx, int y0, int y1,
                      int& foundLeft, int& foundRight, const StitchInterrupt& interrupt)
{
    if (!older || !newer || W < 1 || H < 1)
        return true;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, H - 1);
    auto columnsMatch = [&](int c, int cn) {
        for (int y = y0; y <= y1; ++y)
            if (Row(older, W, H, y)[c] != Row(newer, W, H, y)[cn])
                return false;
        return true;
    };
    return ScanMatchingEnds(W, dx, columnsMatch, foundLeft, foundRight, interrupt);
}

bool FindRowBounds(const uint32_t* older, const uint32_t* newer, int W, int H, int dy, int x0, int x1,
                   int& foundTop, int& foundBottom, const StitchInterrupt& interrupt)
{
    if (!older || !newer || W < 1 || H < 1)
        return true;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, W - 1);
    if (x1 < x0)
        return true;
    auto rowsMatch = [&](int y, int yn) {
        return std::memcmp(Row(older, W, H, y) + x0, Row(newer, W, H, yn) + x0, size_t(x1 - x0 + 1) * 4) == 0;
    };
    return ScanMatchingEnds(H, dy, rowsMatch, foundTop, foundBottom, interrupt);
}

bool DetectContentFrame(const std::vector<KeptShot>& kept, int W, int H, ContentFrame& frame,
                        const StitchInterrupt& interrupt)
{
    if (W < 1 || H < 1)
        return true;
    int left = 0, right = W - 1, top = 0, bottom = H - 1;
    bool whole = true;
    int used = 0;
    for (size_t k = 1; k < kept.size(); ++k) {
        if (interrupt.Interrupted()) {
            whole = false;
            break;
        }
        const KeptShot& older = kept[k - 1];
        const KeptShot& newer = kept[k];
        if (newer.score < 0)
            continue;
        const StitchOffset o = newer.offset;
        used += (o.dx != 0) != (o.dy != 0);
        if (o.dx != 0 && o.dy == 0) {
            int foundLeft = right, foundRight = left;
            if (!FindColumnBounds(older.comparison, newer.comparison, W, H, o.dx, H / 3, 2 * H / 3, foundLeft,
                                  foundRight, interrupt)) {
                whole = false;
                break;
            }
            left = std::max(left, foundLeft);
            right = std::min(right, foundRight);
        } else if (o.dy != 0 && o.dx == 0) {
            int foundTop = bottom, foundBottom = top;
            if (!FindRowBounds(older.comparison, newer.comparison, W, H, o.dy, W / 3, 2 * W / 3, foundTop,
                               foundBottom, interrupt)) {
                whole = false;
                break;
            }
            top = std::max(top, foundTop);
            bottom = std::min(bottom, foundBottom);
        }
    }
    // Nothing to learn from (every score is being computed again, say after a delete): a frame
    // already found stays rather than falling back to the whole screen, which would stitch the
    // header into the content.
    if (used == 0 && frame.IsValid())
        return whole;
    // An interrupted detection is redone in the next pass; half of it would shrink the frame.
    if (!whole)
        return false;
    if (left < right) {
        frame.left = left;
        frame.right = right;
    }
    if (top < bottom) {
        frame.top = top;
        frame.bottom = bottom;
    }
    return whole;
}

StitchExtent ComputeTotalExtent(const std::vector<StitchOffset>& offsets, int W, int H)
{
    StitchExtent e;
    e.x0 = 0;
    e.x1 = W - 1;
    e.y0 = 0;
    e.y1 = H - 1;
    int64_t X = 0, Y = 0;
    for (const StitchOffset& o : offsets) {
        X += o.dx;
        if (X < e.x0)
            e.x0 = X;
        else
            e.x1 = std::max<int64_t>(e.x1, X + W - 1);
        Y += o.dy;
        if (Y < e.y0)
            e.y0 = Y;
        else
            e.y1 = std::max<int64_t>(e.y1, Y + H - 1);
    }
    return e;
}

int EffectivePixelHistory(int pixelHistory)
{
    return pixelHistory >= 1 && pixelHistory <= 19 ? pixelHistory : 15;
}

uint32_t VotePixel(const uint32_t* v, int n, int blendPixels)
{
    if (n <= 0)
        return 0xFFFFFFFFu;
    if (n == 1)
        return v[0];
    if (n == 2)
        return v[1];
    // Most pixels of a stitch agree everywhere: one pass settles them.
    bool same = true;
    for (int i = 1; i < n && same; ++i)
        same = v[i] == v[0];
    if (same)
        return n >= blendPixels ? v[0] : (v[0] & 0xFFFFFFu);
    int best = 0;
    int bestCount = 0;
    for (int i = 0; i < n; ++i) {
        int count = 0;
        for (int j = 0; j < n; ++j)
            count += v[j] == v[i];
        // Equal counts go to the later (older) value.
        if (count >= bestCount) {
            best = i;
            bestCount = count;
        }
    }
    if (bestCount >= blendPixels)
        return v[best];
    uint32_t b = 0, g = 0, r = 0;
    for (int i = 0; i < n; ++i) {
        b += v[i] & 0xFF;
        g += (v[i] >> 8) & 0xFF;
        r += (v[i] >> 16) & 0xFF;
    }
    const uint32_t un = uint32_t(n);
    return (r / un) << 16 | (g / un) << 8 | (b / un);
}

bool ComposeOversized(uint32_t* buffer, int64_t width, int64_t height, const StitchExtent& extent,
                      const std::vector<KeptShot>& kept, int W, int H, const ContentFrame& f, int blendPixels,
                      int pixelHistory, const StitchInterrupt& interrupt)
{
    if (!buffer || kept.empty() || width < W || height < H || W < 1 || H < 1)
        return false;
    const int N = EffectivePixelHistory(pixelHistory);
    const size_t n = kept.size();
    // Positions are kept relative to the extent, so column x - x0 and row y - y0 index the buffer.
    std::vector<int64_t> px(n), py(n);
    int64_t X = 0, Y = 0;
    for (size_t k = 0; k < n; ++k) {
        X += kept[k].offset.dx;
        Y += kept[k].offset.dy;
        px[k] = X - extent.x0;
        py[k] = Y - extent.y0;
    }
    auto compositeRow = [&](int64_t rowFromTop) { return buffer + size_t(height - 1 - rowFromTop) * size_t(width); };

    // Header and footer: every shot would write the same whole rows, so the last kept shot's are
    // the ones that stay. The frame's bottom row is content (it is inclusive like its right
    // column), so the footer starts below it: a last shot that is not the lowest one (the user
    // scrolled back) puts no content row of its own at the bottom.
    const uint32_t* last = kept.back().pixels;
    for (int y = f.bottom + 1; y < H; ++y)
        std::memcpy(compositeRow(height - (H - y)), Row(last, W, H, y), size_t(W) * 4);
    for (int y = 0; y < f.top; ++y)
        std::memcpy(compositeRow(y), Row(last, W, H, y), size_t(W) * 4);

    // The content rows sweep down the composite: a shot joins the shots holding the row at its
    // first content row and leaves after its last, so a row costs what holds it, not every shot.
    std::vector<size_t> byFirstRow(n);
    for (size_t k = 0; k < n; ++k)
        byFirstRow[k] = k;
    std::stable_sort(byFirstRow.begin(), byFirstRow.end(), [&](size_t a, size_t b) { return py[a] < py[b]; });
    size_t joining = 0;
    std::vector<size_t> holding;  // newest first
    std::vector<const uint32_t*> rows;
    std::vector<int64_t> lo, hi, cuts;
    const uint32_t* sources[32];
    for (int64_t y = 0; y < height; ++y) {
        if (interrupt.Interrupted())
            return false;
        for (; joining < n && py[byFirstRow[joining]] + f.top <= y; ++joining) {
            const size_t k = byFirstRow[joining];
            holding.insert(std::upper_bound(holding.begin(), holding.end(), k, std::greater<size_t>()), k);
        }
        holding.erase(std::remove_if(holding.begin(), holding.end(), [&](size_t k) { return py[k] + f.bottom < y; }),
                      holding.end());
        if (holding.empty())
            continue;
        const size_t m = holding.size();
        rows.resize(m);
        lo.resize(m);
        hi.resize(m);
        cuts.clear();
        for (size_t i = 0; i < m; ++i) {
            const size_t k = holding[i];
            // Shot k's row, placed so that composite column x reads it at x.
            rows[i] = Row(kept[k].pixels, W, H, int(y - py[k]));
            lo[i] = std::max<int64_t>(px[k] + f.left, 0);
            hi[i] = std::min<int64_t>(px[k] + f.right, width - 1);  // the right edge is inclusive
            if (lo[i] <= hi[i]) {
                cuts.push_back(lo[i]);
                cuts.push_back(hi[i] + 1);
            }
        }
        // Between two cuts the same shots hold every column: the first N of them vote.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        uint32_t* out = compositeRow(y);
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const int64_t a = cuts[c];
            int voters = 0;
            for (size_t i = 0; i < m && voters < N; ++i)
                if (a >= lo[i] && a <= hi[i])
                    sources[voters++] = rows[i] + (a - px[holding[i]]);
            if (voters > 0)
                VoteRun(out + a, sources, voters, cuts[c + 1] - a, blendPixels);
        }
    }
    return true;
}
