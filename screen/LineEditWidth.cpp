#include "screen/LineEditWidth.h"

#include <algorithm>

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// What QLineEdit keeps free on each side of its text inside the frame.
constexpr int kEditTextMargin = 2;

}  // namespace

void WidenToShow(QLineEdit& edit, const QStringList& texts)
{
    const QFontMetrics metrics = edit.fontMetrics();
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    const QMargins margins = edit.textMargins();
    // The cursor and the glyphs' overhang on either side take a few pixels more.
    const int bearings = std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    const int contents = widest + 1 + 2 * bearings + 2 * kEditTextMargin + margins.left() + margins.right() +
                         metrics.averageCharWidth();
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QSize size =
        edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(contents, edit.sizeHint().height()), &edit);
    edit.setMinimumWidth(std::max(edit.minimumWidth(), size.width()));
}
