/*
 * Tests the PC side of the link as the simulator reads it. Frames are built with phonesim::Frame
 * and fed in any chunking to a PcMessageReader, whose Next hands out each complete message and
 * which refuses all further input after a broken header. The parsers each take one PcMessage and
 * give a result that is false when the type or body layout is wrong. The cipher tests seal bytes
 * with the phone's CipherIn, change the type byte to the PC's cipher-out type, and open the result
 * with ParseCipherOut using a cipher keyed by the same string.
 */
#include "tools/phonesim/PcMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Blowfish.h"
#include "link/Protocol.h"
#include "tools/phonesim/PhoneMessages.h"

namespace {

using phonesim::Bytes;
using phonesim::PcMessage;

// Concatenates the frames in order into one byte stream.
Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A PC frame with the given type and body.
Bytes Pc(uint8_t type, Bytes body = {}) { return phonesim::Frame(type, body); }

// Drains every message the reader can hand out now; Next returns false both when a frame is
// incomplete and after a failure.
std::vector<PcMessage> ReadAll(phonesim::PcMessageReader& reader)
{
    std::vector<PcMessage> out;
    PcMessage m;
    while (reader.Next(m))
        out.push_back(m);
    return out;
}

// Feeds one frame into a fresh reader; if no message comes out a test failure is recorded and a
// default message is returned.
PcMessage Message(const Bytes& frame)
{
    phonesim::PcMessageReader reader;
    reader.Feed(frame.data(), frame.size());
    PcMessage m;
    EXPECT_TRUE(reader.Next(m));
    return m;
}

// The 5000-byte data request makes one frame span many feeds at small chunk sizes.
const std::vector<Bytes>& SampleStream()
{
    static const std::vector<Bytes> frames = {
        Pc(proto::MsgHello, Bytes(proto::kHelloText, proto::kHelloText + 12)),
        Pc(proto::MsgPong),
        Pc(proto::MsgKey, {1, 0, 0, 0, 42}),
        Pc(proto::MsgDataRequest, Bytes(5000, 0x5C)),
        Pc(proto::MsgGoodbye),
    };
    return frames;
}

TEST(PcMessageReaderTest, SameMessagesWhateverTheChunking)
{
    const Bytes stream = Join(SampleStream());
    // Chunks of 1 to 7 bytes split the 7-byte header (two magic bytes, four length bytes, one type
    // byte) at every point; the last size feeds the whole stream at once.
    for (size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(6), size_t(7), size_t(19), size_t(4096), stream.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        phonesim::PcMessageReader reader;
        std::vector<PcMessage> got;
        // Messages are drained after each feed, so a frame split over several feeds must be
        // reassembled from the reader's buffer.
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            reader.Feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
            for (PcMessage& m : ReadAll(reader))
                got.push_back(std::move(m));
        }
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(reader.Buffered(), 0u);
        ASSERT_EQ(got.size(), SampleStream().size());
        for (size_t i = 0; i < got.size(); ++i) {
            const Bytes& f = SampleStream()[i];
            // Byte 6 of a frame is its type and everything after it is the body.
            EXPECT_EQ(got[i].type, f[6]);
            EXPECT_EQ(got[i].body, Bytes(f.begin() + 7, f.end()));
        }
    }
}

TEST(PcMessageReaderTest, WaitsForTheRestOfAFrame)
{
    const Bytes f = Pc(proto::MsgKey, {2, 0, 0, 1, 0});
    phonesim::PcMessageReader reader;
    PcMessage m;
    // All but the last byte arrives: no message yet, but an incomplete frame is not an error.
    reader.Feed(f.data(), f.size() - 1);
    EXPECT_FALSE(reader.Next(m));
    EXPECT_FALSE(reader.Failed());
    reader.Feed(f.data() + f.size() - 1, 1);
    ASSERT_TRUE(reader.Next(m));
    EXPECT_EQ(m.type, proto::MsgKey);
    // The completed frame yields exactly one message.
    EXPECT_FALSE(reader.Next(m));
}

