#pragma once
// The modal "Settings" dialog: a tree of pages on the left, the current page under a gradient
// caption bar on the right, OK and Cancel below. A page reads its settings when it is added and
// makes its window only when first shown; OK applies only the pages that have a window.
#include <memory>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class VideoCodecSource;

// One page: its values are read when it is made; its window is made on first showing.
class CSettingsPage {
public:
    virtual ~CSettingsPage() = default;
    // Builds the page's controls as a child of parent and shows the values in them.
    virtual QWidget* CreatePageWindow(QWidget* parent) = 0;
    // Takes the values from the controls and writes them.
    virtual void OnOK() = 0;
    QWidget* PageWindow() const { return window_; }
    void DestroyPageWindow();

protected:
    QPointer<QWidget> window_;
};

// The caption bar: the page caption in bold on a gradient from dark blue to the face colour,
// with the logo text embossed at its right end.
class CGradientCaption : public QWidget {
public:
    explicit CGradientCaption(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const { return text_; }
    void SetLogoText(const QString& logo);
    QString LogoText() const { return logo_; }
    void SetCaptionFont(const QString& name, int height, int weight);
    QSize sizeHint() const override { return {222 * 2, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage Background();

    QString text_;
    QString logo_;
    QString fontName_;
    int fontHeight_ = 12;
    int fontWeight_ = 400;
    QImage background_;  // kept while the bar keeps its size
};

class CSettingsTreeDialog : public QDialog {
public:
    explicit CSettingsTreeDialog(QWidget* parent = nullptr);
    ~CSettingsTreeDialog() override;

    // Refused (null) once the dialog has been shown.
    CSettingsPage* AddPage(std::unique_ptr<CSettingsPage> page, const QString& caption,
                           CSettingsPage* parentPage = nullptr);
    void SetTitle(const QString& title) { title_ = title; }
    void SetLogoText(const QString& logo) { logo_ = logo; }

    int PageCount() const { return int(pages_.size()); }
    CSettingsPage* Page(int index) const;
    QString PageCaption(int index) const;
    // Selects a page in the tree, which shows it.
    void SelectPage(int index);
    QTreeWidget* Tree() const { return tree_; }
    CGradientCaption* Caption() const { return caption_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct PageInfo {
        std::unique_ptr<CSettingsPage> page;
        CSettingsPage* parent = nullptr;
        QString caption;
        QTreeWidgetItem* item = nullptr;
    };
    void Initialize();
    void ShowPage(int index, bool show);
    void OnSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void ApplyPages();
    void DestroyPages();

    std::vector<PageInfo> pages_;
    QString title_;
    QString logo_;
    bool initialized_ = false;
    QTreeWidget* tree_;
    CGradientCaption* caption_;
    QStackedWidget* area_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* apply_;
};

namespace VelmarSettings {

// The dialog with its four pages, ready to be run; the shell's services run it with the program's
// codec list, tests drive it without running it. The video page offers the codecs of the given
// list (null: none).
std::unique_ptr<CSettingsTreeDialog> MakeSetupDialog(QWidget* parent, VideoCodecSource* codecs);

}  // namespace VelmarSettings
