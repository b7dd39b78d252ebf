#pragma once
// The phone's end of a pseudo-terminal pair: the PC opens SlavePath() as its serial port and the
// phone reads and writes bytes here. Transport only: a phone session runs on top of it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

class PtyPhone {
public:
    PtyPhone() = default;
    ~PtyPhone();
    PtyPhone(const PtyPhone&) = delete;
    PtyPhone& operator=(const PtyPhone&) = delete;

    // Creates the pair. False with the reason in error.
    bool Open(std::string* error = nullptr);
    // Closes the phone's end: the PC's port sees a hangup and the slave path goes away.
    void Close();
    bool IsOpen() const { return master_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }
    // The phone's descriptor, for a caller's own poll loop.
    int Fd() const { return master_; }

    // Stops holding the far side open. From then on the PC closing its port shows on Fd() as a
    // hangup (poll reports POLLHUP, reads fail with EIO once the PC's bytes are read) until it
    // opens the port again, as a real line drops when the PC lets go of it.
    void ReleaseFarSide();
    // Someone has the far side open (always, while it is held).
    bool FarSideOpen() const;
    // Watches who opens and closes the far side, so that a PC that closes the port and opens it
    // again between two looks of the phone is still seen to have gone. False when the system
    // cannot watch it (then only a hangup the phone sees tells it).
    bool WatchFarSide();
    // The descriptor that turns readable when the far side was opened or closed (-1 unwatched).
    int FarSideWatchFd() const { return watch_; }
    // Starts counting afresh: whoever has the far side open now is the PC.
    void ResetFarSideWatch();
    // Someone who had the far side open when the count started has closed it since: the PC
    // left, even if it (or another) opened the port again meanwhile.
    bool FarSideLeft();
    // Drops what the phone wrote that nobody read, so whoever reads the port next starts on a
    // clean line. False when the far side cannot be opened to do it (a PC that holds the port
    // exclusively): then only what has not yet reached the far side's terminal goes.
    bool DropUnread();

    // Reads what the PC sent, at most capacity bytes, waiting up to wait for the first one.
    // Returns the count (0 when nothing came), or -1 on an error.
    long Read(uint8_t* buffer, size_t capacity, std::chrono::milliseconds wait);
    // Collects count bytes, or what came before wait ran out.
    std::vector<uint8_t> ReadBytes(size_t count, std::chrono::milliseconds wait);
    // Writes all bytes unless the PC leaves them unread for limit; true when all went out.
    bool Write(const uint8_t* bytes, size_t length, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool Write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        return Write(bytes.data(), bytes.size(), limit);
    }

private:
    int master_ = -1;
    // The phone keeps the terminal's far side open too, so the pair survives the PC closing and
    // reopening its port (and what the phone writes meanwhile waits for it).
    int hold_ = -1;
    std::string slavePath_;
    int watch_ = -1;
    // Opens minus closes of the far side since the count started; below zero once the PC left.
    int farSideBalance_ = 0;
    bool farSideLeft_ = false;
    // Reads the watch's events into the count.
    void ReadFarSideEvents();
};

}  // namespace phonesim
