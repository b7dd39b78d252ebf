#include "platform/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int PollMs(std::chrono::milliseconds d)
{
    return int(std::clamp<int64_t>(d.count(), 0, 24 * 3600 * 1000));
}

int RemainingMs(Clock::time_point deadline)
{
    return PollMs(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

bool IsHangupError(int e)
{
    return e == EIO || e == ENXIO || e == ENODEV;
}

// The majors of the far sides of pseudo-terminals (/dev/pts/N).
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;
// The controlling terminal, the console, the pseudo-terminal multiplexer and the kernel's log
// terminal share one major; the virtual consoles take the minors of the serial ports' major
// below the first serial port (ttyS0 is 4:64).
constexpr unsigned kSystemTtyMajor = 5;
constexpr unsigned kConsoleMajor = 4;
constexpr unsigned kFirstSerialMinorOfConsoleMajor = 64;

bool IsSystemTerminal(dev_t device)
{
    const unsigned deviceMajor = major(device);
    return deviceMajor == kSystemTtyMajor
           || (deviceMajor == kConsoleMajor && minor(device) < kFirstSerialMinorOfConsoleMajor);
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// How long a close waits for bytes already written to leave before it drops them: a port held
// back by flow control must not keep the closing thread for the kernel's half minute.
constexpr std::chrono::milliseconds kCloseDrain{250};

}  // namespace

speed_t NearestTermiosSpeed(uint32_t rate)
{
    static constexpr struct {
        uint32_t rate;
        speed_t speed;
    } kSpeeds[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    speed_t best = B50;
    for (const auto& s : kSpeeds)
        if (s.rate <= rate)
            best = s.speed;
    return best;
}

bool IsTerminalDevice(dev_t device, const std::string& sysfs)
{
    if (IsSystemTerminal(device))
        return false;
    const unsigned deviceMajor = major(device);
    if (deviceMajor >= kFirstPtsMajor && deviceMajor <= kLastPtsMajor)
        return true;
    const std::string subsystem = sysfs + "/dev/char/" + std::to_string(deviceMajor) + ":"
                                  + std::to_string(minor(device)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(subsystem.c_str(), target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target)
        return false;
    const std::string_view link(target, size_t(n));
    return link == "tty" || link.ends_with("/tty");
}

SerialPort::SerialPort(SerialPortSystem system)
    : system_(std::move(system)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!system_.open)
        system_.open = [](const char* path, int flags) { return ::open(path, flags); };
}

SerialPort::~SerialPort()
{
    Close();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

int SerialPort::Open(const std::string& path)
{
    // A name cut short at a NUL byte would open some other file.
    if (path.empty() || path.find('\0') != std::string::npos)
        return ENOENT;
    // Only a terminal is opened: opening some other device can have effects of its own (a
    // watchdog starts counting, the multiplexer makes a pseudo-terminal pair), so the device is
    // told by its number before anything is opened. A path may lead there through symbolic
    // links (the stable names under /dev/serial do): it is resolved once, and the node it
    // resolved to is held by a handle that opens nothing.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return errno;
    FdCloser node {::open(resolved, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (node.fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(node.fd, &st) != 0)
        return errno;
    if (!S_ISCHR(st.st_mode) || !IsTerminalDevice(st.st_rdev, system_.sysfs))
        return ENOTTY;
    // That very node is opened, whatever the path leads to by now.
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const std::string listed = system_.proc + "/self/fd/" + std::to_string(node.fd);
    int fd = system_.open(listed.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && ::access((system_.proc + "/self/fd").c_str(), F_OK) != 0) {
        // No list of open files: the resolved name is opened, and a link put in its place is not
        // followed.
        fd = system_.open(resolved, kFlags | O_NOFOLLOW);
    }
    if (fd < 0)
        return errno;
    // Whatever was opened is used only once it shows it is the device that was looked at.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev
        || !::isatty(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    ::ioctl(fd, TIOCEXCL);
    Close();
    std::lock_guard lock(mutex_);
    fd_ = fd;
    return 0;
}

void SerialPort::Close()
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    const Clock::time_point deadline = Clock::now() + kCloseDrain;
    int queued = 0;
    while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline)
        ::usleep(5000);
    // Only what is still held back is dropped: a flush would also lose bytes on their way (a
    // pseudo-terminal counts none as queued).
    ::tcflush(fd_, queued > 0 ? TCIOFLUSH : TCIFLUSH);
    // Exclusive use outlives this descriptor when someone else holds the device open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool SerialPort::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

bool SerialPort::Configure(uint32_t baud)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return false;
    bool applied = false;
    termios t {};
    if (::tcgetattr(fd_, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB);
        t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
        t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        const speed_t speed = NearestTermiosSpeed(baud);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        applied = ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines
    return applied;
}

SerialPort::ReadResult SerialPort::Read(uint8_t* buffer, size_t capacity, std::chrono::milliseconds wait,
                                        const std::function<void()>& taken)
{
    ReadResult r;
    const int fd = fd_;  // only this thread changes it
    if (fd < 0) {
        r.status = ReadStatus::Failed;
        r.error = EBADF;
        return r;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, std::size(fds), PollMs(wait));
    if (n < 0) {
        if (errno != EINTR) {
            r.status = ReadStatus::Failed;
            r.error = errno;
        }
        return r;
    }
    if (n == 0 || (fds[1].revents & POLLIN))
        return r;
    if (fds[0].revents & POLLNVAL) {
        r.status = ReadStatus::Failed;
        r.error = EBADF;
        return r;
    }
    ssize_t got;
    {
        std::lock_guard lock(readMutex_);
        got = ::read(fd, buffer, capacity);
        if (got > 0) {
            if (taken)
                taken();
            r.serial = ++reads_;
        }
    }
    if (got > 0) {
        r.status = ReadStatus::Data;
        r.count = size_t(got);
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        r.status = IsHangupError(errno) ? ReadStatus::Hangup : ReadStatus::Failed;
        r.error = errno;
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        r.status = ReadStatus::Hangup;
        r.error = EIO;
    }
    return r;
}

size_t SerialPort::Write(const uint8_t* bytes, size_t length, std::chrono::milliseconds limit)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return 0;
    const Clock::time_point deadline = Clock::now() + limit;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            break;
        // Held back (flow control, or nobody reads the other side): wait, but never past the limit.
        pollfd p {fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
    }
    return done;
}

bool SerialPort::Purge(Purging what, uint64_t* readsBefore)
{
    std::lock_guard lock(mutex_);
    std::lock_guard reading(readMutex_);
    if (readsBefore)
        *readsBefore = reads_;
    return fd_ >= 0 && ::tcflush(fd_, what == Purging::Both ? TCIOFLUSH : TCIFLUSH) == 0;
}

void SerialPort::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void SerialPort::ClearWake()
{
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &value, sizeof value);
}

bool SerialPort::WaitForWake(std::chrono::milliseconds duration)
{
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        pollfd p {wakeFd_, POLLIN, 0};
        const int n = ::poll(&p, 1, RemainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}
