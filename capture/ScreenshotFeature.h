#pragma once
// The view's two screenshot commands: "Copy screenshot to clipboard" and "Save screenshot". The
// frame's drop-down (copy mode / save mode) only swaps which of the two its button sends; the
// frame handles those two ids itself, so they are left alone here.
#include <QImage>
#include <QString>

#include "screen/ViewFeature.h"

class CChildView;
class PhoneFrameBuffer;

// The current frame at 1x, top row on top; null without a buffer.
QImage ScreenshotImage(const PhoneFrameBuffer& frame);
// Puts a picture on the clipboard; false when there is none or no clipboard.
bool CopyPictureToClipboard(const QImage& picture);

// Writes 32-bit bottom-up pixels to path in the format of its extension (BMP when it has none of
// the table's): BMP, JPEG at quality 90 or PNG. False leaves no file; failure, when given, then
// receives what to tell the user (ScreenshotSaveFailureText).
bool SaveScreenshotPixels(const QString& path, const uint32_t* pixels, int width, int height,
                          QString* failure = nullptr);
// "Failed to save the screenshot (<reason>)." with the system's reason, when there is one.
QString ScreenshotSaveFailureText(const QString& reason);
// Tells the user that a screenshot was not saved, and why.
void ShowScreenshotSaveFailure(QWidget* parent, const QString& failure);

// The save dialog of the screenshot commands and the completion of the chosen path; an empty
// result when cancelled. proposed may be empty.
QString AskScreenshotPath(QWidget* parent, const QString& proposed);
// After a successful save with the prompt on: Last and LastDir.
void RememberSavedScreenshot(const QString& path);

class ScreenshotFeature : public ViewFeature {
public:
    explicit ScreenshotFeature(CChildView& view);

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    void OnCopyScreenshot();
    void OnSaveScreenshot();
    // Writes the view's frame to the file; true when it was written. failure as for
    // SaveScreenshotPixels.
    bool SaveScreenshot(const QString& name, QString* failure = nullptr);
    // The copy step of the view's painting: runs after the paint when a copy was asked for.
    bool CopyPendingToClipboard();

private:
    CChildView& view_;
    bool copyNextFrame_ = false;
};
