#pragma once
// The values of a settings file in QSettings' INI form, read from the file's bytes in memory: the
// store never gives a file's content to QSettings to read, since QSettings reads only from a file
// by name (and a copy of the bytes needs a folder with room).
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>

// Every key of content with the value QSettings reads for it: sections, escapes, quoting, lists,
// "@ByteArray(...)", "@Variant(...)" and the other "@" forms, "%XX" and "%UXXXX" in keys, the
// General section, comments. Keys are as QSettings lists them (allKeys()).
QHash<QString, QVariant> ParseSettingsIni(QByteArrayView content);

