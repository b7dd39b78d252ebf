/*
 * Draws this menu's items as icon-only cells through a proxy style that the menu owns.
 * initStyleOption records which action is being prepared, sizeFromContents asks the menu for that
 * action's stored cell size, and drawControl paints the fill, the icon and the selection frame.
 * Separators, and any widget other than this menu, fall through to the base style. The style is
 * made before setStyle and detached in the destructor before the unique_ptr frees it.
 */
#include "app/OwnerDrawMenu.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

class COwnerDrawMenu::Style : public QProxyStyle {
public:
    explicit Style(const COwnerDrawMenu& menu)
        : menu_(menu)
    {
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        // This relies on initStyleOption having just set preparing_; an action not found in items_
        // gives an invalid size, and the base style's measure is used.
        if (type == CT_MenuItem && widget == &menu_) {
            const QSize cell = menu_.MeasureItem(menu_.preparing_);
            if (cell.isValid())
                return cell;
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || widget != &menu_ || !item ||
            item->menuItemType == QStyleOptionMenuItem::Separator) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QRect r = item->rect;
        const bool selected = item->state & State_Selected;
        painter->fillRect(r, selected ? QColor(kSelectedFill) : item->palette.color(QPalette::Button));
        if (!item->icon.isNull()) {
            // The icon is fitted inside the cell less 2 pixels on each side: a 25x32 cell offers
            // 21x28, and the pixmap is drawn at offset (2,2).
            const QSize available = r.size() - QSize(4, 4);
            const QPixmap pixmap = item->icon.pixmap(item->icon.actualSize(available),
                                                     (item->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled);
            painter->drawPixmap(r.topLeft() + QPoint(2, 2), pixmap);
        }
        if (selected) {
            painter->setPen(QColor(kSelectedFrame));
            painter->setBrush(Qt::NoBrush);
            // A stroked rectangle is one pen width larger than the rectangle, so shrinking it by
            // one keeps the frame inside the cell.
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // The cells fill the menu; only the popup's own frame stays.
        if (widget == &menu_ && (metric == PM_MenuHMargin || metric == PM_MenuVMargin))
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    const COwnerDrawMenu& menu_;
};

COwnerDrawMenu::COwnerDrawMenu(QWidget* parent)
    : QMenu(parent),
      style_(std::make_unique<Style>(*this))
{
    setStyle(style_.get());
}

COwnerDrawMenu::~COwnerDrawMenu()
{
    // The widget must stop using the style before the style goes.
    setStyle(nullptr);
}

QAction* COwnerDrawMenu::AppendItem(int id, const QString& text, const QIcon& icon)
{
    OwnerDrawMenuItem item;
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    // The label stops at the first tab, and whatever follows is kept as the shortcut. The label is
    // capped at kMaxTextLength characters, so "Save\tCtrl+S" gives text "Save" and shortcut
    // "Ctrl+S".
    item.text = (tab < 0 ? text : text.left(tab)).left(kMaxTextLength);
    if (tab >= 0)
        item.shortcut = text.mid(tab + 1);
    item.icon = icon;
    // Each item keeps the entry size in force when it was added, so a later SetEntryWidth affects
    // only items added after it.
    item.width = entryWidth_;
    item.height = entryHeight_;
    item.action = addAction(icon, item.text);
    item.action->setData(id);
    // The cell shows the icon alone; the text stays for tool tips and screen readers.
    item.action->setIconVisibleInMenu(true);
    items_.push_back(item);
    return item.action;
}

QSize COwnerDrawMenu::MeasureItem(const QAction* action) const
{
    // Separators are never stored in items_; their height is fixed, and their width follows the
    // current entry width.
    if (action && action->isSeparator())
        return QSize(entryWidth_, kSeparatorHeight);
    for (const OwnerDrawMenuItem& item : items_)
        if (item.action == action)
            return QSize(item.width, item.height);
    // A null or unknown action gets an invalid size, which makes the style fall back to the base
    // measure.
    return QSize();
}

void COwnerDrawMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    // Records the action whose option was just filled, so the size query that follows finds the
    // right cell.
    preparing_ = action;
}
