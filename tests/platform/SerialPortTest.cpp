// The termios serial port, over a pseudo-terminal pair whose far side the test holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "platform/SerialPort.h"

using namespace std::chrono_literals;

#include "tests/TestWait.h"

namespace {

// A pseudo-terminal pair: the port opens path, the test reads and writes master.
struct Pty {
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
            && ::ptsname_r(master, name, sizeof name) == 0)
            path = name;
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    void CloseMaster()
    {
        ::close(master);
        master = -1;
    }
    std::vector<uint8_t> ReadMaster(size_t count, int ms = TestDeadline(kDefaultWaitMs))
    {
        std::vector<uint8_t> got;
        QElapsedTimer t;
        t.start();
        while (got.size() < count && t.elapsed() < ms) {
            pollfd p {master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    int master = -1;
    std::string path;
};

std::vector<uint8_t> ReadPort(SerialPort& port, size_t count)
{
    std::vector<uint8_t> got;
    QElapsedTimer t;
    t.start();
    while (got.size() < count && t.elapsed() < TestDeadline(kDefaultWaitMs)) {
        uint8_t buf[512];
        const auto r = port.Read(buf, sizeof buf, 10ms);
        if (r.status == SerialPort::ReadStatus::Data)
            got.insert(got.end(), buf, buf + r.count);
    }
    return got;
}

std::vector<uint8_t> AllByteValues()
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = uint8_t(i);
    return all;
}

// A sysfs tree of the test's own, laid out as the kernel's: dev/char/MAJOR:MINOR is a link to the
// device, whose subsystem link leads to its class.
struct FakeSysfs {
    FakeSysfs() { std::filesystem::create_directories(Root() + "/dev/char"); }
    std::string Root() const { return dir.path().toStdString(); }
    // klass empty: a device without a subsystem link.
    void Add(dev_t device, const std::string& klass)
    {
        namespace fs = std::filesystem;
        const std::string name = "dev" + std::to_string(major(device)) + "_" + std::to_string(minor(device));
        const fs::path folder = fs::path(Root()) / "devices/virtual" / (klass.empty() ? "none" : klass) / name;
        fs::create_directories(folder);
        if (!klass.empty())
            fs::create_directory_symlink("../../../../class/" + klass, folder / "subsystem");
        fs::create_directory_symlink(fs::relative(folder, fs::path(Root()) / "dev/char"),
                                     fs::path(Root()) / "dev/char" / (std::to_string(major(device)) + ":"
                                                                      + std::to_string(minor(device))));
    }
    QTemporaryDir dir;
};

dev_t DeviceOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_rdev : dev_t(0);
}

TEST(SerialPort, TellsATerminalByItsDeviceNumber)
{
    FakeSysfs sysfs;
    sysfs.Add(makedev(4, 64), "tty");     // ttyS0
    sysfs.Add(makedev(166, 0), "tty");    // ttyACM0
    sysfs.Add(makedev(188, 3), "tty");    // ttyUSB3
    sysfs.Add(makedev(216, 0), "tty");    // rfcomm0
    // The PC's own terminals, listed as terminals too.
    sysfs.Add(makedev(5, 0), "tty");      // tty, the controlling terminal
    sysfs.Add(makedev(5, 1), "tty");      // console
    sysfs.Add(makedev(5, 2), "tty");      // ptmx
    sysfs.Add(makedev(4, 0), "tty");      // tty0, the current virtual console
    sysfs.Add(makedev(4, 1), "tty");      // tty1
    sysfs.Add(makedev(4, 63), "tty");     // tty63
    sysfs.Add(makedev(1, 3), "mem");      // null
    sysfs.Add(makedev(10, 130), "misc");  // watchdog
    sysfs.Add(makedev(250, 0), "watchdog");
    sysfs.Add(makedev(251, 0), "notty");
    sysfs.Add(makedev(252, 0), "");
    const struct {
        dev_t device;
        bool terminal;
    } cases[] = {
        {makedev(4, 64), true},   {makedev(166, 0), true},  {makedev(188, 3), true},
        {makedev(216, 0), true},  {makedev(1, 3), false},
        {makedev(5, 0), false},   {makedev(5, 1), false},   {makedev(5, 2), false},
        {makedev(4, 0), false},   {makedev(4, 1), false},   {makedev(4, 63), false},
        {makedev(10, 130), false}, {makedev(250, 0), false}, {makedev(251, 0), false},
        {makedev(252, 0), false},  {makedev(188, 0), false},  // not listed
        // Pseudo-terminals, which sysfs does not list.
        {makedev(136, 0), true},  {makedev(143, 1048575), true}, {makedev(135, 0), false},
        {makedev(144, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTerminalDevice(c.device, sysfs.Root()), c.terminal)
            << major(c.device) << ":" << minor(c.device);

    // And as this machine lists them.
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    EXPECT_TRUE(IsTerminalDevice(DeviceOf(pty.path)));
    EXPECT_FALSE(IsTerminalDevice(DeviceOf("/dev/null")));
    EXPECT_FALSE(IsTerminalDevice(DeviceOf("/dev/zero")));
    for (const char* own : {"/dev/ptmx", "/dev/tty", "/dev/console", "/dev/tty0"}) {
        if (DeviceOf(own) != 0) {
            EXPECT_FALSE(IsTerminalDevice(DeviceOf(own))) << own;
        }
    }
}

// Records what a port opens, as devices, and really opens only what the test allows.
struct RecordingOpen {
    int operator()(const char* path, int flags)
    {
        const dev_t device = DeviceOf(path);
        opened.push_back(device);
        if (std::find(allowed.begin(), allowed.end(), device) == allowed.end()) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags);
    }
    std::vector<dev_t> allowed;
    std::vector<dev_t> opened;
};

// Opening a device can have effects of its own (the pseudo-terminal multiplexer makes a new pair
// at every open, and a console or the controlling terminal belongs to someone else), so what
// cannot be a port is never opened, only looked at.
TEST(SerialPort, OpensNothingThatIsNoTerminal)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string toNull = base + "/to-null", toPtmx = base + "/to-ptmx";
    ASSERT_EQ(::symlink("/dev/null", toNull.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/ptmx", toPtmx.c_str()), 0);
    auto recorder = std::make_shared<RecordingOpen>();
    recorder->allowed = {DeviceOf(pty.path), DeviceOf("/dev/null")};
    SerialPortSystem system;
    system.open = [recorder](const char* path, int flags) { return (*recorder)(path, flags); };
    std::vector<std::string> paths = {"/dev/null", toNull, "/dev/zero", base, "/dev/ptmx", toPtmx};
    for (const char* own : {"/dev/tty", "/dev/console", "/dev/tty0"})
        if (DeviceOf(own) != 0)  // a container may have none of them
            paths.push_back(own);
    for (const std::string& path : paths) {
        SerialPort port(system);
        EXPECT_EQ(port.Open(path), ENOTTY) << path;
    }
    EXPECT_TRUE(recorder->opened.empty()) << major(recorder->opened.front()) << ":" << minor(recorder->opened.front());

    SerialPort port(system);
    EXPECT_EQ(port.Open(pty.path), 0);
    EXPECT_EQ(recorder->opened, std::vector<dev_t>{DeviceOf(pty.path)});

    // What the system lists is what counts: a null device listed as a terminal is opened, and
    // refused once it shows it is none.
    FakeSysfs sysfs;
    sysfs.Add(DeviceOf("/dev/null"), "tty");
    system.sysfs = sysfs.Root();
    recorder->opened.clear();
    SerialPort listed(system);
    EXPECT_EQ(listed.Open("/dev/null"), ENOTTY);
    EXPECT_EQ(recorder->opened, std::vector<dev_t>{DeviceOf("/dev/null")});
    EXPECT_FALSE(listed.IsOpen());
}

// Whether a terminal is held for exclusive use, as another holder sees it (the superuser may
// open it all the same).
bool HeldExclusively(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        return true;
    int exclusive = 0;
    const bool asked = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd >= 0)
        ::close(fd);
    return asked && exclusive != 0;
}

// A link pointed elsewhere after the port looked at it: the port opens the device it looked at,
// and whatever else an open may come up with is closed unused. With and without the system's
// list of open files (without it, the name the path resolved to is opened).
TEST(SerialPort, OpensTheDeviceItLookedAtAndNothingElse)
{
    for (const bool listedFiles : {true, false}) {
        SCOPED_TRACE(listedFiles ? "through the list of open files" : "through the resolved name");
        Pty looked, other;
        ASSERT_FALSE(looked.path.empty());
        ASSERT_FALSE(other.path.empty());
        QTemporaryDir dir;
        const std::string link = dir.path().toStdString() + "/phone";
        ASSERT_EQ(::symlink(looked.path.c_str(), link.c_str()), 0);
        SerialPortSystem system;
        if (!listedFiles)
            system.proc = dir.path().toStdString() + "/no-proc";
        std::vector<dev_t> opened;
        bool repoint = true;
        system.open = [&](const char* path, int flags) {
            // Between the look and the open, the link is pointed at another terminal.
            if (std::exchange(repoint, false)) {
                EXPECT_EQ(::unlink(link.c_str()), 0);
                EXPECT_EQ(::symlink(other.path.c_str(), link.c_str()), 0);
            }
            const int fd = ::open(path, flags);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0)
                opened.push_back(st.st_rdev);
            return fd;
        };
        SerialPort port(system);
        ASSERT_EQ(port.Open(link), 0);
        EXPECT_EQ(opened, std::vector<dev_t>{DeviceOf(looked.path)});
        EXPECT_FALSE(HeldExclusively(other.path));
        const uint8_t byte = 0x5A;
        ASSERT_EQ(port.Write(&byte, 1, TestDeadline(30s)), 1u);
        EXPECT_EQ(looked.ReadMaster(1), std::vector<uint8_t>{byte});
    }

    // An open that comes up with another device than the one looked at (a node put in the
    // resolved name's place): it is refused and closed before the port does anything with it.
    Pty looked, other;
    ASSERT_FALSE(looked.path.empty());
    ASSERT_FALSE(other.path.empty());
    int handed = -1;
    SerialPortSystem system;
    system.open = [&](const char*, int flags) { return handed = ::open(other.path.c_str(), flags); };
    SerialPort port(system);
    EXPECT_EQ(port.Open(looked.path), ENOTTY);
    ASSERT_GE(handed, 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(HeldExclusively(other.path)) << "the other device was taken";
    EXPECT_EQ(::fcntl(handed, F_GETFD), -1) << "the other device was kept open";
    const uint8_t byte = 0x5A;
    EXPECT_EQ(port.Write(&byte, 1, 10ms), 0u);
}

// Without the system's list of open files the name the path resolved to is opened; a symbolic
// link put in that name's place meanwhile (to another terminal) is not followed: nothing but the
// device looked at is ever opened.
TEST(SerialPort, WithoutTheListOfOpenFilesALinkInPlaceOfTheResolvedNameIsNotFollowed)
{
    Pty looked, other;
    ASSERT_FALSE(looked.path.empty());
    ASSERT_FALSE(other.path.empty());
    QTemporaryDir dir;
    // The resolved name is the system's own device node; the open below finds this link there.
    const std::string swapped = dir.path().toStdString() + "/swapped";
    ASSERT_EQ(::symlink(other.path.c_str(), swapped.c_str()), 0);
    SerialPortSystem system;
    system.proc = dir.path().toStdString() + "/no-proc";
    std::vector<std::string> asked;
    std::vector<dev_t> opened;
    system.open = [&](const char* path, int flags) {
        asked.push_back(path);
        const int fd = ::open(path == looked.path ? swapped.c_str() : path, flags);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0)
            opened.push_back(st.st_rdev);
        return fd;
    };
    SerialPort port(system);
    EXPECT_NE(port.Open(looked.path), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(std::find(asked.begin(), asked.end(), looked.path), asked.end()) << "the resolved name was not opened";
    EXPECT_TRUE(opened.empty()) << "opened " << major(opened.front()) << ":" << minor(opened.front());
    EXPECT_FALSE(HeldExclusively(other.path));
}

TEST(SerialPort, OpensOnlyTerminals)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/file", fifo = base + "/fifo";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {base + "/missing", ENOENT},
        {file, ENOTTY},
        {base, ENOTTY},
        {fifo, ENOTTY},
        {"/dev/null", ENOTTY},  // a character device, but no terminal
    };
    for (const auto& c : cases) {
        SerialPort port;
        EXPECT_EQ(port.Open(c.path), c.error) << c.path;
        EXPECT_FALSE(port.IsOpen()) << c.path;
    }
}

