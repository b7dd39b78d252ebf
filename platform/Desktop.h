#pragma once
// Opening pages in the desktop's default browser. Only web addresses and local help files are
// opened, always as one URL argument, never through a shell. Tests replace the opener.
#include <functional>

#include <QUrl>

using UrlOpener = std::function<bool(const QUrl&)>;

// Replaces the opener (null restores the desktop's); returns the previous one.
UrlOpener SetUrlOpener(UrlOpener opener);
// http, https and ftp URLs with a host; false (nothing opened) for anything else.
bool OpenWebUrl(const QUrl& url);
// A local file (help pages); false when it does not exist.
bool OpenLocalFile(const QString& path);
// A local folder in the file manager; false when it does not exist.
bool OpenLocalFolder(const QString& path);
