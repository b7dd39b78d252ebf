/*
 * Builds the phone-data service's request frames and decodes its replies into the store's lists.
 * Every request goes through SendDataRequest, which puts the command and a flags byte behind the
 * frame header. It hands the frame to a registered writer, or else to the owning link.
 * ParseDataReply inflates a flagged body and reads it through a ReplyReader, whose failure sticks
 * once any read runs past the end. Each list case clears its list, marks its kind in
 * receivedKinds_, and refills the list with records from the phonedata decoders until one fails.
 * Lock and Unlock expose a timed mutex.
 */
#include "link/PhoneDataStore.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <QByteArray>
#include <QString>

#include "link/PhoneLink.h"
#include "link/Protocol.h"

using namespace proto;

namespace phonedata {

void PutU32BE(std::vector<uint8_t>& out, uint32_t v)
{
    const size_t at = out.size();
    out.resize(at + 4);
    WriteBE32(&out[at], v);
}

// A 32-bit byte count followed by the raw bytes, with nothing escaped or terminated.
void PutNarrowString(std::vector<uint8_t>& out, std::string_view text)
{
    PutU32BE(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Each byte becomes the UTF-16 unit of the same value, e.g. 'A' is written as 00 41. The count is
// in units, not bytes.
void PutWideString(std::vector<uint8_t>& out, std::string_view text)
{
    PutU32BE(out, uint32_t(text.size()));
    out.reserve(out.size() + 2 * text.size());
    for (char c : text) {
        out.push_back(0);
        out.push_back(uint8_t(c));
    }
}

void PutWideUnits(std::vector<uint8_t>& out, std::u16string_view text)
{
    PutU16Array(out, text.data(), text.size());
}

void PutU16Array(std::vector<uint8_t>& out, const char16_t* units, size_t count)
{
    // The count is narrowed to 32 bits, so callers bound the length first, as SendClipboardText
    // and SendTaskCommand do.
    PutU32BE(out, uint32_t(count));
    out.reserve(out.size() + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(uint8_t(uint16_t(units[i]) >> 8));
        out.push_back(uint8_t(units[i]));
    }
}

// Converts to UTF-8, then percent-escapes every byte outside 0x21 to 0x7E with uppercase hex. A
// space becomes %20, and 'é' (C3 A9) becomes %C3%A9.
std::string EncodeUrlForPhone(std::u16string_view url)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 =
        QString::fromUtf16(url.data(), qsizetype(url.size())).toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()));
    for (char ch : utf8) {
        const auto b = uint8_t(ch);
        if (b > 0x20 && b < 0x7F) {
            out.push_back(char(b));
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

bool ReplyReader::Take(size_t n, const uint8_t*& p)
{
    // The only place the position moves. Comparing n with size_ - pos_ rather than pos_ + n with
    // size_ cannot wrap for a huge n. Once failed_ is set, every later read fails too, so a chain
    // of && stops at the first short read.
    if (failed_ || n > size_ - pos_) {
        failed_ = true;
        return false;
    }
    p = data_ + pos_;
    pos_ += n;
    return true;
}

bool ReplyReader::GetU8(uint8_t& v)
{
    const uint8_t* p;
    if (!Take(1, p))
        return false;
    v = *p;
    return true;
}

bool ReplyReader::GetU32BE(uint32_t& v)
{
    const uint8_t* p;
    if (!Take(4, p))
        return false;
    v = ReadBE32(p);
    return true;
}

bool ReplyReader::GetU64BE(uint64_t& v)
{
    const uint8_t* p;
    if (!Take(8, p))
        return false;
    v = ReadBE64(p);
    return true;
}

bool ReplyReader::GetWideString(std::u16string& out)
{
    uint32_t count;
    if (!GetU32BE(count))
        return false;
    // Computed in 64 bits so a large count cannot wrap. For example, count 0x80000001 asks for
    // 0x100000002 bytes and fails, instead of wrapping to 2.
    const uint64_t bytes = uint64_t(count) * 2;
    const uint8_t* p;
    // The count is checked against what the body still holds before anything is allocated.
    if (bytes > Left() || !Take(size_t(bytes), p)) {
        failed_ = true;
        return false;
    }
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = char16_t(ReadBE16(p + 2 * i));
    return true;
}

// Applies the same bound as GetWideString but moves past the units without allocating.
bool ReplyReader::SkipWideString()
{
    uint32_t count;
    if (!GetU32BE(count))
        return false;
    const uint64_t bytes = uint64_t(count) * 2;
    if (bytes > Left()) {
        failed_ = true;
        return false;
    }
    return Skip(size_t(bytes));
}

bool ReplyReader::GetBytes(size_t n, std::vector<uint8_t>& out)
{
    const uint8_t* p;
    if (!Take(n, p))
        return false;
    // Copies the n bytes into out, replacing its previous content.
    out.assign(p, p + n);
    return true;
}

bool ReplyReader::Skip(size_t n)
{
    const uint8_t* p;
    return Take(n, p);
}

namespace {

bool GetI32(ReplyReader& r, int32_t& v)
{
    uint32_t u;
    if (!r.GetU32BE(u))
        return false;
    v = int32_t(u);
    return true;
}

bool GetI64(ReplyReader& r, int64_t& v)
{
    uint64_t u;
    if (!r.GetU64BE(u))
        return false;
    v = int64_t(u);
    return true;
}

bool GetFlag(ReplyReader& r, uint32_t& v)
{
    uint8_t b;
    if (!r.GetU8(b))
        return false;
    // Any nonzero byte reads as 1, so decoded flags are always 0 or 1.
    v = b != 0 ? 1 : 0;
    return true;
}

// Keeps only the low byte of each unit, e.g. U+0141 becomes 0x41. Used for blob names.
std::string LowBytes(const std::u16string& text)
{
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = char(uint8_t(text[i]));
    return out;
}

}  // namespace

bool DecodeProcessRecord(ReplyReader& r, ProcessRecord& rec)
{
    // Resetting first means an absent or failed record keeps nothing from the previous one. A zero
    // presence byte is a valid empty slot, not a failure. Fields are read in wire order, and any
    // short read ends the record.
    rec = ProcessRecord{};
    uint32_t present;
    if (!GetFlag(r, present))
        return false;
    if (!present)
        return true;
    if (!GetI64(r, rec.processId) || !r.GetWideString(rec.name) || !r.GetWideString(rec.secondText) ||
        !r.GetU32BE(rec.value) || !r.GetWideString(rec.fileName) || !GetI32(r, rec.priority) ||
        !r.GetU32BE(rec.vendorId) || !r.GetU32BE(rec.secureId) || !r.GetU32BE(rec.uid))
        return false;
    for (uint32_t& v : rec.values)
        if (!r.GetU32BE(v))
            return false;
    rec.present = 1;
    return true;
}

bool DecodeThreadRecord(ReplyReader& r, ThreadRecord& rec)
{
    rec = ThreadRecord{};
    uint32_t present;
    if (!GetFlag(r, present))
        return false;
    if (!present)
        return true;
    // cpuTime is a 64-bit value between the texts and the priority. The process id and uid come
    // after the three values.
    if (!GetI64(r, rec.threadId) || !r.GetWideString(rec.name) || !r.GetWideString(rec.secondText) ||
        !r.GetU64BE(rec.cpuTime) || !GetI32(r, rec.priority) || !r.GetU32BE(rec.vendorId) ||
        !r.GetU32BE(rec.secureId))
        return false;
    for (uint32_t& v : rec.values)
        if (!r.GetU32BE(v))
            return false;
    if (!GetI64(r, rec.processId) || !r.GetU32BE(rec.uid))
        return false;
    rec.present = 1;
    return true;
}

bool DecodeWindowInfoRecord(ReplyReader& r, WindowInfoRecord& rec)
{
    rec = WindowInfoRecord{};
    uint8_t attributes;
    if (!r.GetWideString(rec.firstText) || !r.GetU32BE(rec.value) || !r.GetWideString(rec.secondText) ||
        !r.GetU8(attributes))
        return false;
    rec.attributes = attributes;
    return true;
}

bool DecodeTaskRecord(ReplyReader& r, TaskRecord& rec)
{
    rec = TaskRecord{};
    uint32_t present;
    // The position is read even for an absent task, ahead of the presence flag.
    if (!GetI32(r, rec.position) || !GetFlag(r, present))
        return false;
    if (!present)
        return true;
    if (!GetI32(r, rec.windowGroupId) || !DecodeWindowInfoRecord(r, rec.window) ||
        !DecodeThreadRecord(r, rec.thread))
        return false;
    // The process travels only behind a present thread.
    if (rec.thread.present && !DecodeProcessRecord(r, rec.process))
        return false;
    rec.present = 1;
    return true;
}

bool DecodeWindowGroupRecord(ReplyReader& r, WindowGroupRecord& rec)
{
    // Always present. The trailing flag says whether priority, name and thread follow the window
    // info.
    rec = WindowGroupRecord{};
    rec.present = 1;
    uint32_t more;
    if (!GetI32(r, rec.windowGroupId) || !r.GetU32BE(rec.value) || !DecodeWindowInfoRecord(r, rec.window) ||
        !GetFlag(r, more))
        return false;
    if (!more)
        return true;
    return GetI32(r, rec.priority) && r.GetWideString(rec.name) && DecodeThreadRecord(r, rec.thread);
}

bool DecodeListEntryRecord(ReplyReader& r, ListEntryRecord& rec)
{
    rec = ListEntryRecord{};
    rec.present = 1;
    uint32_t status;
    if (!r.GetWideString(rec.firstText) || !r.GetU32BE(status))
        return false;
    // A nonzero status ends the entry after its first text, and the entry still counts as decoded.
    if (status != 0)
        return true;
    if (!r.GetWideString(rec.secondText))
        return false;
    for (uint32_t& v : rec.values)
        if (!r.GetU32BE(v))
            return false;
    return GetFlag(r, rec.firstFlag) && GetFlag(r, rec.secondFlag);
}

bool DecodeApplicationRecord(ReplyReader& r, ApplicationRecord& rec)
{
    // sections is a bit set. 0x01 brings attributes, embeddability, two flags and a text. 0x02
    // brings a counted list of texts, which is skipped. 0x04 brings one more text. Each section
    // begins with its own status word and carries data only when that status is 0, so sections
    // 0x05 reads the first and third sections only.
    rec = ApplicationRecord{};
    rec.present = 1;
    uint8_t sections;
    if (!r.GetU32BE(rec.uid) || !r.GetWideString(rec.firstCaption) || !r.GetWideString(rec.secondCaption) ||
        !r.GetWideString(rec.fullName) || !r.GetU8(sections))
        return false;
    rec.sections = sections;
    uint32_t status;
    if (sections & 0x01) {
        if (!r.GetU32BE(status))
            return false;
        if (status == 0) {
            uint8_t hidden;
            uint32_t second;
            if (!r.GetU32BE(rec.attributes) || !r.GetU32BE(rec.embeddability) || !r.GetU8(hidden) ||
                !GetFlag(r, second) || !r.GetWideString(rec.sectionText1))
                return false;
            rec.hidden = hidden != 0 ? 1 : 0;
            rec.secondFlag = second;
        }
    }
    if (sections & 0x02) {
        if (!r.GetU32BE(status))
            return false;
        if (status == 0) {
            uint32_t m;
            if (!r.GetU32BE(m))
                return false;
            // Each text takes at least its count, so a huge m ends at the body's end.
            for (uint32_t i = 0; i < m; ++i)
                if (!r.SkipWideString())
                    return false;
        }
    }
    if (sections & 0x04) {
        if (!r.GetU32BE(status))
            return false;
        if (status == 0 && !r.GetWideString(rec.sectionText4))
            return false;
    }
    return true;
}

namespace {

bool DecodeBlobName(ReplyReader& r, CReplyBlob& blob)
{
    // Every field is reset before the name is read, so a failed name leaves an empty blob that is
    // marked present.
    blob.present = 1;
    blob.name.clear();
    blob.data.clear();
    blob.status = 0;
    blob.dataLength = 0;
    blob.value = 0;
    std::u16string name;
    if (!r.GetWideString(name))
        return false;
    blob.name = LowBytes(name);
    return true;
}

bool DecodeBlobData(ReplyReader& r, CReplyBlob& blob)
{
    if (!r.GetU32BE(blob.dataLength))
        return false;
    // A length beyond what is left is reset to 0 before failing, so dataLength never claims bytes
    // that data lacks.
    if (blob.dataLength > r.Left()) {
        blob.dataLength = 0;
        return false;
    }
    return r.GetBytes(blob.dataLength, blob.data);
}

}  // namespace

bool DecodeReplyBlob(ReplyReader& r, CReplyBlob& blob)
{
    if (!DecodeBlobName(r, blob) || !r.GetU32BE(blob.status))
        return false;
    if (blob.status != 0)
        return true;
    return r.GetU32BE(blob.value) && DecodeBlobData(r, blob);
}

bool DecodeReplyBlobEx(ReplyReader& r, CReplyBlobEx& blob)
{
    // Two status words in a row, each ending the blob when nonzero, and the second overwrites the
    // first. Then come the value, the data length, one skipped byte and a third word. The data
    // follows only when that third word is 0.
    if (!DecodeBlobName(r, blob) || !r.GetU32BE(blob.status))
        return false;
    if (blob.status != 0)
        return true;
    if (!r.GetU32BE(blob.status))
        return false;
    if (blob.status != 0)
        return true;
    uint32_t third;
    if (!r.GetU32BE(blob.value) || !r.GetU32BE(blob.dataLength) || !r.Skip(1) || !r.GetU32BE(third))
        return false;
    if (third != 0)
        return true;
    return DecodeBlobData(r, blob);
}

uint32_t ChooseBrowserUid(const std::vector<ApplicationRecord>& apps)
{
    // Prefers kWebBrowserUid when any listed application has that uid; an empty list gives
    // kServicesBrowserUid.
    const bool web = std::any_of(apps.begin(), apps.end(),
                                 [](const ApplicationRecord& a) { return a.uid == kWebBrowserUid; });
    return web ? kWebBrowserUid : kServicesBrowserUid;
}

}  // namespace phonedata

using namespace phonedata;

CPhoneDataStore::CPhoneDataStore() = default;
CPhoneDataStore::~CPhoneDataStore() = default;

void CPhoneDataStore::SetOwner(CPhoneLink* owner, uint32_t requestFlag)
{
    owner_ = owner;
    requestFlag_ = requestFlag;
}

bool CPhoneDataStore::Lock(uint32_t timeoutMs)
{
    // Waits up to timeoutMs and returns whether the mutex was taken. Only a true result may be
    // followed by Unlock.
    return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void CPhoneDataStore::Unlock()
{
    mutex_.unlock();
}

// --- requests ---------------------------------------------------------------------------------

bool CPhoneDataStore::SendDataRequest(uint32_t command, uint8_t flags, const uint8_t* payload, size_t length)
{
    // Without a payload pointer no payload is sent, whatever length says.
    if (!payload)
        length = 0;
    const uint64_t total = uint64_t(kRequestHeaderSize) + uint64_t(length);
    // The frame header carries the total as 32 bits, so a larger frame is refused before any
    // allocation.
    if (total > std::numeric_limits<uint32_t>::max())
        return false;
    std::vector<uint8_t> frame;
    try {
        frame.resize(size_t(total));
    } catch (const std::bad_alloc&) {
        return false;
    }
    WriteFrameHeader(frame.data(), uint32_t(total), MsgDataRequest);
    WriteBE32(&frame[7], command);
    // The low bit of requestFlag_, set through SetOwner, is ORed into every request's flags byte.
    frame[11] = uint8_t(flags | (requestFlag_ & 1));
    if (length)
        std::memcpy(&frame[kRequestHeaderSize], payload, length);
    // A writer set on the store takes precedence over the owner; with neither, the request fails.
    if (writer_)
        return writer_(writerContext_, frame.data(), frame.size());
    return owner_ && owner_->SendFrame(frame.data(), frame.size());
}

bool CPhoneDataStore::RequestApplications(uint8_t argument)
{
    return SendDataRequest(DataApplications, 0, &argument, 1);
}

bool CPhoneDataStore::RequestProcesses(bool flag)
{
    const uint8_t b = flag ? 1 : 0;
    return SendDataRequest(DataProcesses, 0, &b, 1);
}

bool CPhoneDataStore::RequestTasks()
{
    return SendDataRequest(DataTasks, 0, nullptr, 0);
}

bool CPhoneDataStore::RequestThreads(bool flag)
{
    const uint8_t b = flag ? 1 : 0;
    return SendDataRequest(DataThreads, 0, &b, 1);
}

bool CPhoneDataStore::RequestWindowGroups(bool flag)
{
    const uint8_t b = flag ? 1 : 0;
    return SendDataRequest(DataWindowGroups, 0, &b, 1);
}

ClipboardSendResult CPhoneDataStore::SendClipboardText(const char16_t* units, size_t count)
{
    if (!units || count == 0)
        return ClipboardSendResult::Failed;
    if (uint64_t(count) > kMaxClipboardUnits)
        return ClipboardSendResult::TooLong;
    std::vector<uint8_t> payload;
    // Payload is the unit count followed by two big-endian bytes per unit, 4 + 2 × count bytes in
    // all.
    payload.reserve(4 + 2 * count);
    PutU16Array(payload, units, count);
    return SendDataRequest(DataSetClipboard, 0, payload.data(), payload.size()) ? ClipboardSendResult::Sent
                                                                                : ClipboardSendResult::Failed;
}

bool CPhoneDataStore::RequestClipboardText()
{
    return SendDataRequest(DataGetClipboard, 0, nullptr, 0);
}

bool CPhoneDataStore::OpenUrl(uint32_t browserUid, std::u16string_view url)
{
    const std::string ascii = EncodeUrlForPhone(url);
    // Counts the header, the four-byte browser uid and the four-byte string count against the
    // 32-bit frame total.
    if (uint64_t(ascii.size()) + 8 + kRequestHeaderSize > std::numeric_limits<uint32_t>::max())
        return false;
    std::vector<uint8_t> payload;
    payload.reserve(8 + ascii.size());
    PutU32BE(payload, browserUid);
    PutNarrowString(payload, ascii);
    return SendDataRequest(DataOpenUrl, 0, payload.data(), payload.size());
}

bool CPhoneDataStore::SendTaskCommand(uint32_t command, uint32_t uid, std::u16string_view name)
{
    // The payload is the uid, a unit count, then two bytes per unit. It is bounded so that the
    // whole frame's total fits in 32 bits.
    if (uint64_t(name.size()) * 2 + 8 + kRequestHeaderSize > std::numeric_limits<uint32_t>::max())
        return false;
    std::vector<uint8_t> payload;
    payload.reserve(8 + 2 * name.size());
    PutU32BE(payload, uid);
    PutWideUnits(payload, name);
    return SendDataRequest(command, 0, payload.data(), payload.size());
}

bool CPhoneDataStore::StartApplication(uint32_t uid, std::u16string_view name)
{
    return SendTaskCommand(DataStartApplication, uid, name);
}

bool CPhoneDataStore::BringTaskToForeground(uint32_t uid, std::u16string_view name)
{
    return SendTaskCommand(DataTaskToForeground, uid, name);
}

bool CPhoneDataStore::SendTaskToBackground(uint32_t uid, std::u16string_view name)
{
    return SendTaskCommand(DataTaskToBackground, uid, name);
}

bool CPhoneDataStore::EndTask(uint32_t uid, std::u16string_view name)
{
    return SendTaskCommand(DataEndTask, uid, name);
}

// --- replies ----------------------------------------------------------------------------------

bool CPhoneDataStore::Inflate(const uint8_t* msg, size_t length)
{
    // The previous body goes whatever happens to this one.
    std::vector<uint8_t>().swap(inflated_);
    // Layout: bytes 6 to 9 announce the inflated size. Bytes 10 to 13 count the plain bytes that
    // precede the zlib data; these are copied unchanged to the front of inflated_.
    if (length < 14)
        return false;
    const uint64_t announced = ReadBE32(msg + 6);
    const uint64_t plain = ReadBE32(msg + 10);
    if (plain > length - 14)
        return false;
    const uint8_t* zdata = msg + 14 + plain;
    const uint64_t zsize = length - 14 - plain;
    // The announced size is believed only as far as zlib could make it from what came.
    if (announced > kMaxInflatedReply || announced > zsize * kMaxInflateRatio)
        return false;
    const uint64_t limit = announced + kInflateSlack;

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    // The buffer grows with what inflating produces, never to a size the phone merely announced.
    uint64_t capacity = std::min<uint64_t>(limit, std::max<uint64_t>(64 * 1024, zsize * 4));
    int rc = Z_OK;
    try {
        inflated_.resize(size_t(plain + capacity));
        std::memcpy(inflated_.data(), msg + 14, size_t(plain));
        zs.next_in = const_cast<uint8_t*>(zdata);
        zs.avail_in = uInt(std::min<uint64_t>(zsize, std::numeric_limits<uInt>::max()));
        uint64_t produced = 0;
        for (;;) {
            zs.next_out = inflated_.data() + plain + produced;
            zs.avail_out = uInt(capacity - produced);
            rc = inflate(&zs, Z_FINISH);
            // next_out resumes after earlier output, so this counts everything inflated so far.
            produced = capacity - zs.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc != Z_BUF_ERROR && rc != Z_OK)
                break;
            // Room left in the output means zlib ran out of input. No room at the limit means the
            // stream needs more than the announcement allows.
            if (zs.avail_out != 0 || capacity >= limit) {
                // Either the input ran out before the stream ended, or the output would pass the
                // limit: both mean a broken reply.
                rc = Z_DATA_ERROR;
                break;
            }
            capacity = std::min(limit, capacity * 2);
            inflated_.resize(size_t(plain + capacity));
        }
        // Trims to the plain bytes plus what was inflated.
        inflated_.resize(size_t(plain + produced));
    } catch (const std::bad_alloc&) {
        rc = Z_MEM_ERROR;
    }
    inflateEnd(&zs);
    // On any failure inflated_ is emptied and its memory freed, so no partial body survives.
    if (rc != Z_STREAM_END) {
        std::vector<uint8_t>().swap(inflated_);
        return false;
    }
    return true;
}

void CPhoneDataStore::ParseDataReply(const uint8_t* msg, size_t length)
{
    // Byte 0 is the reply type, bytes 3 and 4 hold the command big-endian, and bit 0 of byte 5
    // marks compression. The body starts at byte 6.
    if (!msg || length < 6 || msg[0] != MsgDataReply)
        return;
    // For example, bytes 04 04 give 1028 and bytes 00 10 give 16.
    const uint32_t command = uint32_t(msg[3]) * 256 + msg[4];
    const bool compressed = (msg[5] & 1) != 0;
    const uint8_t* body = msg + 6;
    size_t bodySize = length - 6;
    if (compressed) {
        if (!Inflate(msg, length))
            return;
        body = inflated_.data();
        bodySize = inflated_.size();
    }
    ReplyReader r(body, bodySize);
    // The records a list reads: the phone's count, none for a negative one, at most the limit.
    auto count = [&r]() -> int32_t {
        uint32_t n;
        // A count with its top bit set turns negative, so the loop reads nothing; e.g. 0xFFFFFFFF
        // gives -1.
        return r.GetU32BE(n) ? std::min(int32_t(n), kMaxRecordsPerList) : 0;
    };

    switch (command) {
    case DataGetClipboard: {
        uint32_t n;
        // Read as signed, so zero and any count with the top bit set are refused, along with
        // counts the body cannot hold. A refused reply keeps the old clipboard and does not set
        // its kind bit.
        if (!r.GetU32BE(n) || int32_t(n) <= 0 || uint64_t(n) * 2 > r.Left())
            return;
        // Clipboard texts keep every UTF-16 unit: the count was checked against the body above.
        std::u16string text(n, u'\0');
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t hi = 0, lo = 0;
            r.GetU8(hi);
            r.GetU8(lo);
            text[i] = char16_t((uint16_t(hi) << 8) | lo);
        }
        clipboard_ = std::move(text);
        receivedKinds_ |= KindClipboard;
        break;
    }
    case DataProcesses: {
        // The kind bit is set and the list cleared before decoding, so a reply broken from the
        // start still reports an empty list.
        receivedKinds_ |= KindProcesses;
        processes_.clear();
        const int32_t n = count();
        ProcessRecord rec;
        for (int32_t i = 0; i < n; ++i) {
            // Each entry starts with a text that is skipped before its record. A failed record
            // ends the list but keeps those already decoded, and absent records are not stored.
            if (!r.SkipWideString() || !DecodeProcessRecord(r, rec))
                break;
            if (rec.present)
                processes_.push_back(std::move(rec));
        }
        break;
    }
    case DataThreads: {
        receivedKinds_ |= KindThreads;
        threads_.clear();
        const int32_t n = count();
        ThreadRecord rec;
        for (int32_t i = 0; i < n; ++i) {
            if (!r.SkipWideString() || !DecodeThreadRecord(r, rec))
                break;
            if (rec.present)
                threads_.push_back(std::move(rec));
        }
        break;
    }
    case DataTasks: {
        receivedKinds_ |= KindTasks;
        uint32_t focused = 0, def = 0;
        // Both group ids change only when both were read.
        const bool ids = r.GetU32BE(focused) && r.GetU32BE(def);
        if (ids) {
            focusedGroup_ = int32_t(focused);
            defaultGroup_ = int32_t(def);
        }
        tasks_.clear();
        const int32_t n = count();
        TaskRecord rec;
        for (int32_t i = 0; i < n; ++i) {
            if (!DecodeTaskRecord(r, rec))
                break;
            if (rec.present)
                tasks_.push_back(std::move(rec));
        }
        break;
    }
    case DataWindowGroups: {
        receivedKinds_ |= KindWindowGroups;
        uint32_t focused = 0, def = 0;
        // Four leading bytes are skipped before the focused and default group ids.
        if (r.Skip(4) && r.GetU32BE(focused) && r.GetU32BE(def)) {
            focusedGroup_ = int32_t(focused);
            defaultGroup_ = int32_t(def);
        }
        windowGroups_.clear();
        const int32_t n = count();
        WindowGroupRecord rec;
        for (int32_t i = 0; i < n; ++i) {
            if (!DecodeWindowGroupRecord(r, rec))
                break;
            // Window groups, list entries and applications have no absent state, so every decoded
            // record is kept.
            windowGroups_.push_back(std::move(rec));
        }
        break;
    }
    case DataListEntries: {
        receivedKinds_ |= KindListEntries;
        std::u16string first;
        // Only a reply whose first text is exactly "*" replaces the list. Any other text leaves
        // the previous entries, although the kind bit is already set.
        if (!r.GetWideString(first) || first != u"*")
            break;
        listEntries_.clear();
        const int32_t n = count();
        ListEntryRecord rec;
        for (int32_t i = 0; i < n; ++i) {
            if (!DecodeListEntryRecord(r, rec))
                break;
            listEntries_.push_back(std::move(rec));
        }
        break;
    }
    case DataReply66:
        receivedKinds_ |= KindReply66;
        // The single replies decode into fixed holders, and a failure leaves whatever fields were
        // reached.
        DecodeReplyBlob(r, reply66_);
        break;
    case DataReply1028:
        receivedKinds_ |= KindReply1028;
        DecodeReplyBlobEx(r, reply1028_);
        break;
    case DataApplications: {
        receivedKinds_ |= KindApplications;
        applications_.clear();
        const int32_t n = count();
        ApplicationRecord rec;
        for (int32_t i = 0; i < n; ++i) {
            if (!DecodeApplicationRecord(r, rec))
                break;
            applications_.push_back(std::move(rec));
        }
        break;
    }
    // Unknown commands set no kind bit and change nothing.
    default:
        break;
    }
}
