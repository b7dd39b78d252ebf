// Phone-data requests byte for byte, replies from hand-built bytes, and the link's handling of
// a reply (browser choice, posted kinds, the store's lock).
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <thread>

#include "link/PhoneDataStore.h"
#include "tests/link/LinkTestSupport.h"

using namespace proto;
using namespace phonedata;

namespace {

// Builds reply bodies the way the phone writes them.
struct B : ReplyBytes<B> {
    // Appends one present process record: a present byte of 1, the id as 64 bits, two texts, a
    // word, the file name, the priority, two ids, the uid and eight words 0 to 7. The last of
    // these words is what the Processes test reads back as values[7].
    B& process(int64_t id, std::u16string_view name, uint32_t uid = 0x100)
    {
        // A priority of -10 is written as its 32-bit two's complement and must come back signed.
        u8(1).u64(uint64_t(id)).text(name).text(u"second").u32(7).text(u"z:\\sys\\bin\\x.exe").u32(uint32_t(-10))
            .u32(0x70000001).u32(0x80000002).u32(uid);
        for (int i = 0; i < 8; ++i) u32(uint32_t(i));
        return *this;
    }
    // Appends one present thread record. cpu is 64 bits wide, and pid is also written as 64 bits,
    // ahead of the 32-bit uid.
    B& thread(int64_t id, std::u16string_view name, uint64_t cpu = 0, int64_t pid = 5, uint32_t uid = 0x200)
    {
        u8(1).u64(uint64_t(id)).text(name).text(u"t2").u64(cpu).u32(uint32_t(-5)).u32(0x11).u32(0x22)
            .u32(1).u32(2).u32(3).u64(uint64_t(pid)).u32(uid);
        return *this;
    }
    // A window part has no present byte of its own. attributes is a single byte that the store
    // widens, so WindowSystem is compared as uint32_t.
    B& window(uint8_t attributes) { return text(u"w1").u32(9).text(u"w2").u8(attributes); }
};

// A reply message (type byte first) with a plain body.
Bytes Reply(uint32_t command, const Bytes& body, uint8_t flags = 0)
{
    // Six-byte head: the type byte, the command as four big-endian bytes at offsets 1 to 4, then
    // flags. CompressedReply passes 1 as flags and plain replies pass 0. A message shorter than
    // these six bytes decodes nothing, as the malformed cases check.
    Bytes m{MsgDataReply, 0, 0, 0, 0, flags};
    WriteBE32(&m[1], command);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes Deflate(const Bytes& in)
{
    // compressBound gives the worst-case output size; compress2 then lowers n to the bytes
    // actually written, and the vector is cut to that.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), 6), Z_OK);
    out.resize(n);
    return out;
}

// A compressed reply: announced inflated size U, the first K body bytes plain.
Bytes CompressedReply(uint32_t command, const Bytes& body, size_t k, uint64_t announced)
{
    // The body is the announced size as 32 bits (so a 64-bit value is cut down, as in the
    // 0xFFFFFFFF case), then K, then the first K body bytes unchanged, then the deflated
    // remainder. With K = 9, nine bytes stay plain and only the rest is deflated.
    Bytes rest(body.begin() + ptrdiff_t(k), body.end());
    B m;
    m.u32(uint32_t(announced)).u32(uint32_t(k));
    m.b.insert(m.b.end(), body.begin(), body.begin() + ptrdiff_t(k));
    m.raw(Deflate(rest));
    return Reply(command, m.b, 1);
}

// Frame writer for a bare store. Each call is kept as one separate frame, so a request that wrote
// in pieces would show more than one entry. Returning true reports the write as done.
struct Captured {
    std::vector<Bytes> frames;
    static bool Write(void* ctx, const uint8_t* p, size_t n)
    {
        static_cast<Captured*>(ctx)->frames.emplace_back(p, p + n);
        return true;
    }
};

// Spaces are skipped and digits are read in pairs, so a field such as "0000000C" becomes four
// bytes.
Bytes Hex(const char* text)
{
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') { ++p; continue; }
        out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

}  // namespace

TEST(PhoneDataRequest, GoldenFrames)
{
    // Four units including the terminator. The set-clipboard case sends all four, so its frame
    // carries a count of 4 and ends in 0000, 12 + 4 + 8 = 24 bytes in all.
    const char16_t abc[] = u"abc";
    struct Case {
        const char* name;
        std::function<bool(CPhoneDataStore&)> send;
        const char* frame;
    };
    const std::vector<Case> cases = {
        {"tasks", [](auto& s) { return s.RequestTasks(); }, "16 01 0000000C D0 00000011 01"},
        {"processes", [](auto& s) { return s.RequestProcesses(true); }, "16 01 0000000D D0 00000010 01 01"},
        {"threads", [](auto& s) { return s.RequestThreads(true); }, "16 01 0000000D D0 00000020 01 01"},
        {"threads without flag", [](auto& s) { return s.RequestThreads(false); }, "16 01 0000000D D0 00000020 01 00"},
        {"window groups", [](auto& s) { return s.RequestWindowGroups(true); }, "16 01 0000000D D0 00000050 01 01"},
        {"applications from the dialog", [](auto& s) { return s.RequestApplications(5); }, "16 01 0000000D D0 00000001 01 05"},
        {"applications for Open URL", [](auto& s) { return s.RequestApplications(0); }, "16 01 0000000D D0 00000001 01 00"},
        {"get clipboard", [](auto& s) { return s.RequestClipboardText(); }, "16 01 0000000C D0 00000101 01"},
        {"set clipboard abc", [&](auto& s) { return s.SendClipboardText(abc, 4) == ClipboardSendResult::Sent; },
         "16 01 00000018 D0 00000100 01 00000004 0061 0062 0063 0000"},
        {"open url", [](auto& s) { return s.OpenUrl(0x10008D39, u"http://a.b/"); },
         "16 01 0000001F D0 00000200 01 10008D39 0000000B 687474703A2F2F612E622F"},
        {"open url non-ASCII and blank", [](auto& s) { return s.OpenUrl(0x1020724D, u"http://x/\u00e4 b"); },
         "16 01 00000027 D0 00000200 01 1020724D 00000013 687474703A2F2F782F 254333254134 253230 62"},
        {"start application", [](auto& s) { return s.StartApplication(0x1020724D, u""); },
         "16 01 00000014 D0 00000300 01 1020724D 00000000"},
        {"bring to foreground", [](auto& s) { return s.BringTaskToForeground(0x100, u"abc"); },
         "16 01 0000001A D0 00000030 01 00000100 00000003 0061 0062 0063"},
        {"to background", [](auto& s) { return s.SendTaskToBackground(0x100, u"abc"); },
         "16 01 0000001A D0 00000031 01 00000100 00000003 0061 0062 0063"},
        {"end task with a name beyond Latin-1", [](auto& s) { return s.EndTask(0x12345678, u"\u0416\u00e9"); },
         "16 01 00000018 D0 00000033 01 12345678 00000002 0416 00E9"},
    };
    // Each case gets a new store and capture, must return true and must emit exactly one frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPhoneDataStore store;
        Captured cap;
        store.SetFrameWriter(&Captured::Write, &cap);
        EXPECT_TRUE(c.send(store));
        ASSERT_EQ(cap.frames.size(), 1u);
        EXPECT_EQ(cap.frames[0], Hex(c.frame));
    }
}

// Wide strings are a 32-bit count followed by two bytes per character; narrow strings are a count
// followed by one byte each. An empty string is the zero count alone.
TEST(PhoneDataRequest, WideAndNarrowWriters)
{
    Bytes wide, narrow, units;
    PutWideString(wide, "abc");
    PutNarrowString(narrow, "abc");
    PutWideString(units, "");
    EXPECT_EQ(wide, Hex("00000003 0061 0062 0063"));
    EXPECT_EQ(narrow, Hex("00000003 616263"));
    EXPECT_EQ(units, Hex("00000000"));
}

// One unit over kMaxClipboardUnits is refused with nothing written, while exactly the limit is
// sent. That frame is 12 head bytes, a 4-byte count and 2 bytes per unit, with no unit added.
TEST(PhoneDataRequest, ClipboardOverTheLimitIsRefused)
{
    CPhoneDataStore store;
    Captured cap;
    store.SetFrameWriter(&Captured::Write, &cap);
    std::u16string big(kMaxClipboardUnits + 1, u'x');
    EXPECT_EQ(store.SendClipboardText(big.data(), big.size()), ClipboardSendResult::TooLong);
    EXPECT_TRUE(cap.frames.empty());
    std::u16string fits(kMaxClipboardUnits, u'x');
    EXPECT_EQ(store.SendClipboardText(fits.data(), fits.size()), ClipboardSendResult::Sent);
    ASSERT_EQ(cap.frames.size(), 1u);
    EXPECT_EQ(cap.frames[0].size(), 12 + 4 + 2 * kMaxClipboardUnits);
}

// Through a MemoryLink, the store's frame reaches the link's writes as a single write, with the
// same bytes a bare store produces.
TEST(PhoneDataRequest, GoesThroughTheLinkAsOneWrite)
{
    MemoryLink link;
    EXPECT_TRUE(link.DataStore().RequestThreads(true));
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(link.writes[0], Hex("16 01 0000000D D0 00000020 01 01"));
}

// --- replies --------------------------------------------------------------------------------

TEST(PhoneDataReply, Processes)
{
    // The count says 3 and each record is led by a text. The second record has present byte 0, so
    // only two records are stored and index 1 is "third".
    CPhoneDataStore s;
    B body;
    body.u32(3).text(u"p1").process(1, u"first").text(u"p2").u8(0).text(u"p3").process(3, u"third", 0xABC);
    s.ParseDataReply(Reply(16, body.b).data(), Reply(16, body.b).size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindProcesses));
    ASSERT_EQ(s.Processes().size(), 2u);
    const ProcessRecord& p = s.Processes()[1];
    EXPECT_EQ(p.processId, 3);
    EXPECT_EQ(p.name, u"third");
    EXPECT_EQ(p.fileName, u"z:\\sys\\bin\\x.exe");
    EXPECT_EQ(p.priority, -10);
    EXPECT_EQ(p.vendorId, 0x70000001u);
    EXPECT_EQ(p.secureId, 0x80000002u);
    EXPECT_EQ(p.uid, 0xABCu);
    EXPECT_EQ(p.values[7], 7u);
}

