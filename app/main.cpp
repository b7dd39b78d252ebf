// Velmar: shows and controls a phone from the PC.
#include "app/PhoneControlApp.h"
#include "platform/SharedThreads.h"
#include "platform/ThreadCosts.h"

// The one application object; it holds nothing until Run makes the Qt application.
CPhoneControlApp theApp;

int main(int argc, char** argv)
{
    BoundThreadCosts();
    // Before the phone's screen takes the memory: Qt's picture threads cannot be made after.
    StartSharedThreads();
    return theApp.Run(argc, argv);
}
