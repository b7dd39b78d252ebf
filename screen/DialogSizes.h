#pragma once
// Every dialog of the program opens at least at its minimum size, fitted to the free area of its
// screen, and grows when what it shows needs more room (a page of the Settings dialog made on
// first showing). A window manager may answer a request to grow with the size the window had
// (one still framing it, say): the dialog then asks again, a few times for one wanted size, so a
// window manager that insists on its own size is not fought for ever.
#include <QSize>

class QWidget;

// The size a shown window should have: its own, grown to its minimum, and no larger than the free
// area of its screen less its frame; only a minimum larger than that area makes it larger.
QSize DialogSizeFor(const QWidget& window);

// Watches every dialog of the application while it exists. The application object holds one
// from start-up on; tests that show dialogs without it hold their own.
class DialogSizeKeeper {
public:
    DialogSizeKeeper();
    ~DialogSizeKeeper();
    DialogSizeKeeper(const DialogSizeKeeper&) = delete;
    DialogSizeKeeper& operator=(const DialogSizeKeeper&) = delete;

    // How many times a dialog asks for one size that the window system put back.
    static constexpr int kTriesPerSize = 3;

private:
    class Watcher;
    Watcher* watcher_;
};
