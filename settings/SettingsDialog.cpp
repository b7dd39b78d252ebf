/*
 * A tree dialog for settings. Pages are registered with AddPage before the first show, and
 * Initialize builds one tree item per page, storing the page's index in the item. Selecting an
 * item makes ShowPage create that page's window on first use and put it in the stacked area, while
 * the gradient caption shows the page's title. OK calls OnOK on every page whose window exists,
 * and then OK, Cancel and the destructor all destroy the windows.
 */
#include "settings/SettingsDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "settings/SettingsPages.h"

namespace {

// The least room for a page, whatever it holds.
constexpr QSize kAreaMinimum(420, 320);

}  // namespace

void CSettingsPage::DestroyPageWindow()
{
    // QPointer's data() is null once the window is gone, so calling this twice only deletes once.
    delete window_.data();
    window_.clear();
}

CGradientCaption::CGradientCaption(QWidget* parent) : QWidget(parent)
{
    // paintEvent covers the whole widget with the cached image, so Qt need not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(24);
}

void CGradientCaption::SetText(const QString& text)
{
    text_ = text;
    update();
}

void CGradientCaption::SetLogoText(const QString& logo)
{
    logo_ = logo;
    // The logo is drawn into the cached background, so clearing it makes Background() rebuild the
    // image.
    background_ = QImage();
    update();
}

void CGradientCaption::SetCaptionFont(const QString& name, int height, int weight)
{
    fontName_ = name;
    fontHeight_ = height;
    fontWeight_ = weight;
    update();
}

QImage CGradientCaption::Background()
{
    // The cached image is reused only while the widget keeps the same size; a resize rebuilds it.
    if (!background_.isNull() && background_.size() == size())
        return background_;
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    QImage image(size(), QImage::Format_RGB32);
    image.fill(face);
    QPainter painter(&image);
    // The bar runs from the face colour with full blue at the right to dark blue at the left.
    const int w = std::max(1, width() - 1);
    const int64_t d = int64_t(w) * w;
    // Wide bars draw bands w/128 pixels wide, and narrow ones draw single pixels: w=500 gives step
    // 3, while w=200 gives 200/128 = 1, which is below 2, so step is 1.
    const int step = w / 128 >= 2 ? w / 128 : 1;
    int x = w;
    while (x > step) {
        x -= step;
        const int64_t e = int64_t(w - x) * (w - x);
        // e/d grows from near 0 at the right to near 1 at the left. Red and green therefore fade
        // from the face colour to 0, and blue runs from 255 down to 255 minus the face's blue.
        const QColor band((face.red() - face.red() * e / d) & 0xFF, (face.green() - face.green() * e / d) & 0xFF,
                          (255 - face.blue() * e / d) & 0xFF);
        painter.fillRect(1 + x + 1, 0, step, height(), band);
    }
    // Whatever is left of x after the last full step is filled black, and column 0 is set back to
    // the face colour.
    painter.fillRect(1, 0, x + 1, height(), Qt::black);
    painter.fillRect(0, 0, 1, height(), face);
    if (!logo_.isEmpty()) {
        QFont logoFont = fontName_.isEmpty() ? font() : QFont(fontName_);
        logoFont.setPixelSize(18);
        logoFont.setBold(true);
        logoFont.setStyleHint(QFont::SansSerif);
        painter.setFont(logoFont);
        const QRect box(0, 0, width() - 5, height());
        painter.setPen(pal.color(QPalette::Light));
        // The logo is drawn twice, first in the light colour one pixel down and to the right, then
        // in the dark colour on top.
        painter.drawText(box.translated(1, 1), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, logo_);
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, logo_);
    }
    background_ = image;
    return background_;
}

