// The HTML control: links handed on as the page wrote them, pictures only from the program's
// resources, and the mouse and keyboard left to the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "screen/HtmlCtrl.h"
#include "tests/QtPrinters.h"

namespace {

// The picture a document resource holds, whatever form the loader gave it.
QImage ResourceImage(const QVariant& v)
{
    // A variant holding none of these three types, or none at all, gives a null image, which the
    // picture test reads as a refused resource.
    if (v.typeId() == QMetaType::QImage)
        return v.value<QImage>();
    if (v.typeId() == QMetaType::QPixmap)
        return v.value<QPixmap>().toImage();
    if (v.typeId() == QMetaType::QByteArray)
        return QImage::fromData(v.toByteArray());
    return {};
}

// A point inside the text of the link with this href, in viewport coordinates.
QPoint LinkPoint(const CHtmlCtrl& ctrl, const QString& href)
{
    // Walks every fragment of every block and stops at the first whose anchor equals href exactly,
    // so two links with one href would always give the first.
    for (QTextBlock block = ctrl.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().anchorHref() == href) {
                QTextCursor cursor(ctrl.document());
                // One past the fragment's start puts the cursor after the link's first character,
                // inside the link rather than on the edge it shares with the text before it.
                cursor.setPosition(f.position() + 1);
                return ctrl.cursorRect(cursor).center();
            }
        }
    // The failure is recorded but the test goes on, with the point (0, 0).
    ADD_FAILURE() << "no link " << href.toStdString();
    return {};
}

// Keeps each url and context the control hands on, in order, and answers every call with result;
// the tests below show that a nonzero result cancels the navigation and zero lets it go.
struct Recorder {
    std::vector<std::pair<QString, void*>> calls;
    int result = 0;
    CHtmlCtrl::NavigateCallback Callback()
    {
        // The callback holds a pointer to the recorder, so each test declares the recorder before
        // the control and the recorder outlives it.
        return [this](const QString& url, void* context) {
            calls.emplace_back(url, context);
            return result;
        };
    }
};

// Records each key that reaches it, which shows a key the control did not take passed on to its
// parent.
class KeyParent : public QWidget {
public:
    void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
    std::vector<int> keys;
};

// The hrefs mix cases and use schemes no browser knows, so any lowering or resolving would show in
// what the callback gets; the third link serves only as a place to let go of the mouse.
const char kPage[] =
    "<p>Open <a href=\"switch2://USB/Ab\">the USB port</a> or <a href=\"hkhttps://Example.COM/Path\">the "
    "site</a> or <a href=\"switch://WLAN/3\">the phone</a></p>";

TEST(HtmlCtrl, AClickHandsOnTheLinksOwnText)
{
    Recorder rec;
    int context = 0;
    CHtmlCtrl ctrl(rec.Callback(), &context);
    ctrl.resize(400, 200);
    ctrl.show();
    ASSERT_TRUE(ctrl.WriteHtml(QString::fromLatin1(kPage)));

    for (const char* href : {"switch2://USB/Ab", "hkhttps://Example.COM/Path"}) {
        const QPoint at = LinkPoint(ctrl, QString::fromLatin1(href));
        EXPECT_EQ(ctrl.anchorAt(at), QString::fromLatin1(href));
        // Each click is pressed and released on the same link, which is the only case that reaches
        // the callback.
        QTest::mouseClick(ctrl.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].first, QString("switch2://USB/Ab"));  // case kept, nothing resolved
    EXPECT_EQ(rec.calls[1].first, QString("hkhttps://Example.COM/Path"));
    EXPECT_EQ(rec.calls[0].second, &context);

    // Pressed on one link and let go on another, the right button, a double click: nothing.
    const QPoint usb = LinkPoint(ctrl, "switch2://USB/Ab");
    const QPoint wlan = LinkPoint(ctrl, "switch://WLAN/3");
    // Pressed on the USB link and released on the WLAN link, so press and release disagree.
    QTest::mousePress(ctrl.viewport(), Qt::LeftButton, Qt::NoModifier, usb);
    QTest::mouseRelease(ctrl.viewport(), Qt::LeftButton, Qt::NoModifier, wlan);
    QTest::mouseClick(ctrl.viewport(), Qt::RightButton, Qt::NoModifier, usb);
    QTest::mouseDClick(ctrl.viewport(), Qt::RightButton, Qt::NoModifier, usb);
    // Still the two calls from the clicks above.
    EXPECT_EQ(rec.calls.size(), 2u);
    // Nothing in the page was selected by the mouse.
    EXPECT_FALSE(ctrl.textCursor().hasSelection());
}

