/*
 * Builds the status pane's right-aligned text: the active link's counters in units of 1024, else
 * download progress in megabytes, with a percentage when the installer size is known; empty
 * otherwise.
 */
#include "screen/StatusPane.h"

#include "link/PhoneLink.h"

QString StatusPaneText(const CPhoneLink* activeLink, int64_t bytesDownloaded, int64_t installerSize)
{
    // The two tabs right-align the text in the pane.
    if (activeLink) {
        // Shifting by 10 divides by 1024, truncating: 5000 becomes 4.
        const uint64_t first = activeLink->Counter(0) >> 10;
        const uint64_t rest = (uint64_t(activeLink->Counter(1)) + activeLink->Counter(2)) >> 10;
        return QStringLiteral("\t\t%1/%2").arg(first).arg(rest);
    }
    if (bytesDownloaded > 0) {
        const double megabytes = double(bytesDownloaded) / 1000000.0;
        if (installerSize > 0) {
            // Integer percent, truncated: 1,500,000 of 3,000,000 bytes shows 1.5MB/50%.
            const int64_t percent = bytesDownloaded * 100 / installerSize;
            return QStringLiteral("\t\t%1MB/%2%").arg(megabytes, 0, 'f', 1).arg(percent);
        }
        return QStringLiteral("\t\t%1MB").arg(megabytes, 0, 'f', 2);
    }
    return QString();
}
