#pragma once
// The background layers of a recording come from a skin file: its first picture with the phone
// screen's place in it, and a second picture or a turned copy of the first. Only the commands
// that place pictures are read; everything else in the file is skipped.
#include <QString>

class VideoFrameComposer;

// Largest part of the file that is read.
inline constexpr qint64 kMaxBackgroundSkinBytes = 32678;

// Frees the composer's layers and builds them anew from the named skin file: the name as given,
// else inside programFolder. "None", a missing or an empty file gives no layers.
void LoadBackgroundSkin(VideoFrameComposer& composer, const QString& name, const QString& programFolder);

// The same from the file's text as read: CR LF already read as LF (tests).
void LoadBackgroundSkinText(VideoFrameComposer& composer, std::string_view text, const QString& programFolder);
