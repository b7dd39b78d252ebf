// The simulated phone's pseudo-terminal end and the --pty relay.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/TestDeadline.h"
#include "tools/phonesim/PtyPhone.h"

using namespace std::chrono_literals;
using phonesim::PtyPhone;
using Bytes = std::vector<uint8_t>;

namespace {

// The PC's end, opened by path as the link opens it.
struct PcSide {
    // O_NOCTTY keeps the test process from taking the terminal as its controlling one. The fd
    // stays -1 if the open fails, which each test checks.
    explicit PcSide(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
    }
    ~PcSide()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // True only if a single write took every byte.
    bool Send(const Bytes& b) const { return ::write(fd, b.data(), b.size()) == ssize_t(b.size()); }
    // Reads until count bytes have come, each wait bounded by the stretched deadline. A timeout or
    // end of file stops it early, and the shorter result then fails the comparison.
    Bytes Receive(size_t count) const
    {
        Bytes got(count);
        size_t n = 0;
        while (n < count) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, TestDeadline(kDefaultWaitMs)) <= 0)
                break;
            const ssize_t r = ::read(fd, got.data() + n, count - n);
            if (r <= 0)
                break;
            n += size_t(r);
        }
        got.resize(n);
        return got;
    }
    int fd;
};

// Holds each byte value once, in order, so any byte the terminal changes, drops or adds shows up
// in the comparison.
Bytes AllByteValues()
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = uint8_t(i);
    return all;
}

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST(PtyPhone, BytesPassUnchangedAndThePairOutlivesThePcClosingItsEnd)
{
    PtyPhone phone;
    std::string error;
    ASSERT_TRUE(phone.Open(&error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(phone.SlavePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const Bytes all = AllByteValues();
    // Runs two rounds. The second PC opens the same path after the first has closed its end, so
    // the pair must still be open and pass bytes both ways.
    for (int session = 0; session < 2; ++session) {  // the PC closes and opens its port again
        PcSide pc(phone.SlavePath());
        ASSERT_GE(pc.fd, 0);
        EXPECT_TRUE(isatty(pc.fd));
        ASSERT_TRUE(phone.Write(all));
        EXPECT_EQ(pc.Receive(all.size()), all);
        ASSERT_TRUE(pc.Send(all));
        EXPECT_EQ(phone.ReadBytes(all.size(), TestDeadline(std::chrono::milliseconds(kDefaultWaitMs))), all);
    }
    // What the phone writes while the PC's port is closed waits for it.
    ASSERT_TRUE(phone.Write(Bytes {1, 2, 3}));
    PcSide pc(phone.SlavePath());
    EXPECT_EQ(pc.Receive(3), (Bytes {1, 2, 3}));

    EXPECT_EQ(phone.ReadBytes(1, 20ms), Bytes());  // nothing came
    const std::string path = phone.SlavePath();
    phone.Close();
    EXPECT_FALSE(phone.IsOpen());
    // After Close the slave path no longer exists, and both writing and reading fail.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(phone.Write(Bytes {1}));
    uint8_t b;
    EXPECT_EQ(phone.Read(&b, 1, 0ms), -1);
}

TEST(PtyPhone, AWriteThePcNeverReadsEndsAtItsLimit)
{
    PtyPhone phone;
    ASSERT_TRUE(phone.Open());
    // 4 << 20 is 4194304 bytes, and nothing opens the port to read them. The write must therefore
    // give up at its 50 ms limit and report failure, and the time check shows it did not block.
    const Bytes big(4 << 20, 0x42);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(phone.Write(big, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, TestDeadline(10s)) << "it gave up, not waited for ever";
}

}  // namespace
