#pragma once
// An in-memory link and a recording view for driving the engine without a window or transport.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QSettings>

#include "tests/QtPrinters.h"

#include "link/PhoneLink.h"
#include "link/PhoneLinkView.h"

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

class RecordingView : public PhoneLinkView {
public:
    void SetScreenSize(int w, int h) override
    {
        sizes.emplace_back(w, h);
        if (w != width || h != height || frame.empty()) {
            width = w;
            height = h;
            frame.assign(size_t(w) * size_t(h), 0xFFFFFFFFu);
        }
    }
    void AttachConnection(CPhoneLink* link) override { attached.push_back(link); }
    void OnConnectionLost(CPhoneLink* link) override { lost.push_back(link); }
    void PostConnectFromPc(int flag) override { connectFromPc.push_back(flag); }
    void SetPixelFormatCode(int code) override { pixelFormats.push_back(code); }
    void ApplyStreamSettings() override { ++streamSettings; }
    void PostPasswordRequest() override { ++passwordRequests; }
    void PostPhoneData(uint32_t kinds) override { phoneData.push_back(kinds); }
    FrameBits GetFrameBits() override
    {
        if (!hasFrameBuffer || frame.empty())
            return {};
        return {frame.data(), width, height};
    }
    void OnNewFrame(int l, int t, int r, int b) override { newFrames.push_back({l, t, r, b}); }
    std::string RememberedPassword(const std::string& imei) override
    {
        auto it = passwords.find(imei);
        return it == passwords.end() ? std::string() : it->second;
    }

    // Top-down pixel (x, y) of the bottom-up frame buffer.
    uint32_t At(int x, int y) const { return frame[size_t(height - 1 - y) * size_t(width) + size_t(x)]; }

    std::vector<std::pair<int, int>> sizes;
    std::vector<CPhoneLink*> attached, lost;
    std::vector<int> connectFromPc, pixelFormats;
    std::vector<uint32_t> phoneData;
    std::vector<std::vector<int>> newFrames;
    int streamSettings = 0;
    int passwordRequests = 0;
    std::map<std::string, std::string> passwords;
    bool hasFrameBuffer = true;
    std::vector<uint32_t> frame;
    int width = 0, height = 0;
};

inline Bytes MakeFrame(uint8_t type, const Bytes& body = {})
{
    Bytes f(7 + body.size());
    proto::WriteFrameHeader(f.data(), uint32_t(f.size()), type);
    std::copy(body.begin(), body.end(), f.begin() + 7);
    return f;
}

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

inline void ClearSettings()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").clear();
}
