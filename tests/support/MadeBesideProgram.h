#pragma once
// A file or folder made for a test where the program looks for its own (help pages, phone
// installation files), removed again if it was not there before.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

class MadeBesideProgram {
public:
    MadeBesideProgram(const QString& path, bool folder) : path_(path), folder_(folder)
    {
        existed_ = QFileInfo::exists(path);
        if (existed_)
            return;
        if (folder) {
            QDir().mkpath(path);
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
    }
    ~MadeBesideProgram()
    {
        if (!existed_)
            folder_ ? QDir().rmdir(path_) : QFile::remove(path_);
    }
    MadeBesideProgram(const MadeBesideProgram&) = delete;
    MadeBesideProgram& operator=(const MadeBesideProgram&) = delete;

private:
    QString path_;
    bool folder_;
    bool existed_ = false;
};
