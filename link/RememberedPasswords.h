#pragma once
// Connection passwords remembered per phone (by IMEI). They live in the secret store only; a
// password that an earlier version wrote in plain text into section "TcpAuth" is still used, then
// moved into the secret store and deleted from the settings file.
#include <string>

#include <QString>

#include "platform/SecretStore.h"

namespace passwords {

// The password remembered for the phone, or "" (also for an IMEI that is not 1-20 letters and
// digits). keyringProblem, when given, is set when a plain-text password could not be moved into
// the store (it is used this once and then gone).
QString Remembered(const std::string& imei, bool* keyringProblem = nullptr);
// Keeps the password for the phone; an empty one forgets it. The result tells whether it is kept.
SecretResult Remember(const std::string& imei, const QString& password);
// Forgets the phone's password, wherever it was kept.
SecretResult Forget(const std::string& imei);

// True the first time it is asked in a run: the user is told once that a password could not be
// kept. ResetKeyringNotice starts over (tests).
bool ClaimKeyringNotice();
void ResetKeyringNotice();

// Whether typed passwords are remembered ("SavePassword" of section "TcpAuth", default 1).
bool SavePasswordSetting();
void SetSavePasswordSetting(bool on);

}  // namespace passwords
