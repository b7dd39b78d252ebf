/*
 * Builds the updater's download folder inside the system temp location, and the help folder beside
 * the executable.
 */
#include "core/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString UpdaterTempFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("Velmar"));
}

QString HelpFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help"));
}
