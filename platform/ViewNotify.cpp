/*
 * Builds and posts the view's notify events. The event type is registered once and shared by every
 * event, so a receiver recognises them by comparing against EventType.
 */
#include "platform/ViewNotify.h"

#include <QCoreApplication>

ViewNotifyEvent::ViewNotifyEvent(int c, intptr_t a, std::unique_ptr<NotifyPayload> p)
    : QEvent(EventType()), code(c), argument(a), payload(std::move(p))
{
}

QEvent::Type ViewNotifyEvent::EventType()
{
    // A function-local static, so registerEventType runs once, thread-safely, on first use.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void PostViewNotify(QObject* receiver, int code, intptr_t argument, std::unique_ptr<NotifyPayload> payload)
{
    QCoreApplication::postEvent(receiver, new ViewNotifyEvent(code, argument, std::move(payload)));
}
