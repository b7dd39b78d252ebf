/*
 * Creates and checks the updater's private folder and the files in it. Every step after the first
 * check works through a directory descriptor opened without following a link, so later checks and
 * changes apply to the folder that was checked, not to whatever the path names by then. Fd closes
 * that descriptor on every return path; CreatePrivateFile hands its own new descriptor to the
 * caller.
 */
#include "settings/PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace {

// Owns one descriptor and closes it when it goes out of scope; a negative value, as a failed open
// returns, is never closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int OpenFolder(const QString& folder)
{
    // O_NOFOLLOW makes the open fail when the last step of the path is a symbolic link, and
    // O_DIRECTORY makes it fail when it is anything but a folder.
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool IsPlainFileName(const QString& name)
{
    // Any ".." inside the name is refused, so "a..b" is rejected too; ":" and the backslash are
    // refused as well as "/".
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1String("..")) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

bool EnsurePrivateFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder (EEXIST) is accepted here and checked below; a new one gets 0700,
    // narrowed further by the umask.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    Fd dir(OpenFolder(folder));
    struct stat st {};
    // The folder must belong to the effective user, so a folder someone else made under the same
    // name is refused.
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Only group or other bits trigger the chmod: 0755 becomes 0700, while 0700 or 0500 are left
    // as they are.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
        return false;
    return true;
}

int CreatePrivateFile(const QString& folder, const QString& fileName)
{
    if (!IsPlainFileName(fileName) || !EnsurePrivateFolder(folder))
        return -1;
    Fd dir(OpenFolder(folder));
    if (dir.get() < 0)
        return -1;
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st {};
    // Anything already under the name is unlinked first, so the exclusive create below can
    // succeed.
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Whatever is there goes, unless it is a folder; a link is removed, never followed.
        if (S_ISDIR(st.st_mode) || ::unlinkat(dir.get(), name.constData(), 0) != 0)
            return -1;
    }
    // O_EXCL fails if something has reappeared under the name since the unlink, so the caller gets
    // -1 instead of an existing file.
    return ::openat(dir.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool IsRegularFileInFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    // No "." or ".." steps: the path must name the file the way the folder holds it.
    if (QDir::cleanPath(path) != path)
        return false;
    const QFileInfo info(path);
    if (!IsPlainFileName(info.fileName()))
        return false;
    const QFileInfo parent(info.absolutePath());
    const QFileInfo own(folder);
    // Comparing canonical paths resolves links in the parent, so a path that reaches the folder
    // through a link still counts as inside it. An empty canonical path means the parent does not
    // exist.
    if (parent.canonicalFilePath().isEmpty() || parent.canonicalFilePath() != own.canonicalFilePath())
        return false;
    struct stat st {};
    // lstat does not follow a final link, so a link to a regular file is refused.
    return ::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFileInFolder(const QString& folder, const QString& path)
{
    if (!IsRegularFileInFolder(folder, path))
        return false;
    // Removed through the folder itself, never through a link standing in its place, and only
    // while the name still holds a regular file.
    Fd dir(OpenFolder(folder));
    if (dir.get() < 0)
        return false;
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    struct stat st {};
    // The name is checked again through the folder's own descriptor, because the folder path could
    // now lead elsewhere than when IsRegularFileInFolder looked.
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::unlinkat(dir.get(), name.constData(), 0) == 0;
}
