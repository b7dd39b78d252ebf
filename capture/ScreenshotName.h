#pragma once
// Screenshot file names: the next number after the last saved file, or the first free numbered
// name in the configured folder. Paths are POSIX paths: the folder is everything up to and
// including the last '/'. A last file continues the numbering only when it is an absolute path
// with a file name and a three-letter extension (".png"); "/" stands where a drive letter and a
// folder stand on other systems.
#include <QString>

// The parts of a path as the naming rule sees them.
struct ScreenshotPathParts {
    QString folder;     // up to and including the last '/'; empty when there is none
    QString name;       // the file name without its extension
    QString extension;  // from the last '.' of the file name on, with the dot; may be empty
};
ScreenshotPathParts SplitScreenshotPath(const QString& path);

// The folder of a path, ending with '/' (what LastDir keeps).
QString ScreenshotFolderOf(const QString& path);

// Reads a number at index from of name the way "%d" does (blanks, a sign, digits); false when
// there is none or it does not fit an int.
bool ReadNumberAt(const QString& name, int from, int& number);

// Largest number tried when looking for a free name.
inline constexpr int kMaxScreenshotNumber = 1000000;
// Sets the largest number tried (tests make a folder "full" with a few files); returns the
// previous one.
int SetScreenshotNumberLimit(int limit);

// The proposed name for the next screenshot (settings of section "Screenshot"); false when none
// can be proposed. noneFree, when given, then receives why, for the user, when every numbered
// name tried is taken (else it is emptied).
bool MakeScreenshotName(QString& name, QString* noneFree = nullptr);

// The table entry of the setting "Format": values outside the table count as BMP.
int ScreenshotFormatSetting();
