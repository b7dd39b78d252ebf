#include "link/SerialLink.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include "core/Settings.h"
#include "link/PhoneLinkView.h"
#include "link/SerialPorts.h"

enum class CSerialLink::Step {
    Opening,       // a fresh byte stream begins: empty the receive buffers
    OpenFailed,    // the open error changed
    Opened,        // the port is configured and read
    Greet,         // send the greeting (opened with the greeting flag)
    StallGoodbye,  // the port stalled: tell the phone before it is closed
    Stalled,       // closed after a stall; opened again in the compatibility mode
    HungUp,        // the device went away; opened again
    Ended,         // the reader thread ended
};

namespace {

constexpr std::chrono::milliseconds kGoodbyeWriteLimit{250};

class SerialStepEvent : public QEvent {
public:
    SerialStepEvent(int step, uint32_t run, uint32_t generation)
        : QEvent(Type()), step(step), run(run), generation(generation)
    {
    }
    static QEvent::Type Type()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    int step;
    uint32_t run;
    uint32_t generation;
};

}  // namespace

// Lives on the user-interface thread with its link; Qt drops what is queued for it when the link
// (and so the mailbox) is destroyed.
class CSerialLink::Mailbox : public QObject {
public:
    explicit Mailbox(CSerialLink* link) : link_(link) {}

    bool event(QEvent* e) override
    {
        if (e->type() == SerialStepEvent::Type()) {
            auto* s = static_cast<SerialStepEvent*>(e);
            link_->OnStep(Step(s->step), s->run, s->generation);
            return true;
        }
        if (e->type() == ViewNotifyEvent::EventType()) {
            auto* n = static_cast<ViewNotifyEvent*>(e);
            if (n->code == VN_SERIAL_BLOCK && n->payload)
                CSerialLink::DeliverBlock(*n->payload);
            return true;
        }
        return QObject::event(e);
    }

private:
    CSerialLink* link_;
};

uint32_t SerialBaudRate(std::optional<uint32_t> maxRate)
{
    constexpr uint32_t kFallback = 8192;
    if (!maxRate)
        return kFallback;
    if (*maxRate & kBaudUser)
        return 256000;
    uint32_t rate = 256000;
    while (rate != 0 && (rate & *maxRate) == 0)
        rate /= 2;
    return rate == 0 ? kFallback : rate;
}

CSerialLink::CSerialLink(const QString& portName)
    : portName_(portName), mailbox_(std::make_unique<Mailbox>(this)), startRetry_(new QTimer(mailbox_.get()))
{
    startRetry_->setSingleShot(true);
    QObject::connect(startRetry_, &QTimer::timeout, mailbox_.get(), [this] {
        if (state_ == Opening && !reader_.joinable())
            StartReader();
    });
}

CSerialLink::~CSerialLink()
{
    if (PhoneLinkView* view = View()) {
        view->OnConnectionLost(this);
        SetView(nullptr);
    }
    if (IsOpen() && IsConnected()) {
        // Leaving must stay quick even when the port no longer takes anything.
        timings_.writeLimit = std::min(timings_.writeLimit, kGoodbyeWriteLimit);
        SendGoodbye();
    }
    CancelStartRetry();
    stop_ = true;
    port_.Wake();
    if (reader_.joinable())
        reader_.join();
    port_.Close();
    // The reader has ended, so nothing posts to the mailbox any more.
    mailbox_.reset();
}

bool CSerialLink::SendRaw(const uint8_t* bytes, size_t length)
{
    // A goodbye or a wrapped message is several writes: a stuck port costs the limit once.
    const auto limit = writeStuck_ ? std::chrono::milliseconds(0) : timings_.writeLimit;
    const bool whole = port_.Write(bytes, length, limit) == length;
    writeStuck_ = !whole;
    return whole;
}

void CSerialLink::Disconnect()
{
    ClearHandshake();
    // What the phone sent is dropped; what was written (a goodbye just before) still leaves.
    // So is what was read of it and not yet taken: a frame the purge cut short never comes
    // whole, and would swallow the phone's next greeting and hold its room meanwhile. The purge
    // tells which reads came before it, also those whose blocks are not posted yet.
    port_.Purge(SerialPort::Purging::Input, &droppedThrough_);
    ClearReceiveBuffers();
    partialAfter_ = 0;
}

