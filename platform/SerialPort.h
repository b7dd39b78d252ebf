#pragma once
// A serial port over POSIX termios: USB and Bluetooth virtual serial ports, and pseudo-terminals
// for the simulated phone. One thread owns Open, Close and Read (the link's reader thread); Write
// and Purge may come from another thread, and Wake from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <sys/types.h>
#include <termios.h>

// Where a serial port looks devices up and how it opens them; tests replace any of them.
struct SerialPortSystem {
    std::string sysfs = "/sys";
    // Where the process's open files are listed ("<proc>/self/fd/N"): the device a path was
    // resolved to is opened there. Without it the resolved name is opened.
    std::string proc = "/proc";
    // ::open when empty. Called once the device was looked at, to open it.
    std::function<int(const char* path, int flags)> open;
};

class SerialPort {
public:
    explicit SerialPort(SerialPortSystem system = {});
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the terminal device at path (symbolic links followed) for exclusive use: the device
    // the path led to when it was looked at, and nothing else. Returns 0, or the errno value of
    // the failure: ENOENT no such device, EACCES no permission, EBUSY in use elsewhere, ENOTTY the
    // path leads to no device that can be a port (see IsTerminalDevice; nothing was opened), or
    // what was opened turned out to be another device (it was closed unused).
    int Open(const std::string& path);
    // Bytes written still leave unless the port holds them back for long.
    void Close();
    bool IsOpen() const;

    // Raw 8N1 with RTS/CTS flow control, DTR and RTS raised, the highest standard rate not above
    // baud. Whatever the port cannot take (a pseudo-terminal has no modem lines) stays as the
    // port has it; false only tells that the line settings were not applied.
    bool Configure(uint32_t baud);

    enum class ReadStatus {
        Data,    // count bytes were read
        Empty,   // nothing arrived in time, or Wake was called
        Hangup,  // the device went away or the other side hung up
        Failed,  // any other error (error holds errno)
    };
    struct ReadResult {
        ReadStatus status = ReadStatus::Empty;
        size_t count = 0;
        int error = 0;
        // Data: the number of this read among those that took bytes, from 1 (see Purge).
        uint64_t serial = 0;
    };
    // Waits up to wait for bytes and reads at most capacity of them. taken (tests) is called once
    // the system call took bytes and before the read is counted, with a purge kept waiting.
    ReadResult Read(uint8_t* buffer, size_t capacity, std::chrono::milliseconds wait,
                    const std::function<void()>& taken = {});

    // Writes until all bytes are out or limit has passed; returns the number written.
    size_t Write(const uint8_t* bytes, size_t length, std::chrono::milliseconds limit);
    enum class Purging { Input, Both };
    // Drops what waits to be read, and with Both also what waits to be sent. False when the port
    // is closed. readsBefore, when given, gets the serial of the last read that took bytes before
    // the purge: every later read took bytes that arrived after it.
    bool Purge(Purging what, uint64_t* readsBefore = nullptr);

    // Makes the current and every later Read and WaitForWake return at once, until ClearWake.
    void Wake();
    void ClearWake();
    // Sleeps for duration unless woken; true when woken.
    bool WaitForWake(std::chrono::milliseconds duration);

private:
    SerialPortSystem system_;
    // Guards fd_ against a close while another thread writes or purges.
    mutable std::mutex mutex_;
    int fd_ = -1;
    int wakeFd_ = -1;
    // Held over a read's system call and its count, which a purge reads: a read is either wholly
    // before a purge or after it. Never held while waiting.
    std::mutex readMutex_;
    uint64_t reads_ = 0;
};

// Whether the character device numbered device is a terminal that can be a port, as the system
// lists it: a device of the tty class ("<sysfs>/dev/char/MAJOR:MINOR/subsystem" leads to
// class/tty), or the far side of a pseudo-terminal, which sysfs does not list. The PC's own
// terminals are not: the controlling terminal (/dev/tty), the console, the pseudo-terminal
// multiplexer (/dev/ptmx, a new pair at every open) and the virtual consoles (/dev/tty0 ...).
// Nothing is opened to tell.
bool IsTerminalDevice(dev_t device, const std::string& sysfs = "/sys");

// The highest standard termios speed not above rate (B50 for anything lower).
speed_t NearestTermiosSpeed(uint32_t rate);
