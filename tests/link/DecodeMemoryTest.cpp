// A screen update whose decode buffers cannot be had is refused: the view is told, the link stays
// connected, and once the memory is there again the screen is shown and asked for in full.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/Blowfish.h"
#include "link/ScreenDecoder.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/ScopedAllocationLimit.h"
#include "tools/phonesim/PhoneMessages.h"

using namespace proto;

namespace {

constexpr uint16_t kW = 64, kH = 48;
constexpr size_t kPixels = size_t(kW) * kH;

Bytes Update(uint8_t flags, const Bytes& runs)
{
    Bytes body(10);
    body[0] = flags;
    body[1] = PixelFormat256;
    WriteBE16(&body[2], kW);
    WriteBE16(&body[4], kH);
    WriteBE16(&body[6], kW);
    WriteBE16(&body[8], kH);
    body.insert(body.end(), runs.begin(), runs.end());
    return MakeFrame(MsgScreenUpdate, body);
}

// The whole screen as one literal of 256-colour byte v (variable headers), then bytes of empty
// skip runs up to at least padTo bytes.
Bytes FullScreen(uint8_t v, size_t padTo = 0)
{
    static_assert(kPixels < (size_t(1) << 13), "a two-byte header");
    Bytes runs{uint8_t(kPixels & 0x3F), uint8_t(0x80 | (kPixels >> 6))};
    runs.resize(runs.size() + kPixels, v);
    if (runs.size() < padTo)
        runs.resize(padTo, 0xC0);
    return runs;
}

// A change of the last pixel to 256-colour byte v: everything before it skipped.
Bytes LastPixel(uint8_t v)
{
    constexpr size_t skip = kPixels - 1;
    return Bytes{uint8_t(0x80 | (skip & 0x3F)), uint8_t(0x80 | (skip >> 6)), 0x41, v};
}

Bytes Deflate(const Bytes& in)
{
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

const Bytes kRefreshFrame = {0x16, 0x01, 0, 0, 0, 8, 0x90, 4};

TEST(DecodeMemory, AnUpdateWhoseBuffersCannotBeHadIsRefusedAndTheLinkGoesOn)
{
    const struct {
        const char* what;
        uint8_t flags;
        Bytes runs;
        size_t limit;  // bytes a buffer may have: just short of the one the update needs
    } cases[] = {
        {"decode scratch", UpdateVariableHeaders, FullScreen(0x07), kPixels * 2 * sizeof(uint32_t) - 1},
        {"inflate buffer", UpdateCompressed | UpdateVariableHeaders, Deflate(FullScreen(0x07)), kPixels * 6 - 1},
        {"inflate buffer grown to the ceiling", UpdateCompressed | UpdateVariableHeaders,
         Deflate(FullScreen(0x07, kPixels * 7)), kPixels * 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        MemoryLink link;
        FakeLinkView view;
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
        ASSERT_TRUE(link.IsConnected());
        link.writes.clear();
        {
            zeroed::ScopedAllocationLimit limit(c.limit);
            for (int i = 0; i < 2; ++i)
                EXPECT_NO_THROW(link.Feed(Update(c.flags, c.runs)));
        }
        // Each update refused on its own, nothing drawn, nothing said to the phone.
        EXPECT_EQ(view.outOfMemory, (std::vector<std::pair<int, int>>(2, {kW, kH})));
        EXPECT_EQ(view.frameCount, 0);
        EXPECT_TRUE(link.writes.empty());
        EXPECT_TRUE(link.IsConnected());
        EXPECT_EQ(view.losses, 0);

        // With the memory back the next update is shown; it changes a screen whose updates were
        // lost meanwhile, so the phone is asked for the whole screen, once. The whole screen
        // that answers asks for nothing more.
        const Bytes change = (c.flags & UpdateCompressed) ? Deflate(LastPixel(0x07)) : LastPixel(0x07);
        link.Feed(Update(c.flags, change));
        EXPECT_EQ(view.frameCount, 1);
        EXPECT_EQ(view.At(kW - 1, kH - 1), screen::Pixel256(0x07));
        EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
        link.writes.clear();
        link.Feed(Update(c.flags, change));
        link.Feed(Update(c.flags, c.runs));
        link.Feed(Update(c.flags, change));
        EXPECT_EQ(view.frameCount, 4);
        EXPECT_EQ(view.At(0, 0), screen::Pixel256(0x07));
        EXPECT_TRUE(link.writes.empty());
        EXPECT_EQ(view.outOfMemory.size(), 2u);
    }
}

// On an encrypted link the phone's frames come in cipher wrappers of at most 4200 bytes each. An
// inner frame too large for the memory at hand is refused and skipped as the wrappers bring it,
// as a plain link skips one: the link stays up and what follows the frame is read.
TEST(DecodeMemory, AnInnerFrameTooLargeToHoldIsSkippedOnAnEncryptedLink)
{
    ClearSettings();
    MemoryLink link;
    FakeLinkView view;
    link.SetView(&view);
    const uint8_t key[] = {'k', 'e', 'y', '9'};
    link.Cipher().SetKey(key, sizeof key);
    CBlowfishCipher phone;
    phone.SetKey(key, sizeof key);
    uint32_t seq = 1;
    // Each wrapper arrives on its own, so the plain receive buffer never holds more than one.
    const auto feedWrapped = [&](const Bytes& stream) {
        for (const Bytes& wrapper : phonesim::CipherInPieces(stream, phone, seq, 0x1234))
            link.Feed(wrapper);
    };
    feedWrapped(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    ASSERT_TRUE(link.IsConnected());
    link.writes.clear();

    // 64 KiB of empty skip runs, then a ping in the same stream.
    const Bytes large = Update(UpdateVariableHeaders, Bytes(64 * 1024, 0xC0));
    {
        zeroed::ScopedAllocationLimit limit(16 * 1024);
        EXPECT_NO_THROW(feedWrapped(Concat({large, MakeFrame(MsgPing)})));
    }
    EXPECT_EQ(view.outOfMemory, (std::vector<std::pair<int, int>>{{kW, kH}}));
    EXPECT_EQ(link.SentTypes(), std::vector<uint8_t>{MsgPong});
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(view.losses, 0);
    EXPECT_EQ(link.disconnects, 0);
    EXPECT_EQ(link.CipherReceiveFill(), 0u);

    // With the memory back the next update is shown, and the whole screen asked for.
    link.writes.clear();
    feedWrapped(Update(UpdateVariableHeaders, LastPixel(0x07)));
    ASSERT_EQ(view.frameCount, 1);
    EXPECT_EQ(view.At(kW - 1, kH - 1), screen::Pixel256(0x07));
    EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
    EXPECT_EQ(link.CipherReceiveFill(), 0u);
}

// A link that ends while it drops a frame too large to hold has nothing left to drop on its next
// connection: the next phone's greeting is read from its first byte, on a plain link and on an
// encrypted one, whether the transport's stream ended or the PC ended the link on bytes that break
// the framing.
TEST(DecodeMemory, ALinkThatEndsWhileDroppingAFrameReadsTheNextConnectionWhole)
{
    const uint8_t key[] = {'k', 'e', 'y', '9'};
    const Bytes hello = MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3));
    const Bytes large = Update(UpdateVariableHeaders, Bytes(64 * 1024, 0xC0));
    const struct {
        const char* what;
        bool encrypted;
        bool brokenFraming;
    } cases[] = {
        {"plain, the transport's stream ends", false, false},
        {"encrypted, the transport's stream ends", true, false},
        {"encrypted, bytes that break the framing", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        MemoryLink link;
        FakeLinkView view;
        link.SetView(&view);
        link.Cipher().SetKey(key, sizeof key);
        CBlowfishCipher phone;
        phone.SetKey(key, sizeof key);
        uint32_t seq = 1;
        // The phone's stream as it arrives: in pieces, or in cipher wrappers.
        const auto pieces = [&](const Bytes& stream) {
            if (c.encrypted)
                return phonesim::CipherInPieces(stream, phone, seq, 0x1234);
            std::vector<Bytes> out;
            for (size_t pos = 0; pos < stream.size(); pos += 4096)
                out.emplace_back(stream.begin() + pos, stream.begin() + std::min(stream.size(), pos + 4096));
            return out;
        };
        for (const Bytes& piece : pieces(hello))
            link.Feed(piece);
        ASSERT_TRUE(link.IsConnected());

        // Half of a large update arrives while memory is short: it is refused and its bytes are
        // being dropped as they come when the link ends.
        const std::vector<Bytes> largePieces = pieces(large);
        {
            zeroed::ScopedAllocationLimit limit(16 * 1024);
            for (size_t i = 0; i < largePieces.size() / 2; ++i)
                link.Feed(largePieces[i]);
        }
        ASSERT_EQ(view.outOfMemory.size(), 1u) << "the update is not being dropped";
        if (c.brokenFraming) {
            link.Feed(Bytes(16, 0));
        } else {
            // What a transport does when its stream ends.
            link.ClearReceiveBuffers();
            link.ResetConnection();
        }
        ASSERT_FALSE(link.IsConnected());
        ASSERT_EQ(view.losses, 1);

        // The next connection: the phone greets and pings, and is answered.
        link.writes.clear();
        for (const Bytes& piece : pieces(Concat({hello, MakeFrame(MsgPing)})))
            link.Feed(piece);
        EXPECT_TRUE(link.IsConnected());
        EXPECT_EQ(view.attaches, 2);
        EXPECT_EQ(link.SentTypes(), (std::vector<uint8_t>{MsgHello, MsgPingPongMode, MsgPong}));
        EXPECT_EQ(link.ReceiveFill(), 0u);
        EXPECT_EQ(link.CipherReceiveFill(), 0u);
    }
}

}  // namespace

namespace {

// A 4096 x 4096 screen under an address space too small for its buffers, with the allocations
// failing for real: every update is refused, also one too large to be received, which is skipped;
// the link stays up and the program goes on.
TEST(DecodeMemory, ALargeScreenInALimitedAddressSpaceIsRefusedNotFatal)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    ClearSettings();
    MemoryLink link;
    FakeLinkView view;
    link.SetView(&view);
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    ASSERT_TRUE(link.IsConnected());
    link.writes.clear();
    // Room for neither a decode scratch (128 MiB) nor an inflate buffer (96 MiB) of the screen.
    ASSERT_TRUE(address_limit::LimitTo(size_t(64) << 20));

    const Bytes skipAll = {0xC0, 0xC0, 0xC0};  // enough bytes for an update to count
    const auto large = [](uint8_t flags, const Bytes& runs) {
        Bytes body(10);
        body[0] = flags;
        body[1] = PixelFormat256;
        WriteBE16(&body[2], 4096);
        WriteBE16(&body[4], 4096);
        WriteBE16(&body[6], 4096);
        WriteBE16(&body[8], 4096);
        body.insert(body.end(), runs.begin(), runs.end());
        return MakeFrame(MsgScreenUpdate, body);
    };
    link.Feed(large(UpdateVariableHeaders, skipAll));
    link.Feed(large(UpdateCompressed | UpdateVariableHeaders, Deflate(skipAll)));
    EXPECT_EQ(view.outOfMemory, (std::vector<std::pair<int, int>>(2, {4096, 4096})));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(view.frameCount, 0);
    EXPECT_TRUE(link.writes.empty());

    // A frame of 120 MiB, sent in pieces: the receive buffer cannot hold it. The last piece
    // carries the start of the next update, which fits.
    const size_t total = size_t(120) << 20;
    Bytes head = large(UpdateVariableHeaders, {});
    WriteBE32(&head[2], uint32_t(total));
    link.Feed(head);
    const Bytes next = Update(UpdateVariableHeaders, LastPixel(0x07));
    const Bytes piece(size_t(1) << 20, 0xC0);
    size_t sent = head.size();
    while (total - sent > piece.size()) {
        link.Feed(piece);
        sent += piece.size();
    }
    Bytes last(total - sent, 0xC0);
    last.insert(last.end(), next.begin(), next.begin() + 20);
    link.Feed(last);
    EXPECT_EQ(view.outOfMemory.size(), 3u);
    EXPECT_EQ(view.outOfMemory.back(), std::make_pair(4096, 4096));
    EXPECT_EQ(link.disconnects, 0);
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(link.writes.empty());

    // The next update is shown, and the phone asked for a whole screen.
    link.Feed(Bytes(next.begin() + 20, next.end()));
    EXPECT_EQ(view.frameCount, 1);
    EXPECT_EQ(view.At(kW - 1, kH - 1), screen::Pixel256(0x07));
    EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
}

}  // namespace