TEST(PcMessageReaderTest, BrokenStreamsFailAndStayFailed)
{
    const Bytes good = Pc(proto::MsgPong);
    // The frames start with the magic bytes 0x16 0x01 and then a big-endian length that counts the
    // whole frame, so a length of 6 leaves no room for the type byte.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"first magic byte", {0x17}},
        {"second magic byte", {0x16, 0x02}},
        {"length below a type byte", {0x16, 0x01, 0, 0, 0, 6}},
        {"zero length", {0x16, 0x01, 0, 0, 0, 0}},
        {"length past the limit", {0x16, 0x01, 0, 0x10, 0, 1}},
        {"huge length", {0x16, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phonesim::PcMessageReader reader;
        // A good frame ahead of the damage is still delivered.
        Bytes stream = good;
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        reader.Feed(stream.data(), stream.size());
        PcMessage m;
        ASSERT_TRUE(reader.Next(m));
        EXPECT_EQ(m.type, proto::MsgPong);
        EXPECT_FALSE(reader.Next(m));
        EXPECT_TRUE(reader.Failed());
        // Once failed, the reader ignores even a well-formed frame.
        reader.Feed(good.data(), good.size());
        EXPECT_FALSE(reader.Next(m));
    }
}

TEST(PcMessageReaderTest, LargestAcceptedFrame)
{
    // The body is kMaxPcFrameTotal less kMinFrameTotal bytes, so the frame sits at the size limit
    // and must still be accepted.
    const Bytes body(phonesim::kMaxPcFrameTotal - proto::kMinFrameTotal, 1);
    const Bytes f = Pc(proto::MsgDataRequest, body);
    phonesim::PcMessageReader reader;
    reader.Feed(f.data(), f.size());
    PcMessage m;
    ASSERT_TRUE(reader.Next(m));
    EXPECT_EQ(m.body.size(), body.size());
}

TEST(PcParsersTest, WellFormedMessages)
{
    {
        auto hello = phonesim::ParseHello(Message(Pc(proto::MsgHello, Bytes(proto::kHelloText, proto::kHelloText + 12))));
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->greeting, proto::kHelloText);
    }
    {
        // 32 hex digits of mixed case followed by a terminating zero byte; the parsed text keeps
        // the case as sent.
        const std::string digest = "0123456789abcdefABCDEF0123456789";
        Bytes body(digest.begin(), digest.end());
        body.push_back(0);
        auto proof = phonesim::ParsePasswordProof(Message(Pc(proto::MsgPasswordProof, body)));
        ASSERT_TRUE(proof);
        EXPECT_EQ(proof->hex, digest);
    }
    EXPECT_TRUE(phonesim::ParsePong(Message(Pc(proto::MsgPong))));
    EXPECT_TRUE(phonesim::ParseGoodbye(Message(Pc(proto::MsgGoodbye))));
    EXPECT_EQ(phonesim::ParsePingPongMode(Message(Pc(proto::MsgPingPongMode, {1})))->mode, 1);
    EXPECT_EQ(phonesim::ParseRefresh(Message(Pc(proto::MsgRefresh, {4})))->value, 4);
    {
        // One mode byte, then a big-endian 32-bit scan code: 01 02 03 04 reads as 0x01020304.
        auto key = phonesim::ParseKey(Message(Pc(proto::MsgKey, {2, 0x01, 0x02, 0x03, 0x04})));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->mode, 2);
        EXPECT_EQ(key->scanCode, 0x01020304u);
    }
    {
        // Low half of the key code first, high half six bytes later, then the second word.
        auto ch = phonesim::ParseChar(Message(Pc(proto::MsgChar,
            {0x56, 0x78, 0, 0, 0, 0, 0x12, 0x34, 0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0, 0, 0})));
        ASSERT_TRUE(ch);
        // 0x5678 from bytes 0–1 and 0x1234 from bytes 6–7 form 0x12345678; bytes 8–11 form the
        // second word in big-endian order.
        EXPECT_EQ(ch->keyCode, 0x12345678u);
        EXPECT_EQ(ch->secondWord, 0xCAFEBABEu);
    }
    {
        // The first byte 0x21 is accepted while 0x01 is refused below; x and y are big-endian
        // 16-bit values, 0x012C = 300 and 0x0258 = 600.
        auto ptr = phonesim::ParsePointer(Message(Pc(proto::MsgPointer, {0x21, 0x01, 0x2C, 0x02, 0x58})));
        ASSERT_TRUE(ptr);
        EXPECT_EQ(ptr->event, proto::PointerDown);
        EXPECT_EQ(ptr->x, 300);
        EXPECT_EQ(ptr->y, 600);
    }
    {
        // Eight bytes in order: colour code, compression code, priority, timer divider, memory
        // lock, two ones and overdrive; code 5 reads as compression 3.
        auto s = phonesim::ParseStreamSettings(Message(Pc(proto::MsgStreamSettings, {8, 5, 2, 3, 1, 1, 1, 0})));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->colorCode, 8);
        EXPECT_EQ(s->compressionCode, 5);
        EXPECT_EQ(s->Compression(), 3);
        EXPECT_EQ(s->priority, 2);
        EXPECT_EQ(s->timerDivider, 3);
        EXPECT_EQ(s->memoryLock, 1);
        EXPECT_EQ(s->one1, 1);
        EXPECT_EQ(s->one2, 1);
        EXPECT_EQ(s->overdrive, 0);
        // Compression 0 travels as 0xFF.
        EXPECT_EQ(phonesim::ParseStreamSettings(Message(Pc(proto::MsgStreamSettings, {8, 0xFF, 1, 1, 0, 1, 1, 0})))->Compression(), 0);
    }
    {
        // Two big-endian 16-bit values.
        auto lp = phonesim::ParseLinkParams(Message(Pc(proto::MsgLinkParams, {0x12, 0x34, 0xAB, 0xCD})));
        ASSERT_TRUE(lp);
        EXPECT_EQ(lp->first, 0x1234);
        EXPECT_EQ(lp->second, 0xABCD);
    }
    {
        // The body is passed through unchanged, and an empty body is also accepted.
        auto dr = phonesim::ParseDataRequest(Message(Pc(proto::MsgDataRequest, {9, 8, 7})));
        ASSERT_TRUE(dr);
        EXPECT_EQ(dr->body, (Bytes{9, 8, 7}));
        EXPECT_TRUE(phonesim::ParseDataRequest(Message(Pc(proto::MsgDataRequest))));
    }
}

