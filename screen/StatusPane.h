#pragma once
// Text of the view's status pane: the phone's data counters while a phone is shown, otherwise the
// progress of an update download.
#include <cstdint>

#include <QString>

class CPhoneLink;

QString StatusPaneText(const CPhoneLink* activeLink, int64_t bytesDownloaded, int64_t installerSize);
