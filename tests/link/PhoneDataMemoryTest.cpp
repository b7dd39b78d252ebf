// A phone-data reply too large for the memory at hand is dropped; the link and the store go on.
#include <gtest/gtest.h>

#include "link/PhoneDataRecords.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/AddressSpaceLimit.h"

using namespace proto;

namespace {

// A clipboard reply of count UTF-16 units, all 'x'.
Bytes ClipboardReply(uint32_t count)
{
    Bytes body = {0, 0, uint8_t(DataGetClipboard >> 8), uint8_t(DataGetClipboard & 0xFF), 0,
                  0, 0, 0, 0};
    WriteBE32(&body[5], count);
    body.reserve(body.size() + size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        body.push_back(0);
        body.push_back('x');
    }
    return MakeFrame(MsgDataReply, body);
}

TEST(PhoneDataMemory, AClipboardTooLargeForTheAddressSpaceIsDroppedAndTheStoreGoesOn)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    ClearSettings();
    MemoryLink link;
    FakeLinkView view;
    link.SetView(&view);
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    ASSERT_TRUE(link.IsConnected());
    const Bytes large = ClipboardReply(12u << 20);  // 24 MiB on the wire and as text
    const Bytes small = ClipboardReply(3);
    // Room to receive the reply, not to keep its text as well.
    ASSERT_TRUE(address_limit::LimitTo(size_t(40) << 20));
    EXPECT_NO_THROW(link.Feed(large));
    EXPECT_TRUE(view.phoneData.empty());
    EXPECT_TRUE(link.IsConnected());
    // The store was left unlocked: the next reply is taken.
    link.Feed(small);
    EXPECT_EQ(view.phoneData, std::vector<uint32_t>{KindClipboard});
    EXPECT_EQ(link.DataStore().ClipboardText(), u"xxx");
}

}  // namespace