// Stable port names (/dev/serial/by-id, by-path) are symbolic links: a path opens whatever leads
// to a terminal, through any number of links, and nothing else.
TEST(SerialPort, OpensATerminalThroughSymbolicLinks)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/file";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const auto link = [&](const std::string& name, const std::string& target) {
        const std::string path = base + "/" + name;
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        return path;
    };
    const std::string direct = link("usb-Phone_1234-if00", pty.path);
    const std::string twice = link("pci-0000:00:14.0-usb-0:1:1.0-port0", direct);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {direct, 0},
        {twice, 0},
        {link("gone", base + "/missing"), ENOENT},
        {link("to-file", file), ENOTTY},
        {link("to-folder", base), ENOTTY},
        {link("to-null", "/dev/null"), ENOTTY},
        {pty.path + std::string(1, '\0') + "x", ENOENT},  // a name cut at a NUL byte is not opened
    };
    for (const auto& c : cases) {
        SerialPort port;
        EXPECT_EQ(port.Open(c.path), c.error) << c.path;
        EXPECT_EQ(port.IsOpen(), c.error == 0) << c.path;
    }
}

TEST(SerialPort, RawBytesPassUnchangedBothWays)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_EQ(port.Open(pty.path), 0);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.Configure(256000));  // a pseudo-terminal takes the line settings it can

    // Carriage returns, line feeds, XON/XOFF, interrupt and end-of-file characters are data.
    const std::vector<uint8_t> all = AllByteValues();
    ASSERT_EQ(::write(pty.master, all.data(), all.size()), ssize_t(all.size()));
    EXPECT_EQ(ReadPort(port, all.size()), all);
    EXPECT_EQ(port.Write(all.data(), all.size(), TestDeadline(30s)), all.size());
    EXPECT_EQ(pty.ReadMaster(all.size()), all);
    EXPECT_TRUE(pty.ReadMaster(1, 200).empty());  // and nothing added
}

