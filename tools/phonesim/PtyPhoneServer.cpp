#include "tools/phonesim/PtyPhoneServer.h"

#include <algorithm>
#include <cerrno>

#include <QSocketNotifier>

#include <termios.h>
#include <unistd.h>

namespace phonesim {

PtyPhoneServer::PtyPhoneServer(const StreamOptions& options, SourceFactory factory, QObject* parent)
    : QObject(parent)
    , options_(options)
    , factory_(std::move(factory))
    // A frame takes under eight bytes a pixel however it is encoded (the PC's own limit).
    , pendingLimit_(PhoneSession::kMaxBacklog
                    + size_t(std::max(options.width, 1)) * size_t(std::max(options.height, 1)) * 8 + 64 * 1024)
{
    openPoll_.setInterval(kOpenPoll);
    connect(&openPoll_, &QTimer::timeout, this, [this] { CheckOpened(); });
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(std::max(1, 1000 / std::max(options.fps, 1)));
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        if (session_)
            session_->Pump(true);
    });
    helloTimer_.setInterval(kHelloInterval);
    connect(&helloTimer_, &QTimer::timeout, this, [this] {
        if (session_ && !session_->Greeted() && !endPending_)
            session_->Greet();
    });
}

PtyPhoneServer::~PtyPhoneServer() = default;

bool PtyPhoneServer::Open()
{
    if (pty_.IsOpen())
        return true;
    std::string error;
    if (!pty_.Open(&error)) {
        error_ = QString::fromStdString(error);
        return false;
    }
    // The PC's open and close must show on the phone's side, as a real line's would.
    pty_.ReleaseFarSide();
    if (pty_.WatchFarSide()) {
        farSide_ = std::make_unique<QSocketNotifier>(pty_.FarSideWatchFd(), QSocketNotifier::Read);
        connect(farSide_.get(), &QSocketNotifier::activated, this, [this] {
            if (PcLeft())
                EndSession();
        });
    }
    openedAt_ = std::chrono::steady_clock::now();
    readable_ = std::make_unique<QSocketNotifier>(pty_.Fd(), QSocketNotifier::Read);
    readable_->setEnabled(false);
    connect(readable_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    writable_ = std::make_unique<QSocketNotifier>(pty_.Fd(), QSocketNotifier::Write);
    writable_->setEnabled(false);
    connect(writable_.get(), &QSocketNotifier::activated, this, [this] { OnWritable(); });
    // A closed port reads as a hangup, which the notifiers would report without end: until the
    // PC comes, the phone only looks now and then.
    openPoll_.start();
    CheckOpened();
    return true;
}

void PtyPhoneServer::CheckOpened()
{
    if (!pty_.FarSideOpen() || std::chrono::steady_clock::now() - openedAt_ < silence_)
        return;
    openPoll_.stop();
    StartSession();
}

void PtyPhoneServer::StartSession()
{
    // Whoever has the port open now is this session's PC.
    pty_.ResetFarSideWatch();
    PhoneSink& sink = *this;
    session_ = std::make_unique<PhoneSession>(options_, sink, factory_ ? factory_() : nullptr);
    ++sessions_;
    endPending_ = false;
    readable_->setEnabled(true);
    if (options_.fps > 0)
        frameTimer_.start();
    // The PC may greet first or wait for the phone: the phone greets until a greeting comes.
    helloTimer_.start();
    session_->Greet();
    emit sessionStarted();
}

void PtyPhoneServer::EndSession()
{
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    frameTimer_.stop();
    helloTimer_.stop();
    session_.reset();
    endPending_ = false;
    DropQueued();
    // Left unread, the old stream would reach the next PC as the start of its own.
    pty_.DropUnread();
    openPoll_.start();
    emit sessionEnded();
}

void PtyPhoneServer::Restart()
{
    frameTimer_.stop();
    helloTimer_.stop();
    session_.reset();
    // Nothing of the broken stream reaches the PC after this, not even the rest of a message the
    // terminal took part of: whoever reads the port next starts on the new session's greeting.
    DropQueued();
    pty_.DropUnread();
    // The rest of what the PC sent belonged to the stream that broke.
    ::tcflush(pty_.Fd(), TCIFLUSH);
    emit sessionEnded();
    StartSession();
}

void PtyPhoneServer::Close()
{
    EndSoon(false);
}

void PtyPhoneServer::EndSoon(bool pcLeft)
{
    // Called from inside the session; it goes once control is back in the loop, and nothing it
    // writes meanwhile goes out.
    if (endPending_)
        return;
    endPending_ = true;
    const int session = sessions_;
    QTimer::singleShot(0, this, [this, session, pcLeft] {
        if (!session_ || sessions_ != session || !endPending_)
            return;
        if (pcLeft)
            EndSession();
        else
            Restart();
    });
}

bool PtyPhoneServer::PcLeft()
{
    // Read whether or not a session runs, so that the watch's events never pile up.
    return pty_.FarSideLeft() && session_;
}

void PtyPhoneServer::Write(const Bytes& bytes)
{
    if (!session_ || endPending_ || bytes.empty())
        return;
    if (PcLeft()) {
        // The port was closed and opened again before the phone looked: not a byte of this
        // session's stream is for whoever has it now.
        EndSoon(true);
        return;
    }
    if (pending_ + bytes.size() > pendingLimit_) {
        // The PC has stopped reading: the phone gives up on this stream and starts over.
        Close();
        return;
    }
    queue_.push_back(bytes);
    pending_ += bytes.size();
    Flush();
    // Also when all went out: the session hears when the terminal takes more, which paces a
    // stream that has no frame rate of its own.
    writable_->setEnabled(true);
}

void PtyPhoneServer::Flush()
{
    while (!queue_.empty()) {
        const Bytes& first = queue_.front();
        const ssize_t n = ::write(pty_.Fd(), first.data() + sentOfFirst_, first.size() - sentOfFirst_);
        if (n > 0) {
            sentOfFirst_ += size_t(n);
            pending_ -= size_t(n);
            if (sentOfFirst_ == first.size()) {
                queue_.pop_front();
                sentOfFirst_ = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Full (the PC is not reading), or the PC has gone, which the reading side handles.
        return;
    }
}

void PtyPhoneServer::DropQueued()
{
    queue_.clear();
    sentOfFirst_ = 0;
    pending_ = 0;
}

void PtyPhoneServer::OnWritable()
{
    if (PcLeft()) {
        EndSession();
        return;
    }
    Flush();
    if (!queue_.empty())
        return;
    writable_->setEnabled(false);
    if (session_)
        session_->Pump();
}

void PtyPhoneServer::OnReadable()
{
    // What a PC that opened the port again sends is for a session of its own.
    if (PcLeft()) {
        EndSession();
        return;
    }
    uint8_t buffer[16384];
    // A bounded number of reads a turn, so a PC that writes without pause cannot hold the loop.
    for (int i = 0; i < 16 && session_; ++i) {
        const ssize_t n = ::read(pty_.Fd(), buffer, sizeof buffer);
        if (n > 0) {
            session_->Feed(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO once everything the PC sent is read: it closed its port.
        EndSession();
        return;
    }
}

}  // namespace phonesim
