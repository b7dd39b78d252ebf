// The phonesim program on a pseudo-terminal, reached through the program's own serial link: the
// handshake in either order, the stream decoded into the frame buffer, a key that scrolls the page.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "link/SerialLink.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/NetTestSupport.h"
#include "tests/link/PhonesimProcess.h"
#include "tools/phonesim/PhoneSession.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tests/TestPaths.h"

namespace {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kFormat = 8;

// Pixels of the frame buffer that differ from the test picture's frame at scroll, after the
// format's quantisation.
int Mismatches(const FakeLinkView& view, int frame, int scroll)
{
    const phonesim::Picture expected = phonesim::QuantizePicture(kFormat, phonesim::TestPicture(kW, kH, frame, scroll));
    int mismatches = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            mismatches += view.At(x, y) != expected.At(x, y);
    return mismatches;
}

class PhonesimSerial : public ::testing::TestWithParam<bool> {};

TEST_P(PhonesimSerial, ConnectsStreamsThePictureAndScrollsOnAKey)
{
    ClearSettings();
    const bool greeting = GetParam();
    PhonesimProcess phone;
    QString error;
    ASSERT_TRUE(phone.Start(QStringLiteral(VELMAR_PHONESIM_PATH),
                            {"--pty", "--width", QString::number(kW), "--height", QString::number(kH), "--format",
                             QString::number(kFormat), "--fps", "0", "--frames", "3"},
                            PhonesimProcess::Pty, error))
        << error.toStdString();
    ASSERT_TRUE(phone.ptyPath.startsWith("/dev/")) << phone.ptyPath.toStdString();

    // Through a name of its own, gone before the phone: after the phone went the link opens its
    // port again, and the terminal's number may by then belong to another test's pair.
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    ASSERT_TRUE(QFile::link(phone.ptyPath, path));
    FakeLinkView view;
    CSerialLink link(path);
    SerialTimings timings;
    timings.hangupWait = std::chrono::milliseconds(20);  // the end comes sooner
    link.SetTimings(timings);
    link.Open(-1, &view, greeting);
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 3; }, 30000));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(view.attached, std::vector<CPhoneLink*> {&link});
    ASSERT_EQ(view.width, kW);
    ASSERT_EQ(view.height, kH);
    // The phone's own frames, whole: frame 2 from the top of the page.
    EXPECT_EQ(Mismatches(view, 2, 0), 0);

    ASSERT_TRUE(link.SendKey(phonesim::KeyDown, proto::KeyClick));
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 4; }));
    EXPECT_EQ(Mismatches(view, 3, phonesim::PhoneSession::kLineStep), 0) << "the page moved down a line";

    // The phone goes away; the link hears of it.
    ASSERT_TRUE(QFile::remove(path));
    phone.Stop();
    ASSERT_TRUE(WaitFor([&] { return !view.lost.empty(); }));
    EXPECT_FALSE(link.IsConnected());
    link.SetView(nullptr);
}

INSTANTIATE_TEST_SUITE_P(GreetingOrNot, PhonesimSerial, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PcGreets" : "PcWaits"; });

}  // namespace
