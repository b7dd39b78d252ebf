// Autodetection datagrams: any bytes as an announcement into the table (the detector has no
// socket here, so nothing is sent), and as a probe to the simulated phone's parser.
#include <algorithm>
#include <cstdint>

#include <QCoreApplication>

#include "link/UdpAutodetect.h"
#include "tools/phonesim/PcMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static CUdpAutodetect* detector = [] {
        UdpAutodetectAddresses nowhere;
        nowhere.broadcast = QHostAddress(QHostAddress::LocalHost);
        nowhere.bind = QHostAddress(QStringLiteral("192.0.2.1"));  // not ours: no socket, no traffic
        return new CUdpAutodetect(nullptr, nowhere);
    }();
    // Each input is cut into datagrams of up to 576 bytes at 0xFE 0xFE marks, so one run fills the
    // table and sees repeats.
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        const bool mark = i + 1 < size && data[i] == 0xFE && data[i + 1] == 0xFE;
        if (i == size || mark) {
            const size_t n = std::min<size_t>(i - start, proto::kMaxAutodetectDatagram);
            detector->OnDatagram(QStringLiteral("127.0.0.1"), 21305, data + start, n);
            phonesim::ParseProbe(data + start, n);
            start = i + 2;
            ++i;
        }
    }
    if (detector->GetPhoneCount() == CUdpAutodetect::kCapacity)
        for (int slot = 0; slot < CUdpAutodetect::kCapacity; ++slot)
            detector->RemovePhone(slot);
    return 0;
}