// Both records are led by an empty text. The cpu time and the 600-unit name must survive whole,
// and the id -2, written as 64 bits, must come back negative.
TEST(PhoneDataReply, ThreadsKeepCpuTimeAndWideNames)
{
    CPhoneDataStore s;
    std::u16string longName(600, u'n');
    B body;
    body.u32(2).text(u"").thread(-2, u"\u0416x", 3723004000ull, 77, 0x99).text(u"").thread(9, longName);
    const Bytes m = Reply(32, body.b);
    s.ParseDataReply(m.data(), m.size());
    ASSERT_EQ(s.Threads().size(), 2u);
    const ThreadRecord& t = s.Threads()[0];
    EXPECT_EQ(t.threadId, -2);
    EXPECT_EQ(t.name, u"\u0416x");
    EXPECT_EQ(t.cpuTime, 3723004000ull);
    EXPECT_EQ(t.priority, -5);
    EXPECT_EQ(t.processId, 77);
    EXPECT_EQ(t.uid, 0x99u);
    EXPECT_EQ(s.Threads()[1].name.size(), 600u);
}

TEST(PhoneDataReply, TasksWithAndWithoutThread)
{
    // Head: focused group 11, default group 12, then a count of 3. Each task is a position, a
    // present byte, a word and the window part, followed by the thread and, only when the thread
    // is present, the process.
    CPhoneDataStore s;
    B body;
    body.u32(11).u32(12).u32(3);
    // A whole task.
    body.u32(0).u8(1).u32(11).window(WindowSystem).thread(100, u"Phone").process(5, u"phone.exe", 0x1234);
    // A task whose thread is absent: no process follows.
    body.u32(1).u8(1).u32(12).window(0).u8(0);
    // An absent task: position and present byte only.
    body.u32(2).u8(0);
    const Bytes m = Reply(17, body.b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindTasks));
    EXPECT_EQ(s.FocusedWindowGroupId(), 11);
    EXPECT_EQ(s.DefaultWindowGroupId(), 12);
    ASSERT_EQ(s.Tasks().size(), 2u);
    EXPECT_EQ(s.Tasks()[0].thread.name, u"Phone");
    EXPECT_EQ(s.Tasks()[0].process.uid, 0x1234u);
    EXPECT_EQ(s.Tasks()[0].window.attributes, uint32_t(WindowSystem));
    // The task with the absent thread keeps its position 1 and marks both its thread and its
    // process absent. The absent task at position 2 is not stored at all.
    EXPECT_EQ(s.Tasks()[1].position, 1);
    EXPECT_FALSE(s.Tasks()[1].thread.present);
    EXPECT_FALSE(s.Tasks()[1].process.present);

    // An empty list empties the array and still counts.
    const Bytes empty = Reply(17, B().u32(1).u32(2).u32(0).b);
    // Clearing the kinds first shows that this empty reply sets KindTasks itself, rather than
    // leaving the earlier value in place.
    s.SetReceivedKinds(0);
    s.ParseDataReply(empty.data(), empty.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindTasks));
    EXPECT_TRUE(s.Tasks().empty());
}

