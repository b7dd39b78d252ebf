/*
 * Cuts the PC's byte stream into messages and checks each message type's exact layout. Feed
 * appends arriving bytes, and Next then yields each complete frame as a type byte and a body; a
 * bad magic or length stops the reader for good. Each Parse function takes a message from Next and
 * returns nothing unless the type and size match. ParseCipherOut decrypts with the caller's
 * cipher, and ParseProbe reads a raw datagram instead of a cut message.
 */
#include "tools/phonesim/PcMessages.h"

#include <algorithm>

#include "core/Blowfish.h"
#include "link/Protocol.h"

namespace phonesim {

void PcMessageReader::Feed(const uint8_t* bytes, size_t n)
{
    // Once failed, the reader ignores input, so Buffered no longer grows.
    if (failed_ || n == 0)
        return;
    // Drop what was consumed once it outweighs what is left, so the buffer stays small.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + n);
}

bool PcMessageReader::Next(PcMessage& out)
{
    if (failed_)
        return false;
    const uint8_t* p = buffer_.data() + start_;
    const size_t have = buffer_.size() - start_;
    // The magic is checked as soon as its bytes are there, not only once a header is complete.
    if ((have >= 1 && p[0] != proto::kFrameMagic0) || (have >= 2 && p[1] != proto::kFrameMagic1)) {
        failed_ = true;
        return false;
    }
    // The length field is not complete yet, so wait for more bytes.
    if (have < proto::kFrameHeaderSize)
        return false;
    const uint32_t total = proto::ReadBE32(p + 2);
    // The total counts the whole frame, header included; anything below kMinFrameTotal cannot hold
    // the type byte.
    if (total < proto::kMinFrameTotal || total > kMaxPcFrameTotal) {
        failed_ = true;
        return false;
    }
    if (have < total)
        return false;
    // The type byte follows the header directly, and the body runs from after it to the frame's
    // end.
    out.type = p[proto::kFrameHeaderSize];
    out.body.assign(p + proto::kMinFrameTotal, p + total);
    start_ += total;
    // Once everything is consumed the buffer is emptied, so the next Feed starts at offset 0.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return true;
}

namespace {

bool Is(const PcMessage& m, uint8_t type, size_t bodySize)
{
    // The size must match exactly; a body one byte longer or shorter is rejected just like a wrong
    // type.
    return m.type == type && m.body.size() == bodySize;
}

bool AllZero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool IsHexDigit(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<PcHello> ParseHello(const PcMessage& m)
{
    if (!Is(m, proto::MsgHello, proto::kHelloTotal - proto::kMinFrameTotal))
        return std::nullopt;
    return PcHello{std::string(m.body.begin(), m.body.end())};
}

std::optional<PcPasswordProof> ParsePasswordProof(const PcMessage& m)
{
    // The body is the hex digits followed by a single NUL, which is dropped from the returned
    // proof.
    if (!Is(m, proto::MsgPasswordProof, proto::kPasswordProofTotal - proto::kMinFrameTotal) ||
        m.body.back() != 0 || !std::all_of(m.body.begin(), m.body.end() - 1, IsHexDigit))
        return std::nullopt;
    return PcPasswordProof{std::string(m.body.begin(), m.body.end() - 1)};
}

std::optional<PcPong> ParsePong(const PcMessage& m)
{
    if (!Is(m, proto::MsgPong, 0))
        return std::nullopt;
    return PcPong{};
}

std::optional<PcPingPongMode> ParsePingPongMode(const PcMessage& m)
{
    if (!Is(m, proto::MsgPingPongMode, 1))
        return std::nullopt;
    return PcPingPongMode{m.body[0]};
}

std::optional<PcGoodbye> ParseGoodbye(const PcMessage& m)
{
    if (!Is(m, proto::MsgGoodbye, 0))
        return std::nullopt;
    return PcGoodbye{};
}

std::optional<PcRefresh> ParseRefresh(const PcMessage& m)
{
    if (!Is(m, proto::MsgRefresh, 1))
        return std::nullopt;
    return PcRefresh{m.body[0]};
}

std::optional<PcKey> ParseKey(const PcMessage& m)
{
    if (!Is(m, proto::MsgKey, 5))
        return std::nullopt;
    return PcKey{m.body[0], proto::ReadBE32(&m.body[1])};
}

std::optional<PcChar> ParseChar(const PcMessage& m)
{
    // Body offsets are frame offsets minus seven.
    if (!Is(m, proto::MsgChar, 18))
        return std::nullopt;
    const uint8_t* b = m.body.data();
    if (!AllZero(b + 2, 4) || !AllZero(b + 12, 6))
        return std::nullopt;
    // The key code is split: body bytes 0-1 carry the low half and bytes 6-7 the high half, so 00
    // 41 there with 00 01 gives 0x00010041.
    const uint32_t code = (uint32_t(proto::ReadBE16(b + 6)) << 16) | proto::ReadBE16(b);
    return PcChar{code, proto::ReadBE32(b + 8)};
}

std::optional<PcPointer> ParsePointer(const PcMessage& m)
{
    // The first byte must carry the 0x20 marker, which is cleared, so 0x21 yields event 1.
    if (!Is(m, proto::MsgPointer, 5) || !(m.body[0] & 0x20))
        return std::nullopt;
    return PcPointer{uint8_t(m.body[0] & ~0x20), proto::ReadBE16(&m.body[1]),
                     proto::ReadBE16(&m.body[3])};
}

std::optional<PcStreamSettings> ParseStreamSettings(const PcMessage& m)
{
    if (!Is(m, proto::MsgStreamSettings, proto::kStreamSettingsTotal - proto::kMinFrameTotal))
        return std::nullopt;
    const std::vector<uint8_t>& b = m.body;
    return PcStreamSettings{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
}

std::optional<PcLinkParams> ParseLinkParams(const PcMessage& m)
{
    if (!Is(m, proto::MsgLinkParams, 4))
        return std::nullopt;
    return PcLinkParams{proto::ReadBE16(&m.body[0]), proto::ReadBE16(&m.body[2])};
}

std::optional<PcDataRequest> ParseDataRequest(const PcMessage& m)
{
    // A data request may have any length; its body is passed on whole.
    if (m.type != proto::MsgDataRequest)
        return std::nullopt;
    return PcDataRequest{m.body};
}

std::optional<PcCipherOut> ParseCipherOut(const PcMessage& m, CBlowfishCipher& cipher)
{
    // Needs at least the padding count and one 8-byte block.
    if (m.type != proto::MsgCipherOut || m.body.size() < 9)
        return std::nullopt;
    const size_t pad = m.body[0];
    const size_t sealed = m.body.size() - 1;
    // For a 17-byte body, sealed is 16 and pad 3 passes, leaving 16 - 8 - 3 = 5 inner bytes after
    // the sequence and random words.
    if (sealed % 8 != 0 || pad >= 8 || pad > sealed - 8)
        return std::nullopt;
    std::vector<uint8_t> plain(m.body.begin() + 1, m.body.end());
    // Decrypts in place on the copy, leaving the message untouched.
    cipher.DecryptBuffer(plain.data(), plain.data(), plain.size());
    PcCipherOut out;
    out.seq = proto::ReadBE32(&plain[0]);
    out.rnd = proto::ReadBE32(&plain[4]);
    out.inner.assign(plain.begin() + 8, plain.end() - std::ptrdiff_t(pad));
    return out;
}

std::optional<PcProbe> ParseProbe(const uint8_t* d, size_t length)
{
    // A probe datagram has the frame layout: magic at 0-1, type at 6, sub-code at 7.
    if (length < proto::kProbeTotal || d[0] != proto::kFrameMagic0 || d[1] != proto::kFrameMagic1 ||
        d[6] != proto::MsgProbe)
        return std::nullopt;
    PcProbe probe;
    probe.subCode = d[7];
    // A search needs only kProbeTotal bytes; a reply-port probe must be longer and carries its
    // port big-endian at offset 12.
    if (probe.subCode == proto::kProbeSearch)
        return probe;
    if (probe.subCode != proto::kProbeReplyPort || length < proto::kReplyPortProbeTotal)
        return std::nullopt;
    probe.replyPort = proto::ReadBE16(d + 12);
    return probe;
}

}  // namespace phonesim
