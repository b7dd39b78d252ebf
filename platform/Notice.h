#pragma once
// Message boxes with a fixed text and an OK button. They run modally, so tests replace them with
// a function that records what would have been shown.
#include <functional>

#include <QString>

class QWidget;

enum class NoticeIcon { Information, Warning, Critical };

using NoticeFunction =
    std::function<void(QWidget* parent, const QString& text, const QString& caption, NoticeIcon icon)>;

// Replaces the message box (null restores it); returns the previous function.
NoticeFunction SetNoticeFunction(NoticeFunction function);
// Shows the text and returns when the user has closed the box.
void ShowNotice(QWidget* parent, const QString& text, const QString& caption, NoticeIcon icon);