TEST(PcParsersTest, MalformedMessagesAreRefused)
{
    const Bytes helloText(proto::kHelloText, proto::kHelloText + 12);
    // A proof of 32 '0' digits plus a terminating zero; the variants below drop the terminator,
    // put in a non-hex digit, or drop a digit.
    Bytes proof(33, '0');
    proof[32] = 0;
    Bytes proofUnterminated(33, '0');
    Bytes proofNotHex = proof;
    proofNotHex[5] = 'g';
    // An 18-byte char body of zeros parses; setting byte 3 or the last byte, 17, is enough to
    // refuse it.
    Bytes charBody(18, 0);
    Bytes charFiller = charBody;
    charFiller[3] = 1;
    Bytes charTail = charBody;
    charTail[17] = 1;

    // Each parser runs while the table is built; only its success is kept, and every case must
    // have failed.
    const struct {
        const char* name;
        bool parsed;
    } cases[] = {
        {"hello one byte short", bool(phonesim::ParseHello(Message(Pc(proto::MsgHello, Bytes(helloText.begin(), helloText.end() - 1)))))},
        {"hello with another type", bool(phonesim::ParseHello(Message(Pc(proto::MsgGoodbye, helloText))))},
        {"proof without terminator", bool(phonesim::ParsePasswordProof(Message(Pc(proto::MsgPasswordProof, proofUnterminated))))},
        {"proof not hex", bool(phonesim::ParsePasswordProof(Message(Pc(proto::MsgPasswordProof, proofNotHex))))},
        {"proof short", bool(phonesim::ParsePasswordProof(Message(Pc(proto::MsgPasswordProof, Bytes(proof.begin() + 1, proof.end())))))},
        {"pong with a body", bool(phonesim::ParsePong(Message(Pc(proto::MsgPong, {0}))))},
        {"goodbye with a body", bool(phonesim::ParseGoodbye(Message(Pc(proto::MsgGoodbye, {0}))))},
        {"ping-pong mode empty", bool(phonesim::ParsePingPongMode(Message(Pc(proto::MsgPingPongMode))))},
        {"refresh two bytes", bool(phonesim::ParseRefresh(Message(Pc(proto::MsgRefresh, {4, 4}))))},
        {"key short", bool(phonesim::ParseKey(Message(Pc(proto::MsgKey, {1, 0, 0, 0}))))},
        {"char filler set", bool(phonesim::ParseChar(Message(Pc(proto::MsgChar, charFiller))))},
        {"char tail set", bool(phonesim::ParseChar(Message(Pc(proto::MsgChar, charTail))))},
        {"char short", bool(phonesim::ParseChar(Message(Pc(proto::MsgChar, Bytes(17, 0)))))},
        {"pointer without marker", bool(phonesim::ParsePointer(Message(Pc(proto::MsgPointer, {0x01, 0, 0, 0, 0}))))},
        {"pointer short", bool(phonesim::ParsePointer(Message(Pc(proto::MsgPointer, {0x20, 0, 0, 0}))))},
        {"stream settings short", bool(phonesim::ParseStreamSettings(Message(Pc(proto::MsgStreamSettings, Bytes(7, 1)))))},
        {"link params long", bool(phonesim::ParseLinkParams(Message(Pc(proto::MsgLinkParams, Bytes(5, 0)))))},
        {"data request with another type", bool(phonesim::ParseDataRequest(Message(Pc(proto::MsgRefresh, {4}))))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.parsed) << c.name;
    // The well-formed base of the char cases is accepted.
    EXPECT_TRUE(phonesim::ParseChar(Message(Pc(proto::MsgChar, charBody))));
}

// Two ciphers keyed with the same string seal and open each other's data.
CBlowfishCipher Keyed(const std::string& key)
{
    CBlowfishCipher c;
    c.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    return c;
}

// The PC's wrapper has the phone's layout under another type byte.
PcMessage AsCipherOut(Bytes frame)
{
    // Byte 6 is the type, so relabelling the phone's CipherIn frame gives the wrapper the PC sends
    // back.
    frame[6] = proto::MsgCipherOut;
    return Message(frame);
}

TEST(PcParsersTest, CipherRoundTrip)
{
    // Sizes around the 8-byte block: none, one, one short, exactly one block, one and a half, and
    // the largest piece.
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(13), proto::kCipherPieceMax}) {
        SCOPED_TRACE("inner bytes " + std::to_string(n));
        Bytes inner(n);
        for (size_t i = 0; i < n; ++i)
            inner[i] = uint8_t(255 - i * 3);
        CBlowfishCipher sender = Keyed("round trip"), receiver = Keyed("round trip");
        // The sequence number and random word travel inside the sealed part and must come back
        // unchanged.
        auto out = phonesim::ParseCipherOut(AsCipherOut(phonesim::CipherIn(inner, sender, 0xDEADBEEF, 0x13579BDF)), receiver);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->seq, 0xDEADBEEFu);
        EXPECT_EQ(out->rnd, 0x13579BDFu);
        EXPECT_EQ(out->inner, inner);
    }
}

