// Phone-data replies on the user-interface thread: decoding a plain reply of 1,000 threads
// (target: well under 5 ms) and a compressed reply that inflates to 1 MB (target: under 10 ms).
// Each reports milliseconds per reply and a ratio against a reference measured in the same run:
// memcpy of the reply's bytes, and bare zlib uncompress of the same stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "link/PhoneDataStore.h"
#include "link/Protocol.h"
#include "tools/phonesim/ReplyBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct W : phonesim::ReplyBytes<W> {};

Bytes ThreadsReply(int count)
{
    W w;
    w.u8(proto::MsgDataReply).u32(32).u8(0).u32(uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const std::u16string name = u"Thread::Worker" + std::u16string(1, char16_t(u'A' + i % 26));
        w.text(u"Process").u8(1).u64(uint64_t(i)).text(name).text(u"").u64(uint64_t(i) * 1000003).u32(400)
            .u32(0x70000001).u32(0x10000000u + uint32_t(i)).u32(0).u32(0).u32(0).u64(uint64_t(i / 3)).u32(0x1000);
    }
    return w.b;
}

// A reply 66 whose data is 1 MB of mixed bytes, sent compressed.
Bytes InflateReply(size_t inflatedBytes, Bytes& zstream)
{
    W body;
    body.text(u"blob").u32(0).u32(7).u32(uint32_t(inflatedBytes - 24));
    uint32_t x = 12345;
    while (body.b.size() < inflatedBytes) {
        x = x * 1103515245 + 12345;
        body.b.push_back(uint8_t((x >> 16) & 0x3F));
    }
    uLongf n = compressBound(uLong(body.b.size()));
    zstream.resize(n);
    compress2(zstream.data(), &n, body.b.data(), uLong(body.b.size()), 6);
    zstream.resize(n);
    W m;
    m.u8(proto::MsgDataReply).u32(66).u8(1).u32(uint32_t(body.b.size())).u32(0);
    m.b.insert(m.b.end(), zstream.begin(), zstream.end());
    return m.b;
}

double Ns(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::nano>(b - a).count();
}

struct DecodeTimes {
    double decodeNs = 0, refNs = 0;
    long n = 0;
};

// Each pass decodes `reply`, then, with the library's clock paused, runs `check` and times
// `reference`.
template <typename Check, typename Reference>
DecodeTimes TimeDecoding(benchmark::State& state, CPhoneDataStore& store, const Bytes& reply, Check check,
                         Reference reference)
{
    DecodeTimes times;
    for (auto _ : state) {
        auto t0 = Clock::now();
        store.ParseDataReply(reply.data(), reply.size());
        auto t1 = Clock::now();
        state.PauseTiming();
        check();
        auto t2 = Clock::now();
        reference();
        auto t3 = Clock::now();
        state.ResumeTiming();
        times.decodeNs += Ns(t0, t1);
        times.refNs += Ns(t2, t3);
        ++times.n;
    }
    return times;
}

void BM_DecodeThreads(benchmark::State& state)
{
    const Bytes reply = ThreadsReply(1000);
    CPhoneDataStore store;
    Bytes copy(reply.size());
    const DecodeTimes t = TimeDecoding(
        state, store, reply,
        [&] {
            if (store.Threads().size() != 1000)
                state.SkipWithError("threads were lost");
        },
        [&] {
            std::memcpy(copy.data(), reply.data(), reply.size());
            benchmark::DoNotOptimize(copy.data());
        });
    state.counters["ms_per_reply"] = t.decodeNs / double(t.n) / 1e6;
    state.counters["vs_target_5ms"] = t.decodeNs / double(t.n) / 5e6;
    state.counters["vs_memcpy"] = t.decodeNs / t.refNs;
    state.counters["reply_KiB"] = double(reply.size()) / 1024.0;
}

void BM_InflateReply(benchmark::State& state)
{
    constexpr size_t kInflated = 1024 * 1024;
    Bytes zstream;
    const Bytes reply = InflateReply(kInflated, zstream);
    CPhoneDataStore store;
    Bytes out(kInflated + 1024);
    const DecodeTimes t = TimeDecoding(
        state, store, reply,
        [&] {
            if (store.Reply66().data.size() != kInflated - 24)
                state.SkipWithError("the reply was not decoded");
        },
        [&] {
            uLongf size = uLongf(out.size());
            uncompress(out.data(), &size, zstream.data(), uLong(zstream.size()));
            benchmark::DoNotOptimize(out.data());
        });
    state.counters["ms_per_reply"] = t.decodeNs / double(t.n) / 1e6;
    state.counters["vs_target_10ms"] = t.decodeNs / double(t.n) / 10e6;
    state.counters["vs_uncompress"] = t.decodeNs / t.refNs;
    state.counters["compressed_KiB"] = double(zstream.size()) / 1024.0;
}

}  // namespace

BENCHMARK(BM_DecodeThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateReply)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
