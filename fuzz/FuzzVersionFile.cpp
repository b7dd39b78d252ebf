// The update server's replies: any bytes as a version file and as a signature file.
#include <cstdint>

#include "settings/UpdateSignature.h"
#include "settings/UpdateVersionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto file = ParseUpdateVersionFile(bytes)) {
        // What the parser accepts must fit the ranges the rest of the updater relies on.
        if (file->packedVersion < 0 || file->installerSize < 0 || file->installerSize > kMaxInstallerBytes ||
            file->downloadUrl.size() > kMaxDownloadUrlLength)
            __builtin_trap();
    }
    const QByteArray signature = ParseSignatureFile(bytes);
    if (!signature.isEmpty() && signature.size() != kEd25519SignatureBytes)
        __builtin_trap();
    return 0;
}
