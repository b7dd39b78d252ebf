/*
 * Parses key lists and signature files into raw bytes and checks an Ed25519 signature with
 * OpenSSL. Key entries are kept only as 64-digit hexadecimal texts, then decoded. A signature file
 * is read as raw bytes first, then as hexadecimal, then as base64. VerifyEd25519 tries each key in
 * turn and returns at the first one that verifies the data.
 */
#include "settings/UpdateSignature.h"

#include <memory>

#include <QRegularExpression>

#include <openssl/evp.h>

#ifndef VELMAR_UPDATE_PUBLIC_KEYS
#define VELMAR_UPDATE_PUBLIC_KEYS ""
#endif

namespace {

// Callers check the length first, so the empty text, for which this is true, never counts as a key
// or signature.
bool IsHex(const QByteArray& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Deleters free the key and context on every path out of the loop, including each continue.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::vector<QByteArray> BuiltInUpdateKeys()
{
    return ParseUpdateKeyList(QStringLiteral(VELMAR_UPDATE_PUBLIC_KEYS));
}

std::vector<QByteArray> ParseUpdateKeyList(const QString& list)
{
    std::vector<QByteArray> keys;
    // Runs of commas, semicolons and blanks split the entries; SkipEmptyParts drops the gaps, so
    // "a,,b" gives two entries.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    for (const QString& entry : list.split(separators, Qt::SkipEmptyParts)) {
        const QByteArray text = entry.toLatin1();
        // A 63- or 66-character entry is left out on its own rather than failing the whole list.
        if (text.size() == 2 * kEd25519PublicKeyBytes && IsHex(text))
            keys.push_back(QByteArray::fromHex(text));
    }
    return keys;
}

QByteArray ParseSignatureFile(const QByteArray& file)
{
    // A file of exactly 64 bytes is taken raw before any text reading, even when it happens to be
    // printable.
    if (file.size() == kEd25519SignatureBytes)
        return file;
    const QByteArray text = file.trimmed();
    if (text.size() == 2 * kEd25519SignatureBytes && IsHex(text))
        return QByteArray::fromHex(text);
    // AbortOnBase64DecodingErrors makes a stray character fail the decode instead of being
    // skipped; 64 bytes are 88 base64 characters with padding.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == kEd25519SignatureBytes)
        return decoded.decoded;
    return {};
}

bool VerifyEd25519(QByteArrayView data, const QByteArray& signature, const std::vector<QByteArray>& keys)
{
    if (signature.size() != kEd25519SignatureBytes)
        return false;
    for (const QByteArray& raw : keys) {
        if (raw.size() != kEd25519PublicKeyBytes)
            continue;
        std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()), raw.size()));
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        // Ed25519 takes no digest, hence the null digest here and the one-shot EVP_DigestVerify
        // below.
        if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            continue;
        // An empty installer still has a valid address to hand over.
        static const unsigned char empty = 0;
        const auto* bytes = data.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
        if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                             signature.size(), bytes, size_t(data.size())) == 1)
            return true;
    }
    return false;
}
