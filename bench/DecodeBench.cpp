// Screen-update decoding: full-screen updates of each pixel format, plain and compressed, fed
// through the engine into a frame buffer. Each case reports, from the same run, its time against a
// memcpy of the decoded output and (compressed) against bare zlib uncompress and libdeflate's
// inflate of the same payload, and the heap allocations per update once the stream is running.
// The program inflates with libdeflate, so vs_libdeflate is the fair one of the two.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/AllocCounter.h"
#include "link/PhoneLink.h"
#include "link/PhoneLinkView.h"
#include "tests/support/FakeLinkView.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

class NullLink : public CPhoneLink {
public:
    bool SendRaw(const uint8_t*, size_t) override { return true; }
    void Disconnect() override {}
    void Stop() override {}
};


void BM_Decode(benchmark::State& state, int W, int H, int format, bool compressed)
{
    NullLink link;
    FakeLinkView view;
    view.recordCalls = false;  // no allocation per update
    link.SetView(&view);
    auto hello = phonesim::PhoneHello(0x1F, 1, uint16_t(W), uint16_t(H));
    link.DataArrived(hello.data(), hello.size());

    phonesim::EncodeOptions options;
    options.pixelFormat = format;
    options.compress = compressed;
    const std::vector<uint8_t> frame =
        phonesim::EncodeScreenUpdate(phonesim::TestPicture(W, H, 3), nullptr, options);
    const uint8_t* msg = frame.data() + 6;
    const size_t msgLength = frame.size() - 6;

    // The references run interleaved with the decode, one of each per iteration, so they see the
    // same cache and clock conditions.
    const size_t outBytes = size_t(W) * size_t(H) * 4;
    std::vector<uint8_t> copy(outBytes);
    std::vector<uint8_t> inflated(size_t(W) * size_t(H) * 6);
    libdeflate_decompressor* deflate = libdeflate_alloc_decompressor();
    link.HandleMessage(msg, msgLength, false);  // first update sizes the buffers
    size_t allocationsInDecode = 0;
    long n = 0;
    double decodeNs = 0, memcpyNs = 0, uncompressNs = 0, libdeflateNs = 0;
    using Clock = std::chrono::steady_clock;
    auto ns = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::nano>(b - a).count();
    };
    for (auto _ : state) {
        const size_t a0 = g_allocations.load(std::memory_order_relaxed);
        auto t0 = Clock::now();
        link.HandleMessage(msg, msgLength, false);
        auto t1 = Clock::now();
        allocationsInDecode += g_allocations.load(std::memory_order_relaxed) - a0;
        state.PauseTiming();
        std::memcpy(copy.data(), view.frame.data(), outBytes);
        benchmark::DoNotOptimize(copy.data());
        auto t2 = Clock::now();
        if (compressed) {
            uLongf size = uLongf(inflated.size());
            uncompress(inflated.data(), &size, msg + 11, uLong(msgLength - 11));
            benchmark::DoNotOptimize(inflated.data());
        }
        auto t3 = Clock::now();
        if (compressed) {
            size_t size = 0;
            libdeflate_zlib_decompress(deflate, msg + 11, msgLength - 11, inflated.data(), inflated.size(), &size);
            benchmark::DoNotOptimize(inflated.data());
        }
        auto t4 = Clock::now();
        state.ResumeTiming();
        decodeNs += ns(t0, t1);
        memcpyNs += ns(t1, t2);
        uncompressNs += ns(t2, t3);
        libdeflateNs += ns(t3, t4);
        ++n;
    }
    state.counters["allocs_per_update"] = double(allocationsInDecode) / double(n);
    state.counters["vs_memcpy"] = decodeNs / memcpyNs;
    if (compressed) {
        state.counters["vs_uncompress"] = decodeNs / uncompressNs;
        state.counters["vs_libdeflate"] = decodeNs / libdeflateNs;
    }
    state.counters["payload_KiB"] = double(msgLength) / 1024.0;
    state.SetBytesProcessed(int64_t(n) * int64_t(outBytes));
    link.SetView(nullptr);
    libdeflate_free_decompressor(deflate);
}

void RegisterAll()
{
    const int sizes[][2] = {{360, 640}, {800, 480}};
    for (const auto& s : sizes)
        for (int format : {1, 2, 4, 8, 16})
            for (bool compressed : {false, true}) {
                std::string name = "Decode/" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "/format" +
                                   std::to_string(format) + (compressed ? "/zlib" : "/plain");
                benchmark::RegisterBenchmark(name.c_str(), BM_Decode, s[0], s[1], format, compressed)
                    ->Unit(benchmark::kMicrosecond);
            }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