void CSerialLink::Stop()
{
    SetView(nullptr);
    CancelStartRetry();
    stop_ = true;
    port_.Wake();
}

void CSerialLink::Open(int slot, PhoneLinkView* view, bool greeting)
{
    if (slot < -1 || slot > 2)
        return;
    const QString name = slot >= 0 ? GetSerialPort(slot) : portName_;
    if (name.isEmpty())
        return;
    if (reader_.joinable())
        ClosePort();
    CancelStartRetry();
    slot_ = slot;
    openedBtCompatibility_ = slot >= 0 && GetSerialBtHack(slot);
    if (slot >= 0)
        SetBtCompatibility(openedBtCompatibility_);
    SetView(view);
    HoldGreetings(false);
    const std::string path = QFile::encodeName(SerialPortPath(name)).toStdString();
    // Another port is another phone; the same port opened again keeps the phone it had, which
    // may stream on without having noticed.
    if (path != devicePath_)
        BeginTransportSession();
    devicePath_ = path;
    greeting_ = greeting;
    stop_ = false;
    port_.ClearWake();
    partialAfter_ = 0;
    droppedThrough_ = 0;
    startFailures_ = 0;
    StartReader();
}

void CSerialLink::StartReader()
{
    try {
        reader_ = SizedThread(kLibraryThreadStack, &CSerialLink::ReaderThread, this, timings_, ++run_);
        startFailures_ = 0;
    } catch (const std::system_error& e) {
        // No room for the reader's thread (its stack): the port stays closed and the link keeps
        // trying, as it does with a port that cannot be opened yet.
        state_ = Opening;
        lastOpenError_ = e.code().value() != 0 ? e.code().value() : EAGAIN;
        ++startFailures_;
        startRetry_->start(startFailures_ <= timings_.quickRetries ? timings_.retryWait : timings_.slowRetryWait);
        RefreshPanel();
    }
}

bool CSerialLink::CancelStartRetry()
{
    if (!startRetry_->isActive())
        return false;
    startRetry_->stop();
    state_ = NoReader;
    return true;
}

void CSerialLink::ClosePort()
{
    const bool wasRetrying = CancelStartRetry();
    stop_ = true;
    port_.Wake();
    Disconnect();
    const bool hadReader = ReapReader();
    port_.Close();
    if (wasRetrying && !hadReader)
        RefreshPanel();
    if (hadReader) {
        RefreshPanel();
        // The port's byte stream ended: a frame it cut short never comes whole.
        ClearReceiveBuffers();
        ResetConnection();
    }
}

bool CSerialLink::IsOpen() const
{
    return state_ == Reading;
}

bool CSerialLink::IsThreadRunning() const
{
    return state_ == Opening;
}

bool CSerialLink::ReapReader()
{
    if (!reader_.joinable())
        return false;
    stop_ = true;
    port_.Wake();
    reader_.join();
    ++generation_;  // what the reader posted is stale now
    partialAfter_ = 0;
    return true;
}

void CSerialLink::RefreshPanel()
{
    if (PhoneLinkView* view = View())
        view->RefreshPanel();
}

bool CSerialLink::DeliverBlock(const NotifyPayload& payload)
{
    const auto* block = dynamic_cast<const SerialBlock*>(&payload);
    if (!block || block->data.empty())
        return false;
    auto* link = dynamic_cast<CSerialLink*>(CPhoneLink::FromHandle(block->link));
    if (!link || block->generation != link->generation_.load() || block->sequence <= link->droppedThrough_)
        return false;
    link->DataArrived(block->data.data(), block->data.size());
    link->partialAfter_ = link->ReceiveFill() > 0 ? block->sequence : 0;
    return true;
}

void CSerialLink::PostStep(Step step, uint32_t run, uint32_t generation)
{
    QCoreApplication::postEvent(mailbox_.get(), new SerialStepEvent(int(step), run, generation));
}

