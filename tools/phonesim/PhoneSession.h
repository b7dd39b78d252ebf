#pragma once
// One connection of the simulated phone, whatever carries it: it reads the PC's messages, greets,
// streams the animated test picture and scrolls its page on the arrow keys. A transport (TCP, a
// pseudo-terminal, ...) hands it the PC's bytes and gives it a sink to write to; pacing timers
// belong to the transport, which calls Pump.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/ScreenDecoder.h"
#include "tools/phonesim/DumpTool.h"
#include "tools/phonesim/PcMessages.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/SimPhoneData.h"

namespace phonesim {

// Scan codes the page reacts to.
enum SimKey : uint32_t { KeyLeft = 14, KeyRight = 15, KeyUp = 16, KeyDown = 17, KeyCentre = 167 };

// Which rows an update carries. Changed: down to the last one that changed (a phone saves its
// link's bandwidth so; an unchanged screen is one row of skips). Every: all of them. Few: a
// change goes fewRows rows at a time, each update carrying those below what the last one did
// (skipping the rows above) until all of it is out.
enum class UpdateRows { Changed, Every, Few };

struct StreamOptions {
    int width = 240;
    int height = 320;
    int format = 8;
    bool compress = true;
    screen::RunHeaderForm form = screen::RunHeaderForm::Variable;
    int fps = kTestPictureFps;  // frames per second; 0 sends as fast as the PC takes them
    int window = 2;         // frames sent ahead of the PC's pongs while ping-pong mode is on
    long maxFrames = -1;    // frames sent on the phone's own pace (-1: no end); keys and refreshes are still answered
    // Not 0: the screen goes back and forth between width x height and switchWidth x
    // switchHeight, switchEvery frames at each (a phone turned to and fro, or switching modes).
    long switchEvery = 0;
    int switchWidth = 0;
    int switchHeight = 0;
    uint32_t caps = proto::CapsFormat1 | proto::CapsFormat2 | proto::CapsFormat4 | proto::CapsFormat8 |
                    proto::CapsFormat16;
    // The model the phone's hello names (some models need a goodbye said their own way).
    uint32_t modelUid = kSimModelUid;
    std::string imei = kSimImei;
    // Not empty: the phone streams only once the PC has proved it knows this password. It asks
    // with MsgAuthRequest carrying authRequest (1: type it; 2: a remembered one will do), and
    // asks again after a wrong proof.
    std::string password;
    uint8_t authRequest = 1;
    // The phone offers the data service (PhoneCaps 0x2000).
    bool phoneData = true;
    // Not 0: the platform kind the phone reports (MsgPhoneStatus) after its first picture.
    uint8_t platformKind = 0;
    // The picture streamed: the animated test picture, or (runs) a black screen where every
    // other pixel flickers between black and grey, so each update is one-pixel runs throughout.
    bool runsPicture = false;
    UpdateRows rows = UpdateRows::Changed;
    int fewRows = 4;
    // A whole screen goes in this many updates, the top rows first, each later one skipping the
    // rows the earlier ones carried.
    int wholeParts = 1;
    // Not null: hears every message the PC sends, before the phone acts on it.
    std::function<void(const PcMessage&)> onMessage;
};

// What the session writes to.
class PhoneSink {
public:
    virtual ~PhoneSink() = default;
    virtual void Write(const Bytes& bytes) = 0;
    // Bytes written but not yet gone out.
    virtual size_t Backlog() const = 0;
    // The PC's stream is broken: end the connection (the session is not called again).
    virtual void Close() = 0;
};

// What the next screen update is to show.
struct FrameRequest {
    long frame = 0;      // frames sent before this one
    int scroll = 0;      // page offset in pixels
    bool full = false;   // the PC needs the whole screen (first frame, refresh, new settings)
    bool keyAnswer = false;  // the first frame after a key
    int width = 0, height = 0;
    int format = 8;
    bool compress = true;
    screen::RunHeaderForm form = screen::RunHeaderForm::Variable;
    UpdateRows rows = UpdateRows::Changed;
    int fewRows = 4;
    int wholeParts = 1;
};

// Where frames come from; by default the animated test picture encoded against the previous one.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // One whole MsgScreenUpdate frame; empty when it cannot be made.
    virtual const Bytes& NextFrame(const FrameRequest& request) = 0;
};

