#pragma once
// The protocol engine every connection to the phone shares: frame reassembly, dispatch of the
// phone's messages, link state, screen-update decoding and the PC-to-phone encoders. Transports
// (TCP, serial) derive from it and supply the byte transport.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/Blowfish.h"
#include "core/SparePolicy.h"
#include "link/PhoneDataStore.h"
#include "link/Protocol.h"
#include "link/ScreenDecoder.h"
#include "link/SizeSwitches.h"
#include "link/UpdateInflater.h"
#include "link/ZeroedAllocator.h"

class PhoneLinkView;

// A growable byte buffer. Its capacity grows with what arrives and is kept, so a steady stream
// allocates nothing; Trim gives back a capacity far beyond what is still needed.
class LinkBuffer {
public:
    static constexpr size_t kInitialCapacity = 16;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return fill_; }
    // Room for n more bytes after the fill; commit what was written with Commit.
    // Null when the memory for them is not there (the buffer is as it was).
    uint8_t* Reserve(size_t n) noexcept;
    void Commit(size_t n) { fill_ += n; }
    // False when the memory is not there: nothing was appended.
    bool Append(const uint8_t* p, size_t n) noexcept;
    // Drops the first n bytes.
    void Consume(size_t n);
    void Clear() { fill_ = 0; }
    size_t Capacity() const { return bytes_.size(); }
    // When the capacity is above limit and more than twice the fill, the buffer is cut down to
    // the fill (at least the initial capacity). Kept as it is when the memory for the smaller
    // one is not there.
    void Trim(size_t limit) noexcept;

private:
    // Moves the fill to a buffer of exactly size bytes; false (the buffer as it was) when the
    // memory is not there.
    bool MoveTo(size_t size) noexcept;

    // A buffer a large frame grows is mapped on its own, so it goes back to the system when it is
    // trimmed rather than staying in the allocator's heap.
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> bytes_ = std::vector<uint8_t, ZeroedAllocator<uint8_t>>(kInitialCapacity);
    size_t fill_ = 0;
};

// Identifies a link in events and callbacks that may outlive it; never reused.
using LinkHandle = uint64_t;

class CPhoneLink {
public:
    // Run data of a compressed update may inflate to this many bytes per screen pixel (the
    // inflate buffer grows to it when the usual size is not enough); more counts as corrupt.
    static constexpr size_t kMaxInflatedBytesPerPixel = 8;
    // A bad compressed update asks the phone for a full screen at most this often, so a phone
    // that keeps sending bad data cannot make both sides loop.
    static constexpr std::chrono::milliseconds kBadUpdateRefreshInterval{1000};
    // A screen that stays in part never received is asked for again after the interval, then
    // after twice the last wait, up to this: a phone whose answers do not make it whole is not
    // kept sending whole screens.
    static constexpr std::chrono::milliseconds kWholeScreenLongestWait{64000};
    // A phone that goes on streaming this long to a link without a connection (it missed the end
    // of its connection) is greeted again; each further greeting waits twice as long, and after
    // kMaxStrayGreetings the phone is left alone until it connects again.
    static constexpr std::chrono::milliseconds kStrayStreamWait{2000};
    static constexpr int kMaxStrayGreetings = 3;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    CPhoneLink();
    virtual ~CPhoneLink();
    CPhoneLink(const CPhoneLink&) = delete;
    CPhoneLink& operator=(const CPhoneLink&) = delete;

    // Transport operations.
    virtual bool IsSocketLink() const { return true; }
    virtual bool SendRaw(const uint8_t* bytes, size_t length) = 0;
    virtual void Disconnect() = 0;
    virtual void Stop() = 0;
    virtual void ProcessBuffer();
    virtual void DataArrived(const uint8_t* bytes, size_t count);

    // Receiving straight into the buffer (TCP): reserve, fill, commit, then ProcessBuffer(). Null
    // when the memory is not there: then OnReceiveOutOfMemory().
    uint8_t* ReceiveSpace(size_t n) { return receive_.Reserve(n); }
    void ReceiveCommit(size_t n) { receive_.Commit(n); }

    LinkHandle Handle() const { return handle_; }
    // The live link with this handle, or null once it was destroyed (user-interface thread).
    static CPhoneLink* FromHandle(LinkHandle handle);

