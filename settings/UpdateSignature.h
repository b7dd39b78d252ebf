#pragma once
// Ed25519 signatures of downloaded installers. The trusted public keys come with the build
// (VELMAR_UPDATE_PUBLIC_KEYS); without one, nothing downloaded is ever started.
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

inline constexpr int kEd25519PublicKeyBytes = 32;
inline constexpr int kEd25519SignatureBytes = 64;
// Largest signature file read from the server.
inline constexpr int kMaxSignatureFileBytes = 4096;

// The keys this build trusts, raw 32 bytes each (possibly none).
std::vector<QByteArray> BuiltInUpdateKeys();
// Keys from a list of 64-digit hexadecimal texts separated by commas, semicolons or blanks;
// entries that are not a key are left out.
std::vector<QByteArray> ParseUpdateKeyList(const QString& list);
// A signature file: 64 raw bytes, or their base64 or hexadecimal text; empty when it is neither.
QByteArray ParseSignatureFile(const QByteArray& file);
// True when the signature over data verifies with one of the keys.
bool VerifyEd25519(QByteArrayView data, const QByteArray& signature, const std::vector<QByteArray>& keys);
