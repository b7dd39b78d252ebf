/*
 * Builds the About box, with two free functions composing its texts. A read-only title line and a
 * read-only information box sit in a grid with an OK button, and the two getters read back what
 * the widgets show.
 */
#include "app/AboutDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/ToolbarImages.h"
#include "screen/LineEditWidth.h"

QString AboutTitleLine()
{
    return kProgramName + QStringLiteral(" - ") + kProgramVersion;
}

QString AboutInformationText()
{
    return QStringLiteral("For S60 3rd and 5th Edition, Series 60 1st and 2nd Edition and UIQ 3.x phones.");
}

CAboutDialog::CAboutDialog(QWidget* parent)
    : QDialog(parent),
      title_(new QLineEdit(this)),
      information_(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("About ..."));
    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    title_->setReadOnly(true);
    title_->setText(AboutTitleLine());
    // The whole line shows, the name first: a narrow edit would scroll to its end.
    WidenToShow(*title_, {AboutTitleLine()});
    // setText leaves the cursor at the end, so the cursor is moved back after the text and the
    // widening.
    title_->setCursorPosition(0);
    information_->setReadOnly(true);
    information_->setPlainText(AboutInformationText());
    // The box is fixed at four line spacings of its own font, whatever the length of its text.
    information_->setFixedHeight(information_->fontMetrics().lineSpacing() * 4);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // As the default button, OK takes Enter and closes the box through accept.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    // The icon spans rows 0 and 1, beside both the title and the label under it; the last two rows
    // span all three columns.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(title_, 0, 1);
    grid->addWidget(buttons, 0, 2, Qt::AlignTop);
    grid->addWidget(new QLabel(QStringLiteral("Harnwick"), this), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Additional information:"), this), 2, 0, 1, 3);
    grid->addWidget(information_, 3, 0, 1, 3);
}

// Reads the widget, so it returns what the dialog actually shows.
QString CAboutDialog::TitleLine() const
{
    return title_->text();
}

QString CAboutDialog::InformationText() const
{
    return information_->toPlainText();
}
