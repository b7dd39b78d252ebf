#pragma once
// ffmpeg and ffprobe as outside judges of the files we write. Tests that need them skip with a
// clear message when they are not installed.
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "tests/TestDeadline.h"

inline bool HaveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

#define VELMAR_REQUIRE_FFMPEG()                                                                      \
    do {                                                                                             \
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))                                             \
            GTEST_SKIP() << "ffmpeg/ffprobe not installed (scripts/deps.sh installs them)";          \
    } while (0)

inline QByteArray RunTool(const char* name, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QString::fromLatin1(name), args);
    p.waitForFinished(TestDeadline(120000));
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// Every frame as packed bgr24, top-down rows, one output frame per stored frame.
inline QByteArray DecodeBgr24(const QString& file)
{
    return RunTool("ffmpeg", {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-f", "rawvideo",
                              "-pix_fmt", "bgr24", "-"});
}

// One ffprobe value of the first video stream ("codec_name", "width", "nb_read_frames", ...).
inline QString ProbeValue(const QString& file, const QString& entry, bool countFrames = false)
{
    QStringList args{"-v", "error", "-select_streams", "v:0"};
    if (countFrames)
        args << "-count_frames";
    args << "-show_entries" << ("stream=" + entry) << "-of" << "default=nw=1:nk=1" << file;
    return QString::fromLatin1(RunTool("ffprobe", args)).trimmed();
}

// Several ffprobe values of the first video stream at once (one run of the tool), by name; a
// value ffprobe did not give is missing.
inline QMap<QString, QString> ProbeValues(const QString& file, const QStringList& entries, bool countFrames = false)
{
    QStringList args{"-v", "error", "-select_streams", "v:0"};
    if (countFrames)
        args << "-count_frames";
    args << "-show_entries" << ("stream=" + entries.join(',')) << "-of" << "default=nw=1" << file;
    QMap<QString, QString> values;
    for (const QByteArray& line : RunTool("ffprobe", args).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromLatin1(line.left(equals)), QString::fromLatin1(line.mid(equals + 1)).trimmed());
    }
    return values;
}

inline QString ProbeFormatValue(const QString& file, const QString& entry)
{
    return QString::fromLatin1(RunTool("ffprobe", {"-v", "error", "-show_entries", "format=" + entry,
                                                   "-of", "default=nw=1:nk=1", file}))
        .trimmed();
}

// A bottom-up 0x00RRGGBB frame as the top-down bgr24 bytes a decoder gives back.
inline QByteArray ToTopDownBgr(const std::vector<uint32_t>& pixels, int width, int height)
{
    QByteArray out(qsizetype(width) * height * 3, '\0');
    char* o = out.data();
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * width + x];
            *o++ = char(p & 0xFF);
            *o++ = char((p >> 8) & 0xFF);
            *o++ = char((p >> 16) & 0xFF);
        }
    return out;
}
