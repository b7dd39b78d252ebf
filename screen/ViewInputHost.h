#pragma once
// What the key and pointer input need of the phone view: its active link and its numbered timers.
class CPhoneLink;

class ViewInputHost {
public:
    virtual ~ViewInputHost() = default;
    // The link whose phone is shown; null while the connection panel is shown.
    virtual CPhoneLink* ActiveLink() const = 0;
    // The view's numbered timers: SetTimer restarts a running timer of the same id.
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
};
