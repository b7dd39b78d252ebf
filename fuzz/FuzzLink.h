#pragma once
// A link whose transport goes nowhere and a view that keeps a real frame buffer, so the fuzzers
// exercise the same decoding and copying the program does.
#include <vector>

#include "link/PhoneLink.h"
#include "link/PhoneLinkView.h"
#include "tests/support/FakeLinkView.h"

class FuzzLink : public CPhoneLink {
public:
    ~FuzzLink() override { SetView(nullptr); }
    bool SendRaw(const uint8_t*, size_t) override { return true; }
    void Disconnect() override {}
    void Stop() override {}
};

// The shared fake view, counting only, with a password for every other phone.
class FuzzView : public FakeLinkView {
public:
    FuzzView()
    {
        recordCalls = false;
        passwordFor = [](const std::string& imei) { return imei.size() % 2 ? std::string("pw") : std::string(); };
    }
};
