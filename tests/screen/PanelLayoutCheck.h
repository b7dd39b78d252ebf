#pragma once
// How a laid-out panel page reads: words broken across lines, and whether a text is in view.
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

// The places where a line starts inside a word, as the two halves joined by "|".
inline QStringList BrokenWords(const QTextDocument& document)
{
    QStringList broken;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QString text = block.text();
        for (int i = 1; layout && i < layout->lineCount(); ++i) {
            const int start = layout->lineAt(i).textStart();
            if (start <= 0 || start >= text.size())
                continue;
            const QChar before = text[start - 1];
            const QChar after = text[start];
            if (before.isLetterOrNumber() && after.isLetterOrNumber())
                broken << text.mid(0, start).section(QLatin1Char(' '), -1) + QLatin1Char('|') +
                              text.mid(start).section(QLatin1Char(' '), 0, 0);
        }
    }
    return broken;
}

// True when the whole of the first occurrence of text lies inside the control's viewport.
inline bool TextInView(const QTextEdit& control, const QString& text)
{
    const QTextCursor found = control.document()->find(text);
    if (found.isNull())
        return false;
    QTextCursor first(control.document());
    first.setPosition(found.selectionStart());
    QTextCursor last(control.document());
    last.setPosition(found.selectionEnd());
    const QRect area = control.viewport()->rect();
    return area.contains(control.cursorRect(first)) && area.contains(control.cursorRect(last));
}