class TestPictureSource : public FrameSource {
public:
    const Bytes& NextFrame(const FrameRequest& request) override;
    // The picture the PC holds once the updates sent are in, unless a picture is still going
    // out in several updates.
    const TestPictureRows* Held() const { return pending_ ? nullptr : previous_.get(); }

private:
    ScreenEncoder encoder_;
    // The picture the PC holds.
    std::unique_ptr<TestPictureRows> previous_;
    // A picture going out in several updates: whole (against nothing) or as a change of
    // previous_; the top sentRows_ rows of targetRows_ are out.
    std::unique_ptr<TestPictureRows> pending_;
    bool pendingWhole_ = false;
    int sentRows_ = 0, targetRows_ = 0, stepRows_ = 0;
    Bytes frame_;
};

class RunsPictureSource : public FrameSource {
public:
    const Bytes& NextFrame(const FrameRequest& request) override;

private:
    ScreenEncoder encoder_;
    Picture previous_;
    Bytes frame_;
};

class PhoneSession {
public:
    // Keeps a larger backlog than this from building up in the transport.
    static constexpr size_t kMaxBacklog = 256 * 1024;
    // Pixels the page moves for one line (up, down) and one page (left, right).
    static constexpr int kLineStep = 18;

    PhoneSession(const StreamOptions& options, PhoneSink& sink, std::unique_ptr<FrameSource> source = nullptr);

    // Bytes from the PC. Answers at once and sends a frame when one is due.
    void Feed(const uint8_t* bytes, size_t n);
    // The phone's hello unasked, for a line where the PC may wait for the phone to speak first
    // (serial). Changes nothing: the PC's answering hello is handled as a greeting.
    void Greet();
    // Sends the next frame when the stream allows it: tick says a frame interval has passed.
    // Returns whether a frame went out.
    bool Pump(bool tick = false);
    // The phone goes: it says goodbye and sends nothing more on this connection.
    void Leave();
    // The phone goes without a word in the middle of a frame: it sends the first half of its next
    // frame and nothing more (its transport then drops the line).
    void LeaveMidFrame();
    // The screen size of frame number frame (frames sent before it).
    std::pair<int, int> ScreenSizeOf(long frame) const;

    // A hello of the PC's started the current stream (and no goodbye ended it).
    bool Greeted() const { return greeted_; }
    bool Streaming() const { return streaming_; }
    bool PingPong() const { return pingPong_; }
    int ScrollOffset() const { return scroll_; }
    long FramesSent() const { return framesSent_; }
    int Outstanding() const { return outstanding_; }
    int Format() const { return format_; }
    bool Compress() const { return compress_; }
    // The PC's first message of this connection, and how many hellos it sent.
    const std::optional<PcMessage>& FirstMessage() const { return first_; }
    int HellosReceived() const { return hellos_; }
    int GoodbyesReceived() const { return goodbyes_; }
    // The password proofs received (32 hex digits each), oldest first, and whether one matched.
    const std::vector<std::string>& Proofs() const { return proofs_; }
    bool Authenticated() const { return authenticated_; }
    // The proof the phone expects for its password.
    static std::string ExpectedProof(const std::string& password);
    // Key events received (releases included), oldest first; kept up to kMaxKeptKeys.
    const std::vector<PcKey>& Keys() const { return keys_; }
    static constexpr size_t kMaxKeptKeys = 4096;
    // The phone's tasks, processes, threads, applications and clipboard.
    SimPhoneData& Data() { return data_; }

private:
    void Handle(const PcMessage& m);
    void OnKey(const PcKey& key);
    // What the next frame is to show.
    FrameRequest NextRequest() const;

    StreamOptions options_;
    PhoneSink& sink_;
    std::unique_ptr<FrameSource> source_;
    PcMessageReader reader_;
    bool closed_ = false;
    bool pumping_ = false;
    bool greeted_ = false;
    bool streaming_ = false;
    bool pingPong_ = false;
    bool fullPending_ = true;
    bool keyPending_ = false;
    int outstanding_ = 0;
    int scroll_ = 0;
    int format_;
    bool compress_;
    long framesSent_ = 0;
    std::optional<PcMessage> first_;
    int hellos_ = 0;
    int goodbyes_ = 0;
    std::vector<PcKey> keys_;
    std::vector<std::string> proofs_;
    bool authenticated_ = false;
    SimPhoneData data_;
    bool statusPending_ = false;
};

}  // namespace phonesim
