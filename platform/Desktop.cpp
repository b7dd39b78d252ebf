#include "platform/Desktop.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace {

UrlOpener& CurrentOpener()
{
    static UrlOpener opener;
    return opener;
}

bool Open(const QUrl& url)
{
    const UrlOpener& opener = CurrentOpener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

}  // namespace

UrlOpener SetUrlOpener(UrlOpener opener)
{
    UrlOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

bool OpenWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
        return false;
    return Open(url);
}

bool OpenLocalFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    return Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool OpenLocalFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}