    void SetView(PhoneLinkView* view) { view_ = view; }
    // Replaces the steady clock (tests), also for the spares; an empty one restores it.
    void SetClock(Clock clock)
    {
        spares_.SetClock(clock);
        clock_ = std::move(clock);
    }
    // The decode buffers of a screen that was much larger are given back at once, unless the
    // phone goes back and forth between sizes: then they are a spare, kept as long as the policy
    // says, so the phone does not have fresh memory mapped (and zeroed by the system) at every
    // switch. The view's timer checks them too: a still screen sends no updates.
    SparePolicy& Spares() { return spares_; }
    bool KeepsDecodeSpare() const { return spares_.IsKept(decodeSpare_); }
    PhoneLinkView* View() const { return view_; }

    void Reset();
    void ResetConnection();
    // A fresh transport session (a new connection, another port): a phone connected in an
    // earlier one is not greeted again for streaming on, and a goodbye is owed again.
    void BeginTransportSession();
    // Empties both receive buffers (the transport starts a fresh byte stream, or its stream ended)
    // and gives back the room a frame cut short took.
    void ClearReceiveBuffers();
    void SeedSequence();
    bool SendFrame(const uint8_t* bytes, size_t length, bool unwrapped = false);
    // Dispatches one message (type byte first). False stops processing of its buffer.
    bool HandleMessage(const uint8_t* msg, size_t length, bool nested);
    void DecodeScreenUpdate(int pixelFormat, int w0, int h0, int W, int H, const uint8_t* data,
                            size_t length, bool threeByteHeaders, bool variableHeaders);

    bool IsConnected() const { return connected_ > 0 && helloSent_; }
    void ClearConnected() { connected_ = 0; }
    void ClearHandshake() { connected_ = 0; helloSent_ = false; }
    // The user ended this phone's connection: its greetings are taken but not answered, so a
    // phone that greets again after the goodbye does not come back by itself. A greeting of the
    // PC's (Restart) or a fresh transport connection (Reset) ends the hold.
    void HoldGreetings(bool hold) { greetingsHeld_ = hold; }
    bool GreetingsHeld() const { return greetingsHeld_; }

    // PC-to-phone messages.
    bool SendHello();
    bool Restart();
    bool SendGoodbye();
    bool SendPong();
    bool SendPingPongMode(bool on);
    bool RequestRefresh();
    // Asks for the whole screen unless a request went out within the interval: its answer may
    // still be on the way, so the phone is never asked twice for one screen.
    void RequestWholeScreen() { RefreshAfterBadUpdate(); }
    bool SendKey(uint32_t scanCode, uint8_t mode);
    // The code SendKey puts on the wire for a scan code: arrow keys follow the phone's rotation.
    uint32_t WireKeyCode(uint32_t scanCode) const;
    // Sends a code from WireKeyCode as it stands, so a release carries its press's code even when
    // the phone turned in between.
    bool SendWireKey(uint32_t wireCode, uint8_t mode);
    bool SendChar(uint32_t keyCode, uint32_t secondWord);
    bool SendPointer(uint8_t event, int x, int y);
    bool SendStreamSettings(int compression, int colorCode, int priority, int timerDiv,
                            int memoryLock, int constantOne, int overdrive);
    bool SendLinkParams(uint16_t first, uint16_t second);
    bool SendPasswordProof(const std::string& password);
    uint32_t RemapArrowKey(uint32_t code) const;