TEST(PhoneDataReply, WindowGroupsEndingEarlyAreKept)
{
    CPhoneDataStore s;
    B body;
    // The head is three words, of which the second is read as the focused group id, then a count
    // of 2.
    body.u32(0xFFFF).u32(4).u32(5).u32(2);
    // After the window part, a byte of 1 is followed by priority, name and thread. The second
    // group's byte is 0 and the group ends there: its priority stays 0, its name empty and its
    // thread absent, yet the group is still kept.
    body.u32(4).u32(1).window(WindowHidden).u8(1).u32(250).text(u"Group").thread(40, u"Main");
    body.u32(5).u32(1).window(0).u8(0);
    const Bytes m = Reply(80, body.b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindWindowGroups));
    EXPECT_EQ(s.FocusedWindowGroupId(), 4);
    ASSERT_EQ(s.WindowGroups().size(), 2u);
    EXPECT_EQ(s.WindowGroups()[0].name, u"Group");
    EXPECT_EQ(s.WindowGroups()[0].priority, 250);
    EXPECT_EQ(s.WindowGroups()[0].thread.threadId, 40);
    EXPECT_EQ(s.WindowGroups()[1].priority, 0);
    EXPECT_TRUE(s.WindowGroups()[1].name.empty());
    EXPECT_FALSE(s.WindowGroups()[1].thread.present);
}

