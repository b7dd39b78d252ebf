#pragma once
// The phone-data service of one link: builds the requests (tasks, processes, threads, window
// groups, applications, clipboard, URLs, task and application actions) and decodes the replies
// into record arrays that the System Information dialog copies out under the store's mutex.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/PhoneDataRecords.h"

class CPhoneLink;

namespace phonedata {

// Largest inflated part of a compressed reply the PC accepts, and the most it believes a byte of
// zlib data can grow to (deflate cannot do better than about 1032 to 1).
inline constexpr uint64_t kMaxInflatedReply = 32ull * 1024 * 1024;
inline constexpr uint64_t kMaxInflateRatio = 1032;
// Slack the phone's own decoder allows past the announced inflated size.
inline constexpr uint64_t kInflateSlack = 10240;
// Most records one list of a reply holds; a phone runs far fewer tasks, threads or applications,
// and a reply of tiny records deflated a thousandfold must not become millions of them.
inline constexpr int32_t kMaxRecordsPerList = 4096;
// Largest clipboard text sent to the phone, in UTF-16 units with the terminator.
inline constexpr uint64_t kMaxClipboardUnits = 256 * 1024;
// Header bytes of a request frame in front of its payload.
inline constexpr size_t kRequestHeaderSize = 12;
// How long the link and the dialog wait for the store's mutex.
inline constexpr uint32_t kLockTimeoutMs = 1000;

// Payload writers: each appends to the buffer.
void PutU32BE(std::vector<uint8_t>& out, uint32_t v);
void PutNarrowString(std::vector<uint8_t>& out, std::string_view text);
// A Latin-1 text widened to UTF-16 with a zero high byte.
void PutWideString(std::vector<uint8_t>& out, std::string_view text);
// UTF-16 units as they are (a wide text whose units keep their high bytes).
void PutWideUnits(std::vector<uint8_t>& out, std::u16string_view text);
// A unit array (count, then the units).
void PutU16Array(std::vector<uint8_t>& out, const char16_t* units, size_t count);

// An address as the phone's browser takes it: ASCII, with every other byte of its UTF-8 form,
// blanks and control characters percent-encoded. Existing escapes are kept.
std::string EncodeUrlForPhone(std::u16string_view url);

// Reads a reply body without ever passing its end. A read that does not fit fails and leaves the
// reader failed; every later read fails too.
class ReplyReader {
public:
    ReplyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool GetU8(uint8_t& v);
    bool GetU32BE(uint32_t& v);
    bool GetU64BE(uint64_t& v);
    // A text: u32 count, then that many UTF-16 units.
    bool GetWideString(std::u16string& out);
    bool SkipWideString();
    bool GetBytes(size_t n, std::vector<uint8_t>& out);
    bool Skip(size_t n);
    size_t Left() const { return failed_ ? 0 : size_ - pos_; }
    bool Failed() const { return failed_; }
    size_t Position() const { return pos_; }

private:
    bool Take(size_t n, const uint8_t*& p);
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Record decoders: each clears the record first and returns false when the body ended inside
// it (the record is then incomplete and not stored).
bool DecodeProcessRecord(ReplyReader& r, ProcessRecord& rec);
bool DecodeThreadRecord(ReplyReader& r, ThreadRecord& rec);
bool DecodeWindowInfoRecord(ReplyReader& r, WindowInfoRecord& rec);
bool DecodeTaskRecord(ReplyReader& r, TaskRecord& rec);
bool DecodeWindowGroupRecord(ReplyReader& r, WindowGroupRecord& rec);
bool DecodeListEntryRecord(ReplyReader& r, ListEntryRecord& rec);
bool DecodeApplicationRecord(ReplyReader& r, ApplicationRecord& rec);
bool DecodeReplyBlob(ReplyReader& r, CReplyBlob& blob);
bool DecodeReplyBlobEx(ReplyReader& r, CReplyBlobEx& blob);

// The browser the phone's applications offer: the web browser when listed, else "Services".
uint32_t ChooseBrowserUid(const std::vector<ApplicationRecord>& apps);

}  // namespace phonedata

// Why a clipboard text was not sent.
enum class ClipboardSendResult { Sent, TooLong, Failed };

class CPhoneDataStore {
public:
    // Writes one whole request frame; the link's SendFrame by default.
    using FrameWriter = bool (*)(void* context, const uint8_t* bytes, size_t length);

