// Phone-data replies as the phone might send them: any bytes behind the reply type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/PhoneDataStore.h"
#include "link/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> msg(size + 1);
    msg[0] = proto::MsgDataReply;
    if (size)
        std::copy(data, data + size, msg.begin() + 1);
    CPhoneDataStore store;
    store.ParseDataReply(msg.data(), msg.size());
    // A second reply into the same store replaces what the first left.
    store.ParseDataReply(msg.data(), msg.size());
    return 0;
}
