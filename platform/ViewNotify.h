#pragma once
// The one private message into a view: a posted event with a code, an integer argument and an
// optional payload that the receiver owns.
#include <cstdint>
#include <memory>

#include <QEvent>

class QObject;

enum ViewNotifyCode : int {
    VN_SHOW_PHONE_WINDOW = 21,
    VN_PHONE_DATA = 101,
    VN_CONNECT_FROM_PC = 102,
    VN_ATTACH_LINK = 103,
    VN_SERIAL_BLOCK = 105,
    VN_RENDER_PROGRESS = 106,
    VN_CONNECT_WLAN = 107,
    VN_ASK_PASSWORD = 108,
};

struct NotifyPayload {
    virtual ~NotifyPayload() = default;
};

class ViewNotifyEvent : public QEvent {
public:
    ViewNotifyEvent(int code, intptr_t argument, std::unique_ptr<NotifyPayload> payload);
    static QEvent::Type EventType();

    int code;
    intptr_t argument;
    std::unique_ptr<NotifyPayload> payload;
};

// Posts to the receiver's thread; safe from any thread. The event (and payload) is dropped by Qt
// if the receiver is deleted before delivery.
void PostViewNotify(QObject* receiver, int code, intptr_t argument = 0,
                    std::unique_ptr<NotifyPayload> payload = nullptr);
