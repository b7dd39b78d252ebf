#include "tools/phonesim/PhoneSession.h"

#include <algorithm>
#include <tuple>

#include "core/Md5.h"
#include "tools/phonesim/DumpTool.h"

namespace phonesim {

namespace {

// Screens larger than this are compressed at zlib's fastest level: a whole screen of millions of
// pixels is tens of megabytes of runs, which the usual level takes a busy phone seconds over.
constexpr int64_t kLargeScreenPixels = int64_t(1) << 20;

}  // namespace

const Bytes& TestPictureSource::NextFrame(const FrameRequest& r)
{
    EncodeOptions options;
    options.pixelFormat = r.format;
    options.compress = r.compress;
    options.form = r.form;
    if (int64_t(r.width) * int64_t(r.height) > kLargeScreenPixels)
        options.level = 1;
    const auto sameSize = [&](const TestPictureRows* p) {
        return p && p->Width() == r.width && p->Height() == r.height;
    };
    if (r.full || !sameSize(pending_.get())) {
        pending_.reset();
        if (!sameSize(previous_.get()))
            previous_.reset();
    }
    if (!pending_) {
        // Drawn a row at a time and compared with the last frame by what its rows show, so a
        // large screen costs no pictures held whole and an unchanged row is never drawn.
        pending_ = std::make_unique<TestPictureRows>(r.width, r.height, int(r.frame % 100000), r.scroll,
                                                     previous_.get());
        pendingWhole_ = r.full || !previous_;
        sentRows_ = 0;
        if (pendingWhole_) {
            targetRows_ = r.height;
            const int parts = std::clamp(r.wholeParts, 1, r.height);
            stepRows_ = (r.height + parts - 1) / parts;
        } else {
            targetRows_ = r.rows == UpdateRows::Every ? r.height
                                                      : std::max(LastChangedRow(*pending_, *previous_) + 1, 1);
            stepRows_ = r.rows == UpdateRows::Few ? std::max(r.fewRows, 1) : targetRows_;
        }
    }
    const int rows = std::min(sentRows_ + stepRows_, targetRows_);
    options.skipRows = sentRows_;
    encoder_.EncodeInto(*pending_, pendingWhole_ ? nullptr : previous_.get(), options, frame_, r.width, rows);
    sentRows_ = rows;
    if (sentRows_ >= targetRows_)
        previous_ = std::move(pending_);
    return frame_;
}

const Bytes& RunsPictureSource::NextFrame(const FrameRequest& r)
{
    Picture cur = SolidPicture(r.width, r.height);
    const uint32_t flicker = r.frame % 2 ? 0x404040u : 0u;
    for (int y = 0; y < cur.height; ++y)
        for (int x = y % 2; x < cur.width; x += 2)
            cur.At(x, y) = flicker;
    EncodeOptions options;
    options.pixelFormat = r.format;
    options.compress = r.compress;
    options.form = r.form;
    const bool delta = !r.full && previous_.width == cur.width && previous_.height == cur.height;
    frame_ = encoder_.Encode(cur, delta ? &previous_ : nullptr, options);
    previous_ = std::move(cur);
    return frame_;
}

PhoneSession::PhoneSession(const StreamOptions& options, PhoneSink& sink, std::unique_ptr<FrameSource> source)
    : options_(options)
    , sink_(sink)
    , source_(source                ? std::move(source)
              : options.runsPicture ? std::unique_ptr<FrameSource>(std::make_unique<RunsPictureSource>())
                                    : std::make_unique<TestPictureSource>())
    , format_(options.format)
    , compress_(options.compress)
{
}

void PhoneSession::Feed(const uint8_t* bytes, size_t n)
{
    if (closed_)
        return;
    reader_.Feed(bytes, n);
    PcMessage m;
    while (!closed_ && reader_.Next(m))
        Handle(m);
    if (reader_.Failed()) {
        // A phone drops a PC that speaks garbage.
        closed_ = true;
        streaming_ = false;
        sink_.Close();
        return;
    }
    Pump();
}

void PhoneSession::Greet()
{
    if (!closed_)
        sink_.Write(PhoneHello(options_.caps | (options_.phoneData ? proto::CapsPhoneData : 0u), options_.modelUid, uint16_t(options_.width), uint16_t(options_.height)));
}

void PhoneSession::Handle(const PcMessage& m)
{
    if (!first_)
        first_ = m;
    if (options_.onMessage)
        options_.onMessage(m);
    switch (m.type) {
    case proto::MsgHello:
        if (!ParseHello(m))
            return;
        ++hellos_;
        // Only a fresh greeting is answered: the PC answers the phone's hello with one of its own.
        if (greeted_)
            return;
        greeted_ = true;
        authenticated_ = options_.password.empty();
        streaming_ = authenticated_;
        fullPending_ = true;
        outstanding_ = 0;
        Greet();
        sink_.Write(PhoneIdentity(options_.imei));
        statusPending_ = options_.platformKind != 0;
        if (!authenticated_)
            sink_.Write(AuthRequest(options_.authRequest));
        return;
    case proto::MsgPasswordProof:
        if (auto proof = ParsePasswordProof(m)) {
            if (proofs_.size() < kMaxKeptKeys)
                proofs_.push_back(proof->hex);
            if (!greeted_ || authenticated_)
                return;
            if (proof->hex == ExpectedProof(options_.password)) {
                authenticated_ = true;
                streaming_ = true;
                fullPending_ = true;
            } else {
                sink_.Write(AuthRequest(1));
            }
        }
        return;
    case proto::MsgGoodbye:
        if (!ParseGoodbye(m))
            return;
        ++goodbyes_;
        greeted_ = false;
        authenticated_ = false;
        streaming_ = false;
        outstanding_ = 0;
        return;
    case proto::MsgDataRequest:
        if (greeted_ && authenticated_ && options_.phoneData)
            for (const Bytes& reply : data_.Answer(m.body))
                sink_.Write(reply);
        return;
    case proto::MsgPingPongMode:
        if (auto mode = ParsePingPongMode(m)) {
            pingPong_ = mode->mode == 1;
            outstanding_ = 0;
        }
        return;
    case proto::MsgPong:
        if (ParsePong(m) && outstanding_ > 0)
            --outstanding_;
        return;
    case proto::MsgRefresh:
        if (ParseRefresh(m))
            fullPending_ = true;
        return;
    case proto::MsgKey:
        if (auto key = ParseKey(m))
            OnKey(*key);
        return;
    case proto::MsgStreamSettings:
        if (auto s = ParseStreamSettings(m)) {
            if (proto::IsDecodablePixelFormat(s->colorCode))
                format_ = s->colorCode;
            compress_ = s->Compression() > 0;
            fullPending_ = true;
        }
        return;
    default:
        // Characters, pointer events, data requests and wrapped messages change nothing here.
        return;
    }
}

std::string PhoneSession::ExpectedProof(const std::string& password)
{
    const std::string salted = std::string(proto::kPasswordUserPrefix) + password;
    return Md5Hex(salted.data(), salted.size());
}

void PhoneSession::OnKey(const PcKey& key)
{
    if (keys_.size() < kMaxKeptKeys)
        keys_.push_back(key);
    if (key.mode == proto::KeyRelease)
        return;
    const int page = std::max(options_.height - options_.height / 20, kLineStep);
    switch (key.scanCode) {
    case KeyUp: scroll_ -= kLineStep; break;
    case KeyDown: scroll_ += kLineStep; break;
    case KeyLeft: scroll_ -= page; break;
    case KeyRight: scroll_ += page; break;
    case KeyCentre: scroll_ = 0; break;
    default: break;
    }
    // The top of the page is as far up as it goes; the page is endless below.
    scroll_ = std::clamp(scroll_, 0, 1 << 24);
    keyPending_ = true;
}

std::pair<int, int> PhoneSession::ScreenSizeOf(long frame) const
{
    if (options_.switchEvery > 0 && (frame / options_.switchEvery) % 2 == 1)
        return {options_.switchWidth, options_.switchHeight};
    return {options_.width, options_.height};
}

void PhoneSession::Leave()
{
    if (closed_)
        return;
    sink_.Write(PhoneGoodbye());
    closed_ = true;
    streaming_ = false;
}

void PhoneSession::LeaveMidFrame()
{
    if (closed_)
        return;
    const Bytes& frame = source_->NextFrame(NextRequest());
    if (!frame.empty())
        sink_.Write(Bytes(frame.begin(), frame.begin() + ptrdiff_t(frame.size() / 2)));
    closed_ = true;
    streaming_ = false;
}

FrameRequest PhoneSession::NextRequest() const
{
    FrameRequest r;
    r.frame = framesSent_;
    r.scroll = scroll_;
    r.full = fullPending_;
    r.keyAnswer = keyPending_;
    std::tie(r.width, r.height) = ScreenSizeOf(framesSent_);
    r.format = format_;
    r.compress = compress_;
    r.form = options_.form;
    r.rows = options_.rows;
    r.fewRows = options_.fewRows;
    r.wholeParts = options_.wholeParts;
    return r;
}

bool PhoneSession::Pump(bool tick)
{
    // A sink may report written bytes from inside Write, which calls Pump again.
    if (pumping_ || closed_ || !streaming_)
        return false;
    // Past maxFrames the phone still answers keys and refreshes, one frame each.
    if (options_.maxFrames >= 0 && framesSent_ >= options_.maxFrames && !keyPending_ && !fullPending_)
        return false;
    if (!tick && options_.fps != 0 && !keyPending_ && !fullPending_)
        return false;
    if (sink_.Backlog() > kMaxBacklog)
        return false;
    // A key's answer may go one frame past the window, so input never waits for a whole round trip.
    const int window = std::max(options_.window, 1) + (keyPending_ ? 1 : 0);
    if (pingPong_ && outstanding_ >= window)
        return false;

    const Bytes& frame = source_->NextFrame(NextRequest());
    if (frame.empty())
        return false;
    ++framesSent_;
    fullPending_ = false;
    keyPending_ = false;
    const bool ping = pingPong_;
    if (ping)
        ++outstanding_;
    pumping_ = true;
    sink_.Write(frame);
    if (ping)
        sink_.Write(Ping());
    // The platform kind follows the first picture, as the companion application sends it.
    if (statusPending_) {
        statusPending_ = false;
        sink_.Write(PhoneStatus(0, 0, options_.platformKind, 0, 0));
    }
    pumping_ = false;
    return true;
}

}  // namespace phonesim