void CSerialLink::OnStep(Step step, uint32_t run, uint32_t generation)
{
    // Once the reader was joined (ClosePort, or a new Open), its leftovers are stale.
    if (run != run_ || !reader_.joinable())
        return;
    const bool current = generation == generation_.load();
    switch (step) {
    case Step::Opening:
        ClearReceiveBuffers();
        partialAfter_ = 0;
        // A phone on a reopened port (plugged in again) greets afresh and is answered.
        HoldGreetings(false);
        break;
    case Step::Opened:
        writeStuck_ = false;
        RefreshPanel();
        break;
    case Step::OpenFailed:
        RefreshPanel();
        break;
    case Step::Greet:
        if (current)
            SendHello();
        break;
    case Step::StallGoodbye:
        if (current) {
            SendGoodbye();
            goodbyeSent_ = generation;
        }
        break;
    case Step::Stalled:
        SetBtCompatibility(true);
        RefreshPanel();
        // The port was closed: what it held of a frame goes now, not at the next open.
        ClearReceiveBuffers();
        ResetConnection();
        break;
    case Step::HungUp:
        RefreshPanel();
        ClearReceiveBuffers();
        ResetConnection();
        break;
    case Step::Ended:
        ReapReader();
        RefreshPanel();
        ClearReceiveBuffers();
        ResetConnection();
        break;
    }
}

void CSerialLink::ReaderThread(SerialTimings timings, uint32_t run)
{
    std::vector<uint8_t> buffer(kSerialBlockSize);
    uint64_t sequence = 0;
    while (!stop_) {
        state_ = Opening;
        const uint32_t generation = ++generation_;
        partialAfter_ = 0;
        lastOpenError_ = 0;
        PostStep(Step::Opening, run, generation);

        int failures = 0;
        bool opened = false;
        while (!stop_) {
            const int error = port_.Open(devicePath_);
            if (error == 0) {
                opened = true;
                break;
            }
            if (lastOpenError_.exchange(error) != error)
                PostStep(Step::OpenFailed, run, generation);
            ++failures;
            port_.WaitForWake(failures <= timings.quickRetries ? timings.retryWait : timings.slowRetryWait);
        }
        if (!opened)
            break;

        // termios cannot tell a port's top rate; the phone's ports are virtual (USB, Bluetooth)
        // and take whatever rate is set, as their Windows drivers report.
        port_.Configure(SerialBaudRate(kBaudUser));
        port_.Purge(SerialPort::Purging::Both);
        state_ = Reading;
        PostStep(Step::Opened, run, generation);
        if (greeting_)
            PostStep(Step::Greet, run, generation);

        StallCounter stall(timings.stallReads);
        bool reopen = false;
        bool failed = false;
        while (!stop_ && !reopen && !failed) {
            const SerialPort::ReadResult r =
                port_.Read(buffer.data(), buffer.size(), timings.readWait, timings.afterRead);
            if (stop_)
                break;
            switch (r.status) {
            case SerialPort::ReadStatus::Data: {
                sequence = r.serial;
                auto block = std::make_unique<SerialBlock>();
                block->link = Handle();
                block->generation = generation;
                block->sequence = sequence;
                block->data.assign(buffer.begin(), buffer.begin() + ptrdiff_t(r.count));
                PostViewNotify(mailbox_.get(), VN_SERIAL_BLOCK, 0, std::move(block));
                bytesReceived_ += r.count;
                stall.OnData();
                break;
            }
            case SerialPort::ReadStatus::Empty:
                // Bytes still on their way to the engine are not a stall of the port.
                if (stall.OnEmptyRead(sequence != 0 && partialAfter_ == sequence)) {
                    PostStep(Step::StallGoodbye, run, generation);
                    const auto giveUp = std::chrono::steady_clock::now() + timings.stallGoodbyeWait;
                    while (goodbyeSent_ != generation && std::chrono::steady_clock::now() < giveUp
                           && !port_.WaitForWake(std::chrono::milliseconds(2))) {
                    }
                    state_ = Opening;
                    port_.Close();
                    port_.WaitForWake(timings.stallClosedWait);
                    if (slot_ >= 0)
                        SetSerialBtHack(slot_, true);
                    PostStep(Step::Stalled, run, generation);
                    reopen = true;
                }
                break;
            case SerialPort::ReadStatus::Hangup:
                port_.WaitForWake(timings.hangupWait);
                state_ = Opening;
                port_.Close();
                PostStep(Step::HungUp, run, generation);
                // The phone greets again when it comes back.
                greeting_ = false;
                reopen = true;
                break;
            case SerialPort::ReadStatus::Failed:
                failed = true;
                break;
            }
        }
        if (!reopen)
            break;
    }
    port_.Close();
    PostStep(Step::Ended, run, generation_);
    state_ = NoReader;
}
