/*
 * Checks the status-pane text. Given a phone link, it shows that link's counters and ignores any
 * download progress. Without one, it shows the megabytes downloaded, adds a whole percentage when
 * the size is known, and shows nothing before the first byte.
 */
#include <gtest/gtest.h>

#include "screen/StatusPane.h"
#include "tests/link/LinkTestSupport.h"

namespace {

TEST(StatusPane, CountersOrDownloadProgress)
{
    MemoryLink link;
    FakeLinkView view;
    link.SetView(&view);
    link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(0, 1, 240, 320)));
    // Counters near the top of their range: the sum of the second and third must not wrap.
    link.Feed(MakeFrame(proto::MsgPhoneCounters,
                        {0x00, 0x00, 0x28, 0x00, 0xFF, 0xFF, 0xFC, 0x00, 0x00, 0x00, 0x08, 0x00}));
    // 1234567 of 10000000 bytes reads 1.2MB/12%, but with no size it keeps two decimals, 1.23MB;
    // 3000000000 of 4000000000 reads 3000.0MB/75%.
    struct Case {
        const CPhoneLink* link;
        int64_t downloaded, size;
        const char* text;
    } cases[] = {
        {&link, 0, 0, "\t\t10/4194305"},
        {&link, 5000000, 10000000, "\t\t10/4194305"},
        {nullptr, 1234567, 10000000, "\t\t1.2MB/12%"},
        {nullptr, 1234567, 0, "\t\t1.23MB"},
        {nullptr, 3000000000LL, 4000000000LL, "\t\t3000.0MB/75%"},
        {nullptr, 0, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StatusPaneText(c.link, c.downloaded, c.size), QString(c.text));
    }
}

}  // namespace
