// The link's side of the phone-data service: a reply is decoded under the store's lock, the
// browser is chosen from the first applications list, and the view hears which kinds came.
#include "link/PhoneLink.h"

#include <new>

#include "link/PhoneLinkView.h"

void CPhoneLink::HandleDataReply(const uint8_t* msg, size_t length)
{
    if (!dataStore_.Lock(phonedata::kLockTimeoutMs))
        return;
    dataStore_.SetReceivedKinds(0);
    try {
        dataStore_.ParseDataReply(msg, length);
    } catch (const std::bad_alloc&) {
        // The phone sizes its replies: one too large for the memory at hand is dropped like a
        // broken one, and the store is unlocked as always.
        dataStore_.SetReceivedKinds(0);
    }
    const uint32_t kinds = dataStore_.ReceivedKinds();
    if (kinds == KindClipboard) {
        // The view puts the text on the PC clipboard when it hears the kind; the link has no
        // clipboard of its own.
        dataStore_.SetReceivedKinds(0);
    } else if (kinds == KindApplications && browserUid_ == 0) {
        browserUid_ = phonedata::ChooseBrowserUid(dataStore_.Applications());
    }
    dataStore_.Unlock();
    if (view_ && kinds != 0)
        view_->PostPhoneData(kinds);
}