TEST(PhoneDataReply, ApplicationsAndSections)
{
    CPhoneDataStore s;
    B body;
    body.u32(3);
    // The flags byte decides which sections follow the three texts. The first record carries each
    // section with a leading zero word and its data. The second (0x05) has two sections, each
    // holding only a nonzero word, which leaves attributes at 0. The third (0) ends at the flags
    // byte.
    body.u32(kWebBrowserUid).text(u"Web").text(u"Web browser").text(u"z:\\web.app").u8(0x07)
        .u32(0).u32(AppCpi).u32(2).u8(1).u8(1).text(u"s1")
        .u32(0).u32(2).text(u"a").text(u"b")
        .u32(0).text(u"s4");
    body.u32(0x2).text(u"A").text(u"").text(u"").u8(0x05).u32(1).u32(3);  // both sections report a status
    body.u32(0x3).text(u"C").text(u"").text(u"").u8(0);
    const Bytes m = Reply(1, body.b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindApplications));
    ASSERT_EQ(s.Applications().size(), 3u);
    const ApplicationRecord& a = s.Applications()[0];
    EXPECT_EQ(a.secondCaption, u"Web browser");
    EXPECT_EQ(a.attributes, uint32_t(AppCpi));
    EXPECT_EQ(a.embeddability, 2u);
    EXPECT_EQ(a.hidden, 1u);
    EXPECT_EQ(a.sectionText1, u"s1");
    EXPECT_EQ(a.sectionText4, u"s4");
    EXPECT_EQ(s.Applications()[1].attributes, 0u);
    EXPECT_EQ(s.Applications()[2].uid, 3u);
    // A list that holds kWebBrowserUid makes it the choice; an empty list falls back to
    // kServicesBrowserUid.
    EXPECT_EQ(ChooseBrowserUid(s.Applications()), kWebBrowserUid);
    EXPECT_EQ(ChooseBrowserUid({}), kServicesBrowserUid);
}

