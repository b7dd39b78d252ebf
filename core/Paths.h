#pragma once
#include <QString>

// The folder where the updater downloads the installer: the program's own folder inside the
// user's temporary folder.
QString UpdaterTempFolder();
// The folder of the help pages beside the program.
QString HelpFolder();
