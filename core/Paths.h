#pragma once
#include <QString>

// The folder where the updater downloads the installer: the program's own folder inside the
// user's temporary folder.
QString UpdaterTempFolder();
// The downloaded installer, "Update-Velmar.exe" in that folder.
QString UpdaterInstallerPath();
// The folder of the help pages beside the program.
QString HelpFolder();
