#pragma once
// What the phone-data service reports, one record type per list. Texts are kept as the phone
// sent them (UTF-16 units), so a name handed back to the phone names the same thing.
#include <cstdint>
#include <string>
#include <vector>

// Kind bits of a decoded reply (also the argument of VN_PHONE_DATA).
enum PhoneDataKind : uint32_t {
    KindProcesses = 0x01,
    KindThreads = 0x02,
    KindTasks = 0x04,
    KindListEntries = 0x08,
    KindWindowGroups = 0x10,
    KindApplications = 0x20,
    KindReply66 = 0x40,
    KindReply1028 = 0x80,
    KindClipboard = 0x100,
};

// Reply and request command numbers of the phone-data service.
enum PhoneDataCommand : uint32_t {
    DataApplications = 1,
    DataProcesses = 16,
    DataTasks = 17,
    DataThreads = 32,
    DataTaskToForeground = 48,
    DataTaskToBackground = 49,
    DataEndTask = 51,
    DataListEntries = 65,
    DataReply66 = 66,
    DataWindowGroups = 80,
    DataSetClipboard = 256,
    DataGetClipboard = 257,
    DataOpenUrl = 512,
    DataStartApplication = 768,
    DataReply1028 = 1028,
};

// Window attribute bits.
enum WindowAttribute : uint32_t { WindowHidden = 0x01, WindowSystem = 0x08, WindowNotLocked = 0x10 };

// The phone's two browsers: the web browser when the phone has it, else the "Services" browser.
inline constexpr uint32_t kWebBrowserUid = 0x1020724D;
inline constexpr uint32_t kServicesBrowserUid = 0x10008D39;

struct ProcessRecord {
    uint32_t present = 0;
    int64_t processId = 0;
    uint32_t value = 0;
    uint32_t vendorId = 0;
    uint32_t secureId = 0;
    uint32_t uid = 0;
    int32_t priority = 0;
    std::u16string name;
    std::u16string secondText;
    std::u16string fileName;
    uint32_t values[8] = {};
};

struct ThreadRecord {
    uint32_t present = 0;
    int64_t threadId = 0;
    std::u16string name;
    std::u16string secondText;
    uint64_t cpuTime = 0;  // microseconds
    uint32_t vendorId = 0;
    uint32_t secureId = 0;
    int32_t priority = 0;
    uint32_t values[3] = {};
    int64_t processId = 0;
    uint32_t uid = 0;
};

struct WindowInfoRecord {
    std::u16string firstText;
    std::u16string secondText;
    uint32_t value = 0;
    uint32_t attributes = 0;
};

struct TaskRecord {
    uint32_t present = 0;
    int32_t position = 0;
    int32_t windowGroupId = 0;
    WindowInfoRecord window;
    ProcessRecord process;
    ThreadRecord thread;
};

struct WindowGroupRecord {
    uint32_t present = 1;
    int32_t windowGroupId = 0;
    uint32_t value = 0;
    int32_t priority = 0;
    std::u16string name;
    WindowInfoRecord window;
    ThreadRecord thread;
};

struct ListEntryRecord {
    uint32_t present = 1;
    std::u16string firstText;
    std::u16string secondText;
    uint32_t values[4] = {};
    uint32_t firstFlag = 0;
    uint32_t secondFlag = 0;
};

// Attribute bits of an application.
enum ApplicationAttribute : uint32_t { AppDll = 0x1, AppCpi = 0x2, AppNonNative = 0x4 };

struct ApplicationRecord {
    uint32_t present = 1;
    uint32_t uid = 0;
    std::u16string firstCaption;
    std::u16string secondCaption;
    std::u16string fullName;
    uint32_t sections = 0;
    uint32_t attributes = 0;
    uint32_t embeddability = 0;
    uint32_t hidden = 0;
    uint32_t secondFlag = 0;
    std::u16string sectionText1;
    std::u16string sectionText4;
};

// The holders of the two single replies (66 and 1028); nothing reads them beyond decoding.
class CReplyBlob {
public:
    virtual ~CReplyBlob() = default;
    uint32_t present = 0;
    std::string name;
    uint32_t status = 0;
    std::vector<uint8_t> data;
    uint32_t dataLength = 0;
    uint32_t value = 0;
};

class CReplyBlobEx : public CReplyBlob {
public:
    ~CReplyBlobEx() override = default;
};
