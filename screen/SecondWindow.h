#pragma once
// A phone that connects while the main view is busy gets a main window of its own. The view only
// knows this hook; the program's shell registers the function that builds and shows the window.
#include <functional>

class CPhoneLink;

using SecondWindowFactory = std::function<void(CPhoneLink* link)>;

// Replaces the factory (null removes it); returns the previous one.
SecondWindowFactory SetSecondWindowFactory(SecondWindowFactory factory);
// Opens a further main window around the link; false (nothing opened) without a factory.
bool OpenSecondWindow(CPhoneLink* link);
