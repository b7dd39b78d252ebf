/*
 * Gives the phone the master end of a pseudo-terminal whose slave path the PC opens as its serial
 * port. Open also keeps its own raw-mode descriptor on the slave (hold_), so the pair survives the
 * PC closing it; ReleaseFarSide drops that hold so a PC's close shows as a hangup. An inotify
 * watch on the slave path counts opens minus closes, letting FarSideLeft catch a PC that closed
 * and reopened between two looks, counted from the last ResetFarSideWatch. Read, ReadBytes and
 * Write loop over nonblocking I/O with poll, each bounded by a deadline.
 */
#include "tools/phonesim/PtyPhone.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace phonesim {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    // Rounding up keeps a deadline under a millisecond away waiting 1 ms instead of spinning at 0;
    // the clamp turns a past deadline into 0 and caps a long wait at one day so it fits poll's int
    // timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, 24 * 3600 * 1000));
}

// Always false so callers can return it directly; errno must still hold the failing call's code,
// since strerror reads it here.
bool Fail(std::string* error, const char* what)
{
    if (error)
        *error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

}  // namespace

PtyPhone::~PtyPhone()
{
    Close();
}

bool PtyPhone::Open(std::string* error)
{
    // Closing first keeps a second Open from leaking the earlier descriptors.
    Close();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return Fail(error, "posix_openpt");
    char name[128];
    // grantpt and unlockpt must come before the slave can be opened; ptsname_r writes its path
    // into the 128-byte buffer.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        Fail(error, "pseudo-terminal setup");
        Close();
        return false;
    }
    slavePath_ = name;
    hold_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold_ < 0) {
        Fail(error, "open the pseudo-terminal");
        Close();
        return false;
    }
    // Raw from the start: no echo or line editing of what the phone sends before the PC opens.
    termios t {};
    if (::tcgetattr(hold_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(hold_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyPhone::Close()
{
    if (watch_ >= 0)
        ::close(watch_);
    watch_ = -1;
    if (hold_ >= 0)
        ::close(hold_);
    if (master_ >= 0)
        ::close(master_);
    // Every descriptor goes back to -1, so the destructor's Close after an explicit one closes
    // nothing twice.
    hold_ = master_ = -1;
    slavePath_.clear();
}

void PtyPhone::ReleaseFarSide()
{
    if (hold_ >= 0)
        ::close(hold_);
    hold_ = -1;
}

bool PtyPhone::FarSideOpen() const
{
    if (master_ < 0)
        return false;
    pollfd p {master_, 0, 0};
    // POLLHUP is reported even though no events were requested; a failing poll counts as closed.
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

bool PtyPhone::WatchFarSide()
{
    if (watch_ >= 0)
        return true;
    if (master_ < 0)
        return false;
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0)
        return false;
    if (::inotify_add_watch(watch_, slavePath_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        ::close(watch_);
        watch_ = -1;
        return false;
    }
    // Discards whatever was queued before the watch took effect and starts the count at zero.
    ResetFarSideWatch();
    return true;
}

void PtyPhone::ReadFarSideEvents()
{
    if (watch_ < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Each record is a header plus len bytes of name; the loop stops once less than a header
        // remains.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Equal events in a row reach the reader as one; opens and closes alternate for the
            // PC that closes and opens again, which is what counts here.
            if (event->mask & IN_OPEN)
                ++farSideBalance_;
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                // From a reset at 0, the PC closing (-1) sets the flag and reopening (back to 0)
                // does not clear it; only a reset does.
                if (--farSideBalance_ < 0)
                    farSideLeft_ = true;
            }
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
        }
    }
}

void PtyPhone::ResetFarSideWatch()
{
    // Queued events are read before zeroing, so opens and closes from before the reset never count
    // afterwards.
    ReadFarSideEvents();
    farSideBalance_ = 0;
    farSideLeft_ = false;
}

bool PtyPhone::FarSideLeft()
{
    ReadFarSideEvents();
    return farSideLeft_;
}

bool PtyPhone::DropUnread()
{
    if (master_ < 0)
        return false;
    // Flushing from this side leaves what the far side's terminal already holds; only the far
    // side can drop its own input.
    const int fd = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A PC that holds the port exclusively: at least what is still on its way goes.
        ::tcflush(master_, TCOFLUSH);
        return false;
    }
    const bool ok = ::tcflush(fd, TCIFLUSH) == 0;
    ::close(fd);
    return ok;
}

long PtyPhone::Read(uint8_t* buffer, size_t capacity, std::chrono::milliseconds wait)
{
    if (master_ < 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        pollfd p {master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        const ssize_t n = ::read(master_, buffer, capacity);
        if (n > 0)
            return long(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A read of 0 or EIO after poll said readable means the PC closed its port.
        return -1;
    }
}

std::vector<uint8_t> PtyPhone::ReadBytes(size_t count, std::chrono::milliseconds wait)
{
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    const Clock::time_point deadline = Clock::now() + wait;
    while (got < count) {
        // Each call gets only what is left of one shared deadline, so the whole collection never
        // waits longer than wait.
        const long n = Read(bytes.data() + got, count - got,
                            std::chrono::milliseconds(RemainingMs(deadline)));
        if (n <= 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

bool PtyPhone::Write(const uint8_t* bytes, size_t length, std::chrono::milliseconds limit)
{
    if (master_ < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + limit;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(master_, bytes + done, length - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 fails rather than looping; only EAGAIN leads to waiting.
        if (n == 0 || errno != EAGAIN)
            return false;
        pollfd p {master_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        // An interrupted poll goes back to writing, which then either proceeds or polls again with
        // the time still left.
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return false;
    }
    return true;
}

}  // namespace phonesim
