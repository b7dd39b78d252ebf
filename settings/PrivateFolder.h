#pragma once
// The updater's own folder inside the user's temporary folder: made private (0700, owned by us,
// never a link), files in it created exclusively without following links, and only regular
// files inside it ever deleted.
#include <QString>

// Makes the folder or checks the one there; false when it cannot be made private.
bool EnsurePrivateFolder(const QString& folder);
// Creates a new file for writing (0600) in the folder, replacing a regular file of that name;
// returns the descriptor or -1.
int CreatePrivateFile(const QString& folder, const QString& fileName);
// Deletes path only when it is a regular file (not a link) directly inside folder, and folder
// itself is no link.
bool DeleteFileInFolder(const QString& folder, const QString& path);
// True when path is a regular file (not a link) directly inside folder.
bool IsRegularFileInFolder(const QString& folder, const QString& path);
// A name without any folder part, "..", or characters that could make it one.
bool IsPlainFileName(const QString& name);