TEST(SerialPort, PurgeDropsWhatWasNotRead)
{
    for (auto what : {SerialPort::Purging::Input, SerialPort::Purging::Both}) {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        // A second holder sees the terminal's input queue (it was open before the exclusive open).
        const int spy = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(spy, 0);
        SerialPort port;
        ASSERT_EQ(port.Open(pty.path), 0);
        port.Configure(115200);
        ASSERT_EQ(::write(pty.master, "abcdef", 6), 6);
        ASSERT_TRUE(WaitFor([&] {
            int queued = 0;
            return ::ioctl(spy, FIONREAD, &queued) == 0 && queued == 6;
        }));
        EXPECT_TRUE(port.Purge(what));
        uint8_t buf[16];
        EXPECT_EQ(port.Read(buf, sizeof buf, 20ms).status, SerialPort::ReadStatus::Empty);
        ::close(spy);
        port.Close();
        EXPECT_FALSE(port.Purge(what));
    }
}

TEST(SerialPort, BytesWrittenJustBeforeAnInputPurgeOrACloseStillLeave)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_EQ(port.Open(pty.path), 0);
    port.Configure(115200);
    const std::vector<uint8_t> goodbye = {0x16, 0x01, 0, 0, 0, 7, 0x8F};
    ASSERT_EQ(port.Write(goodbye.data(), goodbye.size(), TestDeadline(30s)), goodbye.size());
    port.Purge(SerialPort::Purging::Input);
    ASSERT_EQ(port.Write(goodbye.data(), goodbye.size(), TestDeadline(30s)), goodbye.size());
    port.Close();
    std::vector<uint8_t> twice = goodbye;
    twice.insert(twice.end(), goodbye.begin(), goodbye.end());
    EXPECT_EQ(pty.ReadMaster(twice.size()), twice);
}

