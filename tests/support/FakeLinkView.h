#pragma once
// The one stand-in for the phone view that tests, benchmarks and fuzz targets share: it records
// what the link tells it and keeps a frame buffer of the very size the program's view allocates.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/PhoneLinkView.h"

class FakeLinkView : public PhoneLinkView {
public:
    void SetScreenSize(int w, int h) override
    {
        if (recordCalls)
            sizes.emplace_back(w, h);
        // As the program's view: an unchanged size keeps the picture.
        if (w != width || h != height || frame.empty()) {
            width = w;
            height = h;
            frame.assign(FrameBufferPixels(w, h), 0xFFFFFFFFu);
            generation = NewFrameGeneration();
        }
    }
    // Whites the frame as the program's view does when it attaches a link: the vector stays
    // where it is, the generation is new.
    void ClearFrame()
    {
        std::fill(frame.begin(), frame.end(), 0xFFFFFFFFu);
        generation = NewFrameGeneration();
    }
    void AttachConnection(CPhoneLink* link) override
    {
        ++attaches;
        if (recordCalls)
            attached.push_back(link);
    }
    void OnConnectionLost(CPhoneLink* link) override
    {
        ++losses;
        if (recordCalls)
            lost.push_back(link);
    }
    void PostConnectFromPc(int flag) override
    {
        if (recordCalls)
            connectFromPc.push_back(flag);
    }
    void SetPixelFormatCode(int code) override
    {
        if (recordCalls)
            pixelFormats.push_back(code);
    }
    void ApplyStreamSettings() override { ++streamSettings; }
    void PostPasswordRequest() override { ++passwordRequests; }
    void PostPhoneData(uint32_t kinds) override
    {
        if (recordCalls)
            phoneData.push_back(kinds);
    }
    FrameBits GetFrameBits() override
    {
        if (!hasFrameBuffer || frame.empty())
            return {};
        return {frame.data(), width, height, generation};
    }
    void OnNewFrame(int l, int t, int r, int b) override
    {
        ++frameCount;
        if (recordCalls)
            newFrames.push_back({l, t, r, b});
        if (onNewFrame)
            onNewFrame(l, t, r, b);
    }
    std::string RememberedPassword(const std::string& imei) override
    {
        if (passwordFor)
            return passwordFor(imei);
        auto it = passwords.find(imei);
        return it == passwords.end() ? std::string() : it->second;
    }

    void OnScreenOutOfMemory(int w, int h) override { outOfMemory.emplace_back(w, h); }
    void OnScreenNotSupported(int w, int h) override { notSupported.emplace_back(w, h); }

    // Top-down pixel (x, y) of the bottom-up frame buffer.
    uint32_t At(int x, int y) const { return frame[size_t(height - 1 - y) * size_t(width) + size_t(x)]; }
    // Row 0 of the picture (the last screen row of the bottom-up buffer), pixel x.
    uint32_t TopRow(int x) const { return frame[size_t(height - 1) * size_t(width) + size_t(x)]; }

    // Off: nothing is recorded in the lists (benchmarks and fuzzers count only, allocation-free).
    bool recordCalls = true;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::pair<int, int>> outOfMemory;  // screens whose update was refused
    std::vector<std::pair<int, int>> notSupported;  // screens whose greeting was refused
    std::vector<CPhoneLink*> attached, lost;
    std::vector<int> connectFromPc, pixelFormats;
    std::vector<uint32_t> phoneData;
    std::vector<std::vector<int>> newFrames;
    long frameCount = 0;
    int attaches = 0, losses = 0;
    int streamSettings = 0;
    int passwordRequests = 0;
    std::map<std::string, std::string> passwords;
    std::function<std::string(const std::string&)> passwordFor;
    std::function<void(int, int, int, int)> onNewFrame;
    bool hasFrameBuffer = true;
    std::vector<uint32_t> frame;
    int width = 0, height = 0;
    uint64_t generation = 0;
};
