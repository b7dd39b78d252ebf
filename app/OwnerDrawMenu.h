#pragma once
// A popup menu whose items the program draws itself: each item is a fixed-size cell with an icon,
// highlighted in the program's own colours. The main toolbar's screenshot drop-down uses it.
#include <memory>
#include <optional>
#include <vector>

#include <QIcon>
#include <QMenu>

class QStyle;

struct OwnerDrawMenuItem {
    QString text;                     // the item's text before the first tab
    std::optional<QString> shortcut;  // the part after the first tab, when there is one
    QIcon icon;
    int width = 0;                    // the menu's item size when the item was added
    int height = 0;
    QAction* action = nullptr;
};

class COwnerDrawMenu : public QMenu {
public:
    static constexpr QRgb kSelectedFill = 0xFFD8D8EB;   // RGB 216, 216, 235
    static constexpr QRgb kSelectedFrame = 0xFF404080;  // RGB 64, 64, 128
    static constexpr int kSeparatorHeight = 6;
    static constexpr int kMaxTextLength = 127;

    explicit COwnerDrawMenu(QWidget* parent = nullptr);
    ~COwnerDrawMenu() override;

    // The size given to items added from now on.
    void SetEntryWidth(int pixels) { entryWidth_ = pixels; }
    void SetEntryHeight(int pixels) { entryHeight_ = pixels; }
    int EntryWidth() const { return entryWidth_; }
    int EntryHeight() const { return entryHeight_; }

    // Adds an item; its action carries the command id as data.
    QAction* AppendItem(int id, const QString& text, const QIcon& icon);
    const std::vector<OwnerDrawMenuItem>& Items() const { return items_; }
    // The size an item is drawn at; a separator is kSeparatorHeight high.
    QSize MeasureItem(const QAction* action) const;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

private:
    class Style;
    friend class Style;

    int entryWidth_ = 25;
    int entryHeight_ = 32;
    std::vector<OwnerDrawMenuItem> items_;
    std::unique_ptr<Style> style_;
    // The item whose style option was prepared last: the menu measures and draws each item right
    // after preparing its option, and the style asks for that item's size.
    mutable const QAction* preparing_ = nullptr;
};
