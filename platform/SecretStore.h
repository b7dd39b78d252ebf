#pragma once
// Secrets kept protected for the current user (remembered connection passwords). The program's
// store is the desktop's keyring through QtKeychain, never a plain file: without a keyring nothing
// is kept. Calls are synchronous; the keyring is asked on a thread of its own, so the calling
// thread's event loop does not run while it waits.
#include <memory>

#include <QString>

enum class SecretResult {
    Ok,
    NotFound,     // nothing is stored under the key
    Unavailable,  // no keyring on this desktop
    Failed,       // the keyring refused or did not answer
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // secret is set only with Ok.
    virtual SecretResult Read(const QString& key, QString& secret) = 0;
    virtual SecretResult Write(const QString& key, const QString& secret) = 0;
    // Ok also when nothing was stored.
    virtual SecretResult Remove(const QString& key) = 0;
};

// The keyring under the given service name. Jobs that do not answer within the wait count as
// Failed.
std::unique_ptr<SecretStore> MakeKeyringSecretStore(const QString& service, int waitMilliseconds = 15000);

// The store the program uses (the keyring under "Harnwick Velmar" unless replaced).
SecretStore& CurrentSecretStore();
// Replaces the store (tests: a fake); null goes back to the keyring. Returns the previous one.
std::unique_ptr<SecretStore> SetSecretStore(std::unique_ptr<SecretStore> store);
