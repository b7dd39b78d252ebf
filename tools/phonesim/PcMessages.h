#pragma once
// The PC's messages as the phone reads them: a frame cutter over a byte stream and a parser per
// message type. Parsers return nothing when the type or the layout is not the expected one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CBlowfishCipher;

namespace phonesim {

struct PcMessage {
    uint8_t type = 0;
    std::vector<uint8_t> body;  // the message bytes after the type byte
};

// The PC's messages are small; anything longer than this is a broken stream.
inline constexpr uint32_t kMaxPcFrameTotal = 1u << 20;

class PcMessageReader {
public:
    void Feed(const uint8_t* bytes, size_t n);
    // The next whole message, if one has arrived. False once the stream failed.
    bool Next(PcMessage& out);
    // Bad magic or a length outside [7, kMaxPcFrameTotal]; nothing more is read after it.
    bool Failed() const { return failed_; }
    size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool failed_ = false;
};

struct PcHello {
    std::string greeting;  // 12 bytes
};
struct PcPasswordProof {
    std::string hex;  // 32 hex digits
};
struct PcPong {};
struct PcPingPongMode {
    uint8_t mode = 0;
};
struct PcGoodbye {};
struct PcRefresh {
    uint8_t value = 0;
};
struct PcKey {
    uint8_t mode = 0;
    uint32_t scanCode = 0;
};
struct PcChar {
    uint32_t keyCode = 0;
    uint32_t secondWord = 0;
};
struct PcPointer {
    uint8_t event = 0;  // without the 0x20 marker
    uint16_t x = 0;
    uint16_t y = 0;
};
struct PcStreamSettings {
    uint8_t colorCode = 0;
    uint8_t compressionCode = 0;  // 2 * compression - 1
    uint8_t priority = 0;
    uint8_t timerDivider = 0;
    uint8_t memoryLock = 0;
    uint8_t one1 = 0;
    uint8_t one2 = 0;
    uint8_t overdrive = 0;
    int Compression() const { return (int8_t(compressionCode) + 1) / 2; }
};
struct PcLinkParams {
    uint16_t first = 0;
    uint16_t second = 0;
};
struct PcDataRequest {
    std::vector<uint8_t> body;
};
struct PcCipherOut {
    uint32_t seq = 0;
    uint32_t rnd = 0;
    std::vector<uint8_t> inner;
};

std::optional<PcHello> ParseHello(const PcMessage& m);
std::optional<PcPasswordProof> ParsePasswordProof(const PcMessage& m);
std::optional<PcPong> ParsePong(const PcMessage& m);
std::optional<PcPingPongMode> ParsePingPongMode(const PcMessage& m);
std::optional<PcGoodbye> ParseGoodbye(const PcMessage& m);
std::optional<PcRefresh> ParseRefresh(const PcMessage& m);
std::optional<PcKey> ParseKey(const PcMessage& m);
// Zero filler bytes are required, so a misplaced field shows up.
std::optional<PcChar> ParseChar(const PcMessage& m);
std::optional<PcPointer> ParsePointer(const PcMessage& m);
std::optional<PcStreamSettings> ParseStreamSettings(const PcMessage& m);
std::optional<PcLinkParams> ParseLinkParams(const PcMessage& m);
std::optional<PcDataRequest> ParseDataRequest(const PcMessage& m);
// A MsgProbe datagram: a search (answered to the announce port) or a reply-port probe (the
// PC's port for later answers). Nothing for anything else.
struct PcProbe {
    uint8_t subCode = 0;
    uint16_t replyPort = 0;  // reply-port probes only
};
std::optional<PcProbe> ParseProbe(const uint8_t* datagram, size_t length);

// Decrypts a wrapper with cipher; nothing when the sealed part is not whole blocks or the
// padding count does not fit.
std::optional<PcCipherOut> ParseCipherOut(const PcMessage& m, CBlowfishCipher& cipher);

}  // namespace phonesim
