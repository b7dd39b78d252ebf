#pragma once
// Layout of the phone link protocol: frame header, message types, capability bits, pixel formats
// and the limits the PC applies to what the phone sends.
#include <cstddef>
#include <cstdint>

namespace proto {

inline constexpr uint8_t kFrameMagic0 = 0x16;
inline constexpr uint8_t kFrameMagic1 = 0x01;
inline constexpr size_t kFrameHeaderSize = 6;   // magic (2) + total length (4)
inline constexpr size_t kMinFrameTotal = 7;     // header + type byte

// Largest screen side accepted from the phone.
inline constexpr int kMaxScreenSide = 4096;
// Largest frame accepted from the phone: an uncompressed full update of the largest screen in
// 24-bit pixels with a run header per pixel still fits.
inline constexpr uint32_t kMaxFrameTotal = 128u * 1024u * 1024u;

inline constexpr bool IsValidScreenSize(int64_t w, int64_t h)
{
    return w >= 1 && h >= 1 && w <= kMaxScreenSide && h <= kMaxScreenSide;
}

// Phone-to-PC message types (below 0x80).
enum PhoneMsg : uint8_t {
    MsgPhoneHello = 0x00,
    MsgPhoneStatus = 0x02,
    MsgCipherIn = 0x05,
    MsgAuthRequest = 0x06,
    MsgPing = 0x0A,
    MsgPhoneGoodbye = 0x0F,
    MsgScreenUpdate = 0x10,
    MsgPixelFormat = 0x30,
    MsgScreenMode = 0x33,
    MsgPhoneCounters = 0x39,
    MsgPhoneIdentity = 0x3A,
    MsgPhoneText = 0x3D,
    MsgDataReply = 0x50,
    MsgAnnounce = 0x51,  // datagram: a phone announces itself (autodetection)
    MsgThroughputProbe = 0x70,
};

// PC-to-phone message types (bit 7 set).
enum PcMsg : uint8_t {
    MsgHello = 0x80,
    MsgCipherOut = 0x85,
    MsgPasswordProof = 0x86,
    MsgPong = 0x8B,
    MsgPingPongMode = 0x8C,
    MsgGoodbye = 0x8F,
    MsgRefresh = 0x90,
    MsgKey = 0xA0,
    MsgChar = 0xA1,
    MsgPointer = 0xA5,
    MsgStreamSettings = 0xB0,
    MsgLinkParams = 0xB1,
    MsgDataRequest = 0xD0,
    MsgProbe = 0xD1,  // datagram: the PC looks for phones (autodetection)
};

// The greeting both sides exchange, without terminator.
inline constexpr char kHelloText[] = "Hello Velmar";
inline constexpr size_t kHelloTextSize = 12;

// Frame totals of the fixed-size PC messages.
inline constexpr size_t kHelloTotal = 19;
inline constexpr size_t kPasswordProofTotal = 40;
inline constexpr size_t kStreamSettingsTotal = 15;

// Minimum message length (type byte included) of MsgPhoneHello.
inline constexpr size_t kPhoneHelloMinLength = 27;

// PhoneCaps bits of MsgPhoneHello.
enum PhoneCaps : uint32_t {
    CapsFormat1 = 0x1,
    CapsFormat2 = 0x2,
    CapsFormat4 = 0x4,
    CapsFormat8 = 0x8,
    CapsFormat16 = 0x10,
    CapsConnectFromPc = 0x800,
    CapsPhoneData = 0x2000,
    CapsOverdrive = 0x8000,
};

// Pixel-format codes of screen updates; 0x7E (JPEG) can be asked for but has no decoder.
enum PixelFormat : int {
    PixelFormat16Greys = 1,
    PixelFormat256 = 2,
    PixelFormat4096 = 4,
    PixelFormat65536 = 8,
    PixelFormat24Bit = 16,
    PixelFormatJpeg = 0x7E,
};

inline constexpr bool IsDecodablePixelFormat(int code)
{
    return code == 1 || code == 2 || code == 4 || code == 8 || code == 16;
}

// Screen-update flags (message byte 1).
enum ScreenUpdateFlags : uint8_t {
    UpdateCompressed = 0x01,
    UpdateVariableHeaders = 0x04,
    UpdateThreeByteHeaders = 0x08,
};
inline constexpr size_t kScreenUpdateHeaderLength = 11;  // type .. screen height
inline constexpr size_t kScreenUpdateMinLength = 14;

// Key event modes of MsgKey.
enum KeyEventMode : uint8_t { KeyRelease = 0, KeyPress = 1, KeyClick = 2 };
// Pointer events of MsgPointer (sent ORed with 0x20).
enum PointerEvent : uint8_t { PointerMove = 0, PointerDown = 1, PointerUp = 2 };

// Autodetection datagrams (frame layout, big-endian fields). The phones' well-known UDP port.
inline constexpr uint16_t kAutodetectPort = 21305;
inline constexpr uint8_t kProbeSearch = 0;     // MsgProbe sub-code: answer to the announce port
inline constexpr uint8_t kProbeReplyPort = 2;  // MsgProbe sub-code: answer to the given port
inline constexpr size_t kProbeTotal = 8;
inline constexpr size_t kReplyPortProbeTotal = 14;
inline constexpr uint8_t kAnnounceSubCode = 1;
// MsgAnnounce offsets (datagram bytes).
inline constexpr size_t kAnnounceTcpPortAt = 21;   // u16
inline constexpr size_t kAnnounceIdentityAt = 27;  // u64
inline constexpr size_t kAnnounceNameLengthAt = 35;
inline constexpr size_t kAnnounceNameAt = 36;
// Datagrams are read up to this size; anything longer is cut.
inline constexpr size_t kMaxAutodetectDatagram = 576;

// Cipher wrapper: pieces of at most this many inner bytes.
inline constexpr size_t kCipherPieceMax = 4200;

// Prefix hashed in front of the connection password; the phone uses the same one.
inline constexpr char kPasswordUserPrefix[] = "mavou:";

inline uint32_t ReadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t ReadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void WriteBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void WriteBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline uint64_t ReadBE64(const uint8_t* p) { return (uint64_t(ReadBE32(p)) << 32) | ReadBE32(p + 4); }
inline void WriteBE64(uint8_t* p, uint64_t v)
{
    WriteBE32(p, uint32_t(v >> 32));
    WriteBE32(p + 4, uint32_t(v));
}
inline void WriteLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void WriteLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// Writes the six header bytes and the type byte of a frame of the given total length.
inline void WriteFrameHeader(uint8_t* p, uint32_t total, uint8_t type)
{
    p[0] = kFrameMagic0;
    p[1] = kFrameMagic1;
    WriteBE32(p + 2, total);
    p[6] = type;
}

}  // namespace proto
