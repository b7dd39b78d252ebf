#include "app/Features.h"

#include "app/MainFrame.h"
#include "screen/ChildView.h"

void AddViewFeatures(CChildView&)
{
    // Each capability adds one line here: view.AddFeature(std::make_unique<...>(view));
}

void AddFrameFeatures(CMainFrame&)
{
    // Each capability adds one line here: frame.AddFeature(std::make_unique<...>(frame));
}
