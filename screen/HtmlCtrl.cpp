#include "screen/HtmlCtrl.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QTextDocument>
#include <QUrl>

// Outside any namespace, as the resource initialiser requires; the pictures live in a static
// library, which the linker would otherwise leave out.
static void InitPanelResources()
{
    Q_INIT_RESOURCE(panel);
}

namespace {

// The only pictures the control serves.
const char* const kPanelPictures[] = {"E.GIF", "ICON.JPG", "CHECKED.GIF", "UNCHECKED.GIF"};

}  // namespace

QString ReadableColours(const QString& html)
{
    static const QRegularExpression kColour(QStringLiteral("(color\\s*=\\s*[\"']?#)([^\"'\\s>]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    auto hex = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    QString out = html;
    // Replacements keep the length, so the matches found in the original stay in place.
    for (auto it = kColour.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype at = m.capturedStart(2);
        for (qsizetype i = 0; i < m.capturedLength(2); ++i)
            if (!hex(html[at + i]))
                out[at + i] = QLatin1Char('0');
    }
    return out;
}

QString SizedEmptyCells(const QString& html)
{
    static const QRegularExpression kEmptyCell(
        QStringLiteral("(<td\\b[^>]*\\bheight\\s*=\\s*[\"']?(\\d+)[\"']?[^>]*>)\\s*(</td>)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.replace(kEmptyCell, QStringLiteral("\\1<img src=\"res:e.gif\" width=1 height=\\2>\\3"));
    return out;
}

CHtmlCtrl::CHtmlCtrl(NavigateCallback callback, void* context, QWidget* parent)
    : QTextBrowser(parent), callback_(std::move(callback)), context_(context)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view keeps the keyboard: its keys go to the phone.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // A narrow panel wraps between words, never inside one.
    setWordWrapMode(QTextOption::WordWrap);
}

QByteArray CHtmlCtrl::PanelPicture(const QString& name)
{
    static const bool initialised = (InitPanelResources(), true);
    (void)initialised;
    const QString upper = name.toUpper();
    for (const char* known : kPanelPictures) {
        if (upper == QLatin1String(known)) {
            QFile file(QStringLiteral(":/panel/") + upper);
            if (file.open(QIODevice::ReadOnly))
                return file.readAll();
        }
    }
    return {};
}

QVariant CHtmlCtrl::loadResource(int type, const QUrl& name)
{
    if (type == QTextDocument::ImageResource && name.scheme().compare(QLatin1String("res"), Qt::CaseInsensitive) == 0) {
        // "res:e.gif", or the long form "res://Velmar.exe/e.gif".
        QString path = name.path();
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        const QString host = name.host();
        if (!path.contains(QLatin1Char('/')) &&
            (host.isEmpty() || host.compare(QLatin1String("Velmar.exe"), Qt::CaseInsensitive) == 0)) {
            const QByteArray data = PanelPicture(path);
            if (!data.isEmpty())
                return data;
        }
    }
    // A valid but empty answer: the document must not go looking for the resource itself (it
    // would read local files).
    return QByteArray();
}

bool CHtmlCtrl::WriteHtml(const QString& html)
{
    if (!initialised_)
        OnInitialUpdate();
    setHtml(SizedEmptyCells(ReadableColours(html)));
    FlattenEmptyLines();
    // The page is complete at once: the view gets the keyboard back.
    if (QWidget* parent = parentWidget())
        parent->setFocus();
    return true;
}

void CHtmlCtrl::FlattenEmptyLines()
{
    QTextCursor cursor(document());
    // One edit: each change on its own would lay the whole page out again, which on a long
    // panel holds the program for seconds on a busy machine.
    cursor.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.length() > 1)
            continue;  // it holds text or a picture
        cursor.setPosition(block.position());
        if (!cursor.currentTable())
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

void CHtmlCtrl::Navigate(const QString& url)
{
    if (OnBeforeNavigate2(url))
        return;
    if (url == QLatin1String("about:blank"))
        OnInitialUpdate();
}

void CHtmlCtrl::OnInitialUpdate()
{
    clear();
    initialised_ = true;
}

bool CHtmlCtrl::OnBeforeNavigate2(const QString& url)
{
    return callback_ && callback_(url, context_) != 0;
}

void CHtmlCtrl::mousePressEvent(QMouseEvent* event)
{
    // The href as the page wrote it: a QUrl would change its case.
    if (event->button() == Qt::LeftButton)
        pressedHref_ = anchorAt(event->position().toPoint());
    event->accept();
}

void CHtmlCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QString href = anchorAt(event->position().toPoint());
        const bool sameLink = !href.isEmpty() && href == pressedHref_;
        pressedHref_.clear();
        if (sameLink)
            OnBeforeNavigate2(href);
    }
    event->accept();
}

void CHtmlCtrl::mouseMoveEvent(QMouseEvent* event)
{
    // Nothing in the page reacts to the mouse; only the pointer shape tells a link.
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    event->accept();
}

void CHtmlCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void CHtmlCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

void CHtmlCtrl::keyPressEvent(QKeyEvent* event)
{
    // Left for the view's key filter.
    event->ignore();
}

void CHtmlCtrl::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}
