#include "link/PhoneLink.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <QString>

#include "core/Settings.h"
#include "link/PhoneLinkView.h"
#include "link/ScreenDecoder.h"

using namespace proto;

uint8_t* LinkBuffer::Reserve(size_t n) noexcept
{
    if (bytes_.size() - fill_ >= n)
        return bytes_.data() + fill_;
    if (n > std::numeric_limits<size_t>::max() - fill_)
        return nullptr;
    // The phone sizes its frames; a machine short of memory fails the link, not the program.
    // Doubling keeps a frame that arrives in pieces from being copied at every piece; when that
    // much is not there, exactly what is needed may still be.
    if (!MoveTo(std::max(fill_ + n, bytes_.size() * 2)) && !MoveTo(fill_ + n))
        return nullptr;
    return bytes_.data() + fill_;
}

bool LinkBuffer::MoveTo(size_t size) noexcept
{
    // A buffer made with its size allocates exactly that; growing the vector in place would
    // double its capacity again (libstdc++), asking for far more than the exact fallback needs.
    try {
        decltype(bytes_) other(size);
        std::memcpy(other.data(), bytes_.data(), std::min(fill_, size));
        bytes_.swap(other);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool LinkBuffer::Append(const uint8_t* p, size_t n) noexcept
{
    if (n == 0)
        return true;
    uint8_t* to = Reserve(n);
    if (!to)
        return false;
    std::memcpy(to, p, n);
    fill_ += n;
    return true;
}

void LinkBuffer::Trim(size_t limit) noexcept
{
    if (bytes_.size() <= limit || fill_ > bytes_.size() / 2)
        return;
    // When not even the smaller buffer can be had, the larger one stays: it holds the fill.
    MoveTo(std::max(fill_, kInitialCapacity));
}

void LinkBuffer::Consume(size_t n)
{
    if (n >= fill_) {
        fill_ = 0;
        return;
    }
    std::memmove(bytes_.data(), bytes_.data() + n, fill_ - n);
    fill_ -= n;
}

bool IsValidImei(const std::string& imei)
{
    if (imei.empty() || imei.size() > 20)
        return false;
    return std::all_of(imei.begin(), imei.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

void StorePhoneModelId(const std::string& imei, uint32_t uid)
{
    if (!IsValidImei(imei))
        return;
    WriteRegInt(QStringLiteral("Phones"), QString::fromLatin1(imei.c_str()) + QStringLiteral(".uid"),
                int(uid));
}

namespace {

// Replaces buffer by a zeroed one of n elements; the old one goes first, so the two never need
// room at once. The phone sizes these buffers: false (and an empty buffer) when the memory is
// not there, which refuses one update and never ends the program.
template <typename Buffer>
bool Renew(Buffer& buffer, size_t n) noexcept
{
    Buffer().swap(buffer);
    try {
        Buffer(n).swap(buffer);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

struct LinkRegistry {
    std::mutex mutex;
    std::unordered_map<LinkHandle, CPhoneLink*> links;
    LinkHandle next = 1;
};

LinkRegistry& Registry()
{
    static LinkRegistry registry;
    return registry;
}

LinkHandle RegisterLink(CPhoneLink* link)
{
    LinkRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    const LinkHandle h = r.next++;
    r.links.emplace(h, link);
    return h;
}

}  // namespace

CPhoneLink* CPhoneLink::FromHandle(LinkHandle handle)
{
    LinkRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    auto it = r.links.find(handle);
    return it == r.links.end() ? nullptr : it->second;
}

CPhoneLink::CPhoneLink()
    : handle_(RegisterLink(this))
{
    Reset();
}

CPhoneLink::~CPhoneLink()
{
    {
        LinkRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        r.links.erase(handle_);
    }
    ResetConnection();
}

void CPhoneLink::Reset()
{
    ClearReceiveBuffers();
    std::fill(std::begin(status_), std::end(status_), 0);
    connected_ = 0;
    helloSent_ = false;
    repeatedHellos_ = 0;
    greetingsHeld_ = false;
    caps_ = 0;
    modelUid_ = 0;
    pixelFormat_ = PixelFormat65536;
    screenWidth_ = 240;
    screenHeight_ = 320;
    screenMode_ = -1;
    imei_.clear();
    browserUid_ = 0;
    SeedSequence();
    BeginTransportSession();
}

void CPhoneLink::BeginTransportSession()
{
    connectedThisSession_ = false;
    strayGreetings_ = 0;
    strayStream_ = false;
    strayUpdates_ = false;
    sessionEnded_ = false;
    seekingFrame_ = false;
}

void CPhoneLink::ResetConnection()
{
    connected_ = 0;
    helloSent_ = false;
    repeatedHellos_ = 0;
    wholeScreenRequests_ = 0;
    // The next connection's first screen is asked for at once, however recently this one asked.
    badUpdateRefreshed_ = false;
    rowsMissing_ = false;
    strayStream_ = false;
    strayUpdates_ = false;
    // The link's memory goes before the view hears of the loss: the view then hands what the
    // allocator holds free back to the system, this too.
    FreeDecodeBuffers();
    // Inside a dispatch the cutter trims once it is done with the buffer.
    if (cutting_ == 0)
        TrimReceiveBuffers();
    if (view_)
        view_->OnConnectionLost(this);
}

void CPhoneLink::ClearReceiveBuffers()
{
    skipping_ = 0;
    cipherSkipping_ = 0;
    receive_.Clear();
    cipherReceive_.Clear();
    ++bufferEpoch_;
    // The room a frame cut short took goes with its bytes.
    if (cutting_ == 0)
        TrimReceiveBuffers();
}

void CPhoneLink::FreeDecodeBufferMemory()
{
    decltype(inflate_)().swap(inflate_);
    decltype(scratch_)().swap(scratch_);
    heldScreen_.Forget();
    spares_.Drop(decodeSpare_);
}

void CPhoneLink::NoteDecodeSpare(size_t pixels)
{
    if (inflate_.size() > pixels * 6 * kScratchShrinkFactor || scratch_.size() > pixels * 2 * kScratchShrinkFactor)
        spares_.Keep(decodeSpare_);
    else
        spares_.Drop(decodeSpare_);
}

void CPhoneLink::FreeDecodeBuffers()
{
    FreeDecodeBufferMemory();
    updateWidth_ = updateHeight_ = 0;
    sizeSwitches_ = SizeSwitches();
    switchingSizes_ = false;
}

void CPhoneLink::TrimReceiveBuffers()
{
    size_t keep = kReceiveKeepBytes;
    if (connected_ > 0) {
        // What the largest update of this screen may take, with the slack the decode buffers
        // keep, so a phone streaming big updates is not reallocated per frame.
        const size_t pixels = size_t(std::max(screenWidth_, 0)) * size_t(std::max(screenHeight_, 0));
        keep = std::max(keep, pixels * kMaxInflatedBytesPerPixel * kScratchShrinkFactor);
    }
    receive_.Trim(keep);
    cipherReceive_.Trim(keep);
}

void CPhoneLink::SeedSequence()
{
    cipherOn_ = false;
    random_.seed(uint32_t(std::time(nullptr)));
    sequence_ = uint32_t(random_());
}

bool CPhoneLink::SendFrame(const uint8_t* bytes, size_t length, bool unwrapped)
{
    if (cipherOn_ && !unwrapped)
        return SendWrapped(bytes, length);
    return SendRaw(bytes, length);
}

bool CPhoneLink::SendWrapped(const uint8_t* bytes, size_t length)
{
    bool ok = true;
    std::vector<uint8_t> wrapper;
    for (size_t pos = 0; pos < length;) {
        size_t n = std::min(length - pos, kCipherPieceMax);
        size_t p = (8 - n % 8) % 8;
        size_t total = 16 + n + p;
        wrapper.assign(total, 0);
        WriteFrameHeader(wrapper.data(), uint32_t(total), MsgCipherOut);
        wrapper[7] = uint8_t(p);
        WriteBE32(&wrapper[8], sequence_++);
        WriteBE32(&wrapper[12], uint32_t(random_()));
        std::memcpy(&wrapper[16], bytes + pos, n);
        cipher_.EncryptBuffer(&wrapper[8], &wrapper[8], 8 + n + p);
        ok = SendRaw(wrapper.data(), total) && ok;
        pos += n;
    }
    return ok;
}

void CPhoneLink::DataArrived(const uint8_t* bytes, size_t count)
{
    if (count > 0)
        OnStreamBytes();
    if (skipping_ > 0) {
        const size_t n = std::min(count, skipping_);
        skipping_ -= n;
        bytes += n;
        count -= n;
        if (count == 0)
            return;
    }
    if (!receive_.Append(bytes, count)) {
        if (!SkipHeldFrame())
            return OnReceiveOutOfMemory();
        return DataArrived(bytes, count);  // the rest of the frame is skipped, what follows it read
    }
    ProcessBuffer();
}

bool CPhoneLink::SkipHeldFrame()
{
    // The buffer being cut cannot be emptied under the cutter.
    return cutting_ == 0 && SkipHeadFrame(receive_, skipping_);
}

bool CPhoneLink::SkipHeadFrame(LinkBuffer& buf, size_t& skipping)
{
    // The frame at the head of the buffer (the others were cut out already) is too large for the
    // memory at hand: it is refused and its remaining bytes are dropped as they arrive, so the
    // link stays up. A screen update is refused as one whose decode buffers could not be had.
    const uint8_t* p = buf.data();
    const size_t fill = buf.size();
    if (fill <= kFrameHeaderSize || p[0] != kFrameMagic0 || p[1] != kFrameMagic1)
        return false;
    const uint32_t total = ReadBE32(p + 2);
    if (total < kMinFrameTotal || total > kMaxFrameTotal || total <= fill)
        return false;
    const bool update = p[kFrameHeaderSize] == MsgScreenUpdate;
    int width = screenWidth_, height = screenHeight_;
    if (update && fill >= kFrameHeaderSize + kScreenUpdateHeaderLength &&
        IsValidScreenSize(ReadBE16(p + kFrameHeaderSize + 7), ReadBE16(p + kFrameHeaderSize + 9))) {
        width = ReadBE16(p + kFrameHeaderSize + 7);
        height = ReadBE16(p + kFrameHeaderSize + 9);
    }
    skipping = total - fill;
    buf.Clear();
    buf.Trim(0);  // the memory it held goes back at once
    if (update && connected_ == 1)
        RefuseUpdate(width, height);
    return true;
}

void CPhoneLink::OnReceiveOutOfMemory()
{
    // Not even the start of a frame can be held: the byte stream cannot go on, so the link ends
    // and the phone may connect again.
    if (view_)
        view_->OnScreenOutOfMemory(screenWidth_, screenHeight_);
    SayGoodbyeAndEnd();
}

void CPhoneLink::ProcessBuffer()
{
    OnStreamBytes();
    for (;;) {
        if (seekingFrame_) {
            // A cutter below holds positions in the buffer: it seeks once it is done.
            if (cutting_ > 0 || !SeekFrameStart(receive_))
                break;
            seekingFrame_ = false;
        }
        if (CutFrames(receive_, false) != CutResult::FramingError)
            break;
        if (!sessionEnded_) {
            OnFramingError();
            break;
        }
        // The phone streams on after the goodbye (each read may start inside one of its large
        // frames): the session ended once and is told once; its frames are found again by
        // their start, so a greeting or a stream that goes on is still seen.
        receive_.Consume(1);
        seekingFrame_ = true;
    }
    if (cutting_ == 0) {
        // In the middle of a long update too: the stream goes on.
        GreetStrayStream();
        // One huge frame must not keep its memory for the rest of the link's life.
        TrimReceiveBuffers();
    }
}

void CPhoneLink::OnFramingError()
{
    SayGoodbyeAndEnd();
}

void CPhoneLink::SayGoodbyeAndEnd()
{
    const uint32_t epoch = bufferEpoch_;
    SendGoodbye();
    // A goodbye the transport refused may have ended the link already; it is told once.
    if (bufferEpoch_ == epoch)
        EndConnection();
    // Until the phone greets or is greeted, what it still sends is of the ended session, and
    // may start anywhere in a frame.
    sessionEnded_ = true;
    seekingFrame_ = true;
}

bool CPhoneLink::SeekFrameStart(LinkBuffer& buf)
{
    // Only frames whose header says much about them count, so the bytes of a large frame are
    // not taken for the start of another: a greeting with its text, a screen update whose sizes
    // fit, a cipher wrapper.
    const uint8_t* p = buf.data();
    const size_t fill = buf.size();
    const auto startsAt = [&](size_t i) -> std::optional<bool> {  // empty: more bytes must tell
        const size_t have = fill - i;
        if (p[i] != kFrameMagic0)
            return false;
        if (have < 2)
            return std::nullopt;
        if (p[i + 1] != kFrameMagic1)
            return false;
        if (have < kFrameHeaderSize + 1)
            return std::nullopt;
        const uint32_t total = ReadBE32(p + i + 2);
        const uint8_t* msg = p + i + kFrameHeaderSize;
        if (msg[0] == MsgPhoneHello) {
            if (total < kFrameHeaderSize + kPhoneHelloMinLength || total > kFrameHeaderSize + 4096)
                return false;
            if (have < kFrameHeaderSize + 1 + kHelloTextSize)
                return std::nullopt;
            return std::memcmp(msg + 1, kHelloText, kHelloTextSize) == 0;
        }
        if (msg[0] == MsgCipherIn) {
            // A wrapper of the phone's stream when the cipher is on: a short one of whole blocks.
            const size_t encrypted = total - kFrameHeaderSize - 2;
            if (total < kFrameHeaderSize + 10 || encrypted > 8 + kCipherPieceMax || encrypted % 8 != 0)
                return false;
            if (have < kFrameHeaderSize + 2)
                return std::nullopt;
            return msg[1] <= 7;
        }
        if (msg[0] == MsgScreenUpdate) {
            if (total < kFrameHeaderSize + kScreenUpdateMinLength || total > kMaxFrameTotal)
                return false;
            if (have < kFrameHeaderSize + kScreenUpdateHeaderLength)
                return std::nullopt;
            const int w0 = ReadBE16(msg + 3), h0 = ReadBE16(msg + 5);
            const int W = ReadBE16(msg + 7), H = ReadBE16(msg + 9);
            return IsValidScreenSize(W, H) && w0 <= W && h0 <= H;
        }
        return false;
    };
    for (size_t i = 0; i < fill; ++i) {
        const std::optional<bool> starts = startsAt(i);
        if (starts.value_or(true)) {
            buf.Consume(i);
            return starts.has_value();
        }
    }
    buf.Clear();
    return false;
}

void CPhoneLink::EndConnection()
{
    Disconnect();
    ResetConnection();
    ClearReceiveBuffers();
}

CPhoneLink::CutResult CPhoneLink::CutFrames(LinkBuffer& buf, bool nested)
{
    ++cutting_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{cutting_};
    const uint32_t epoch = bufferEpoch_;
    size_t pos = 0;
    CutResult result = CutResult::Done;
    while (buf.size() - pos > kFrameHeaderSize) {
        const uint8_t* p = buf.data() + pos;
        const uint32_t total = ReadBE32(p + 2);
        if (p[0] != kFrameMagic0 || p[1] != kFrameMagic1 || total < kMinFrameTotal || total > kMaxFrameTotal) {
            result = CutResult::FramingError;
            break;
        }
        if (total > buf.size() - pos)
            break;
        const bool go = HandleMessage(p + kFrameHeaderSize, total - kFrameHeaderSize, nested);
        if (bufferEpoch_ != epoch)  // the handler emptied the buffers: nothing left to consume
            return go ? CutResult::Done : CutResult::Stopped;
        if (!go) {
            result = CutResult::Stopped;
            break;
        }
        pos += total;
    }
    buf.Consume(pos);
    return result;
}

bool CPhoneLink::HandleMessage(const uint8_t* msg, size_t length, bool nested)
{
    if (length < 1)
        return true;
    const uint8_t type = msg[0];
    // What the phone sends after the PC ended the session is dropped, but for the greeting that
    // starts another and the stream that shows it missed the end.
    if (sessionEnded_ && type != MsgPhoneHello && type != MsgScreenUpdate && type != MsgCipherIn)
        return true;
    switch (type) {
    case MsgCipherIn:
        return HandleCipherIn(msg, length, nested);
    case 0x60:
    case 0x61:
        return true;
    case MsgPhoneHello:
        HandleHello(msg, length);
        return true;
    case MsgPhoneGoodbye:
        EndConnection();
        return false;
    case MsgPing:
        SendPong();
        return true;
    default:
        break;
    }
    if (connected_ != 1) {
        if (type == MsgScreenUpdate)
            OnStrayUpdate();
        return true;
    }
    switch (type) {
    case MsgPhoneStatus:
        if (length >= 6)
            for (int i = 0; i < 5; ++i)
                status_[i] = msg[1 + i];
        break;
    case MsgAuthRequest:
        if (length >= 2)
            HandleAuthRequest(msg, length);
        break;
    case MsgScreenUpdate:
        if (length >= kScreenUpdateMinLength)
            HandleScreenUpdate(msg, length);
        break;
    case MsgPixelFormat:
        if (length == 2) {
            pixelFormat_ = msg[1];
            if (view_)
                view_->SetPixelFormatCode(pixelFormat_);
        }
        break;
    case MsgScreenMode:
        if (length >= 2) {
            if ((msg[1] == 1 && length >= 6) || (msg[1] == 3 && length >= 22))
                screenMode_ = int32_t(ReadBE32(msg + 2));
        }
        break;
    case MsgPhoneCounters:
        if (length >= 13) {
            for (int i = 0; i < 3; ++i)
                counters_[i] = ReadBE32(msg + 1 + 4 * i);
            if (length >= 14)
                screenMode_ = msg[13];
        }
        break;
    case MsgPhoneIdentity:
        if (length >= 18)
            HandleIdentity(msg, length);
        break;
    case MsgDataReply:
        HandleDataReply(msg, length);
        break;
    default:
        // Phone text, throughput probes and unknown types need no action.
        break;
    }
    return true;
}

void CPhoneLink::HandleHello(const uint8_t* msg, size_t length)
{
    if (length < kPhoneHelloMinLength || std::memcmp(msg + 1, kHelloText, kHelloTextSize) != 0) {
        connected_ = 0;
        return;
    }
    const uint32_t caps = ReadLE32(msg + 13);
    const uint32_t uid = ReadLE32(msg + 17);
    const int width = ReadLE16(msg + 21);
    const int height = ReadLE16(msg + 23);
    sessionEnded_ = false;
    if (!IsValidScreenSize(width, height)) {
        // A screen we cannot show: keep the link and the frame buffer as they are, and say why
        // the phone is not shown. A phone not connected now greets with it: greeting it again
        // would only bring the same answer.
        if (connected_ == 0)
            connectedThisSession_ = false;
        if (view_ && !greetingsHeld_)
            view_->OnScreenNotSupported(width, height);
        return;
    }
    SeedSequence();
    caps_ = caps;
    modelUid_ = uid;
    screenWidth_ = width;
    screenHeight_ = height;
    screenMode_ = -1;
    browserUid_ = 0;
    passwordAsked_ = false;
    if (!view_ || greetingsHeld_)
        return;
    bool initialise = true;
    if (connected_ > 0) {
        const int before = repeatedHellos_++;
        initialise = (before & 2) != 0;
    }
    if (initialise) {
        const uint32_t epoch = bufferEpoch_;
        // Any answer may end the transport (a send it refuses): the connection is then gone, not
        // made, and nothing more is sent or told.
        const auto ended = [&] {
            if (bufferEpoch_ == epoch)
                return false;
            ClearHandshake();
            return true;
        };
        SendHello();
        if (ended())
            return;
        connected_ = 1;
        strayStream_ = false;
        strayUpdates_ = false;
        connectedThisSession_ = true;
        strayGreetings_ = 0;
        if (btCompatibility_) {
            SendLinkParams(512, 100);
            if (ended())
                return;
        }
        SendPingPongMode(ReadRegInt(QStringLiteral("General"), QStringLiteral("UsePingPong"), 1) == 1);
        if (ended())
            return;
        if (view_)
            view_->AttachConnection(this);
        if (ended())  // the view's stream settings went out
            return;
        if ((caps & CapsConnectFromPc) && view_)
            view_->PostConnectFromPc(1);
    }
    if (view_)
        view_->SetScreenSize(width, height);
}

void CPhoneLink::HandleIdentity(const uint8_t* msg, size_t length)
{
    const size_t end = std::min<size_t>(length, 22);
    std::string imei;
    for (size_t i = 2; i < end && msg[i] != 0; ++i)
        imei.push_back(char(msg[i]));
    if (!IsValidImei(imei)) {
        // The IMEI names settings values: anything but letters and digits is not used.
        imei_.clear();
        return;
    }
    imei_ = imei;
    WriteRegString(QStringLiteral("Phones"), QStringLiteral("LastIMEI"), QString::fromLatin1(imei.c_str()));
    StorePhoneModelId(imei, modelUid_);
    SendRememberedPassword();
}

bool CPhoneLink::SendRememberedPassword()
{
    if (!view_)
        return false;
    const std::string password = view_->RememberedPassword(imei_);
    if (password.empty())
        return false;
    const uint32_t epoch = bufferEpoch_;
    SendPasswordProof(password);
    // A proof the transport refused may have ended the link: there is nothing left to set up.
    if (view_ && bufferEpoch_ == epoch)
        view_->ApplyStreamSettings();
    return true;
}

void CPhoneLink::HandleAuthRequest(const uint8_t* msg, size_t)
{
    if (!view_ || imei_.empty())
        return;
    const uint8_t what = msg[1];
    if (what == 2) {
        if (SendRememberedPassword())
            return;
    } else if (what != 1) {
        return;
    }
    if (!passwordAsked_) {
        passwordAsked_ = true;
        if (view_)
            view_->PostPasswordRequest();
    }
}

bool CPhoneLink::HandleCipherIn(const uint8_t* msg, size_t length, bool nested)
{
    // A wrapper that cannot be opened is dropped whole; it never stays at the head of the buffer.
    if (nested || length < 10)
        return true;
    const size_t encrypted = length - 2;
    const size_t padding = msg[1];
    if (encrypted > 8 + kCipherPieceMax || encrypted % 8 != 0 || padding > 7 || padding > encrypted - 8)
        return true;
    uint8_t plain[8 + kCipherPieceMax];
    cipher_.DecryptBuffer(msg + 2, plain, encrypted);
    if (!TakeInnerBytes(plain + 8, encrypted - 8 - padding)) {
        OnReceiveOutOfMemory();
        return false;
    }
    switch (CutFrames(cipherReceive_, true)) {
    case CutResult::Done:
        return true;
    case CutResult::Stopped:
        return false;
    case CutResult::FramingError:
        cipherReceive_.Clear();
        return true;
    }
    return true;
}

bool CPhoneLink::TakeInnerBytes(const uint8_t* bytes, size_t count)
{
    for (;;) {
        const size_t n = std::min(count, cipherSkipping_);
        cipherSkipping_ -= n;
        bytes += n;
        count -= n;
        if (count == 0 || cipherReceive_.Append(bytes, count))
            return true;
        // As on a plain link: the rest of a refused frame is dropped as the wrappers bring it,
        // what follows it kept.
        if (!SkipHeadFrame(cipherReceive_, cipherSkipping_))
            return false;
    }
}

std::chrono::steady_clock::time_point CPhoneLink::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void CPhoneLink::RefreshAfterBadUpdate()
{
    const auto now = Now();
    if (badUpdateRefreshed_ && now - lastBadUpdateRefresh_ < kBadUpdateRefreshInterval)
        return;
    badUpdateRefreshed_ = true;
    lastBadUpdateRefresh_ = now;
    RequestRefresh();
}

void CPhoneLink::AskForWholeScreen()
{
    const auto now = Now();
    const int doublings = std::clamp(wholeScreenRequests_ - 1, 0, 16);
    const auto wait = std::min<std::chrono::milliseconds>(kBadUpdateRefreshInterval * (int64_t(1) << doublings),
                                                          kWholeScreenLongestWait);
    if (badUpdateRefreshed_ && now - lastBadUpdateRefresh_ < wait)
        return;
    badUpdateRefreshed_ = true;
    lastBadUpdateRefresh_ = now;
    ++wholeScreenRequests_;
    RequestRefresh();
}

void CPhoneLink::OnStreamBytes()
{
    if (connected_ == 1)
        return;
    const auto now = Now();
    // A pause longer than the wait is the end of a stream (a phone told goodbye stops at once):
    // what comes next starts another.
    if (!strayStream_ || now - lastStrayBytes_ > kStrayStreamWait) {
        strayStream_ = true;
        strayUpdates_ = false;
        strayStreamSince_ = now;
    }
    lastStrayBytes_ = now;
}

void CPhoneLink::OnStrayUpdate()
{
    if (!strayStream_)
        OnStreamBytes();
    strayUpdates_ = true;
    GreetStrayStream();
}

void CPhoneLink::GreetStrayStream()
{
    // The phone streams as to a PC that greeted it, yet this side has no connection: it ended
    // its side without the phone hearing of it (the port closed and opened again before the
    // phone looked, a goodbye that was never written or lost on a noisy line). Such a phone
    // greets no more and streams on, so it is greeted again: once its stream of updates has gone
    // on for a while, each time after a longer stream, a few times. Only a phone this transport
    // session connected: one that never was (its greeting was refused, it belongs to another
    // PC) would be asked for ever. Not while the user keeps it disconnected.
    if (!strayStream_ || !strayUpdates_ || connected_ == 1 || !view_ || greetingsHeld_ || !connectedThisSession_
        || strayGreetings_ >= kMaxStrayGreetings)
        return;
    if (Now() - strayStreamSince_ < kStrayStreamWait * (1 << strayGreetings_))
        return;
    strayStream_ = false;
    strayUpdates_ = false;
    ++strayGreetings_;
    Restart();
}

void CPhoneLink::RefuseUpdate(int width, int height)
{
    // Short of memory, the buffers of the last screen go too.
    decltype(inflate_)().swap(inflate_);
    decltype(scratch_)().swap(scratch_);
    heldScreen_.Forget();
    if (view_)
        view_->OnScreenOutOfMemory(width, height);
}

void CPhoneLink::HandleScreenUpdate(const uint8_t* msg, size_t length)
{
    const uint8_t flags = msg[1];
    const int format = msg[2];
    const int w0 = ReadBE16(msg + 3);
    const int h0 = ReadBE16(msg + 5);
    const int W = ReadBE16(msg + 7);
    const int H = ReadBE16(msg + 9);
    if (!IsValidScreenSize(W, H))
        return;
    pixelFormat_ = format;
    if (view_)
        view_->SetPixelFormatCode(format);
    screenWidth_ = W;
    screenHeight_ = H;
    if (W != updateWidth_ || H != updateHeight_) {
        if (updateWidth_ > 0)
            switchingSizes_ = sizeSwitches_.Leave(updateWidth_, updateHeight_);
        updateWidth_ = W;
        updateHeight_ = H;
    }
    // A spare kept long enough goes before this update asks for memory.
    spares_.Expire();
    const uint8_t* data = msg + kScreenUpdateHeaderLength;
    size_t size = length - kScreenUpdateHeaderLength;
    if (flags & UpdateCompressed) {
        const size_t pixels = size_t(W) * size_t(H);
        const bool oversized = inflate_.size() > pixels * 6 * kScratchShrinkFactor;
        if (pixels * 5 > inflate_.size() || GiveBackOversized(oversized)) {
            if (!Renew(inflate_, pixels * 6))
                return RefuseUpdate(W, H);
        }
        size_t inflated = 0;
        auto result = inflater_.Inflate(data, size, inflate_.data(), inflate_.size(), &inflated);
        const size_t ceiling = pixels * kMaxInflatedBytesPerPixel;
        if (result == UpdateInflater::Result::TooLarge && inflate_.size() < ceiling) {
            // Kept at this size, so a phone that needs it costs one allocation, not one per update.
            if (!Renew(inflate_, ceiling))
                return RefuseUpdate(W, H);
            result = inflater_.Inflate(data, size, inflate_.data(), inflate_.size(), &inflated);
        }
        if (result != UpdateInflater::Result::Ok) {
            RefreshAfterBadUpdate();
            return;
        }
        data = inflate_.data();
        size = inflated;
    }
    DecodeScreenUpdate(format, w0, h0, W, H, data, size, flags & UpdateThreeByteHeaders,
                       flags & UpdateVariableHeaders);
}

void CPhoneLink::DecodeScreenUpdate(int pixelFormat, int w0, int h0, int W, int H, const uint8_t* data,
                                    size_t length, bool threeByteHeaders, bool variableHeaders)
{
    if (!view_ || !IsValidScreenSize(W, H))
        return;
    const size_t pixels = size_t(W) * size_t(H);
    // Grown for a bigger screen; given back once the screen is much smaller again, so a phone
    // that announced a huge screen once does not keep the memory (or kept as a spare). Spares
    // expire in HandleScreenUpdate: here the data may lie in the inflate buffer.
    const bool oversized = scratch_.size() > pixels * 2 * kScratchShrinkFactor;
    if (pixels * 6 > scratch_.size() * sizeof(uint32_t) || GiveBackOversized(oversized)) {
        // A new scratch holds none of the screen.
        heldScreen_.Forget();
        if (!Renew(scratch_, pixels * 2))
            return RefuseUpdate(W, H);
    }
    NoteDecodeSpare(pixels);
    screenWidth_ = W;
    screenHeight_ = H;
    view_->SetScreenSize(W, H);
    if (w0 < 0 || h0 < 0 || w0 > W || h0 > H)
        return;  // rows that do not fit the screen: the rest of the update is dropped
    const auto form = variableHeaders ? screen::RunHeaderForm::Variable
                      : threeByteHeaders ? screen::RunHeaderForm::Fixed3
                                         : screen::RunHeaderForm::Fixed4;
    const FrameBits frame = view_->GetFrameBits();
    const bool show = frame.bits && frame.width == W && frame.height == H;
    const screen::FrameTarget target{frame.bits, W, H, w0, h0};
    // A run cut short or past the scratch ends decoding; what was decoded before it is shown.
    // Updates that could not be shown still decode: the scratch keeps what the phone sent.
    screen::LiteralSpans& literals = heldScreen_.BeginUpdate(w0, h0);
    screen::DecodeRuns(pixelFormat, form, data, length, scratch_.data(), scratch_.size(), show ? &target : nullptr,
                       screen::DecodeKernel::Fast, &literals);
    heldScreen_.EndUpdate(show, frame.generation, W, H, w0, h0);
    if (heldScreen_.Whole()) {
        wholeScreenRequests_ = 0;
        rowsMissing_ = false;
    } else if (heldScreen_.NewFrame()) {
        rowsMissing_ = false;  // the rows missing from the last frame are not this one's
    }
    if (!show || !view_)
        return;
    view_->OnNewFrame(0, 0, W, H);
    // Asked for last: a send the transport refuses can end the link, which frees the buffers
    // decoded from above and the view's frame. An update whose rows show what the phone never
    // sent (a first screen lost, a new frame, rows of a new width that skip what they never had)
    // asks for the whole screen; an update of fewer rows keeps what is whole. Rows below whole
    // updates are asked for once no further row arrived for an interval: until then they may be
    // the rest of a whole screen sent in several updates, at whatever pace the phone sends them.
    if (heldScreen_.Whole())
        return;
    const auto now = Now();
    if (!heldScreen_.CarriedWhole()) {
        AskForWholeScreen();
    } else if (!rowsMissing_ || heldScreen_.WholeRows() > rowsMissingWhole_) {
        rowsMissing_ = true;
        rowsMissingSince_ = now;
        rowsMissingWhole_ = heldScreen_.WholeRows();
    } else if (now - rowsMissingSince_ >= kBadUpdateRefreshInterval) {
        AskForWholeScreen();
    }
}

