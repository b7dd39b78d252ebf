#pragma once
// A secret store in memory that tests put in place of the keyring, and the settings file's text,
// to see that no secret ever lands there.
#include <map>
#include <memory>

#include <QFile>
#include <QSettings>
#include <QString>

#include "platform/SecretStore.h"

class FakeSecretStore : public SecretStore {
public:
    SecretResult Read(const QString& key, QString& secret) override
    {
        ++reads;
        if (broken != SecretResult::Ok)
            return broken;
        auto it = secrets.find(key);
        if (it == secrets.end())
            return SecretResult::NotFound;
        secret = it->second;
        return SecretResult::Ok;
    }
    SecretResult Write(const QString& key, const QString& secret) override
    {
        if (broken != SecretResult::Ok)
            return broken;
        secrets[key] = secret;
        return SecretResult::Ok;
    }
    SecretResult Remove(const QString& key) override
    {
        if (broken != SecretResult::Ok)
            return broken;
        secrets.erase(key);
        return SecretResult::Ok;
    }

    std::map<QString, QString> secrets;
    // Anything but Ok: every call fails this way (no keyring, a refusing keyring).
    SecretResult broken = SecretResult::Ok;
    int reads = 0;
};

// Puts a fake store in place for the scope of a test.
class ScopedFakeSecretStore {
public:
    ScopedFakeSecretStore()
    {
        auto owned = std::make_unique<FakeSecretStore>();
        store = owned.get();
        previous_ = SetSecretStore(std::move(owned));
    }
    ~ScopedFakeSecretStore() { SetSecretStore(std::move(previous_)); }
    FakeSecretStore* operator->() const { return store; }

    FakeSecretStore* store;

private:
    std::unique_ptr<SecretStore> previous_;
};

// The whole settings file as text.
inline QString SettingsFileText()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar");
    settings.sync();
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
