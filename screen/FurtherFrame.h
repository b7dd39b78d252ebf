#pragma once
// A phone that connects while the main window shows another gets a main window of its own. The
// frame side registers how such a window is made; the view only asks for one.
#include <functional>

class CPhoneLink;

// Builds and shows a further main window around the link: its view takes the link over (the
// further view's constructor points the link at itself). Called on the user-interface thread,
// possibly from inside the link's message dispatch.
using FurtherFrameFactory = std::function<void(CPhoneLink* link)>;

// Registers the factory (null: none); returns the previous one.
FurtherFrameFactory SetFurtherFrameFactory(FurtherFrameFactory factory);
// False, with nothing made, when no factory is registered.
bool OpenFurtherFrame(CPhoneLink* link);