    // Link state read by the view.
    uint32_t Counter(int i) const { return counters_[i]; }
    int StatusValue(int i) const { return status_[i]; }
    int PlatformKind() const { return status_[2]; }
    const std::string& Imei() const { return imei_; }
    bool OverdriveCapable() const { return (caps_ & proto::CapsOverdrive) != 0; }
    int ScreenWidth() const { return screenWidth_; }
    int ScreenHeight() const { return screenHeight_; }
    int PixelFormatCode() const { return pixelFormat_; }
    uint32_t Caps() const { return caps_; }
    uint32_t ModelUid() const { return modelUid_; }
    int ScreenMode() const { return screenMode_; }
    uint32_t BrowserUid() const { return browserUid_; }
    // The phone-data service of this link (requests, replies, records).
    CPhoneDataStore& DataStore() { return dataStore_; }
    const CPhoneDataStore& DataStore() const { return dataStore_; }
    bool PasswordAsked() const { return passwordAsked_; }
    void SetBtCompatibility(bool on) { btCompatibility_ = on; }
    bool BtCompatibility() const { return btCompatibility_; }
    CBlowfishCipher& Cipher() { return cipher_; }
    void SetCipherEnabled(bool on) { cipherOn_ = on; }
    size_t ReceiveFill() const { return receive_.size(); }
    size_t CipherReceiveFill() const { return cipherReceive_.size(); }
    size_t ReceiveCapacity() const { return receive_.Capacity(); }
    // Receive buffers may keep this much, or while connected as much as the largest update of
    // the screen needs (with the decode buffers' slack), before they are given back.
    static constexpr size_t kReceiveKeepBytes = 1024 * 1024;
    size_t InflateCapacity() const { return inflate_.size(); }
    size_t ScratchCapacityBytes() const { return scratch_.size() * sizeof(uint32_t); }

protected:
    // Called for a framing error: goodbye, drop the transport, reset the state.
    void OnFramingError();
    // A goodbye, then the end of the connection, unless refusing the goodbye ended it already.
    void SayGoodbyeAndEnd();
    // Bytes of a refused frame still to be dropped as they arrive (see SkipHeldFrame).
    bool SkippingFrame() const { return skipping_ > 0; }
    // The PC said goodbye after a framing error and the phone has not greeted, nor been greeted,
    // since: what it sends is dropped but for its greeting, and stray updates only count.
    bool SessionEnded() const { return sessionEnded_; }
    // The frame being received cannot be held for want of memory: when its length is known it is
    // refused and skipped (false otherwise).
    bool SkipHeldFrame();
    // Not even that: the view is told, then as a framing error.
    void OnReceiveOutOfMemory();

private:
    enum class CutResult { Done, Stopped, FramingError };
    // Cuts frames out of buf and dispatches them. Returns why it stopped.
    CutResult CutFrames(LinkBuffer& buf, bool nested);
    void HandleHello(const uint8_t* msg, size_t length);
    void HandleIdentity(const uint8_t* msg, size_t length);
    void HandleAuthRequest(const uint8_t* msg, size_t length);
    void HandleScreenUpdate(const uint8_t* msg, size_t length);
    bool HandleCipherIn(const uint8_t* msg, size_t length, bool nested);
    // Appends decrypted inner bytes, dropping those of a refused inner frame; false when not even
    // that frame's start can be held.
    bool TakeInnerBytes(const uint8_t* bytes, size_t count);
    // Refuses the frame at the head of buf and sets skipping to the bytes of it still to come;
    // false when its length is not known (see SkipHeldFrame).
    bool SkipHeadFrame(LinkBuffer& buf, size_t& skipping);
    // Drops the transport and resets the link (a framing error, the phone's goodbye).
    void EndConnection();
    // Drops the bytes at the head of buf up to the first place a phone's greeting or screen
    // update starts; true when one starts at the head now, false when more bytes must tell.
    bool SeekFrameStart(LinkBuffer& buf);
    // Sends the proof of the password remembered for this phone; false when none is.
    bool SendRememberedPassword();
    void HandleDataReply(const uint8_t* msg, size_t length);
    bool SendWrapped(const uint8_t* bytes, size_t length);
    // MsgRefresh after a bad compressed update, or for an update shown before the screen was
    // whole, unless one went out within the interval.
    void RefreshAfterBadUpdate();
    // Part of the screen never arrived: the phone is asked for all of it, when the wait is over.
    void AskForWholeScreen();
    // Bytes arrived: while the link has no connection they carry on the phone's stream.
    void OnStreamBytes();
    // A screen update arrived while the link has no connection.
    void OnStrayUpdate();
    // Greets a phone this session connected whose stream went on long enough without one.
    void GreetStrayStream();
    // Drops an update whose buffers could not be had and tells the view.
    void RefuseUpdate(int width, int height);
    void FreeDecodeBuffers();
    // Frees the inflate and scratch buffers; the next update makes them as large as it needs.
    void FreeDecodeBufferMemory();
    // Gives back receive-buffer capacity that neither the pending bytes nor the screen need.
    void TrimReceiveBuffers();
    std::chrono::steady_clock::time_point Now() const;
    // Whether a decode buffer this many times too large for the screen is given back now rather
    // than kept as a spare (the phone does not go back and forth between sizes).
    bool GiveBackOversized(bool oversized) const { return oversized && !switchingSizes_; }
    // After an update: the decode buffers are a spare while either is oversized for the screen.
    void NoteDecodeSpare(size_t pixels);

