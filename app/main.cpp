// Velmar: shows and controls a phone from the PC.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Harnwick"));
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QLabel window(QStringLiteral("Velmar"));
    window.setWindowTitle(QStringLiteral("Velmar"));
    window.setAlignment(Qt::AlignCenter);
    window.resize(240, 320);
    window.show();
    return app.exec();
}
