/*
 * Checks the exact bytes of each frame the simulated phone sends against hand-written hex, and
 * checks the encrypted wrappers by opening their sealed part with a cipher keyed the same way.
 * Every frame starts with 16 01, a big-endian 32-bit total length and a type byte, followed by the
 * body. CipherIn seals a sequence number, a random word and the inner bytes padded to whole 8-byte
 * blocks; CipherInPieces cuts a long stream into such wrappers and advances the caller's sequence
 * number once per frame.
 */
#include "tools/phonesim/PhoneMessages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/Blowfish.h"

namespace {

using phonesim::Bytes;

// "16 01 0000001b" -> bytes; spaces are only for reading.
Bytes Hex(const std::string& text)
{
    // Any character that is not a hex digit is dropped before the digits are paired, and a
    // trailing unpaired digit is ignored.
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

CBlowfishCipher Keyed(const std::string& key)
{
    CBlowfishCipher c;
    c.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    return c;
}

TEST(PhoneMessagesTest, FrameWrapsTypeAndBody)
{
    // The length counts the whole frame: 7 bytes with an empty body, 0x0a with three body bytes,
    // and 0x133 = 307 for the 300-byte body below.
    EXPECT_EQ(phonesim::Frame(0x42, Bytes{}), Hex("16 01 00000007 42"));
    EXPECT_EQ(phonesim::Frame(0x42, Bytes{1, 2, 3}), Hex("16 01 0000000a 42 010203"));
    const Bytes big(300, 0xAB);
    const Bytes frame = phonesim::Frame(0x10, big.data(), big.size());
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), Hex("16 01 00000133 10"));
    EXPECT_EQ(Bytes(frame.begin() + 7, frame.end()), big);
}

TEST(PhoneMessagesTest, MessageLayouts)
{
    const std::string hello = "48656c6c6f2056656c6d6172";  // "Hello Velmar"
    const struct {
        const char* name;
        Bytes frame;
        Bytes expected;
    } cases[] = {
        {"hello", phonesim::PhoneHello(0x0000801F, 0x20001234, 360, 640),
         Hex("16 01 00000021 00" + hello + "1f800000 34120020 6801 8002 00 00")},
        {"hello, own trailing bytes",
         phonesim::PhoneHello({.caps = 1, .modelUid = 2, .width = 3, .height = 4, .byte25 = 5, .byte26 = 6}),
         Hex("16 01 00000021 00" + hello + "01000000 02000000 0300 0400 05 06")},
        {"hello, short greeting padded",
         phonesim::PhoneHello(0, 0, 1, 1, "Hi"),
         Hex("16 01 00000021 00 4869 00000000000000000000 00000000 00000000 0100 0100 00 00")},
        {"hello, long greeting cut",
         phonesim::PhoneHello(0, 0, 1, 1, "Hello Velmar and more"),
         Hex("16 01 00000021 00" + hello + "00000000 00000000 0100 0100 00 00")},
        {"hello cut to 20 bytes", phonesim::PhoneHello(0x1F, 7, 240, 320, proto::kHelloText, 20),
         Hex("16 01 0000001a 00" + hello + "1f000000 070000")},
        {"hello padded to 29 bytes", phonesim::PhoneHello(0x1F, 7, 240, 320, proto::kHelloText, 29),
         Hex("16 01 00000023 00" + hello + "1f000000 07000000 f000 4001 00 00 0000")},
        {"status", phonesim::PhoneStatus(1, 2, 3, 4, 5), Hex("16 01 0000000c 02 0102030405")},
        {"identity", phonesim::PhoneIdentity("356938035643809"),
         Hex("16 01 0000001c 3a 00 333536393338303335363433383039 0000000000")},
        {"identity cut to 18", phonesim::PhoneIdentity("356938035643809", 18),
         Hex("16 01 00000018 3a 00 333536393338303335363433383039 00")},
        {"identity, long IMEI cut", phonesim::PhoneIdentity("123456789012345678901234"),
         Hex("16 01 0000001c 3a 00 3132333435363738393031323334353637383930")},
        {"counters", phonesim::PhoneCounters(1, 0x01020304, 0xFFFFFFFE),
         Hex("16 01 00000013 39 00000001 01020304 fffffffe")},
        {"counters and screen mode", phonesim::PhoneCounters(1, 2, 3, 9),
         Hex("16 01 00000014 39 00000001 00000002 00000003 09")},
        {"pixel format", phonesim::PixelFormatMsg(16), Hex("16 01 00000008 30 10")},
        {"screen mode", phonesim::ScreenMode(0x01020304), Hex("16 01 0000000c 33 01 01020304")},
        {"screen mode with extras", phonesim::ScreenModeWithExtras(2, {10, 20, 0x01000000, 0xFFFFFFFF}),
         Hex("16 01 0000001c 33 03 00000002 0000000a 00000014 01000000 ffffffff")},
        {"ping", phonesim::Ping(), Hex("16 01 00000007 0a")},
        {"goodbye", phonesim::PhoneGoodbye(), Hex("16 01 00000007 0f")},
        {"auth request", phonesim::AuthRequest(1), Hex("16 01 00000008 06 01")},
        {"text", phonesim::PhoneText("ok"), Hex("16 01 0000000a 3d 6f6b00")},
        {"empty text", phonesim::PhoneText(""), Hex("16 01 00000008 3d 00")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.name;
}

// Decrypts a wrapper's sealed part the way the PC does.
Bytes Unseal(const Bytes& frame, CBlowfishCipher& cipher)
{
    // The sealed part starts at byte 8, after the 6 bytes of magic and length, the type byte and
    // the padding count at byte 7.
    Bytes sealed(frame.begin() + 8, frame.end());
    cipher.DecryptBuffer(sealed.data(), sealed.data(), sealed.size());
    return sealed;
}

TEST(PhoneMessagesTest, CipherInLayoutAndPadding)
{
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(15), proto::kCipherPieceMax}) {
        SCOPED_TRACE("inner bytes " + std::to_string(n));
        Bytes inner(n);
        for (size_t i = 0; i < n; ++i)
            inner[i] = uint8_t(i * 31 + 7);
        CBlowfishCipher sender = Keyed("shared key");
        const Bytes frame = phonesim::CipherIn(inner, sender, 0x01020304, 0xA1B2C3D4);

        // The padding fills out the last 8-byte block: 9 inner bytes need 7, and 8 inner bytes
        // need none.
        const size_t pad = (8 - n % 8) % 8;
        // 16 bytes are the 8-byte header with its padding count plus the sealed 8 bytes of
        // sequence and random words; 9 inner bytes give 16 + 9 + 7 = 32.
        ASSERT_EQ(frame.size(), 16 + n + pad);
        EXPECT_EQ(proto::ReadBE32(&frame[2]), frame.size());
        EXPECT_EQ(frame[6], proto::MsgCipherIn);
        EXPECT_EQ(frame[7], pad);

        CBlowfishCipher receiver = Keyed("shared key");
        const Bytes plain = Unseal(frame, receiver);
        // The sequence and random words come first in big-endian order, then the inner bytes, then
        // zero padding.
        Bytes expected = Hex("01020304 a1b2c3d4");
        expected.insert(expected.end(), inner.begin(), inner.end());
        expected.resize(8 + n + pad, 0);
        EXPECT_EQ(plain, expected);
    }
}

