#pragma once
// A piece of the view (or of the frame) that answers commands, update handlers and timers and
// hears a phone come and go. The application shell builds each capability's feature and hands it
// to the view (CChildView::AddFeature) or the frame, which owns it: the view chains commands and
// timers through its own handlers first, then its features in the order they were added; the
// frame does the same for its own commands. A feature that holds the frame picture registers a
// FrameSink with the view (CChildView::AddFrameSink) and removes it before it goes.
#include <cstdint>

#include "core/CommandTarget.h"

class CPhoneLink;

class ViewFeature : public CommandTarget {
public:
    // Nothing handled unless a feature says so.
    bool OnCommand(int) override { return false; }
    bool OnUpdateCommand(int, CommandState&) override { return false; }
    // A numbered timer of the view (or frame); true when the feature owns the id.
    virtual bool OnTimer(int) { return false; }
    // A phone was attached to the view (the handshake completed).
    virtual void OnAttach(CPhoneLink*) {}
    // The phone left the view; the link may be about to be deleted, so nothing may keep it.
    virtual void OnDetach(CPhoneLink*) {}
    // VN_PHONE_DATA arrived for the view's phone with these kinds.
    virtual void OnPhoneData(uint32_t) {}
    // The view is closing: windows close, threads are joined. Runs before the links go.
    virtual void OnClosing() {}
};
