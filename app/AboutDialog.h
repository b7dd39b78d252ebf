#pragma once
// The "About ..." box: the program's name and version, its maker and the phones it serves.
#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

inline const QString kProgramName = QStringLiteral("Velmar");
inline const QString kProgramVersion = QStringLiteral("3.00.1181.280810");

// "Velmar - 3.00.1181.280810"
QString AboutTitleLine();
// "For S60 3rd and 5th Edition, Series 60 1st and 2nd Edition and UIQ 3.x phones."
QString AboutInformationText();

class CAboutDialog : public QDialog {
public:
    explicit CAboutDialog(QWidget* parent = nullptr);

    QString TitleLine() const;
    QString InformationText() const;

private:
    QLineEdit* title_;
    QPlainTextEdit* information_;
};