TEST(HtmlCtrl, PicturesComeOnlyFromTheProgramsResources)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real picture on disk, so a refused file URL is refused by the control and not because the
    // file is missing.
    const QString onDisk = dir.filePath("pic.png");
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(onDisk));

    CHtmlCtrl ctrl;
    const QUrl fileUrl = QUrl::fromLocalFile(onDisk);
    const QUrl webUrl("http://127.0.0.1:9/pic.png");
    const QUrl dataUrl("data:image/png;base64,iVBORw0KGgo=");
    // One res URL names a host and one does not; both are expected to load.
    const QString page = QStringLiteral("<img src=\"res://Velmar.exe/checked.gif\"><img src=\"res:ICON.JPG\">"
                                        "<img src=\"%1\"><img src=\"%2\"><img src=\"%3\"><img src=\"pic.png\">")
                             .arg(fileUrl.toString(), webUrl.toString(), dataUrl.toString());
    ctrl.WriteHtml(page);
    QTextDocument* doc = ctrl.document();
    EXPECT_EQ(ResourceImage(doc->resource(QTextDocument::ImageResource, QUrl("res://Velmar.exe/checked.gif"))).size(),
              QSize(13, 14));
    EXPECT_EQ(ResourceImage(doc->resource(QTextDocument::ImageResource, QUrl("res:ICON.JPG"))).size(), QSize(35, 35));
    // Besides the foreign schemes: a bare relative name, a path climbing out with "..", another
    // host, and a resource name that does not exist.
    for (const QUrl& refused : {fileUrl, webUrl, dataUrl, QUrl("pic.png"), QUrl("res:../ICON.JPG"),
                                QUrl("res://other.host/e.gif"), QUrl("res:missing.gif")})
        EXPECT_TRUE(ResourceImage(doc->resource(QTextDocument::ImageResource, refused)).isNull()) << refused.toString().toStdString();
    // Not even a style sheet or page is fetched.
    EXPECT_TRUE(ctrl.loadResource(QTextDocument::StyleSheetResource, fileUrl).toByteArray().isEmpty());
    // Asked directly, loadResource returns no bytes for style sheets and pages either.
    EXPECT_TRUE(ctrl.loadResource(QTextDocument::HtmlResource, fileUrl).toByteArray().isEmpty());
}

TEST(HtmlCtrl, ThePanelPicturesAreWhereThePageLooks)
{
    struct Case {
        const char* name;
        QSize size;
    } cases[] = {{"E.GIF", {1, 1}}, {"e.gif", {1, 1}}, {"ICON.JPG", {35, 35}}, {"CHECKED.GIF", {13, 14}},
                 {"unchecked.gif", {13, 14}}};
    // E.GIF and e.gif give the same picture, so the lookup ignores case.
    for (const auto& c : cases)
        EXPECT_EQ(QImage::fromData(CHtmlCtrl::PanelPicture(c.name)).size(), c.size) << c.name;
    // The boxes differ: one is ticked.
    EXPECT_NE(QImage::fromData(CHtmlCtrl::PanelPicture("CHECKED.GIF")),
              QImage::fromData(CHtmlCtrl::PanelPicture("UNCHECKED.GIF")));
    // An unknown name gives an empty byte array, not a placeholder picture.
    EXPECT_TRUE(CHtmlCtrl::PanelPicture("OTHER.GIF").isEmpty());
}

TEST(HtmlCtrl, KeysGoToTheViewAndThePageDoesNotTakeFocus)
{
    KeyParent parent;
    // The parent owns the control and deletes it.
    CHtmlCtrl* ctrl = new CHtmlCtrl({}, nullptr, &parent);
    EXPECT_EQ(ctrl->focusPolicy(), Qt::NoFocus);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    // The control does not accept Key_Left, so Qt hands the event on to the parent.
    QApplication::sendEvent(ctrl, &press);
    EXPECT_EQ(parent.keys, std::vector<int>{Qt::Key_Left});
}

