#pragma once
// A view stand-in for the key and pointer input, a link on a chosen kind of phone, and the exact frames the
// phone should receive, written out byte by byte.
#include <map>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "screen/ViewInputHost.h"
#include "tests/link/LinkTestSupport.h"

class FakeInputHost : public ViewInputHost {
public:
    CPhoneLink* ActiveLink() const override { return link; }
    void SetTimer(int id, int milliseconds) override { timers[id] = milliseconds; }
    void KillTimer(int id) override { timers.erase(id); }

    CPhoneLink* link = nullptr;
    std::map<int, int> timers;  // running timers: id -> period
};

// The phones whose differences the input cares about.
enum class Phone { None, Plain, DigitModel, Kind3 };

inline const char* PhoneName(Phone p)
{
    switch (p) {
    case Phone::None: return "no link";
    case Phone::Plain: return "plain phone";
    case Phone::DigitModel: return "digit-entry model";
    case Phone::Kind3: return "platform kind 3";
    }
    return "?";
}

// A connected link for the phone, its handshake frames already forgotten; null for Phone::None.
class PhoneRig {
public:
    explicit PhoneRig(Phone phone, uint16_t width = 240, uint16_t height = 320)
    {
        if (phone == Phone::None)
            return;
        link.SetView(&view);
        const uint32_t uid = phone == Phone::DigitModel ? 0x20001858u : 0x12345678u;
        link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(0x1F, uid, width, height)));
        if (phone == Phone::Kind3)
            link.Feed(MakeFrame(proto::MsgPhoneStatus, {0, 0, 3, 0, 0}));
        link.writes.clear();
        host.link = &link;
    }
    MemoryLink link;
    FakeLinkView view;
    FakeInputHost host;
};

inline Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

inline Bytes KeyFrame(uint8_t mode, uint32_t code) { return MakeFrame(proto::MsgKey, Concat({{mode}, BE32(code)})); }

inline Bytes CharFrame(uint32_t code, uint32_t second = 0)
{
    const Bytes low = {uint8_t(code >> 8), uint8_t(code)};
    const Bytes high = {uint8_t(code >> 24), uint8_t(code >> 16)};
    return MakeFrame(proto::MsgChar, Concat({low, Bytes(4, 0), high, BE32(second), Bytes(6, 0)}));
}

inline Bytes PointerFrame(uint8_t event, uint16_t x, uint16_t y)
{
    return MakeFrame(proto::MsgPointer,
                     {uint8_t(0x20 | event), uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
}

// Frames as hex text, one string per write, so a failure shows which bytes differ.
inline std::vector<std::string> Hex(const std::vector<Bytes>& frames)
{
    std::vector<std::string> out;
    for (const Bytes& f : frames) {
        std::string s;
        for (uint8_t b : f) {
            static const char digits[] = "0123456789ABCDEF";
            if (!s.empty())
                s += ' ';
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        out.push_back(s);
    }
    return out;
}
