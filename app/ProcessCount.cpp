/*
 * Counts processes by reading a /proc-style folder. Numeric entries of the root are collected and
 * sorted, and only the lowest kMaxProcessesExamined ids are kept. Each id's exe link is then
 * resolved to a file name and compared with the wanted name in upper case.
 */
#include "app/ProcessCount.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include <QFile>

namespace {

// Directory entries that are process ids, in ascending order (the order of the process list).
bool ListProcessIds(const QByteArray& root, std::vector<long>& ids)
{
    DIR* dir = opendir(root.constData());
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        const size_t length = std::strlen(name);
        long id = 0;
        const auto [end, error] = std::from_chars(name, name + length, id);
        // Names such as "self", "." or "12a" fail the full-length parse and are skipped.
        if (length > 0 && error == std::errc() && end == name + length && id > 0)
            ids.push_back(id);
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return true;
}

// The executable's file name of a process, or "Unknown" when it cannot be read.
QString ExecutableName(const QByteArray& root, long id)
{
    const QByteArray link = root + '/' + QByteArray::number(qlonglong(id)) + "/exe";
    char target[4096];
    // readlink adds no terminator. A result that fills the whole buffer may be cut short, so it is
    // treated as unreadable.
    const ssize_t length = readlink(link.constData(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return QStringLiteral("Unknown");
    QString path = QFile::decodeName(QByteArray(target, int(length)));
    // A program replaced on disk while running still counts under its name.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    // Takes the part after the last slash; with no slash, lastIndexOf gives -1 and the whole path
    // is used.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).left(kMaxProcessNameLength);
}

} // namespace

int CountProcessesByName(const QString& name, int limit, const QString& procRoot)
{
    if (name.isEmpty() || name.size() > kMaxProcessNameLength)
        return kProcessNameInvalid;
    const QString wanted = name.toUpper();
    const QByteArray root = QFile::encodeName(procRoot);
    std::vector<long> ids;
    if (!ListProcessIds(root, ids))
        return kProcessListUnreadable;
    // Because the ids were sorted first, this cut keeps the lowest ones.
    if (ids.size() > size_t(kMaxProcessesExamined))
        ids.resize(kMaxProcessesExamined);

    int count = 0;
    for (const long id : ids) {
        if (ExecutableName(root, id).toUpper() != wanted)
            continue;
        ++count;
        // With a limit of 2 the walk stops at the second match, so a positive limit is never
        // exceeded.
        if (limit > 0 && count >= limit)
            break;
    }
    // Zero matches become kProcessNotFound, so a non-negative result is always at least 1.
    return count > 0 ? count : kProcessNotFound;
}
