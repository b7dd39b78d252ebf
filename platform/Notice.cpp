/*
 * Shows a modal message box with an OK button, unless SetNoticeFunction installed a replacement,
 * which then gets every call instead. Setting an empty function brings the box back.
 */
#include "platform/Notice.h"

#include <QMessageBox>

namespace {

NoticeFunction& Current()
{
    static NoticeFunction function;
    return function;
}

}  // namespace

NoticeFunction SetNoticeFunction(NoticeFunction function)
{
    NoticeFunction previous = std::move(Current());
    Current() = std::move(function);
    return previous;
}

void ShowNotice(QWidget* parent, const QString& text, const QString& caption, NoticeIcon icon)
{
    if (const NoticeFunction& f = Current()) {
        f(parent, text, caption, icon);
        return;
    }
    // Any icon other than Critical or Warning is shown as Information.
    const QMessageBox::Icon boxIcon = icon == NoticeIcon::Critical  ? QMessageBox::Critical
                                      : icon == NoticeIcon::Warning ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}