void CGradientCaption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Background());
    QFont font = parentWidget() ? parentWidget()->font() : this->font();
    if (!fontName_.isEmpty()) {
        font = QFont(fontName_);
        font.setPixelSize(fontHeight_);
        // Only two weights are used: 700 or more is bold, and anything less is normal.
        font.setWeight(fontWeight_ >= 700 ? QFont::Bold : QFont::Normal);
    }
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Button));
    painter.drawText(rect().adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

CSettingsTreeDialog::CSettingsTreeDialog(QWidget* parent)
    : QDialog(parent),
      tree_(new QTreeWidget(this)),
      caption_(new CGradientCaption(this)),
      area_(new QStackedWidget(this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      apply_(new QPushButton(QStringLiteral("Apply"), this))
{
    setWindowTitle(QStringLiteral("Settings"));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setDragEnabled(false);
    tree_->setFixedWidth(180);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setMinimumSize(kAreaMinimum);
    apply_->hide();
    ok_->setDefault(true);

    auto* right = new QVBoxLayout;
    right->addWidget(caption_);
    right->addWidget(area_, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(tree_);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &CSettingsTreeDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &CSettingsTreeDialog::reject);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CSettingsTreeDialog::OnSelectionChanged);
}

CSettingsTreeDialog::~CSettingsTreeDialog()
{
    DestroyPages();
}

CSettingsPage* CSettingsTreeDialog::AddPage(std::unique_ptr<CSettingsPage> page, const QString& caption,
                                            CSettingsPage* parentPage)
{
    // Once the tree has been built, pages can no longer be added; the caller gets null.
    if (initialized_)
        return nullptr;
    PageInfo info;
    info.page = std::move(page);
    info.parent = parentPage;
    info.caption = caption;
    pages_.push_back(std::move(info));
    return pages_.back().page.get();
}

CSettingsPage* CSettingsTreeDialog::Page(int index) const
{
    return index >= 0 && index < PageCount() ? pages_[size_t(index)].page.get() : nullptr;
}

QString CSettingsTreeDialog::PageCaption(int index) const
{
    return index >= 0 && index < PageCount() ? pages_[size_t(index)].caption : QString();
}

void CSettingsTreeDialog::showEvent(QShowEvent* event)
{
    Initialize();
    QDialog::showEvent(event);
}

void CSettingsTreeDialog::Initialize()
{
    if (initialized_)
        return;
    initialized_ = true;
    setWindowTitle(title_.isEmpty() ? QStringLiteral("Settings") : title_);
    caption_->SetCaptionFont(QStringLiteral("Verdana"), 14, 700);
    caption_->SetLogoText(logo_);
    for (size_t i = 0; i < pages_.size(); ++i) {
        PageInfo& info = pages_[i];
        QTreeWidgetItem* parentItem = nullptr;
        // Items are created in list order, so a parent page must be added before its children for
        // its item to exist when a child looks it up.
        for (const PageInfo& other : pages_)
            if (info.parent && other.page.get() == info.parent)
                parentItem = other.item;
        info.item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree_);
        info.item->setText(0, info.caption);
        // OnSelectionChanged reads this index back to find the page.
        info.item->setData(0, Qt::UserRole, int(i));
    }
    tree_->expandAll();
    if (!pages_.empty())
        SelectPage(0);
    // Without a window to tell, Apply has nothing to do.
    apply_->setEnabled(false);
}

void CSettingsTreeDialog::SelectPage(int index)
{
    Initialize();
    if (index < 0 || index >= PageCount())
        return;
    // Making the current item current again emits no currentItemChanged, so the page is shown
    // directly.
    if (tree_->currentItem() == pages_[size_t(index)].item)
        ShowPage(index, true);
    else
        tree_->setCurrentItem(pages_[size_t(index)].item);
}

void CSettingsTreeDialog::OnSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (!current)
        return;
    if (previous)
        ShowPage(previous->data(0, Qt::UserRole).toInt(), false);
    ShowPage(current->data(0, Qt::UserRole).toInt(), true);
}

void CSettingsTreeDialog::ShowPage(int index, bool show)
{
    if (index < 0 || index >= PageCount())
        return;
    PageInfo& info = pages_[size_t(index)];
    caption_->SetText(QString());
    if (CSettingsPage* page = info.page.get()) {
        if (!page->PageWindow()) {
            // Page windows are created only when a page is first selected; pages never opened keep
            // no window.
            QWidget* window = page->CreatePageWindow(area_);
            area_->addWidget(window);
            // A minimum set on the area outweighs what its pages need, so it grows to the widest
            // page: a squeezed page cuts its labels short.
            area_->setMinimumSize(kAreaMinimum.expandedTo(area_->minimumSizeHint()));
        }
        if (show) {
            area_->setCurrentWidget(page->PageWindow());
            page->PageWindow()->show();
            page->PageWindow()->setFocus();
        } else {
            page->PageWindow()->hide();
        }
    }
    if (show)
        caption_->SetText(info.caption);
}

void CSettingsTreeDialog::ApplyPages()
{
    for (PageInfo& info : pages_)
        if (info.page && info.page->PageWindow())
            info.page->OnOK();
}

void CSettingsTreeDialog::DestroyPages()
{
    for (PageInfo& info : pages_)
        if (info.page)
            info.page->DestroyPageWindow();
}

void CSettingsTreeDialog::accept()
{
    // Apply comes first because ApplyPages skips pages without a window, and DestroyPages removes
    // them all.
    ApplyPages();
    DestroyPages();
    QDialog::accept();
}

void CSettingsTreeDialog::reject()
{
    DestroyPages();
    QDialog::reject();
}

void CSettingsTreeDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape never ends the dialog: only OK, Cancel or the close box do.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace VelmarSettings {

std::unique_ptr<CSettingsTreeDialog> MakeSetupDialog(QWidget* parent, VideoCodecSource* codecs)
{
    auto dialog = std::make_unique<CSettingsTreeDialog>(parent);
    // Pages are added without a parent, so all four sit at the top level, and the first one, the
    // serial port page, is selected when the dialog opens.
    dialog->AddPage(std::make_unique<CSerialPage>(), QStringLiteral("Bluetooth Serial Ports"));
    dialog->AddPage(std::make_unique<CKeysPage>(), QStringLiteral("Key Mappings"));
    dialog->AddPage(std::make_unique<CScreenShotsPage>(), QStringLiteral("Screenshots"));
    dialog->AddPage(std::make_unique<CAviPage>(codecs), QStringLiteral("Video (AVI/FLV)"));
    dialog->SetTitle(QStringLiteral("Velmar Setup"));
    dialog->SetLogoText(QStringLiteral("Velmar"));
    return dialog;
}

}  // namespace VelmarSettings