    CPhoneDataStore();
    explicit CPhoneDataStore(CPhoneLink* owner) : CPhoneDataStore() { SetOwner(owner, 1); }
    ~CPhoneDataStore();
    CPhoneDataStore(const CPhoneDataStore&) = delete;
    CPhoneDataStore& operator=(const CPhoneDataStore&) = delete;

    void SetOwner(CPhoneLink* owner, uint32_t requestFlag);
    CPhoneLink* Owner() const { return owner_; }
    // Requests go here instead of the owner link (tests, tools).
    void SetFrameWriter(FrameWriter writer, void* context) { writer_ = writer; writerContext_ = context; }

    bool Lock(uint32_t timeoutMs);
    void Unlock();

    // Requests. Each is one frame written whole; false when nothing could be sent.
    bool SendDataRequest(uint32_t command, uint8_t flags, const uint8_t* payload, size_t length);
    bool RequestApplications(uint8_t argument);
    bool RequestProcesses(bool flag);
    bool RequestTasks();
    bool RequestThreads(bool flag);
    bool RequestWindowGroups(bool flag);
    // units: the text with its terminating zero unit included in count.
    ClipboardSendResult SendClipboardText(const char16_t* units, size_t count);
    bool RequestClipboardText();
    bool OpenUrl(uint32_t browserUid, std::u16string_view url);
    bool StartApplication(uint32_t uid, std::u16string_view name);
    bool BringTaskToForeground(uint32_t uid, std::u16string_view name);
    bool SendTaskToBackground(uint32_t uid, std::u16string_view name);
    bool EndTask(uint32_t uid, std::u16string_view name);

    // Decodes one MsgDataReply (type byte first) into the store. The caller holds the lock and
    // clears the received kinds first.
    void ParseDataReply(const uint8_t* msg, size_t length);

    // Read under the lock.
    const std::vector<ProcessRecord>& Processes() const { return processes_; }
    const std::vector<ThreadRecord>& Threads() const { return threads_; }
    const std::vector<TaskRecord>& Tasks() const { return tasks_; }
    const std::vector<WindowGroupRecord>& WindowGroups() const { return windowGroups_; }
    const std::vector<ListEntryRecord>& ListEntries() const { return listEntries_; }
    const std::vector<ApplicationRecord>& Applications() const { return applications_; }
    int32_t FocusedWindowGroupId() const { return focusedGroup_; }
    int32_t DefaultWindowGroupId() const { return defaultGroup_; }
    uint32_t ReceivedKinds() const { return receivedKinds_; }
    void SetReceivedKinds(uint32_t kinds) { receivedKinds_ = kinds; }
    const CReplyBlob& Reply66() const { return reply66_; }
    const CReplyBlobEx& Reply1028() const { return reply1028_; }
    // The phone's clipboard text (without terminator); empty until a clipboard reply came.
    const std::u16string& ClipboardText() const { return clipboard_; }
    size_t DecompressionCapacity() const { return inflated_.capacity(); }

private:
    bool SendTaskCommand(uint32_t command, uint32_t uid, std::u16string_view name);
    // The body of a compressed reply (plain part + inflated part) into inflated_; false: dropped.
    bool Inflate(const uint8_t* msg, size_t length);

    std::timed_mutex mutex_;
    std::vector<ProcessRecord> processes_;
    std::vector<ThreadRecord> threads_;
    std::vector<TaskRecord> tasks_;
    std::vector<WindowGroupRecord> windowGroups_;
    std::vector<ListEntryRecord> listEntries_;
    std::vector<ApplicationRecord> applications_;
    int32_t focusedGroup_ = 0;
    int32_t defaultGroup_ = 0;
    uint32_t receivedKinds_ = 0;
    CReplyBlob reply66_;
    CReplyBlobEx reply1028_;
    std::u16string clipboard_;
    CPhoneLink* owner_ = nullptr;
    uint32_t requestFlag_ = 1;
    std::vector<uint8_t> inflated_;
    FrameWriter writer_ = nullptr;
    void* writerContext_ = nullptr;
};
