/*
 * Wires each capability first into a view and then into its frame. AddViewFeatures creates the
 * features, registers the frame-sink ones at their FrameSinkOrder slots and hands ownership to the
 * view. AddFrameFeatures then finds the view's CSkinMenus and hooks the View menu's skin and
 * fullscreen popups and the Always on Top action to it. So it needs the view's features and the
 * frame's menus to exist already.
 */
#include "app/Features.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include "app/MainFrame.h"
#include "capture/BackgroundSkin.h"
#include "capture/ScreenshotFeature.h"
#include "capture/StudioFeature.h"
#include "capture/VideoRecorderFeature.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/PhoneDataCommands.h"
#include "screen/SkinMenus.h"
#include "settings/UpdateFeature.h"

namespace {

// Returns the first feature whose dynamic type is Feature, or null when there is none.
template <typename Feature>
Feature* FindFeature(CChildView& view)
{
    for (const auto& feature : view.Features())
        if (auto* found = dynamic_cast<Feature*>(feature.get()))
            return found;
    return nullptr;
}

// Titles must match exactly, ampersand included, and only the given level of actions is searched.
QMenu* FindSubmenu(const QList<QAction*>& actions, const QString& title)
{
    for (QAction* action : actions)
        if (action->menu() && action->menu()->title() == title)
            return action->menu();
    return nullptr;
}

// The popup is listed afresh from the program folder every time it opens.
void FillOnShow(CMainFrame& frame, QMenu* popup, std::function<std::vector<SkinMenuItem>()> build)
{
    // A popup not found in the menus gets no filler.
    if (!popup)
        return;
    QObject::connect(popup, &QMenu::aboutToShow, popup, [&frame, popup, build = std::move(build)] {
        // Every action is removed from the popup, but only those it owns are deleted, and only
        // later through deleteLater.
        for (QAction* old : popup->actions()) {
            popup->removeAction(old);
            if (old->parent() == popup)
                old->deleteLater();
        }
        for (const SkinMenuItem& item : build()) {
            if (item.separator) {
                popup->addSeparator();
                continue;
            }
            auto* action = new QAction(item.text, popup);
            action->setData(item.id);
            // An item is checkable only when checked, so unchecked items show no box.
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            action->setEnabled(item.enabled);
            const int id = item.id;
            // The id is copied into the slot, and a click goes through the frame's whole routing,
            // as a menu command does.
            QObject::connect(action, &QAction::triggered, &frame, [&frame, id] { frame.RouteCommand(id); });
            popup->addAction(action);
        }
    });
}

}  // namespace

void AddViewFeatures(CChildView& view)
{
    auto skins = std::make_unique<CSkinMenus>(view);
    // The sink pointers are taken before ownership moves; moving the unique_ptr leaves the object
    // where it is.
    view.AddFrameSink(&skins->SkinWindowsSink(), FrameSinkOrder::SkinWindow);
    view.AddFrameSink(&skins->FullscreenSink(), FrameSinkOrder::Fullscreen);
    view.AddFeature(std::move(skins));
    view.AddFeature(std::make_unique<PhoneDataCommands>(view));
    view.AddFeature(std::make_unique<ScreenshotFeature>(view));

    auto studio = std::make_unique<StudioFeature>(view);
    view.AddFrameSink(studio.get(), FrameSinkOrder::Studio);
    view.AddFeature(std::move(studio));

    auto recorder = std::make_unique<VideoRecorderFeature>(view);
    // Background layers are skin files beside the program (or named with their full path).
    recorder->SetLayerLoader([folder = QCoreApplication::applicationDirPath()](VideoFrameComposer& composer,
                                                                               const QString& name) {
        LoadBackgroundSkin(composer, name, folder);
    });
    view.AddFrameSink(recorder.get(), FrameSinkOrder::Recorder);
    view.AddFeature(std::move(recorder));

    // Update checks run once, in the main window.
    if (view.IsMainView()) {
        auto updates = std::make_unique<UpdateFeature>(view);
        // The view gets a plain pointer, while the view itself owns the feature.
        view.SetPanelUpdater(updates.get());
        view.AddFeature(std::move(updates));
    }
}

void AddFrameFeatures(CMainFrame& frame)
{
    CChildView* view = frame.View();
    CSkinMenus* skins = view ? FindFeature<CSkinMenus>(*view) : nullptr;
    // A frame without a view, or whose view has no skin menus, gets no frame features.
    if (!skins)
        return;
    if (QMenu* viewMenu = FindSubmenu(frame.menuBar()->actions(), QStringLiteral("View"))) {
        FillOnShow(frame, FindSubmenu(viewMenu->actions(), QStringLiteral("&Skin")), [skins] { return skins->BuildSkinMenu(); });
        FillOnShow(frame, FindSubmenu(viewMenu->actions(), QStringLiteral("Fullscreen")),
                   [skins] { return skins->BuildFullscreenMenu(); });
    }
    // Skin windows follow "Always on Top" once the frame has stored the new state.
    if (QAction* onTop = frame.FindAction(ID_ALWAYS_ON_TOP))
        QObject::connect(onTop, &QAction::triggered, &frame, [skins] {
            // Reads the stored setting rather than the action's check state, and only the value 1
            // means on.
            skins->ApplyAlwaysOnTop(ReadRegInt(QStringLiteral("View"), QStringLiteral("AlwaysOnTop"), 0) == 1);
        });
}