TEST(SerialPort, ReopensWhileSomeoneElseHoldsTheTerminal)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const int holder = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    SerialPort port;
    ASSERT_EQ(port.Open(pty.path), 0);
    if (::geteuid() != 0) {  // the superuser passes exclusive use
        SerialPort other;
        EXPECT_EQ(other.Open(pty.path), EBUSY);
    }
    port.Close();
    EXPECT_EQ(port.Open(pty.path), 0);  // exclusive use ended with the close
    ::close(holder);
}

TEST(SerialPort, WakeEndsWaitsAtOnceUntilCleared)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_EQ(port.Open(pty.path), 0);
    uint8_t buf[16];

    // Waits far longer than the bound below: one that is not ended at once fails the test.
    const auto kLong = TestDeadline(std::chrono::milliseconds(120s));
    const int kPrompt = TestDeadline(30000);
    QElapsedTimer t;
    t.start();
    // The wake comes while the read is (most likely) waiting; it ends the read in either order.
    std::thread waker([&] {
        std::this_thread::sleep_for(30ms);
        port.Wake();
    });
    EXPECT_EQ(port.Read(buf, sizeof buf, kLong).status, SerialPort::ReadStatus::Empty);
    waker.join();
    EXPECT_LT(t.elapsed(), kPrompt);

    t.restart();
    EXPECT_TRUE(port.WaitForWake(kLong));  // still woken
    EXPECT_LT(t.elapsed(), kPrompt);

    port.ClearWake();
    EXPECT_FALSE(port.WaitForWake(20ms));
    t.restart();
    EXPECT_EQ(port.Read(buf, sizeof buf, 30ms).status, SerialPort::ReadStatus::Empty);
    EXPECT_GE(t.elapsed(), 25);  // waited again
}

