/*
 * Implements the two screenshot commands on top of the view's frame buffer. Copy raises a flag,
 * repaints the view and then runs the copy step, which clears the flag so the frame goes to the
 * clipboard once. Save proposes a name, then asks for a path when the Prompt setting is 1 or uses
 * the proposed name otherwise. It writes the file through CImage24 and shows any failure. Only a
 * prompted save updates Last and LastDir under the Screenshot section.
 */
#include "capture/ScreenshotFeature.h"

#include <QClipboard>
#include <QGuiApplication>

#include "capture/ImageFile.h"
#include "capture/ScreenshotName.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "screen/ChildView.h"

namespace {
// The settings section holding Prompt, Last and LastDir.
const QString kSection = QStringLiteral("Screenshot");
constexpr int kJpegQuality = 90;
}  // namespace

QImage ScreenshotImage(const PhoneFrameBuffer& frame)
{
    return frame.ToImage();
}

// isNull also covers the null image that ScreenshotImage gives when there is no buffer.
bool CopyPictureToClipboard(const QImage& picture)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (picture.isNull() || !clipboard)
        return false;
    clipboard->setImage(picture);
    return true;
}

QString ScreenshotSaveFailureText(const QString& reason)
{
    return reason.isEmpty() ? QStringLiteral("Failed to save the screenshot.")
                            : QStringLiteral("Failed to save the screenshot (%1).").arg(reason);
}

void ShowScreenshotSaveFailure(QWidget* parent, const QString& failure)
{
    Shell().ShowNotice(parent, failure, QStringLiteral("Screenshot"), NoticeIcon::Warning);
}

// If CreateFrom32 rejects the size, Save is never tried and reason stays empty, so the message
// names no cause. A name whose extension is outside the table is written as BMP. On success,
// failure is emptied.
bool SaveScreenshotPixels(const QString& path, const uint32_t* pixels, int width, int height, QString* failure)
{
    CImage24 image;
    QString reason;
    bool saved = image.CreateFrom32(pixels, width, height);
    if (saved) {
        image.SetJpegQuality(kJpegQuality);
        saved = image.Save(path, ImageFormatFromExtension(path, kImageBmp), &reason);
    }
    if (failure)
        *failure = saved ? QString() : ScreenshotSaveFailureText(reason);
    return saved;
}

QString AskScreenshotPath(QWidget* parent, const QString& proposed)
{
    // The dialog starts on the proposed name's file type; a bare name takes the type chosen there.
    const int initial = proposed.isEmpty() ? ScreenshotFormatSetting() : ImageFormatFromExtension(proposed, kImageBmp);
    // With no proposed name, the dialog opens at LastDir instead.
    const QString start = proposed.isEmpty() ? ReadRegString(kSection, QStringLiteral("LastDir")) : proposed;
    QString filter = ImageFormatFilter(initial);
    // The dialog may change filter in place to the type the user picked. A filter text that is not
    // recognised falls back to initial.
    const QString path = Shell().ChooseSaveFile(parent, QString(), start, ImageFormatFilters(), &filter);
    if (path.isEmpty())
        return QString();
    return CompleteImagePath(path, ImageFormatFromFilter(filter, initial));
}

void RememberSavedScreenshot(const QString& path)
{
    WriteRegString(kSection, QStringLiteral("Last"), path);
    WriteRegString(kSection, QStringLiteral("LastDir"), ScreenshotFolderOf(path));
}

ScreenshotFeature::ScreenshotFeature(CChildView& view) : view_(view) {}

bool ScreenshotFeature::OnCommand(int id)
{
    switch (id) {
    case ID_SCREENSHOT_CLIPBOARD: OnCopyScreenshot(); return true;
    case ID_SCREENSHOT_SAVE: OnSaveScreenshot(); return true;
    default: return false;
    }
}

// Both commands stay disabled while the view has no active link.
bool ScreenshotFeature::OnUpdateCommand(int id, CommandState& state)
{
    switch (id) {
    case ID_SCREENSHOT_CLIPBOARD:
    case ID_SCREENSHOT_SAVE:
        state.enabled = view_.ActiveLink() != nullptr;
        return true;
    default:
        return false;
    }
}

void ScreenshotFeature::OnCopyScreenshot()
{
    // The flag is set before repaint. Whichever runs first, the paint's copy step or the call
    // below, takes the frame, and the other finds the flag already cleared.
    copyNextFrame_ = true;
    view_.repaint();
    CopyPendingToClipboard();
}

bool ScreenshotFeature::CopyPendingToClipboard()
{
    if (!copyNextFrame_)
        return false;
    // The flag is cleared before copying, so a failed copy is not retried on the next paint.
    copyNextFrame_ = false;
    return CopyPictureToClipboard(ScreenshotImage(view_.FrameBuffer()));
}

void ScreenshotFeature::OnSaveScreenshot()
{
    QString proposed, noneFree;
    // When MakeScreenshotName fails, proposed is emptied and noneFree is later shown as the
    // reason.
    if (!MakeScreenshotName(proposed, &noneFree))
        proposed.clear();
    // Prompt defaults to 1. Any other stored value saves under the proposed name without a dialog.
    const bool prompt = ReadRegInt(kSection, QStringLiteral("Prompt"), 1) == 1;
    QString path;
    if (prompt) {
        path = AskScreenshotPath(&view_, proposed);
        if (path.isEmpty())
            return;
    } else {
        if (proposed.isEmpty()) {
            // Nothing asks the user for a name, so nothing may end the save without a word.
            ShowScreenshotSaveFailure(&view_, ScreenshotSaveFailureText(noneFree));
            return;
        }
        path = proposed;
    }
    QString failure;
    if (!SaveScreenshot(path, &failure)) {
        // The old file is kept and Last is not moved on: the user must know nothing was saved.
        ShowScreenshotSaveFailure(&view_, failure);
        return;
    }
    // Saves under an automatic name leave Last and LastDir untouched.
    if (prompt)
        RememberSavedScreenshot(path);
}

bool ScreenshotFeature::SaveScreenshot(const QString& name, QString* failure)
{
    const PhoneFrameBuffer& frame = view_.FrameBuffer();
    // The frame's bits are passed as stored; SaveScreenshotPixels reads them as bottom-up rows.
    return SaveScreenshotPixels(name, frame.Bits(), frame.Width(), frame.Height(), failure);
}
