#pragma once
// An in-memory link and a recording view for driving the engine without a window or transport.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QSettings>

#include "core/SettingsStore.h"
#include "tests/TestDeadline.h"

#include "tests/QtPrinters.h"

#include "link/PhoneLink.h"
#include "link/PhoneLinkView.h"
#include "tests/support/FakeLinkView.h"
#include "tools/phonesim/ReplyBytes.h"

using Bytes = std::vector<uint8_t>;

class MemoryLink : public CPhoneLink {
public:
    // Tests often declare the view after the link; leave it before the engine reports the loss.
    ~MemoryLink() override
    {
        if (detachOnDestroy)
            SetView(nullptr);
    }
    bool SendRaw(const uint8_t* bytes, size_t length) override
    {
        writes.emplace_back(bytes, bytes + length);
        return sendOk;
    }
    void Disconnect() override { ++disconnects; }
    void Stop() override { ++stops; }

    void Feed(const Bytes& b) { DataArrived(b.data(), b.size()); }
    // All bytes written so far, as one stream.
    Bytes Sent() const
    {
        Bytes all;
        for (const auto& w : writes)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    // Types of the frames written, in order.
    std::vector<uint8_t> SentTypes() const
    {
        std::vector<uint8_t> types;
        Bytes all = Sent();
        for (size_t p = 0; p + 7 <= all.size();) {
            uint32_t total = proto::ReadBE32(&all[p + 2]);
            types.push_back(all[p + 6]);
            if (total < 7)
                break;
            p += total;
        }
        return types;
    }

    std::vector<Bytes> writes;
    bool sendOk = true;
    bool detachOnDestroy = true;
    int disconnects = 0;
    int stops = 0;
};


// Not inlined: GCC's bounds check follows an empty body into the copy it skips and warns.
[[gnu::noinline]] inline Bytes MakeFrame(uint8_t type, const Bytes& body = {})
{
    Bytes f(7 + body.size());
    proto::WriteFrameHeader(f.data(), uint32_t(f.size()), type);
    std::copy(body.begin(), body.end(), f.begin() + 7);
    return f;
}

using phonesim::ReplyBytes;

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes HelloBody(uint32_t caps, uint32_t uid, uint16_t w, uint16_t h, const char* greeting = "Hello Velmar")
{
    Bytes b(26, 0);
    std::memcpy(b.data(), greeting, 12);
    proto::WriteLE32(&b[12], caps);
    proto::WriteLE32(&b[16], uid);
    proto::WriteLE16(&b[20], w);
    proto::WriteLE16(&b[22], h);
    return b;
}

// Clears the settings file, once what the program wrote so far reached it (it would land after).
inline void ClearSettings()
{
    WaitForSettingsOnDisk(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs)));
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").clear();
}
