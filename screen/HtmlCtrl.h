#pragma once
// A plain HTML control inside the phone view: shows a page the program writes from memory and
// hands every link the user follows to a callback as the link's own href text. It loads nothing
// from disk or network: only "res:" pictures of the program's resources. It stays out of the
// way of the view: no context menu, no right-button or double-click handling, no keyboard focus.
#include <functional>

#include <QTextBrowser>

// The page with every "#" colour value that holds other than hex digits read the way web browsers
// read such a value (each such character counts as 0), so Qt's parser takes it without a warning.
QString ReadableColours(const QString& html);

// The page with every empty table cell that asks for a height given a spacer picture of that
// height: a browser sizes such a cell by its height, Qt's text layout only by what it holds.
QString SizedEmptyCells(const QString& html);

class CHtmlCtrl : public QTextBrowser {
    Q_OBJECT

public:
    // Takes the link text and the context; a non-zero result cancels the navigation.
    using NavigateCallback = std::function<int(const QString& url, void* context)>;

    explicit CHtmlCtrl(NavigateCallback callback = {}, void* context = nullptr, QWidget* parent = nullptr);

    void SetCallback(NavigateCallback callback) { callback_ = std::move(callback); }
    void SetContext(void* context) { context_ = context; }
    void* Context() const { return context_; }

    // Replaces the page; true when it was written. Colour values Qt's parser cannot read are
    // handed to it as a browser reads them (see ReadableColours), empty cells are sized as a
    // browser sizes them (see SizedEmptyCells); the page itself is not changed.
    bool WriteHtml(const QString& html);
    // Offers the URL to the callback; only "about:blank" is ever shown (an empty page).
    void Navigate(const QString& url);
    // The first write or navigation empties the control.
    void OnInitialUpdate();
    bool IsInitialised() const { return initialised_; }
    // Hands a followed link to the callback; true when the navigation was cancelled.
    bool OnBeforeNavigate2(const QString& url);

    // "res:" pictures from the program's resources; anything else is refused.
    QVariant loadResource(int type, const QUrl& name) override;

    // The resource data of a panel picture by its name ("e.gif", any case), or empty.
    static QByteArray PanelPicture(const QString& name);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Lines that hold nothing take no height, as empty cells and rows take none in a browser.
    void FlattenEmptyLines();

    NavigateCallback callback_;
    void* context_ = nullptr;
    bool initialised_ = false;
    QString pressedHref_;
};
