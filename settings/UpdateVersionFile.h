#pragma once
// The update server's version file: "version:" and five numbers, an optional "url.<version>:"
// download link and optional release notes between "html:" and "%END%". Pure text work, so the
// parser is tested and fuzzed without a network.
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Only this much of the reply is looked at; the rest is ignored.
inline constexpr int kVersionFileReadLimit = 40959;
// Longest download link taken from the file.
inline constexpr int kMaxDownloadUrlLength = 1024;
// Largest installer the updater accepts (and the largest size a version file may announce).
inline constexpr int64_t kMaxInstallerBytes = int64_t(1) << 30;

// Limits of the numbers of a version; the packed form must stay a positive 32-bit value.
inline constexpr int kMaxVersionMajor = 127;
inline constexpr int kMaxVersionMinor = 255;
inline constexpr int kMaxDateCodeYear = 99;

// major << 24 | minor << 16 | date code; compared as signed numbers.
int32_t PackVersion(int major, int minor, int dateCode);
// "%d.%02d.%02d%02d%02d" of major, minor, day, month and two-digit year.
QString VersionText(int major, int minor, int dateCode);
// A date code whose day, month and year fields are in range.
bool IsValidDateCode(int64_t dateCode);

struct UpdateVersionFile {
    int major = 0;
    int minor = 0;
    int build = 0;
    int dateCode = 0;
    int64_t installerSize = 0;
    int32_t packedVersion = 0;
    QString versionText;
    QString downloadUrl;   // empty when the file names none for this version
    QString releaseNotes;  // empty when there are none
};

// Nothing when the text has no "version:" followed by five numbers in range.
std::optional<UpdateVersionFile> ParseUpdateVersionFile(QByteArrayView reply);
