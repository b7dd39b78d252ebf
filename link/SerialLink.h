#pragma once
// The phone link over a serial port: the virtual port of a phone's USB connection or a Bluetooth
// serial port (and a pseudo-terminal for the simulated phone). One reader thread per open link
// opens the port (retrying while it cannot), reads and hands the bytes to the user-interface
// thread; writing happens on the calling (user-interface) thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "link/PhoneLink.h"
#include "platform/SerialPort.h"
#include "platform/ThreadCosts.h"
#include "platform/ViewNotify.h"

class QObject;
class QTimer;

// Largest number of bytes one read hands over.
inline constexpr size_t kSerialBlockSize = 8192;

// Bytes read by a serial link, on their way to the user-interface thread. A block is delivered
// only to the live link it names, and only while that link is still in the port session
// (generation) that read it.
struct SerialBlock : NotifyPayload {
    LinkHandle link = 0;
    uint32_t generation = 0;
    uint64_t sequence = 0;      // the port's read that took the bytes (SerialPort::ReadResult::serial)
    std::vector<uint8_t> data;  // 1 to kSerialBlockSize bytes
};

// The waits and limits of a serial link. Tests shorten them.
struct SerialTimings {
    // Waits after a failed open: the first quickRetries failures wait retryWait, later ones
    // slowRetryWait.
    std::chrono::milliseconds retryWait{500};
    int quickRetries = 15;
    std::chrono::milliseconds slowRetryWait{25000};
    // How long one read waits for the first byte; an empty read takes this long.
    std::chrono::milliseconds readWait{100};
    // More empty reads than this in a row while a frame is incomplete: the port has stalled.
    int stallReads = 100;
    // On a stall: longest wait for the goodbye to leave, then time the port stays closed.
    std::chrono::milliseconds stallGoodbyeWait{500};
    std::chrono::milliseconds stallClosedWait{1000};
    // After the device went away, before the port is closed and opened again.
    std::chrono::milliseconds hangupWait{500};
    // Longest time a write may hold the user-interface thread. Once one ran out, later writes
    // only take what fits at once until one goes out whole again.
    std::chrono::milliseconds writeLimit{2000};
    // Tests: called on the reader thread once a read's system call took bytes, before the read
    // is counted (a purge waits for both) and its bytes are posted.
    std::function<void()> afterRead;
};

// Counts empty reads while a frame is incomplete; a port that stays silent past the limit counts
// as stalled. Empty reads with nothing pending never count.
class StallCounter {
public:
    explicit StallCounter(int limit) : limit_(limit) {}
    void OnData() { count_ = 0; }
    // True when this empty read makes the port stalled.
    bool OnEmptyRead(bool partialFrame) { return partialFrame && ++count_ > limit_; }

private:
    int limit_;
    int count_ = 0;
};

// The bit of a port's maximum-rate value that means "any rate the caller chooses".
inline constexpr uint32_t kBaudUser = 0x10000000;
// The line rate for a port whose maximum-rate value is maxRate (bits of the standard rates), or
// that reports none.
uint32_t SerialBaudRate(std::optional<uint32_t> maxRate);

class CSerialLink : public CPhoneLink {
public:
    // portName: the port's system name (USB links); empty for the Bluetooth slot links.
    explicit CSerialLink(const QString& portName = QString());
    ~CSerialLink() override;

    bool IsSocketLink() const override { return false; }
    bool SendRaw(const uint8_t* bytes, size_t length) override;
    // Clears the handshake and drops what the phone sent that the engine has not taken yet (a
    // frame cut short with it, and its room).
    void Disconnect() override;
    // Leaves the view and lets the reader thread end; the destructor joins it.
    void Stop() override;

    // Starts the reader thread on the port of a Bluetooth slot (0 to 2, "Port" of section
    // "Serial") or, with slot -1, on the link's own port. Nothing happens without a port name.
    // An open link is closed first. When no thread can be started (no memory for its stack), the
    // port stays closed and the start is tried again after the waits of a failed open.
    void Open(int slot, PhoneLinkView* view, bool greeting);
    // Stops and joins the reader thread and closes the port. Returns promptly even while the
    // thread waits to retry an open.
    void ClosePort();
    // The port is open and being read.
    bool IsOpen() const;
    // The link is still trying to open the port: its reader thread, or the start of one.
    bool IsThreadRunning() const;

    // The errno value of the last failed open (or reader start) since the link began to (re)open
    // the port; 0 when none failed.
    int LastOpenError() const { return lastOpenError_.load(); }
    const QString& PortName() const { return portName_; }
    const std::string& DevicePath() const { return devicePath_; }
    int SlotIndex() const { return slot_; }
    // The compatibility setting the slot was opened with (the link may have switched to the
    // compatibility mode on its own since).
    bool OpenedBtCompatibility() const { return openedBtCompatibility_; }
    // Bytes read from the port since construction (handed to the user-interface thread).
    uint64_t BytesReceived() const { return bytesReceived_.load(); }

    // The reader's waits take effect at the next Open, the write limit at once.
    void SetTimings(const SerialTimings& timings) { timings_ = timings; }

    // Hands a posted block to its link (user-interface thread). False when the link is gone or
    // the block is from an earlier port session: then it is dropped.
    static bool DeliverBlock(const NotifyPayload& payload);

private:
    enum ReaderState : int { NoReader = 0, Opening = 1, Reading = 2 };
    enum class Step;
    class Mailbox;
    friend class Mailbox;

    // Starts the reader thread on devicePath_, or has the start tried again later.
    void StartReader();
    // Ends a wait to start the reader again; true when one was pending.
    bool CancelStartRetry();
    void ReaderThread(SerialTimings timings, uint32_t run);
    // Posts a step of the reader thread to the user-interface thread.
    void PostStep(Step step, uint32_t run, uint32_t generation);
    void OnStep(Step step, uint32_t run, uint32_t generation);
    // Joins an ended or stopping reader thread; true when one had been started.
    bool ReapReader();
    void RefreshPanel();

    QString portName_;
    std::string devicePath_;
    int slot_ = -1;
    bool openedBtCompatibility_ = false;
    SerialTimings timings_;
    SerialPort port_;
    SizedThread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> greeting_{false};
    std::atomic<int> state_{NoReader};
    std::atomic<int> lastOpenError_{0};
    // Port session: bumped at every (re)open and when the port is closed, so blocks read before
    // are not delivered.
    std::atomic<uint32_t> generation_{0};
    // The block after whose delivery the receive buffer still held part of a frame, 0 when it
    // was left empty. The reader's stall rule counts only once the last block it read is in.
    std::atomic<uint64_t> partialAfter_{0};
    // The last block a Disconnect dropped unread: the last read the port made before its purge
    // (user-interface thread). Blocks are numbered by the port's reads.
    uint64_t droppedThrough_ = 0;
    std::atomic<uint64_t> bytesReceived_{0};
    // The port session whose stall goodbye the user-interface thread has written.
    std::atomic<uint32_t> goodbyeSent_{0};
    // Reader runs started by Open (user-interface thread); steps of an older run are dropped. A
    // started reader stays joinable until ReapReader joins it.
    uint32_t run_ = 0;
    // The last write ran out of time (user-interface thread).
    bool writeStuck_ = false;
    // Receives the reader's posts on the user-interface thread; Qt drops what is still queued
    // for it when the link goes.
    std::unique_ptr<QObject> mailbox_;
    // Tries a reader start that failed again (owned by the mailbox), and how many failed in a row.
    QTimer* startRetry_ = nullptr;
    int startFailures_ = 0;
};
