// The settings file is edited by hand: any bytes parse to some keys and values without a crash,
// a hang or a read past the content, also "@Variant(...)" payloads that QDataStream unpacks.
#include <cstddef>
#include <cstdint>

#include <QByteArrayView>

#include "core/SettingsIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QHash<QString, QVariant> values =
        ParseSettingsIni(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        (void)it.value().toString();
    return 0;
}
