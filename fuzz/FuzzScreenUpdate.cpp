// The screen-update decoder: any header fields, any run data, compressed or not, on a connected
// link whose frame buffer is checked by the address sanitizer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <zlib.h>

#include "fuzz/FuzzLink.h"
#include "link/ScreenDecoder.h"
#include "link/UpdateInflater.h"

namespace {

// The link's whole-buffer inflater must give what zlib's own inflate gives for the same input and
// room: the same bytes, or a refusal from both.
void CompareInflaters(const std::vector<uint8_t>& in, size_t capacity)
{
    static UpdateInflater inflater;
    std::vector<uint8_t> ours(capacity + 1), theirs(capacity + 1);
    size_t got = 0;
    const bool ok = inflater.Inflate(in.data(), in.size(), ours.data(), capacity, &got) == UpdateInflater::Result::Ok;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = theirs.data();
    z.avail_out = uInt(capacity);
    const bool zlibOk = inflate(&z, Z_FINISH) == Z_STREAM_END;
    const size_t zlibGot = z.total_out;
    inflateEnd(&z);
    if (ok != zlibOk || (ok && (got != zlibGot || std::memcmp(ours.data(), theirs.data(), got) != 0)))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qputenv("XDG_CONFIG_HOME", "/tmp/velmar-fuzz-config");
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    if (size < 10)
        return 0;
    // Bytes 0-9: flags, format, w0, h0, W, H as the phone sends them, except that screen sides are
    // kept small unless the top flag bit asks for them raw (large screens are slow, not different).
    uint8_t header[10];
    std::memcpy(header, data, 10);
    const bool raw = header[0] & 0x80;
    if (!raw) {
        header[6] = 0;
        header[8] = 0;
        header[2] &= 0x01;  // w0 up to 511 over a screen of up to 255
        header[4] &= 0x01;
    }
    const uint8_t flags = header[0] & 0x7F;
    std::vector<uint8_t> runs(data + 10, data + size);
    if ((flags & 0x01) && !(flags & 0x02)) {
        // Compress valid run data too, so the decoder behind the inflater is reached.
        uLongf bound = compressBound(uLong(runs.size()));
        std::vector<uint8_t> packed(bound);
        if (compress2(packed.data(), &bound, runs.data(), uLong(runs.size()), 1) == Z_OK) {
            packed.resize(bound);
            runs.swap(packed);
        }
    }
    std::vector<uint8_t> frame(7 + 10 + runs.size());
    const uint32_t total = uint32_t(frame.size());
    const uint8_t head[] = {0x16, 0x01, uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8),
                            uint8_t(total), 0x10};
    std::memcpy(frame.data(), head, 7);
    frame[7] = flags;
    std::memcpy(frame.data() + 8, header + 1, 9);
    std::copy(runs.begin(), runs.end(), frame.begin() + 17);

    if (flags & 0x01)
        CompareInflaters(runs, size_t(header[9]) * 64);

    FuzzView view;
    FuzzLink link;
    link.SetView(&view);
    uint8_t hello[33] = {0x16, 0x01, 0, 0, 0, 33, 0x00};
    std::memcpy(hello + 7, "Hello Velmar", 12);
    hello[27] = 16;
    hello[29] = 16;
    link.DataArrived(hello, sizeof hello);
    // Twice: the second update decodes over the first one's scratch pixels.
    link.DataArrived(frame.data(), frame.size());
    link.DataArrived(frame.data(), frame.size());

    // The run decoder alone, straight over the input, into a tight buffer.
    std::vector<uint32_t> scratch(64);
    screen::DecodeRuns(data[1], screen::HeaderFormFromFlags(data[0]), data + 10, size - 10, scratch.data(),
                       scratch.size());
    return 0;
}
