#include "app/Features.h"

#include "app/MainFrame.h"
#include "screen/ChildView.h"
#include "settings/UpdateFeature.h"

void AddViewFeatures(CChildView& view)
{
    // Update checks run once, in the main window.
    if (view.IsMainView()) {
        auto updates = std::make_unique<UpdateFeature>(view);
        view.SetPanelUpdater(updates.get());
        view.AddFeature(std::move(updates));
    }
}

void AddFrameFeatures(CMainFrame&)
{
    // Each capability adds one line here: frame.AddFeature(std::make_unique<...>(frame));
}
