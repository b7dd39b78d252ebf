// Velmar: shows and controls a phone from the PC.
#include "app/PhoneControlApp.h"

// The one application object; it holds nothing until Run makes the Qt application.
CPhoneControlApp theApp;

int main(int argc, char** argv)
{
    return theApp.Run(argc, argv);
}
