// Velmar: shows and controls a phone from the PC.
#include <QThreadPool>

#include "app/PhoneControlApp.h"

// The one application object; it holds nothing until Run makes the Qt application.
CPhoneControlApp theApp;

int main(int argc, char** argv)
{
    // Qt converts and scales large pictures on its shared threads. One that is ended when idle and
    // cannot be made again (no room for its stack) never runs its part, and the painting that
    // waits for it waits for ever: the threads made while there was room stay.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    return theApp.Run(argc, argv);
}
