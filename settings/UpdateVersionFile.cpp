/*
 * Reads the update server's version file into a version record. The reply is cut at the read limit
 * and at its first NUL. Five bounded numbers must follow the first "version:", and the date code
 * must have valid fields, or nothing is returned. The version text built from those numbers then
 * names the key of the download link. A link that is too long, or release notes without an end
 * mark, only leave that field empty.
 */
#include "settings/UpdateVersionFile.h"

#include <array>
#include <limits>

namespace {

// The same six characters as C's isspace in the C locale.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// One decimal number as the server writes it: blanks, an optional sign, digits. Values beyond
// the limit are refused rather than wrapped.
bool ReadNumber(QByteArrayView text, qsizetype& pos, int64_t limit, int64_t& out)
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const qsizetype start = pos;
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        // Checked after each digit, so the value never grows past limit * 10 + 9, far inside
        // int64_t for these limits.
        if (value > limit)
            return false;
        ++pos;
    }
    // At least one digit is needed; a minus sign passes only with zero, so "-0" reads as 0 and
    // "-5" fails.
    if (pos == start || (negative && value != 0))
        return false;
    out = value;
    return true;
}

}  // namespace

int32_t PackVersion(int major, int minor, int dateCode)
{
    // Example: major 2, minor 5 and date code 0x0123 give 0x02050123; a major of at most 127 keeps
    // the sign bit clear.
    return int32_t((uint32_t(major) << 24) | (uint32_t(minor) << 16) | uint32_t(dateCode & 0xFFFF));
}

QString VersionText(int major, int minor, int dateCode)
{
    // Day and month are stored minus one: date code (7 << 9) | (2 << 5) | 4 with major 1 and minor
    // 2 gives "1.02.050307".
    return QString::asprintf("%d.%02d.%02d%02d%02d", major, minor, (dateCode & 0x1F) + 1,
                             ((dateCode >> 5) & 0xF) + 1, dateCode >> 9);
}

bool IsValidDateCode(int64_t dateCode)
{
    // Field values 0..30 and 0..11 stand for days 1..31 and months 1..12; a year up to 99 keeps
    // two digits.
    return dateCode >= 0 && (dateCode >> 9) <= kMaxDateCodeYear && ((dateCode >> 5) & 0xF) < 12 &&
           (dateCode & 0x1F) < 31;
}

std::optional<UpdateVersionFile> ParseUpdateVersionFile(QByteArrayView reply)
{
    QByteArrayView text = reply.first(std::min<qsizetype>(reply.size(), kVersionFileReadLimit));
    // Text after a NUL is ignored, so keys that come after it are never found.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text = text.first(nul);

    const QByteArrayView versionKey("version:");
    const qsizetype found = text.indexOf(versionKey);
    if (found < 0)
        return std::nullopt;
    qsizetype pos = found + versionKey.size();
    // The 0xFFFF limit bounds the date code while it is read; its fields are checked afterwards.
    const std::array<int64_t, 5> limits = {kMaxVersionMajor, kMaxVersionMinor, std::numeric_limits<int32_t>::max(),
                                           0xFFFF, kMaxInstallerBytes};
    std::array<int64_t, 5> numbers{};
    for (size_t i = 0; i < numbers.size(); ++i)
        if (!ReadNumber(text, pos, limits[i], numbers[i]))
            return std::nullopt;
    if (!IsValidDateCode(numbers[3]))
        return std::nullopt;

    UpdateVersionFile file;
    file.major = int(numbers[0]);
    file.minor = int(numbers[1]);
    file.build = int(numbers[2]);
    file.dateCode = int(numbers[3]);
    file.installerSize = numbers[4];
    file.packedVersion = PackVersion(file.major, file.minor, file.dateCode);
    file.versionText = VersionText(file.major, file.minor, file.dateCode);

    // The key carries the version just read, for example "url.1.02.050307:", so a link meant for
    // another version is not taken.
    const QByteArray urlKey = "url." + file.versionText.toLatin1() + ':';
    const qsizetype urlAt = text.indexOf(urlKey);
    if (urlAt >= 0) {
        const qsizetype start = urlAt + urlKey.size();
        qsizetype end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
            ++end;
        // A link that is too long is dropped whole, not shortened.
        if (end - start <= kMaxDownloadUrlLength)
            file.downloadUrl = QString::fromLatin1(text.sliced(start, end - start));
    }

    const QByteArrayView htmlKey("html:");
    const qsizetype htmlAt = text.indexOf(htmlKey);
    if (htmlAt >= 0) {
        const qsizetype start = htmlAt + htmlKey.size();
        // Notes need "%END%" after the first "html:"; without it they stay empty.
        const qsizetype end = text.indexOf(QByteArrayView("%END%"), start);
        if (end >= 0)
            file.releaseNotes = QString::fromLatin1(text.sliced(start, end - start));
    }
    return file;
}
