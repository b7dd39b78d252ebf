#pragma once
// Frames the phone sends to the PC. Each function returns one whole frame: magic, total length,
// type byte, body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/Protocol.h"

class CBlowfishCipher;

namespace phonesim {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, const uint8_t* body, size_t n);
Bytes Frame(uint8_t type, const Bytes& body);

// Fields of MsgPhoneHello. length is the message length (type byte included): shorter than
// proto::kPhoneHelloMinLength cuts the message, longer pads it with zeros.
struct HelloFields {
    uint32_t caps = 0;
    uint32_t modelUid = 0;
    uint16_t width = 240;
    uint16_t height = 320;
    std::string greeting = proto::kHelloText;  // cut or NUL-padded to 12 bytes
    uint8_t byte25 = 0;
    uint8_t byte26 = 0;
    size_t length = proto::kPhoneHelloMinLength;
};

Bytes PhoneHello(const HelloFields& fields);
Bytes PhoneHello(uint32_t caps, uint32_t modelUid, uint16_t width, uint16_t height,
                 const std::string& greeting = proto::kHelloText,
                 size_t length = proto::kPhoneHelloMinLength);

// b3 is the platform kind.
Bytes PhoneStatus(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
// The IMEI cut or NUL-padded to 20 bytes; length (type byte included) cuts or zero-pads the
// message for tests of short identities.
Bytes PhoneIdentity(const std::string& imei, size_t length = 22);
Bytes PhoneCounters(uint32_t c0, uint32_t c1, uint32_t c2,
                    std::optional<uint8_t> screenMode = std::nullopt);
Bytes PixelFormatMsg(uint8_t code);
Bytes ScreenMode(uint32_t mode);                                          // sub-code 1
Bytes ScreenModeWithExtras(uint32_t mode, const std::array<uint32_t, 4>& extras);  // sub-code 3
Bytes Ping();
Bytes PhoneGoodbye();
Bytes AuthRequest(uint8_t value);
Bytes PhoneText(const std::string& text);

// What the phone tells about itself when it announces.
struct AnnounceOptions {
    uint16_t tcpPort = 0;  // where the phone accepts the PC
    uint64_t identity = 0x5AFEC0DE00000001ull;
    std::string name = "phonesim";
    uint16_t announcePort = proto::kAutodetectPort;  // the PC's announce socket
};

// A MsgAnnounce datagram: the TCP port the phone accepts the PC on, its identity and its name
// (single-byte characters, at most 255 bytes; longer names are cut).
Bytes Announcement(uint16_t tcpPort, uint64_t identity, const std::string& name);

// The padding a cipher wrapper adds to n inner bytes.
inline size_t CipherPadding(size_t n) { return (8 - n % 8) % 8; }

// One MsgCipherIn wrapper around inner (at most proto::kCipherPieceMax bytes, normally whole
// frames): padding count, sequence, random word, inner bytes and zero padding, all but the
// padding count encrypted.
Bytes CipherIn(const Bytes& inner, CBlowfishCipher& cipher, uint32_t seq, uint32_t rnd);

// Cuts stream into wrappers of at most proto::kCipherPieceMax inner bytes (none for an empty
// stream). seq is the sequence of the first wrapper and is left one past the last; the random
// words follow from rnd.
std::vector<Bytes> CipherInPieces(const Bytes& stream, CBlowfishCipher& cipher, uint32_t& seq,
                                  uint32_t rnd);

}  // namespace phonesim