TEST(PhoneMessagesTest, CipherInIsSealedWithTheKey)
{
    const Bytes inner = Text("sixteen bytes!!!");
    CBlowfishCipher a = Keyed("key one"), b = Keyed("key two");
    const Bytes underA = phonesim::CipherIn(inner, a, 5, 6);
    const Bytes underB = phonesim::CipherIn(inner, b, 5, 6);
    EXPECT_NE(underA, underB);
    // The inner bytes never travel in the clear.
    const std::string wire(underA.begin(), underA.end());
    // The inner text must not appear anywhere in the frame as sent.
    EXPECT_EQ(wire.find("sixteen"), std::string::npos);
}

TEST(PhoneMessagesTest, CipherInPiecesCutLongStreams)
{
    // Each stream is cut into pieces of at most kCipherPieceMax bytes in order; an empty stream
    // gives no frames at all.
    const struct {
        size_t streamSize;
        std::vector<size_t> pieces;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {proto::kCipherPieceMax, {proto::kCipherPieceMax}},
        {proto::kCipherPieceMax + 1, {proto::kCipherPieceMax, 1}},
        {2 * proto::kCipherPieceMax + 1600, {proto::kCipherPieceMax, proto::kCipherPieceMax, 1600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stream of " + std::to_string(c.streamSize));
        Bytes stream(c.streamSize);
        for (size_t i = 0; i < stream.size(); ++i)
            stream[i] = uint8_t(i ^ (i >> 8));
        CBlowfishCipher sender = Keyed("pieces");
        // The sequence number is passed by reference and rises by one for each frame written.
        uint32_t seq = 100;
        const std::vector<Bytes> frames = phonesim::CipherInPieces(stream, sender, seq, 77);
        ASSERT_EQ(frames.size(), c.pieces.size());
        EXPECT_EQ(seq, 100 + c.pieces.size());

        CBlowfishCipher receiver = Keyed("pieces");
        Bytes joined;
        for (size_t k = 0; k < frames.size(); ++k) {
            const Bytes plain = Unseal(frames[k], receiver);
            const size_t pad = frames[k][7];
            // Piece k carries sequence number 100 + k.
            EXPECT_EQ(proto::ReadBE32(&plain[0]), 100 + k);
            ASSERT_EQ(plain.size() - 8 - pad, c.pieces[k]);
            // The sequence and random words and the padding are stripped, and the pieces must join
            // back into the original stream.
            joined.insert(joined.end(), plain.begin() + 8, plain.end() - long(pad));
        }
        EXPECT_EQ(joined, stream);
    }
}

}  // namespace
