// Frame cutting and dispatch: arbitrary bytes from the phone, delivered in arbitrary pieces, to a
// link that may already be connected.
#include <cstdint>
#include <cstring>

#include <QCoreApplication>

#include "fuzz/FuzzLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qputenv("XDG_CONFIG_HOME", "/tmp/velmar-fuzz-config");
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    if (size < 2)
        return 0;
    FuzzView view;
    FuzzLink link;
    link.SetView(&view);
    const uint8_t mode = data[0];
    const size_t piece = 1 + data[1];
    data += 2;
    size -= 2;
    if (mode & 1) {
        // Start from a connected link so every message type is dispatched.
        uint8_t hello[33] = {0x16, 0x01, 0, 0, 0, 33, 0x00};
        std::memcpy(hello + 7, "Hello Velmar", 12);
        hello[19] = 0x1F;
        hello[27] = 64;  // 64 x 48 screen
        hello[29] = 48;
        link.DataArrived(hello, sizeof hello);
    }
    if (mode & 2)
        link.SetBtCompatibility(true);
    while (size > 0) {
        const size_t n = size < piece ? size : piece;
        link.DataArrived(data, n);
        data += n;
        size -= n;
    }
    return 0;
}