TEST(SerialPort, TheOtherSideHangingUpIsReported)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_EQ(port.Open(pty.path), 0);
    pty.CloseMaster();
    uint8_t buf[16];
    EXPECT_EQ(port.Read(buf, sizeof buf, TestDeadline(30s)).status, SerialPort::ReadStatus::Hangup);
}

TEST(SerialPort, AWriteNobodyReadsEndsAtItsLimit)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_EQ(port.Open(pty.path), 0);
    port.Configure(115200);
    const std::vector<uint8_t> big(4 << 20, 0x41);
    QElapsedTimer t;
    t.start();
    const size_t written = port.Write(big.data(), big.size(), 100ms);
    EXPECT_LT(written, big.size());
    EXPECT_GE(t.elapsed(), 90);
    EXPECT_LT(t.elapsed(), TestDeadline(10000)) << "it gave up, not waited for ever";
    // Closing with output still queued does not wait for it (a terminal's close would wait 30 s).
    t.restart();
    port.Close();
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(SerialPort, ClosedPortReadsAndWritesNothing)
{
    SerialPort port;
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(port.Read(buf, sizeof buf, 10ms).status, SerialPort::ReadStatus::Failed);
    EXPECT_EQ(port.Write(buf, sizeof buf, 10ms), 0u);
    EXPECT_FALSE(port.Configure(9600));
}

TEST(SerialPort, NearestStandardSpeedNotAboveTheRate)
{
    const struct {
        uint32_t rate;
        speed_t speed;
    } cases[] = {
        {256000, B230400}, {230400, B230400}, {115200, B115200}, {32000, B19200},
        {8192, B4800},     {10, B50},         {0, B50},          {4000000, B4000000},
        {100000000, B4000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestTermiosSpeed(c.rate), c.speed) << c.rate;
}

}  // namespace