TEST(PhoneDataReply, ListEntriesOnlyAfterStar)
{
    CPhoneDataStore s;
    B star;
    star.text(u"*").u32(2).text(u"e1").u32(0).text(u"e2").u32(1).u32(2).u32(3).u32(4).u8(1).u8(0)
        .text(u"e3").u32(5);
    // Entries are taken only after a leading "*" text.
    Bytes m = Reply(65, star.b);
    s.ParseDataReply(m.data(), m.size());
    ASSERT_EQ(s.ListEntries().size(), 2u);
    EXPECT_EQ(s.ListEntries()[0].values[3], 4u);
    EXPECT_EQ(s.ListEntries()[0].firstFlag, 1u);
    EXPECT_EQ(s.ListEntries()[1].firstText, u"e3");
    s.SetReceivedKinds(0);
    // A reply led by any other text still posts KindListEntries but keeps the two earlier entries.
    m = Reply(65, B().text(u"x").u32(0).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindListEntries));
    EXPECT_EQ(s.ListEntries().size(), 2u);
}

TEST(PhoneDataReply, Holders)
{
    CPhoneDataStore s;
    // Reply 66 is a name, a zero word, the value, then a data length and that many bytes.
    Bytes m = Reply(66, B().text(u"n").u32(0).u32(7).u32(3).u8(1).u8(2).u8(3).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindReply66));
    EXPECT_EQ(s.Reply66().name, "n");
    EXPECT_EQ(s.Reply66().value, 7u);
    EXPECT_EQ(s.Reply66().data, Bytes({1, 2, 3}));
    // A data length beyond the body allocates nothing.
    m = Reply(66, B().text(u"n").u32(0).u32(7).u32(0xFFFFFFF0).u8(1).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_TRUE(s.Reply66().data.empty());

    // Reply 1028 has more words ahead of its data length of 2. Clearing the kinds first shows that
    // this reply sets KindReply1028 itself.
    m = Reply(1028, B().text(u"x").u32(0).u32(0).u32(9).u32(99).u8(0).u32(0).u32(2).u8(5).u8(6).b);
    s.SetReceivedKinds(0);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindReply1028));
    EXPECT_EQ(s.Reply1028().value, 9u);
    EXPECT_EQ(s.Reply1028().data, Bytes({5, 6}));
}