TEST(PcParsersTest, CipherWithTheWrongKeyGivesOtherBytes)
{
    const Bytes inner = phonesim::Frame(proto::MsgPong, Bytes{});
    CBlowfishCipher sender = Keyed("right"), receiver = Keyed("wrong");
    // A wrong key is not detected; the wrapper still parses but yields different inner bytes.
    auto out = phonesim::ParseCipherOut(AsCipherOut(phonesim::CipherIn(inner, sender, 1, 2)), receiver);
    ASSERT_TRUE(out);
    EXPECT_NE(out->inner, inner);
}

TEST(PcParsersTest, MalformedCipherWrappersAreRefused)
{
    CBlowfishCipher cipher = Keyed("k");
    // The body's first byte is the padding count and the rest is sealed data; 8 sealed bytes hold
    // only the sequence and random words, so padding of 1 would reach into them.
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"nothing sealed", {0}},
        {"sealed part short of a block", Bytes(8, 0)},
        {"sealed part not whole blocks", Bytes(1 + 12, 0)},
        {"padding count of eight", [] { Bytes b(1 + 16, 0); b[0] = 8; return b; }()},
        {"padding past the inner bytes", [] { Bytes b(1 + 8, 0); b[0] = 1; return b; }()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(phonesim::ParseCipherOut(Message(Pc(proto::MsgCipherOut, c.body)), cipher)) << c.name;
    // A wrapper of another type is not read as one.
    CBlowfishCipher sender = Keyed("k");
    // A frame still typed as CipherIn is not accepted as a cipher-out wrapper.
    EXPECT_FALSE(phonesim::ParseCipherOut(Message(phonesim::CipherIn({1, 2, 3}, sender, 1, 2)), cipher));
}

}  // namespace
