#pragma once
// The simulated phone on a pseudo-terminal, as a phone on a USB or Bluetooth serial port: one
// PhoneSession at a time, for as long as the PC has its port open. The PC opening the port starts
// a session that greets until the PC answers (or greets first); the PC closing it ends the
// session, and the next open starts a fresh one.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

#include "tools/phonesim/PhoneSession.h"
#include "tools/phonesim/PtyPhone.h"

class QSocketNotifier;

namespace phonesim {

class PtyPhoneServer : public QObject, private PhoneSink {
    Q_OBJECT
public:
    // Makes the frame source of each session; null gives the test picture.
    using SourceFactory = std::function<std::unique_ptr<FrameSource>()>;

    // How often the phone repeats its hello while the PC has not answered.
    static constexpr std::chrono::milliseconds kHelloInterval{250};
    // How often the phone looks whether the PC has opened its port.
    static constexpr std::chrono::milliseconds kOpenPoll{20};

    explicit PtyPhoneServer(const StreamOptions& options, SourceFactory factory = {}, QObject* parent = nullptr);
    ~PtyPhoneServer() override;

    // Creates the pseudo-terminal and waits for the PC. False with ErrorText otherwise.
    bool Open();
    // The phone keeps silent on a port the PC opened until this long after Open (a phone that
    // is switched on later).
    void SetSilentFor(std::chrono::milliseconds silence) { silence_ = silence; }
    QString ErrorText() const { return error_; }
    // The port the PC opens.
    const std::string& PortPath() const { return pty_.SlavePath(); }

    // The current session (the PC has its port open), or null.
    PhoneSession* Session() const { return session_.get(); }
    // Sessions started so far.
    int SessionCount() const { return sessions_; }
    // Bytes waiting for the PC to read them.
    size_t Pending() const { return pending_; }
    // Most bytes ever waiting: the session's backlog limit, one whole frame on top and room for
    // answers. Reaching it means the PC has stopped reading; the session starts over.
    size_t PendingLimit() const { return pendingLimit_; }

signals:
    void sessionStarted();
    void sessionEnded();

private:
    // PhoneSink
    void Write(const Bytes& bytes) override;
    size_t Backlog() const override { return pending_; }
    void Close() override;

    // Ends the session once control is back in the loop: a new session on the same port, or
    // (pcLeft) none until the port is open.
    void EndSoon(bool pcLeft);
    // The session's PC closed the port since the session started (and a session runs).
    bool PcLeft();

    void CheckOpened();
    void StartSession();
    void EndSession();
    // A new session on the same open port, on a line cleared of the old one's stream.
    void Restart();
    void OnReadable();
    void OnWritable();
    // Writes what waits until the terminal takes no more.
    void Flush();
    void DropQueued();

    StreamOptions options_;
    SourceFactory factory_;
    PtyPhone pty_;
    QString error_;
    std::unique_ptr<PhoneSession> session_;
    int sessions_ = 0;
    bool endPending_ = false;
    // Whole messages in the order written; the first may be partly sent.
    std::deque<Bytes> queue_;
    size_t sentOfFirst_ = 0;
    size_t pending_ = 0;
    size_t pendingLimit_;
    // Declared after the terminal, so they go before its descriptor closes.
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    std::unique_ptr<QSocketNotifier> farSide_;
    QTimer openPoll_;
    QTimer frameTimer_;
    QTimer helloTimer_;
    std::chrono::milliseconds silence_{0};
    std::chrono::steady_clock::time_point openedAt_;
};

}  // namespace phonesim