TEST(PhoneDataReply, Clipboard)
{
    CPhoneDataStore s;
    // The count is 3 units. The word 0x00410416 supplies the first two units big-endian, and D8 3D
    // supplies the third, an unpaired high surrogate that is kept as it is.
    Bytes m = Reply(257, B().u32(3).u32(0x00410416).u8(0xD8).u8(0x3D).b);  // 'A', U+0416, a lone high half
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindClipboard));
    EXPECT_EQ(s.ClipboardText(), std::u16string(u"A\u0416") + char16_t(0xD83D));
    s.SetReceivedKinds(0);
    // A zero count posts no kind and leaves the previous three-unit text in place.
    m = Reply(257, B().u32(0).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), 0u);
    EXPECT_EQ(s.ClipboardText().size(), 3u);
    // A count beyond the body.
    m = Reply(257, B().u32(0x7FFFFFFF).u32(0x00410042).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), 0u);
}

TEST(PhoneDataReply, CommandIsBytesThreeAndFour)
{
    CPhoneDataStore s;
    // Only the low 16 bits of the command word select the reply: 0xABCD0011 ends in 0x0011, which
    // is 17, so it parses as tasks. 99 matches no reply and sets no kind.
    Bytes m = Reply(0xABCD0011, B().u32(0).u32(0).u32(0).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), uint32_t(KindTasks));
    s.SetReceivedKinds(0);
    m = Reply(99, B().u32(0).b);
    s.ParseDataReply(m.data(), m.size());
    EXPECT_EQ(s.ReceivedKinds(), 0u);
}

TEST(PhoneDataReply, TruncatedRepliesKeepCompleteRecords)
{
    B full;
    // The count claims 1000 records, but only three follow, each led by an empty text.
    full.u32(1000).text(u"").thread(1, u"one").text(u"").thread(2, u"two").text(u"").thread(3, u"three");
    const Bytes whole = Reply(32, full.b);
    // Every cut ends in the middle of some record or count; only whole records stay.
    size_t lastCount = 0;
    // Cuts start at 6, the smallest length that holds a whole message head, and grow one byte at a
    // time. The number of kept records never shrinks as the cut grows, no partial record shows up
    // with an empty name, and the uncut message keeps all three.
    for (size_t cut = 6; cut <= whole.size(); ++cut) {
        CPhoneDataStore s;
        s.ParseDataReply(whole.data(), cut);
        EXPECT_LE(s.Threads().size(), 3u);
        EXPECT_GE(s.Threads().size(), lastCount);
        lastCount = s.Threads().size();
        for (const auto& t : s.Threads())
            EXPECT_FALSE(t.name.empty());
    }
    EXPECT_EQ(lastCount, 3u);

    // A text count far past the end of the body.
    CPhoneDataStore s;
    // The second record's text count, 0x7FFFFFFF, runs far past the body; the first process must
    // still be kept whole.
    const Bytes lying = Reply(16, B().u32(2).text(u"").process(1, u"ok").u32(0x7FFFFFFF).u8(0).b);
    s.ParseDataReply(lying.data(), lying.size());
    ASSERT_EQ(s.Processes().size(), 1u);
    EXPECT_EQ(s.Processes()[0].name, u"ok");
}