    const LinkHandle handle_;
    PhoneLinkView* view_ = nullptr;
    uint32_t counters_[3] = {0, 0, 0};
    int status_[5] = {0, 0, 0, 0, 0};
    std::string imei_;
    int screenWidth_ = 240;
    int screenHeight_ = 320;
    int pixelFormat_ = proto::PixelFormat65536;
    uint32_t caps_ = 0;
    uint32_t modelUid_ = 0;
    int screenMode_ = -1;
    uint32_t browserUid_ = 0;
    bool passwordAsked_ = false;
    bool btCompatibility_ = false;
    LinkBuffer receive_;
    size_t skipping_ = 0;
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> inflate_;
    int connected_ = 0;
    bool helloSent_ = false;
    int repeatedHellos_ = 0;
    bool greetingsHeld_ = false;
    std::vector<uint32_t, ZeroedAllocator<uint32_t>> scratch_;
    // Inflate output or scratch this many times larger than a screen needs is given back (as a
    // spare, when the phone goes back and forth between sizes).
    static constexpr size_t kScratchShrinkFactor = 4;
    SparePolicy spares_;
    SparePolicy::Id decodeSpare_ = spares_.Add([this] { FreeDecodeBufferMemory(); });
    // The screen size of the last update, and whether the phone is going back and forth.
    int updateWidth_ = 0, updateHeight_ = 0;
    SizeSwitches sizeSwitches_;
    bool switchingSizes_ = false;
    // What of the phone's screen the scratch and the frame hold as the phone sent it.
    screen::HeldScreen heldScreen_;
    // Requests for the whole screen since it was last whole: each waits longer than the last.
    int wholeScreenRequests_ = 0;
    // Since when rows below the updates' are missing while the updates themselves are whole,
    // and how many rows were whole then.
    bool rowsMissing_ = false;
    std::chrono::steady_clock::time_point rowsMissingSince_;
    int rowsMissingWhole_ = 0;
    // The phone was connected in this transport session (and greeted no screen it cannot show
    // since): only such a phone is greeted again when it streams on; greetings of the PC's for
    // that since it last connected.
    bool connectedThisSession_ = false;
    int strayGreetings_ = 0;
    bool sessionEnded_ = false;
    // The bytes at the head of the receive buffer are not known to start a frame: the stream
    // went on after the PC ended the session, from wherever the phone was in it.
    bool seekingFrame_ = false;
    // What the phone sent while the link had no connection: bytes with no pause longer than
    // kStrayStreamWait since strayStreamSince_, the last at lastStrayBytes_, and whether a screen
    // update was among them. On a slow line one update takes seconds, so its bytes, not the
    // updates they complete, tell that the stream goes on.
    bool strayStream_ = false;
    bool strayUpdates_ = false;
    std::chrono::steady_clock::time_point strayStreamSince_, lastStrayBytes_;
    CBlowfishCipher cipher_;
    bool cipherOn_ = false;
    LinkBuffer cipherReceive_;
    // Bytes of a refused inner frame still to be dropped as the wrappers bring them.
    size_t cipherSkipping_ = 0;
    uint32_t sequence_ = 0;
    std::minstd_rand random_;
    // Kept between updates so a compressed stream allocates nothing per update.
    UpdateInflater inflater_;
    Clock clock_;
    bool badUpdateRefreshed_ = false;
    std::chrono::steady_clock::time_point lastBadUpdateRefresh_;
    // Bumped whenever the receive buffers are emptied from inside a dispatch, so the frame cutter
    // knows its buffer changed under it.
    uint32_t bufferEpoch_ = 0;
    // Frame cutters running: the receive buffers must not move under them.
    int cutting_ = 0;
    CPhoneDataStore dataStore_{this};
};

// Records the model UID of the phone with this IMEI (section "Phones", value IMEI + ".uid").
void StorePhoneModelId(const std::string& imei, uint32_t uid);
// An IMEI is used in settings names only when it is 1 to 20 letters and digits.
bool IsValidImei(const std::string& imei);
