/*
 * Builds the frames the phone sends. Frame writes the header and type byte before a body, and each
 * message builder fills a body at fixed offsets and then frames it. FrameOfLength lets the hello
 * and identity be cut or padded to a chosen length. CipherIn seals inner bytes behind a padding
 * count, a sequence word and a random word, and CipherInPieces splits a longer stream into such
 * wrappers. Announcement writes a discovery datagram in the same header layout.
 */
#include "tools/phonesim/PhoneMessages.h"

#include <algorithm>
#include <cstring>

#include "core/Blowfish.h"

namespace phonesim {

Bytes Frame(uint8_t type, const uint8_t* body, size_t n)
{
    // The length field holds the whole frame size, so a 5-byte body gives kMinFrameTotal + 5.
    Bytes frame(proto::kMinFrameTotal + n);
    proto::WriteFrameHeader(frame.data(), uint32_t(frame.size()), type);
    // Skipping the copy for an empty body lets Ping and PhoneGoodbye pass a null pointer.
    if (n > 0)
        std::memcpy(frame.data() + proto::kMinFrameTotal, body, n);
    return frame;
}

Bytes Frame(uint8_t type, const Bytes& body) { return Frame(type, body.data(), body.size()); }

namespace {

// The message of length bytes (type byte included) as a frame: body cut or zero-padded.
Bytes FrameOfLength(uint8_t type, Bytes body, size_t length)
{
    // length counts the type byte, so the body is length - 1 bytes: a hello of length 20 keeps 19
    // body bytes, and length 0 gives an empty body.
    body.resize(length > 0 ? length - 1 : 0, 0);
    return Frame(type, body);
}

// text cut or NUL-padded to size bytes at out.
void PutText(uint8_t* out, const std::string& text, size_t size)
{
    // Zeroing first leaves NUL padding after shorter text; text of exactly size bytes gets no
    // terminator.
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(size, text.size()));
}

}  // namespace

Bytes PhoneHello(const HelloFields& f)
{
    // Body offsets are message bytes minus one (the type byte comes first).
    Bytes body(proto::kPhoneHelloMinLength - 1);
    PutText(body.data(), f.greeting, proto::kHelloTextSize);
    // The hello's numeric fields are little-endian, unlike the big-endian fields of the other
    // messages here.
    proto::WriteLE32(&body[12], f.caps);
    proto::WriteLE32(&body[16], f.modelUid);
    proto::WriteLE16(&body[20], f.width);
    proto::WriteLE16(&body[22], f.height);
    body[24] = f.byte25;
    body[25] = f.byte26;
    return FrameOfLength(proto::MsgPhoneHello, std::move(body), f.length);
}

Bytes PhoneHello(uint32_t caps, uint32_t modelUid, uint16_t width, uint16_t height,
                 const std::string& greeting, size_t length)
{
    HelloFields f;
    f.caps = caps;
    f.modelUid = modelUid;
    f.width = width;
    f.height = height;
    f.greeting = greeting;
    f.length = length;
    return PhoneHello(f);
}

Bytes PhoneStatus(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5)
{
    return Frame(proto::MsgPhoneStatus, Bytes{b1, b2, b3, b4, b5});
}

Bytes PhoneIdentity(const std::string& imei, size_t length)
{
    // Body byte 0 stays zero and the IMEI fills bytes 1-20; with the type byte that makes the
    // default length of 22.
    Bytes body(21);
    PutText(&body[1], imei, 20);
    return FrameOfLength(proto::MsgPhoneIdentity, std::move(body), length);
}

Bytes PhoneCounters(uint32_t c0, uint32_t c1, uint32_t c2, std::optional<uint8_t> screenMode)
{
    Bytes body(12);
    proto::WriteBE32(&body[0], c0);
    proto::WriteBE32(&body[4], c1);
    proto::WriteBE32(&body[8], c2);
    // The optional screen mode becomes a thirteenth body byte.
    if (screenMode)
        body.push_back(*screenMode);
    return Frame(proto::MsgPhoneCounters, body);
}

Bytes PixelFormatMsg(uint8_t code) { return Frame(proto::MsgPixelFormat, Bytes{code}); }

