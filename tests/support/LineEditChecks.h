#pragma once
// Whether a line edit shows its whole text: painted with the cursor after the last character, the
// text has not scrolled, so its first character is still in view.
#include <QLineEdit>

inline bool ShowsWholeText(QLineEdit& edit)
{
    const int kept = edit.cursorPosition();
    edit.setCursorPosition(0);
    edit.grab();  // painting is what scrolls the text to the cursor
    const int start = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    edit.setCursorPosition(int(edit.text().size()));
    edit.grab();
    const int end = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    edit.setCursorPosition(kept);
    edit.grab();
    // A pixel of rounding between the laid-out text and its measured advance.
    return end - start >= edit.fontMetrics().horizontalAdvance(edit.text()) - 1;
}