TEST(HtmlCtrl, NavigationIsOfferedToTheCallbackWhichMayCancelIt)
{
    Recorder rec;
    CHtmlCtrl ctrl(rec.Callback());
    // Not initialised until the first page is written.
    EXPECT_FALSE(ctrl.IsInitialised());
    ctrl.WriteHtml("<p>page</p>");
    EXPECT_TRUE(ctrl.IsInitialised());
    rec.result = 1;
    // Result 1 cancels, so the page keeps its text.
    ctrl.Navigate("about:blank");
    EXPECT_EQ(ctrl.toPlainText(), QString("page"));
    rec.result = 0;
    ctrl.Navigate("about:blank");
    // Result 0 lets the navigation go, and about:blank leaves no text.
    EXPECT_EQ(ctrl.toPlainText(), QString());
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].first, QString("about:blank"));
    // Without a callback nothing is cancelled.
    CHtmlCtrl bare;
    // False means the navigation is not cancelled.
    EXPECT_FALSE(bare.OnBeforeNavigate2("switch://help/1"));
}

// Qt's own messages while f runs.
template <typename F>
QStringList MessagesDuring(F f)
{
    // The handler must be a lambda without captures to convert to a QtMessageHandler, so it
    // reaches the list through this static pointer.
    static QStringList* seen = nullptr;
    QStringList messages;
    seen = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { seen->push_back(text); });
    f();
    // The previous handler is put back before seen is cleared, so no message can arrive while seen
    // is null.
    qInstallMessageHandler(previous);
    seen = nullptr;
    return messages;
}

TEST(HtmlCtrl, ColoursQtCannotReadAreReadAsABrowserReadsThem)
{
    // The colour holds two characters that are not hex digits; each is read as 0, giving #000000.
    const QString odd = QStringLiteral("<a href=\"switch://WLAN/0\"><u><font color=\"#0000") + QChar(0xDF) + QChar(0xDF) +
                        QStringLiteral("\">Phone</font></u></a>");
    EXPECT_EQ(ReadableColours(odd), QStringLiteral("<a href=\"switch://WLAN/0\"><u><font color=\"#000000\">Phone</font></u></a>"));
    // Each non-hex digit becomes 0 ("#12zz34" gives "#120034"); valid colours and names are kept,
    // and a colour inside a style attribute is left as written.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<font color=#0000cc>x</font>", "<font color=#0000cc>x</font>"},
        {"<td bgcolor=\"#848284\">", "<td bgcolor=\"#848284\">"},
        {"<font COLOR='#12zz34'>", "<font COLOR='#120034'>"},
        {"<font color=darkgreen>", "<font color=darkgreen>"},
        {"<p style=\"color: #84g284\">", "<p style=\"color: #84g284\">"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadableColours(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;

    // The control shows the page without a parser warning, and the text in the colour read.
    CHtmlCtrl ctrl;
    // Captures every Qt message while the page is written, parser warnings included.
    const QStringList messages = MessagesDuring([&] { ctrl.WriteHtml(odd); });
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    const QTextBlock block = ctrl.document()->begin();
    ASSERT_TRUE(block.isValid());
    const QTextFragment text = block.begin().fragment();
    EXPECT_EQ(text.text(), QStringLiteral("Phone"));
    // The foreground is the colour ReadableColours gave, black.
    EXPECT_EQ(text.charFormat().foreground().color(), QColor(0, 0, 0));
}

// A long panel: its empty table lines are flattened in one change, not one change (and a new
// layout of the whole page) each, which held the program for seconds on a busy machine.
TEST(HtmlCtrl, APagesEmptyLinesAreFlattenedInOneChange)
{
    QString page = QStringLiteral("<table>");
    // Each of the 200 rows has one empty cell, so at least 200 empty blocks to flatten.
    for (int row = 0; row < 200; ++row)
        page += QStringLiteral("<tr><td></td><td>Row %1</td></tr>").arg(row);
    page += QStringLiteral("</table>");
    CHtmlCtrl ctrl;
    int changes = 0;
    // Counts each change of the document's content, during writing and flattening alike.
    QObject::connect(ctrl.document(), &QTextDocument::contentsChange, [&] { ++changes; });
    ctrl.WriteHtml(page);

    int flattened = 0;
    for (QTextBlock block = ctrl.document()->begin(); block.isValid(); block = block.next())
        if (block.length() == 1 && block.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight) {
            EXPECT_EQ(block.blockFormat().lineHeight(), 0);
            ++flattened;
        }
    // At least one flattened block for each empty cell.
    EXPECT_GE(flattened, 200);
    // Writing the page itself takes a few changes, however long it is; the flattening adds one.
    EXPECT_LE(changes, 10);
}

}  // namespace
