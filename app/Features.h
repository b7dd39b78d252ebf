#pragma once
// The one place where the shell builds each capability's pieces and hands them to a view or a
// frame. Every frame calls these while it is built, the main one and further ones alike.
class CChildView;
class CMainFrame;

// Features of a phone view (skin windows, screenshots, the recorder's frame sink ...).
void AddViewFeatures(CChildView& view);
// Features of a main frame (the recording toolbar, the skin menus ...).
void AddFrameFeatures(CMainFrame& frame);
