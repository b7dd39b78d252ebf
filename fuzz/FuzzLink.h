#pragma once
// A link whose transport goes nowhere and a view that keeps a real frame buffer, so the fuzzers
// exercise the same decoding and copying the program does.
#include <vector>

#include "link/PhoneLink.h"
#include "link/PhoneLinkView.h"

class FuzzLink : public CPhoneLink {
public:
    ~FuzzLink() override { SetView(nullptr); }
    bool SendRaw(const uint8_t*, size_t) override { return true; }
    void Disconnect() override {}
    void Stop() override {}
};

class FuzzView : public PhoneLinkView {
public:
    void SetScreenSize(int w, int h) override
    {
        if (w != width || h != height) {
            width = w;
            height = h;
            frame.assign(size_t(w) * size_t(h), 0xFFFFFFFFu);
        }
    }
    void AttachConnection(CPhoneLink*) override {}
    void OnConnectionLost(CPhoneLink*) override {}
    void PostConnectFromPc(int) override {}
    void SetPixelFormatCode(int) override {}
    void ApplyStreamSettings() override {}
    void PostPasswordRequest() override {}
    void PostPhoneData(uint32_t) override {}
    FrameBits GetFrameBits() override { return {frame.data(), width, height}; }
    void OnNewFrame(int, int, int, int) override {}
    std::string RememberedPassword(const std::string& imei) override { return imei.size() % 2 ? "pw" : ""; }

    std::vector<uint32_t> frame;
    int width = 0, height = 0;
};
