// Velmar: shows and controls a phone from the PC.
#include <QApplication>

#include "screen/ChildView.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Harnwick"));
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    CChildView view;
    view.setWindowTitle(QStringLiteral("Velmar"));
    view.resize(view.WantedClientSize());
    view.show();
    return app.exec();
}
