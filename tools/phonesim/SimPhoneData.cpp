/*
 * Simulates a phone's tables of processes, threads, tasks and applications, plus its clipboard and
 * a list of sent URLs, and answers the PC's data requests from them. Answer splits a request with
 * ParseSimDataRequest and switches on its command number. Commands that change state go through
 * StartApplication, Focus or EndTask and get no reply. Commands that read a table serialise it
 * through the W record writers and wrap it with Reply, which compresses bodies above
 * kCompressAbove. Reading processes, tasks or threads first calls Tick, so thread CPU times grow
 * from one query to the next.
 */
#include "tools/phonesim/SimPhoneData.h"

#include <zlib.h>

#include <algorithm>

#include "link/Protocol.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ReplyBytes.h"

namespace phonesim {

namespace {

constexpr uint32_t kWebBrowser = 0x1020724D;
constexpr uint32_t kServicesBrowser = 0x10008D39;

// Record writers chained onto ReplyBytes's appenders; each writes into the same buffer b. process
// and thread start with a 1 byte marking a present record, and callers write any key before it.
struct W : ReplyBytes<W> {
    W& process(const SimProcess& p)
    {
        u8(1).u64(uint64_t(p.id)).text(p.name).text(u"").u32(0).text(p.file).u32(uint32_t(p.priority))
            .u32(0x70000001).u32(p.uid).u32(p.uid);
        for (int i = 0; i < 8; ++i)
            u32(0);
        return *this;
    }
    W& thread(const SimThread& t)
    {
        u8(1).u64(uint64_t(t.id)).text(t.name).text(u"").u64(t.cpuMicros).u32(uint32_t(t.priority))
            .u32(0x70000001).u32(t.uid).u32(0).u32(0).u32(0).u64(uint64_t(t.processId)).u32(t.uid);
        return *this;
    }
    W& window(uint8_t attributes) { return text(u"").u32(0).text(u"").u8(attributes); }
};

// Widens each byte by its unsigned value, so a byte above 0x7F becomes the code point of the same
// number; no UTF-8 decoding is done.
std::u16string Wide(const char* s)
{
    std::u16string out;
    for (; *s; ++s)
        out.push_back(char16_t(uint8_t(*s)));
    return out;
}

}  // namespace

// Bodies shorter than five bytes are refused. The command is read big-endian from bytes 0 to 3,
// the flags from byte 4, and the payload is the rest, possibly empty.
std::optional<SimDataRequest> ParseSimDataRequest(const Bytes& body)
{
    if (body.size() < 5)
        return std::nullopt;
    SimDataRequest r;
    r.command = proto::ReadBE32(body.data());
    r.flags = body[4];
    r.payload.assign(body.begin() + 5, body.end());
    return r;
}

SimPhoneData::SimPhoneData()
{
    static const char* const kSystem[] = {
        "EKern.exe", "EFile.exe", "DomainSrv.exe", "EwSrv.exe", "C32exe.exe", "SysAp.exe", "Etel.exe",
        "FbServ.exe", "MediaServerUpdate.exe", "Watcher.exe", "Esock.exe", "AlarmServer.exe",
        "SysAgent.exe", "AknCapServer.exe", "Starter.exe", "NotifierServer.exe", "LocServer.exe",
        "MsgServer.exe", "BtServer.exe", "UsbSrv.exe", "PrintSrv.exe", "ApaServer.exe", "Mavo.exe",
        "ScreenSaver.exe", "ThemeServer.exe", "SensorServer.exe", "Lbs.exe", "SmsWatcher.exe",
    };
    uint32_t uid = 0x10000100;
    for (const char* name : kSystem) {
        // Processes and threads draw ids from the one counter nextId_, so no id is shared between
        // them. Each system process gets the next uid in sequence.
        SimProcess p{nextId_++, Wide(name), Wide("z:\\sys\\bin\\") + Wide(name), 350, uid++};
        processes_.push_back(p);
        std::u16string base = p.name.substr(0, p.name.size() - 4);
        // From one to three threads per process: a process with id 5 gets 1 + 5 % 3 = 3, named
        // base, base::Worker1 and base::Worker2. base is the name without its last four characters
        // (".exe").
        const int threadCount = 1 + int(p.id % 3);
        for (int i = 0; i < threadCount; ++i) {
            std::u16string tn = i == 0 ? base : base + u"::Worker" + char16_t(u'0' + i);
            threads_.push_back({nextId_++, tn, p.id, uint64_t(p.id) * 7919000 % 86400000000ull, 400 - i * 50, p.uid});
        }
    }
    apps_ = {
        {0x100058B3, u"Phone", u"Telephone", u"z:\\sys\\bin\\Phone.exe", 0, 0, false},
        {0x101F4CD2, u"Menu", u"", u"z:\\sys\\bin\\Menu.exe", 0, 0, false},
        {0x100058C5, u"Messages", u"Messaging", u"z:\\sys\\bin\\Messages.exe", 0, 0, false},
        {kWebBrowser, u"Web", u"Web browser", u"z:\\sys\\bin\\Browser.exe", 0, 0, false},
        {kServicesBrowser, u"Services", u"", u"z:\\sys\\bin\\Services.exe", 0, 0, false},
        {0x10005901, u"Calendar", u"", u"z:\\sys\\bin\\Calendar.exe", 0, 1, false},
        {0x101F4CCE, u"Contacts", u"\u041A\u043E\u043D\u0442\u0430\u043A\u0442\u044B \u0438 \u0433\u0440\u0443\u043F\u043F\u044B", u"z:\\sys\\bin\\Contacts.exe", 0, 0, false},
        {0x10005902, u"Clock", u"", u"z:\\sys\\bin\\Clock.exe", 0, 0, false},
        {0x10005903, u"Notes", u"", u"c:\\sys\\bin\\Notes.exe", 4, 0, false},
        {0x10005904, u"Splash", u"", u"z:\\sys\\bin\\Splash.exe", 0, 0, true},
        {0x10005905, u"Viewer", u"", u"z:\\sys\\bin\\Viewer.exe", 0, 2, false},
        {0x10005906, u"Plugin", u"", u"z:\\sys\\bin\\Plugin.dll", 3, 0, false},
    };
    StartApplication(0x100058B3);
    StartApplication(0x101F4CD2);
    StartApplication(0x100058C5);
    StartApplication(0x10005901);
    StartApplication(0x101F4CCE);
    StartApplication(0x10005904);
    // The phone and the menu are system tasks; the splash window is hidden.
    tasks_[0].windowAttributes = 0x08;
    tasks_[1].windowAttributes = 0x08 | 0x10;
    tasks_.back().windowAttributes = 0x01;
    focused_ = tasks_[0].windowGroupId;
    default_ = tasks_[1].windowGroupId;
}

// An unknown uid is ignored. An application that already has a task only takes the focus, so it
// never gets a second task. Otherwise a process, one thread and a task are appended, and the new
// task is focused.
void SimPhoneData::StartApplication(uint32_t uid)
{
    auto app = std::find_if(apps_.begin(), apps_.end(), [uid](const SimApplication& a) { return a.uid == uid; });
    if (app == apps_.end())
        return;
    for (const SimTask& t : tasks_)
        if (t.uid == uid) {
            focused_ = t.windowGroupId;
            return;
        }
    // The longer caption wins: "Phone" against "Telephone" names the task "Telephone", while
    // "Menu" against "" keeps "Menu".
    const std::u16string name = app->longCaption.size() > app->caption.size() ? app->longCaption : app->caption;
    SimProcess p{nextId_++, app->caption + u".exe", app->fullName, 350, uid};
    SimThread th{nextId_++, name, p.id, 0, 400, uid};
    processes_.push_back(p);
    threads_.push_back(th);
    SimTask task{nextGroup_++, name, th.id, p.id, uid, 0x10, app->fullName};
    tasks_.push_back(task);
    focused_ = task.windowGroupId;
}

// Needs both uid and name to match. Tasks with attribute 0x08 cannot be ended. Every thread of the
// task's process goes with the process. If the ended task had the focus, the focus passes to the
// first remaining task.
void SimPhoneData::EndTask(uint32_t uid, const std::u16string& name)
{
    auto it = std::find_if(tasks_.begin(), tasks_.end(),
                           [&](const SimTask& t) { return t.uid == uid && t.name == name; });
    if (it == tasks_.end() || (it->windowAttributes & 0x08))
        return;
    const int64_t pid = it->processId;
    const bool wasFocused = it->windowGroupId == focused_;
    tasks_.erase(it);
    std::erase_if(threads_, [pid](const SimThread& t) { return t.processId == pid; });
    std::erase_if(processes_, [pid](const SimProcess& p) { return p.id == pid; });
    if (wasFocused && !tasks_.empty())
        focused_ = tasks_.front().windowGroupId;
}

// front moves the task to the head of the list and focuses it. Otherwise it moves to the back, and
// if it had the focus, the focus passes to whichever task is now first, which is the task itself
// when it is the only one.
void SimPhoneData::Focus(uint32_t uid, const std::u16string& name, bool front)
{
    auto it = std::find_if(tasks_.begin(), tasks_.end(),
                           [&](const SimTask& t) { return t.uid == uid && t.name == name; });
    if (it == tasks_.end())
        return;
    SimTask task = *it;
    tasks_.erase(it);
    if (front) {
        tasks_.insert(tasks_.begin(), task);
        focused_ = task.windowGroupId;
    } else {
        tasks_.push_back(task);
        if (focused_ == task.windowGroupId)
            focused_ = tasks_.front().windowGroupId;
    }
}

// Each call adds 1000 to 5000 microseconds, depending on the thread id: id 20 gives 1000 + (20 %
// 17) * 250 = 1750.
void SimPhoneData::Tick()
{
    for (SimThread& t : threads_)
        t.cpuMicros += uint64_t(1000 + (t.id % 17) * 250);
}

// Both forms start with the command and a compression flag. Flag 0 is followed by the body as it
// is.
Bytes SimPhoneData::Reply(uint32_t command, const Bytes& body) const
{
    W m;
    m.u32(command);
    if (body.size() <= kCompressAbove) {
        m.u8(0);
        m.b.insert(m.b.end(), body.begin(), body.end());
        return Frame(proto::MsgDataReply, m.b);
    }
    // The count goes plain, the records compressed.
    const size_t plain = 4;
    // compressBound gives room for the worst case, and compress2 shrinks n to the size actually
    // written before the resize.
    uLongf n = compressBound(uLong(body.size() - plain));
    Bytes z(n);
    compress2(z.data(), &n, body.data() + plain, uLong(body.size() - plain), 6);
    z.resize(n);
    // Flag 1, then the length of the compressed part before compression, then the plain length,
    // the four plain bytes and the zlib data.
    m.u8(1).u32(uint32_t(body.size() - plain)).u32(plain);
    m.b.insert(m.b.end(), body.begin(), body.begin() + plain);
    m.b.insert(m.b.end(), z.begin(), z.end());
    return Frame(proto::MsgDataReply, m.b);
}

Bytes SimPhoneData::ProcessesBody() const
{
    W w;
    w.u32(uint32_t(processes_.size()));
    for (const SimProcess& p : processes_)
        w.text(p.name).process(p);
    return w.b;
}

Bytes SimPhoneData::ThreadsBody() const
{
    W w;
    w.u32(uint32_t(threads_.size()));
    for (const SimThread& t : threads_)
        w.text(t.name).thread(t);
    return w.b;
}

// Focused and default group ids, then a count, then one entry per task in list order. A task whose
// thread or process is no longer found ends its entry with a 0 byte.
Bytes SimPhoneData::TasksBody() const
{
    W w;
    w.u32(uint32_t(focused_)).u32(uint32_t(default_)).u32(uint32_t(tasks_.size()));
    for (size_t i = 0; i < tasks_.size(); ++i) {
        const SimTask& t = tasks_[i];
        auto th = std::find_if(threads_.begin(), threads_.end(), [&](const SimThread& x) { return x.id == t.threadId; });
        auto pr = std::find_if(processes_.begin(), processes_.end(), [&](const SimProcess& x) { return x.id == t.processId; });
        w.u32(uint32_t(i)).u8(1).u32(uint32_t(t.windowGroupId)).window(t.windowAttributes);
        if (th == threads_.end() || pr == processes_.end()) {
            w.u8(0);
            continue;
        }
        w.thread(*th).process(*pr);
    }
    return w.b;
}

Bytes SimPhoneData::WindowGroupsBody() const
{
    W w;
    // The count includes the extra group written after the loop.
    w.u32(0).u32(uint32_t(focused_)).u32(uint32_t(default_)).u32(uint32_t(tasks_.size() + 1));
    for (const SimTask& t : tasks_) {
        auto th = std::find_if(threads_.begin(), threads_.end(), [&](const SimThread& x) { return x.id == t.threadId; });
        w.u32(uint32_t(t.windowGroupId)).u32(0).window(t.windowAttributes).u8(1).u32(uint32_t(t.windowGroupId % 7))
            .text(t.name + u"Group");
        if (th == threads_.end())
            w.u8(0);
        else
            w.thread(*th);
    }
    // A group that ends early (no thread, no name).
    w.u32(1).u32(0).window(0x08 | 0x01).u8(0);
    return w.b;
}

Bytes SimPhoneData::ApplicationsBody() const
{
    W w;
    w.u32(uint32_t(apps_.size()));
    for (const SimApplication& a : apps_) {
        w.u32(a.uid).text(a.caption).text(a.longCaption).text(a.fullName).u8(0x01 | 0x04);
        w.u32(0).u32(a.attributes).u32(a.embeddability).u8(a.hidden ? 1 : 0).u8(0).text(u"");
        w.u32(0).text(u"icon");
    }
    return w.b;
}

// Returns no frames for a body too short to parse, an unknown command, a malformed payload, or a
// command that only changes state.
std::vector<Bytes> SimPhoneData::Answer(const Bytes& requestBody)
{
    const auto req = ParseSimDataRequest(requestBody);
    if (!req)
        return {};
    const Bytes& p = req->payload;
    // The payload holds a big-endian uid, a count n of UTF-16 units, then n big-endian units, so
    // it needs at least 8 + 2n bytes. n is held in 64 bits so that n * 2 cannot overflow.
    auto readUidAndName = [&p](uint32_t& uid, std::u16string& name) {
        if (p.size() < 8)
            return false;
        uid = proto::ReadBE32(p.data());
        const uint64_t n = proto::ReadBE32(p.data() + 4);
        if (n * 2 > p.size() - 8)
            return false;
        name.resize(size_t(n));
        for (size_t i = 0; i < n; ++i)
            name[i] = char16_t(proto::ReadBE16(p.data() + 8 + 2 * i));
        return true;
    };
    uint32_t uid = 0;
    std::u16string name;
    switch (req->command) {
    case 1:
        return {Reply(1, ApplicationsBody())};
    case 16:
        Tick();
        return {Reply(16, ProcessesBody())};
    case 17:
        Tick();
        return {Reply(17, TasksBody())};
    case 32:
        Tick();
        return {Reply(32, ThreadsBody())};
    case 80:
        return {Reply(80, WindowGroupsBody())};
    // A malformed payload leaves the clipboard unchanged. Trailing NUL units are stripped before
    // the text is stored.
    case 256:
        if (p.size() >= 4) {
            const uint64_t n = proto::ReadBE32(p.data());
            if (n * 2 <= p.size() - 4) {
                std::u16string text(size_t(n), u'\0');
                for (size_t i = 0; i < n; ++i)
                    text[i] = char16_t(proto::ReadBE16(p.data() + 4 + 2 * i));
                while (!text.empty() && text.back() == u'\0')
                    text.pop_back();
                clipboard_ = text;
            }
        }
        return {};
    case 257: {
        W w;
        w.text(clipboard_);
        return {Reply(257, w.b)};
    }
    case 512:
        // The payload is a four-byte value, a byte count n, then n bytes of text. The pair is
        // appended to urls_.
        if (p.size() >= 8) {
            const uint64_t n = proto::ReadBE32(p.data() + 4);
            if (n <= p.size() - 8)
                urls_.emplace_back(proto::ReadBE32(p.data()), std::string(p.begin() + 8, p.begin() + 8 + ptrdiff_t(n)));
        }
        return {};
    case 768:
        if (readUidAndName(uid, name))
            StartApplication(uid);
        return {};
    case 48:
    case 49:
        // Command 48 brings the task to the front, and 49 sends it to the back.
        if (readUidAndName(uid, name))
            Focus(uid, name, req->command == 48);
        return {};
    case 51:
        if (readUidAndName(uid, name))
            EndTask(uid, name);
        return {};
    default:
        return {};
    }
}

}  // namespace phonesim
