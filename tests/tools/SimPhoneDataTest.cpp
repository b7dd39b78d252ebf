// The simulated phone's data service, read back with the PC's own reply decoding.
#include "tools/phonesim/SimPhoneData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "link/PhoneDataStore.h"
#include "link/Protocol.h"

namespace {

using phonesim::Bytes;

// Sends what the store writes to the simulated phone and decodes its answers into the store.
struct Loop {
    phonesim::SimPhoneData phone;
    CPhoneDataStore store;
    Loop() { store.SetFrameWriter(&Loop::Write, this); }
    static bool Write(void* ctx, const uint8_t* p, size_t n)
    {
        auto* self = static_cast<Loop*>(ctx);
        const Bytes body(p + 7, p + n);
        for (const Bytes& reply : self->phone.Answer(body)) {
            EXPECT_EQ(proto::ReadBE32(&reply[2]), reply.size());
            self->store.SetReceivedKinds(0);
            self->store.ParseDataReply(reply.data() + 6, reply.size() - 6);
            self->kinds.push_back(self->store.ReceivedKinds());
        }
        return true;
    }
    std::vector<uint32_t> kinds;
};

}  // namespace

TEST(SimPhoneData, AnswersEveryListWithPlausibleRecords)
{
    Loop l;
    l.store.RequestProcesses(true);
    l.store.RequestThreads(true);
    l.store.RequestTasks();
    l.store.RequestWindowGroups(true);
    l.store.RequestApplications(5);
    EXPECT_EQ(l.kinds, (std::vector<uint32_t>{KindProcesses, KindThreads, KindTasks, KindWindowGroups, KindApplications}));
    EXPECT_GE(l.store.Processes().size(), 24u);
    EXPECT_GE(l.store.Threads().size(), 48u);
    EXPECT_EQ(l.store.Tasks().size(), l.phone.Tasks().size());
    EXPECT_EQ(l.store.WindowGroups().size(), l.phone.Tasks().size() + 1);
    const auto& tasks = l.store.Tasks();
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(),
                            [&](const TaskRecord& t) { return t.windowGroupId == l.store.FocusedWindowGroupId(); }));
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(),
                            [](const TaskRecord& t) { return t.window.attributes & WindowHidden; }));
    EXPECT_EQ(phonedata::ChooseBrowserUid(l.store.Applications()), kWebBrowserUid);
}

TEST(SimPhoneData, ActsOnTaskAndApplicationRequests)
{
    Loop l;
    l.store.RequestTasks();
    const auto contacts = std::find_if(l.store.Tasks().begin(), l.store.Tasks().end(),
                                       [](const TaskRecord& t) { return !t.thread.name.empty() && t.thread.name[0] > u'\u00FF'; });
    ASSERT_NE(contacts, l.store.Tasks().end());
    const TaskRecord task = *contacts;
    const size_t before = l.store.Tasks().size();

    l.store.BringTaskToForeground(task.process.uid, task.thread.name);
    l.store.RequestTasks();
    EXPECT_EQ(l.store.FocusedWindowGroupId(), task.windowGroupId);

    l.store.EndTask(task.process.uid, task.thread.name);
    l.store.RequestTasks();
    EXPECT_EQ(l.store.Tasks().size(), before - 1);

    l.store.StartApplication(0x10005902, u"");
    l.store.RequestTasks();
    EXPECT_EQ(l.store.Tasks().size(), before);
    EXPECT_EQ(l.store.Tasks().back().thread.name, u"Clock");
}

TEST(SimPhoneData, ClipboardBothWaysAndUrls)
{
    Loop l;
    const std::u16string text = u"caf\u00e9 \u0416";
    std::u16string withNul = text + u'\0';
    EXPECT_EQ(l.store.SendClipboardText(withNul.data(), withNul.size()), ClipboardSendResult::Sent);
    EXPECT_EQ(l.phone.Clipboard(), text);
    l.store.RequestClipboardText();
    EXPECT_EQ(l.store.ClipboardText(), text);
    l.store.OpenUrl(kServicesBrowserUid, u"http://example.org/\u00e4");
    ASSERT_EQ(l.phone.OpenedUrls().size(), 1u);
    EXPECT_EQ(l.phone.OpenedUrls()[0].second, "http://example.org/%C3%A4");
}
