#include "link/RememberedPasswords.h"

#include <utility>

#include "core/Settings.h"
#include "link/PhoneLink.h"

namespace passwords {

namespace {

const QString kSection = QStringLiteral("TcpAuth");

QString KeyOf(const std::string& imei)
{
    return QStringLiteral("TcpAuth/") + QString::fromLatin1(imei.data(), qsizetype(imei.size()));
}

QString SettingsName(const std::string& imei)
{
    return QString::fromLatin1(imei.data(), qsizetype(imei.size()));
}

// The section also holds "SavePassword"; a phone calling itself that never touches it.
bool HasPlainTextName(const std::string& imei)
{
    return SettingsName(imei).compare(QLatin1String("SavePassword"), Qt::CaseInsensitive) != 0;
}

void DeletePlainText(const std::string& imei)
{
    if (HasPlainTextName(imei))
        WriteRegString(kSection, SettingsName(imei), QString());
}

// A plain-text value left by an earlier version: taken once, then only the store keeps it.
QString TakePlainTextPassword(const std::string& imei, bool* keyringProblem)
{
    if (!HasPlainTextName(imei))
        return {};
    const QString plain = ReadRegString(kSection, SettingsName(imei));
    if (plain.isEmpty())
        return {};
    const SecretResult moved = CurrentSecretStore().Write(KeyOf(imei), plain);
    if (moved != SecretResult::Ok && keyringProblem)
        *keyringProblem = true;
    // Deleted even when the store could not take it: the file must not keep a secret.
    DeletePlainText(imei);
    return plain;
}

}  // namespace

QString Remembered(const std::string& imei, bool* keyringProblem)
{
    if (!IsValidImei(imei))
        return {};
    if (QString plain = TakePlainTextPassword(imei, keyringProblem); !plain.isEmpty())
        return plain;
    QString secret;
    switch (CurrentSecretStore().Read(KeyOf(imei), secret)) {
    case SecretResult::Ok:
        return secret;
    default:
        // Nothing could have been kept without a keyring: no reason to bother the user here.
        return {};
    }
}

SecretResult Remember(const std::string& imei, const QString& password)
{
    if (!IsValidImei(imei))
        return SecretResult::Failed;
    if (password.isEmpty())
        return Forget(imei);
    // A plain-text leftover would otherwise win over the new password at the next connection.
    DeletePlainText(imei);
    return CurrentSecretStore().Write(KeyOf(imei), password);
}

SecretResult Forget(const std::string& imei)
{
    if (!IsValidImei(imei))
        return SecretResult::Failed;
    DeletePlainText(imei);
    return CurrentSecretStore().Remove(KeyOf(imei));
}

namespace {
bool keyringNoticeShown = false;
}  // namespace

bool ClaimKeyringNotice()
{
    return !std::exchange(keyringNoticeShown, true);
}

void ResetKeyringNotice()
{
    keyringNoticeShown = false;
}

bool SavePasswordSetting()
{
    return ReadRegInt(kSection, QStringLiteral("SavePassword"), 1) == 1;
}

void SetSavePasswordSetting(bool on)
{
    WriteRegInt(kSection, QStringLiteral("SavePassword"), on ? 1 : 0);
}

}  // namespace passwords