Bytes ScreenMode(uint32_t mode)
{
    Bytes body(5);
    body[0] = 1;
    proto::WriteBE32(&body[1], mode);
    return Frame(proto::MsgScreenMode, body);
}

Bytes ScreenModeWithExtras(uint32_t mode, const std::array<uint32_t, 4>& extras)
{
    Bytes body(21);
    body[0] = 3;
    proto::WriteBE32(&body[1], mode);
    // The four extras follow the mode at body offsets 5, 9, 13 and 17.
    for (size_t i = 0; i < extras.size(); ++i)
        proto::WriteBE32(&body[5 + 4 * i], extras[i]);
    return Frame(proto::MsgScreenMode, body);
}

Bytes Ping() { return Frame(proto::MsgPing, nullptr, 0); }
Bytes PhoneGoodbye() { return Frame(proto::MsgPhoneGoodbye, nullptr, 0); }
Bytes AuthRequest(uint8_t value) { return Frame(proto::MsgAuthRequest, Bytes{value}); }

Bytes PhoneText(const std::string& text)
{
    Bytes body(text.begin(), text.end());
    // The text goes out NUL-terminated.
    body.push_back(0);
    return Frame(proto::MsgPhoneText, body);
}

Bytes CipherIn(const Bytes& inner, CBlowfishCipher& cipher, uint32_t seq, uint32_t rnd)
{
    const size_t pad = CipherPadding(inner.size());
    // Inner bytes of 13 give pad 3 and sealed 8 + 13 + 3 = 24, a multiple of the 8-byte block.
    const size_t sealed = 8 + inner.size() + pad;
    // Zero-filled, so the padding after the inner bytes is zero before encryption.
    Bytes frame(proto::kMinFrameTotal + 1 + sealed, 0);
    proto::WriteFrameHeader(frame.data(), uint32_t(frame.size()), proto::MsgCipherIn);
    // m points at the type byte, so m[1] is the padding count and the sealed part starts at m + 2.
    uint8_t* m = frame.data() + proto::kFrameHeaderSize;
    m[1] = uint8_t(pad);
    proto::WriteBE32(m + 2, seq);
    proto::WriteBE32(m + 6, rnd);
    if (!inner.empty())
        std::memcpy(m + 10, inner.data(), inner.size());
    // Encrypts the sequence, the random word, the inner bytes and the padding in place; the
    // padding count stays readable.
    cipher.EncryptBuffer(m + 2, m + 2, sealed);
    return frame;
}

std::vector<Bytes> CipherInPieces(const Bytes& stream, CBlowfishCipher& cipher, uint32_t& seq,
                                  uint32_t rnd)
{
    std::vector<Bytes> pieces;
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = std::min(proto::kCipherPieceMax, stream.size() - pos);
        // The post-increment gives the first wrapper the caller's seq and leaves seq one past the
        // last wrapper.
        pieces.push_back(CipherIn(Bytes(stream.data() + pos, stream.data() + pos + n), cipher,
                                  seq++, rnd));
        // Each later wrapper's random word comes from the previous one by this multiply-add with
        // 32-bit wraparound; the caller's rnd is a copy and stays unchanged.
        rnd = rnd * 1664525u + 1013904223u;
        pos += n;
    }
    return pieces;
}

Bytes Announcement(uint16_t tcpPort, uint64_t identity, const std::string& name)
{
    // The name's length goes in one byte, so at most 255 bytes are kept.
    const size_t n = std::min<size_t>(name.size(), 255);
    Bytes d(proto::kAnnounceNameAt + n, 0);
    // The datagram uses the frame header, with its total length set to the datagram size, which
    // ends right after the name.
    proto::WriteFrameHeader(d.data(), uint32_t(d.size()), proto::MsgAnnounce);
    d[7] = proto::kAnnounceSubCode;
    proto::WriteBE16(&d[proto::kAnnounceTcpPortAt], tcpPort);
    proto::WriteBE64(&d[proto::kAnnounceIdentityAt], identity);
    d[proto::kAnnounceNameLengthAt] = uint8_t(n);
    std::memcpy(d.data() + proto::kAnnounceNameAt, name.data(), n);
    return d;
}

}  // namespace phonesim