TEST(PhoneDataReply, AListKeepsAtMostItsLimitOfRecords)
{
    // A few bytes per record, deflated a thousandfold, must not become a list of millions.
    const uint32_t n = uint32_t(kMaxRecordsPerList) + 1;
    struct Case {
        const char* name;
        uint32_t command;
        std::function<size_t(const CPhoneDataStore&)> size;
        std::function<void(B&)> head;
        std::function<void(B&, uint32_t)> record;
    };
    // head writes whatever each list has before its count, and record writes one record, built as
    // small as that list allows.
    const Case cases[] = {
        {"processes", 16, [](const CPhoneDataStore& s) { return s.Processes().size(); }, [](B&) {},
         [](B& b, uint32_t i) { b.u32(0).process(i, u"p"); }},
        {"threads", 32, [](const CPhoneDataStore& s) { return s.Threads().size(); }, [](B&) {},
         [](B& b, uint32_t i) { b.u32(0).thread(i, u"t"); }},
        {"tasks", 17, [](const CPhoneDataStore& s) { return s.Tasks().size(); }, [](B& b) { b.u32(0).u32(0); },
         [](B& b, uint32_t i) { b.u32(i).u8(1).u32(1).window(0).u8(0); }},
        {"window groups", 80, [](const CPhoneDataStore& s) { return s.WindowGroups().size(); },
         [](B& b) { b.u32(0).u32(0).u32(0); }, [](B& b, uint32_t i) { b.u32(i).u32(0).window(0).u8(0); }},
        {"list entries", 65, [](const CPhoneDataStore& s) { return s.ListEntries().size(); },
         [](B& b) { b.text(u"*"); }, [](B& b, uint32_t) { b.text(u"e").u32(1); }},
        {"applications", 1, [](const CPhoneDataStore& s) { return s.Applications().size(); }, [](B&) {},
         [](B& b, uint32_t i) { b.u32(i).text(u"").text(u"").text(u"").u8(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts of exactly the limit and of one more: both must leave kMaxRecordsPerList records,
        // so only the extra record is dropped, not the whole list.
        for (uint32_t count : {n - 1, n}) {
            B body;
            c.head(body);
            body.u32(count);
            for (uint32_t i = 0; i < count; ++i)
                c.record(body, i);
            const Bytes m = Reply(c.command, body.b);
            CPhoneDataStore s;
            s.ParseDataReply(m.data(), m.size());
            EXPECT_EQ(c.size(s), size_t(kMaxRecordsPerList));
        }
    }
}

TEST(PhoneDataReply, Compressed)
{
    B body;
    body.u32(0).u32(0).u32(2);
    body.u32(0).u8(1).u32(1).window(0).thread(100, u"Alpha").process(5, u"alpha.exe");
    body.u32(1).u8(1).u32(2).window(0).thread(101, u"Beta").process(6, u"beta.exe");
    // inflated is the size of the uncompressed two-task body that every case shares.
    const size_t inflated = body.b.size();

    struct Case {
        const char* name;
        size_t k;
        size_t pad;  // zero bytes behind the records
        uint64_t announced;
        bool decodes;
    };
    // The announced size counts only the deflated part, so with nine plain bytes it is inflated -
    // 9. Zero padding after the records is accepted up to kInflateSlack bytes beyond the announced
    // size and refused at one more. An announcement of 0xFFFFFFFF is refused, as is 5000000, which
    // this small stream cannot produce.
    const Case cases[] = {
        {"K = 0, exact size", 0, 0, inflated, true},
        {"plain head of 9 bytes", 9, 0, inflated - 9, true},
        {"inflated part of U + slack", 0, kInflateSlack, inflated, true},
        {"one byte more than U + slack", 0, kInflateSlack + 1, inflated, false},
        {"announced 4 GiB", 0, 0, 0xFFFFFFFFull, false},
        {"announced beyond what zlib can make of it", 0, 0, 5000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = body.b;
        // Padding goes on the end of the body, so it lands inside the deflated part.
        b.resize(b.size() + c.pad, 0);
        const Bytes m = CompressedReply(17, b, c.k, c.announced);
        CPhoneDataStore s;
        s.ParseDataReply(m.data(), m.size());
        // A reply that fails to decode sets no kind at all.
        EXPECT_EQ(s.ReceivedKinds() != 0, c.decodes);
        if (c.decodes) {
            ASSERT_EQ(s.Tasks().size(), 2u);
            EXPECT_EQ(s.Tasks()[1].thread.name, u"Beta");
        }
        // Whatever size is announced, the decompression buffer stays within the body plus 64 KiB,
        // so a large announcement alone does not grow it.
        EXPECT_LE(s.DecompressionCapacity(), b.size() + 64 * 1024);
    }
}

TEST(PhoneDataReply, MalformedCompressedHeaders)
{
    // The shortest compressed case is 6 head bytes plus 4 body bytes, 10 in all, short of the 14
    // that the head and the two compressed-header words need.
    const std::vector<Bytes> cases = {
        Reply(17, Bytes{0, 0, 0, 1}, 1),                                  // shorter than 14
        Reply(17, B().u32(10).u32(100).u8(1).b, 1),                       // K beyond the message
        Reply(17, B().u32(10).u32(0).u8(1).u8(2).u8(3).b, 1),             // not zlib
        Bytes{MsgDataReply, 0, 0, 0},                                     // shorter than 6
    };
    for (const auto& m : cases) {
        CPhoneDataStore s;
        s.ParseDataReply(m.data(), m.size());
        EXPECT_EQ(s.ReceivedKinds(), 0u);
    }
}

// --- the link's handling ---------------------------------------------------------------------

namespace {
// A link greeted with CapsPhoneData, whose replies are fed in as link frames.
struct ConnectedLink {
    MemoryLink link;
    FakeLinkView view;
    ConnectedLink()
    {
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(CapsPhoneData, 1, 240, 320)));
    }
    void Reply(uint32_t command, const Bytes& body)
    {
        // The reply's first byte becomes the frame type, and the rest becomes its body.
        Bytes m = ::Reply(command, body);
        link.Feed(MakeFrame(m[0], Bytes(m.begin() + 1, m.end())));
    }
};
}  // namespace

TEST(PhoneDataLink, RepliesPostTheirKindAndChooseTheBrowserOnce)
{
    ConnectedLink c;
    ASSERT_TRUE(c.link.IsConnected());
    EXPECT_EQ(c.link.BrowserUid(), 0u);
    // A list without kWebBrowserUid makes the choice kServicesBrowserUid. A later list that holds
    // it does not change the choice until the next hello.
    c.Reply(1, B().u32(1).u32(0x1234).text(u"x").text(u"").text(u"").u8(0).b);
    EXPECT_EQ(c.link.BrowserUid(), kServicesBrowserUid);
    c.Reply(1, B().u32(1).u32(kWebBrowserUid).text(u"x").text(u"").text(u"").u8(0).b);
    EXPECT_EQ(c.link.BrowserUid(), kServicesBrowserUid);  // chosen once per hello
    c.Reply(257, B().u32(1).u32(0x00410000).b);
    c.Reply(257, B().u32(0).b);
    // Each reply that decodes posts its kind, so the applications kind appears twice, while the
    // zero-count clipboard reply posts nothing. From a count of 1, only the first unit of
    // 0x00410000 is taken, giving "A".
    EXPECT_EQ(c.view.phoneData, (std::vector<uint32_t>{KindApplications, KindApplications, KindClipboard}));
    EXPECT_EQ(c.link.DataStore().ClipboardText(), u"A");

    // A new hello forgets the choice; the next list chooses again.
    c.link.Feed(MakeFrame(MsgPhoneHello, HelloBody(CapsPhoneData, 1, 240, 320)));
    c.Reply(1, B().u32(1).u32(kWebBrowserUid).text(u"x").text(u"").text(u"").u8(0).b);
    EXPECT_EQ(c.link.BrowserUid(), kWebBrowserUid);
}

TEST(PhoneDataLink, ReplyIsDroppedWhileTheStoreIsHeld)
{
    ConnectedLink c;
    // held makes sure the other thread owns the lock before the reply is fed, and release keeps
    // the lock held until the feed has returned.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        c.link.DataStore().Lock(1000);
        held = true;
        while (!release)
            std::this_thread::yield();
        c.link.DataStore().Unlock();
    });
    while (!held)
        std::this_thread::yield();
    // Fed while the store is locked by the other thread: the reply is dropped and no kind is
    // posted.
    c.Reply(17, B().u32(0).u32(0).u32(0).b);
    release = true;
    holder.join();
    EXPECT_TRUE(c.view.phoneData.empty());
    // After Unlock, the same reply is taken, which shows the dropped one left the store unlocked.
    c.Reply(17, B().u32(0).u32(0).u32(0).b);
    EXPECT_EQ(c.view.phoneData, std::vector<uint32_t>{KindTasks});
}
