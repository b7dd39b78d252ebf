// Bluetooth slots whose port is given by a path: the stable names under /dev/serial and any other
// symbolic link open the device they lead to; a path that leads to no serial device is refused and
// the connection panel says why.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "tests/TestWait.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PtyPhone.h"

namespace {

// Pseudo-terminal round trips on a busy machine.
constexpr int kWait = 60000;

class SerialPortPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        ASSERT_TRUE(dir.isValid());
    }
    // Slot 0 set up for this port, opened at start.
    static void SetSlotPort(const QString& port)
    {
        SetSerialPort(0, port);
        SetSerialAutoStart(0, true);
    }

    QTemporaryDir dir;
    ScopedPortList portList;  // nothing the system lists takes part
    FakeViewHost host;
};

TEST_F(SerialPortPathTest, ASlotPortGivenThroughSymbolicLinksOpensAndItsPhoneConnects)
{
    phonesim::PtyPhone phone;
    ASSERT_TRUE(phone.Open());
    // Names as udev makes them, in a folder of the test's own.
    ASSERT_TRUE(QDir(dir.path()).mkpath("by-id"));
    const QString byId = dir.filePath("by-id/usb-Velmar_Phone_0123-if00");
    const QString byPath = dir.filePath("pci-0000:00:14.0-usb-0:1:1.0-port0");
    ASSERT_TRUE(QFile::link(QString::fromStdString(phone.SlavePath()), byId));
    ASSERT_TRUE(QFile::link(byId, byPath));
    SetSlotPort(byPath);

    CChildView view;
    view.SetHost(&host);
    view.ReopenPorts();
    CSerialLink* slot = view.Connections().SerialSlotLink(0);
    ASSERT_TRUE(WaitFor([&] { return slot->IsOpen(); }, kWait)) << "last open error " << slot->LastOpenError();
    ASSERT_TRUE(phone.Write(phonesim::PhoneHello(0x1F, 0x12345678, 48, 36)));
    EXPECT_TRUE(WaitFor([&] { return view.ActiveLink() == slot; }, kWait))
        << slot->BytesReceived() << " bytes received, open " << slot->IsOpen();
}

TEST_F(SerialPortPathTest, APathThatLeadsToNoSerialDeviceIsRefusedWithItsReasonInThePanel)
{
    const QString file = dir.filePath("file");
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(dir.filePath("missing"), dir.filePath("dangling")));
    // The pseudo-terminal multiplexer is a terminal, but of the PC's own: each open would make a
    // new pair that no phone is on.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ptmx"), dir.filePath("to-ptmx")));
    const struct {
        QString path;
        const char* note;
    } cases[] = {
        {file, "Port is not a serial device."},
        {dir.path(), "Port is not a serial device."},
        {"/dev/null", "Port is not a serial device."},  // a device, but no terminal
        {"/dev/ptmx", "Port is not a serial device."},
        {dir.filePath("to-ptmx"), "Port is not a serial device."},
        {dir.filePath("missing"), "Port not found."},
        {dir.filePath("dangling"), "Port not found."},
        {"/dev/serial/by-id/usb-No_Such_Phone-if00", "Port not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        SetSlotPort(c.path);
        CChildView view;
        view.SetHost(&host);
        view.resize(480, 400);
        view.ReopenPorts();
        CSerialLink* slot = view.Connections().SerialSlotLink(0);
        // The slot keeps trying (the device may still turn up) and its row tells why it waits.
        EXPECT_TRUE(WaitFor([&] {
            const QString panel = view.PanelControl()->toPlainText();
            return slot->IsThreadRunning() && panel.contains(c.path) && panel.contains(c.note);
        }, kWait)) << view.PanelControl()->toPlainText().toStdString();
        EXPECT_FALSE(slot->IsOpen());
        slot->ClosePort();
    }
}

}  // namespace
