/*
 * A settings dialog edits the frame position, scanning mode, threshold, blend pixels and pixel
 * history of a SuperScreenshotEngine, and keeps named presets in a StudioPresets store. Every edit
 * goes through ApplyFields. It parses the fields into parsed_ and writes a changed copy of the
 * engine's StitchSettings back. When a value that affects comparison changed, it sets a pending
 * scanning mode. It asks for a processing pass when there is work. Loading a preset fills the
 * fields under signal blockers and applies them once. The lock state and the chosen preset slot
 * are persisted under the "SuperScreenshot" section.
 */
#include "capture/SuperScreenshotSetFrameDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "capture/SuperScreenshotEngine.h"
#include "core/Settings.h"

namespace {
const QString kSection = QStringLiteral("SuperScreenshot");

// The validator takes the edit as its parent, so it is freed with the edit. Input is limited to 0
// to 999999 before ApplyFields checks its own range.
QLineEdit* DigitsEdit(QWidget* parent, bool readOnly = false)
{
    auto* e = new QLineEdit(parent);
    e->setValidator(new QIntValidator(0, 999999, e));
    e->setReadOnly(readOnly);
    return e;
}
}  // namespace

CSuperScreenshotSetFrameDialog::CSuperScreenshotSetFrameDialog(SuperScreenshotEngine& engine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , engine_(engine)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* top = new QVBoxLayout(this);

    auto* presetsBox = new QGroupBox(QStringLiteral("Presets"), this);
    auto* pl = new QGridLayout(presetsBox);
    combo_ = new QComboBox(presetsBox);
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // A typed name stays as typed: a completer would turn "tall" into a stored "Tall" (and pick
    // that preset) when the edit loses the focus to "Save".
    combo_->setCompleter(nullptr);
    save_ = new QPushButton(QStringLiteral("Save"), presetsBox);
    delete_ = new QPushButton(QStringLiteral("Delete"), presetsBox);
    pl->addWidget(combo_, 0, 0, 1, 2);
    pl->addWidget(delete_, 1, 0);
    pl->addWidget(save_, 1, 1);
    top->addWidget(presetsBox);

    auto* frameBox = new QGroupBox(QStringLiteral("Frame Position"), this);
    auto* fl = new QGridLayout(frameBox);
    left_ = DigitsEdit(frameBox);
    right_ = DigitsEdit(frameBox);
    top_ = DigitsEdit(frameBox);
    bottom_ = DigitsEdit(frameBox);
    width_ = DigitsEdit(frameBox, true);
    height_ = DigitsEdit(frameBox, true);
    fl->addWidget(new QLabel(QStringLiteral("Left:"), frameBox), 0, 0);
    fl->addWidget(left_, 0, 1);
    fl->addWidget(new QLabel(QStringLiteral("Right:"), frameBox), 0, 2);
    fl->addWidget(right_, 0, 3);
    fl->addWidget(new QLabel(QStringLiteral("Width:"), frameBox), 0, 4);
    fl->addWidget(width_, 0, 5);
    fl->addWidget(new QLabel(QStringLiteral("Top:"), frameBox), 1, 0);
    fl->addWidget(top_, 1, 1);
    fl->addWidget(new QLabel(QStringLiteral("Bottom:"), frameBox), 1, 2);
    fl->addWidget(bottom_, 1, 3);
    fl->addWidget(new QLabel(QStringLiteral("Height:"), frameBox), 1, 4);
    fl->addWidget(height_, 1, 5);
    lock_ = new QCheckBox(QStringLiteral("Lock Frame Position"), frameBox);
    grab_ = new QPushButton(QStringLiteral("Grab Position"), frameBox);
    fl->addWidget(lock_, 2, 0, 1, 3);
    fl->addWidget(grab_, 2, 3, 1, 3);
    top->addWidget(frameBox);

    auto* modeBox = new QGroupBox(QStringLiteral("Mode"), this);
    auto* ml = new QGridLayout(modeBox);
    blackWhite_ = new QCheckBox(QStringLiteral("Black && White scanning"), modeBox);
    threshold_ = new QLineEdit(QStringLiteral("333333"), modeBox);
    ml->addWidget(blackWhite_, 0, 0);
    ml->addWidget(new QLabel(QStringLiteral("Threshold (RRGGBB):"), modeBox), 0, 1);
    ml->addWidget(threshold_, 0, 2);
    top->addWidget(modeBox);

    auto* advBox = new QGroupBox(QStringLiteral("Advanced"), this);
    auto* al = new QGridLayout(advBox);
    blend_ = new QLineEdit(QStringLiteral("0"), advBox);
    history_ = new QLineEdit(QStringLiteral("16"), advBox);
    al->addWidget(new QLabel(QStringLiteral("Blend Pixels:"), advBox), 0, 0);
    al->addWidget(blend_, 0, 1);
    al->addWidget(new QLabel(QStringLiteral("Pixel History:"), advBox), 0, 2);
    al->addWidget(history_, 0, 3);
    top->addWidget(advBox);

    // Presets, the lock state and the chosen preset are restored before any signal is connected,
    // so none of these setters runs a handler. OnPresetSelected is called directly instead.
    presets_.LoadAll();
    lock_->setChecked(ReadRegInt(kSection, QStringLiteral("LockFrame"), 0) == 1);
    FillPresetCombo();
    const int sel = ReadRegInt(kSection, QStringLiteral("PresetSel"), -1);
    // The chosen slot is used only if it still holds a named preset. findText matches the whole
    // name ignoring case, and on no match the index is -1, so the fields keep their defaults.
    if (sel >= 0 && sel < StudioPresets::kSlots && !presets_.At(sel).name.isEmpty()) {
        combo_->setCurrentText(presets_.At(sel).name);
        combo_->setCurrentIndex(combo_->findText(presets_.At(sel).name, Qt::MatchFixedString));
        if (combo_->currentIndex() >= 0)
            OnPresetSelected();
    }
    // Sets Save and Delete for the restored text, since editTextChanged is not yet connected.
    OnPresetEdited();

    // activated fires only on a user's choice, so index changes made by FillPresetCombo or the
    // constructor never load a preset.
    connect(combo_, qOverload<int>(&QComboBox::activated), this, [this] { OnPresetSelected(); });
    connect(combo_, &QComboBox::editTextChanged, this, [this] { OnPresetEdited(); });
    connect(save_, &QPushButton::clicked, this, [this] { OnSavePreset(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDeletePreset(); });
    connect(grab_, &QPushButton::clicked, this, [this] { OnGrabPosition(); });
    connect(lock_, &QCheckBox::clicked, this, [this] { OnLockFrame(); });
    connect(blackWhite_, &QCheckBox::clicked, this, [this] { ApplyFields(true); });
    // Width and height are read-only results and are not connected.
    for (QLineEdit* e : {left_, right_, top_, bottom_, threshold_, blend_, history_})
        connect(e, &QLineEdit::textChanged, this, [this] { ApplyFields(true); });
}

bool CSuperScreenshotSetFrameDialog::Locked() const
{
    return lock_->isChecked();
}

void CSuperScreenshotSetFrameDialog::ApplyFields(bool notify)
{
    // Guards against re-entry while the fields are being applied.
    if (applying_)
        return;
    applying_ = true;
    parsed_ = ContentFrame{};
    auto value = [](QLineEdit* e) {
        const std::optional<int> v = ReadDecimal(e->text());
        // An unparsable or out-of-range side becomes -1. For example, left 10 and right 369 show a
        // width of 360. With right not above left, the old width text stays.
        return v && *v >= 0 && *v <= kPresetMaxFrameValue ? *v : -1;
    };
    parsed_.left = value(left_);
    parsed_.top = value(top_);
    parsed_.right = value(right_);
    parsed_.bottom = value(bottom_);
    if (parsed_.left >= 0 && parsed_.right > parsed_.left)
        width_->setText(QString::number(parsed_.right - parsed_.left + 1));
    if (parsed_.top >= 0 && parsed_.bottom > parsed_.top)
        height_->setText(QString::number(parsed_.bottom - parsed_.top + 1));

    const int wantedMode = blackWhite_->isChecked() ? kScanBlackWhite : kScanColour;
    StitchSettings s = engine_.Settings();
    const StitchSettings before = s;
    bool work = false;
    // A new threshold only triggers a rebuild when notify is set. Otherwise the value is stored in
    // the settings without a pending mode or a pass.
    if (const std::optional<uint32_t> t = ReadHex(threshold_->text()); t && *t <= 0xFFFFFF && *t != s.threshold) {
        s.threshold = *t;
        if (notify) {
            work = true;
            engine_.SetPendingScanningMode(wantedMode);
        }
    }
    // A mode that differs from the engine's current one is always made pending, but it counts as
    // work only when notify is set.
    if (wantedMode != engine_.ScanningMode()) {
        engine_.SetPendingScanningMode(wantedMode);
        work = work || notify;
    }
    if (const std::optional<int> b = ReadDecimal(blend_->text());
        b && *b >= 0 && *b <= kPresetMaxBlend && *b != s.blendPixels) {
        s.blendPixels = *b;
        if (notify) {
            work = true;
            engine_.SetPendingScanningMode(wantedMode);
        }
    }
    if (const std::optional<int> h = ReadDecimal(history_->text());
        h && *h >= -kPresetMaxHistory && *h <= kPresetMaxHistory && *h != s.pixelHistory) {
        s.pixelHistory = *h;
        if (notify) {
            work = true;
            engine_.SetPendingScanningMode(wantedMode);
        }
    }
    s.frameLocked = lock_->isChecked();
    // The locked frame is stored even when unlocked or invalid, with -1 for each bad side.
    s.lockedFrame = parsed_;
    engine_.SetSettings(s);
    // A pass is requested for a valid locked frame only if it was just locked, differs from the
    // stored one, or is not the frame the engine currently uses.
    const bool frameChanged = s.frameLocked && parsed_.IsValid() &&
                              (!before.frameLocked || !(before.lockedFrame == parsed_) ||
                               !(engine_.CurrentFrame() == parsed_));
    if (notify && (frameChanged || work))
        engine_.RequestProcess();
    applying_ = false;
}

void CSuperScreenshotSetFrameDialog::FillPresetCombo()
{
    // The typed text is kept so that after the rebuild the edit shows it again when no entry
    // matches.
    const QString remembered = combo_->currentText();
    // Blocked so that clear and addItem do not run OnPresetEdited or ApplyFields.
    const QSignalBlocker block(combo_);
    combo_->clear();
    for (int slot : presets_.Listed())
        combo_->addItem(presets_.At(slot).name, slot);
    // The entry of exactly that name, ignoring case: a prefix would name another preset.
    const int index = combo_->findText(remembered, Qt::MatchFixedString);
    combo_->setCurrentIndex(index);
    combo_->setEditText(index >= 0 ? combo_->itemText(index) : remembered);
}

void CSuperScreenshotSetFrameDialog::LoadIntoFields(const StudioPreset& p)
{
    // Blocked so the seven setText calls do not each run ApplyFields, and the caller applies once.
    // setChecked on blackWhite_ does not emit clicked, so that box needs no blocker.
    const QSignalBlocker b1(left_), b2(right_), b3(top_), b4(bottom_), b5(threshold_), b6(blend_), b7(history_);
    left_->setText(QString::number(p.left));
    top_->setText(QString::number(p.top));
    right_->setText(QString::number(p.right));
    bottom_->setText(QString::number(p.bottom));
    // Printed as six uppercase hex digits, for example 0x3A0 becomes "0003A0", so ReadHex reads it
    // back.
    threshold_->setText(QStringLiteral("%1").arg(uint32_t(p.threshold), 6, 16, QLatin1Char('0')).toUpper());
    blend_->setText(QString::number(p.blendPixels));
    history_->setText(QString::number(p.pixelHistory));
    blackWhite_->setChecked(p.mode == kScanBlackWhite);
}

void CSuperScreenshotSetFrameDialog::OnPresetSelected()
{
    const int index = combo_->currentIndex();
    if (index < 0)
        return;
    const int slot = combo_->itemData(index).toInt();
    if (slot < 0 || slot >= StudioPresets::kSlots)
        return;
    // Remembered so the next dialog reopens with this preset.
    WriteRegInt(kSection, QStringLiteral("PresetSel"), slot);
    LoadIntoFields(presets_.At(slot));
    ApplyFields(true);
}

void CSuperScreenshotSetFrameDialog::OnPresetEdited()
{
    const bool named = !combo_->currentText().isEmpty();
    save_->setEnabled(named);
    delete_->setEnabled(named);
}

void CSuperScreenshotSetFrameDialog::OnSavePreset()
{
    const StitchSettings s = engine_.Settings();
    StudioPreset p;
    p.name = combo_->currentText();
    // parsed_ is saved as is, so a side that failed to parse is stored as -1.
    p.left = parsed_.left;
    p.top = parsed_.top;
    p.right = parsed_.right;
    p.bottom = parsed_.bottom;
    // The pending mode reflects the checkbox before a pass has applied it. Only with none pending
    // is the engine's current mode used.
    p.mode = engine_.PendingScanningMode() != 0 ? engine_.PendingScanningMode() : engine_.ScanningMode();
    p.threshold = int(s.threshold);
    p.blendPixels = s.blendPixels;
    p.pixelHistory = s.pixelHistory;
    // Refilled before saving so that a new name appears in the list at once.
    if (presets_.Store(p) < 0)
        return;  // a name that would not read back, or no free slot
    FillPresetCombo();
    presets_.SaveAll();
}

void CSuperScreenshotSetFrameDialog::OnDeletePreset()
{
    if (presets_.Remove(combo_->currentText()) < 0)
        return;
    // With the edit emptied, FillPresetCombo finds no match and leaves no entry selected.
    combo_->setEditText(QString());
    FillPresetCombo();
    {
        // The frame fields are cleared so that, if the engine has no valid frame, they stay empty
        // instead of keeping the deleted preset's values.
        const QSignalBlocker b1(left_), b2(right_), b3(top_), b4(bottom_);
        left_->clear();
        top_->clear();
        right_->clear();
        bottom_->clear();
    }
    OnGrabPosition();
    presets_.SaveAll();
    // OnGrabPosition applies without notify, so this call is the one that may request a pass.
    ApplyFields(true);
}

void CSuperScreenshotSetFrameDialog::OnGrabPosition()
{
    const ContentFrame f = engine_.CurrentFrame();
    // No valid detected frame leaves the fields untouched.
    if (!f.IsValid())
        return;
    {
        const QSignalBlocker b1(left_), b2(right_), b3(top_), b4(bottom_);
        left_->setText(QString::number(f.left));
        top_->setText(QString::number(f.top));
        right_->setText(QString::number(f.right));
        bottom_->setText(QString::number(f.bottom));
    }
    // The settings take the grabbed frame, but no pass is requested, because the frame came from
    // the engine itself.
    ApplyFields(false);
}

void CSuperScreenshotSetFrameDialog::OnLockFrame()
{
    // Stored as 1 or 0, the same form the constructor compares against.
    WriteRegInt(kSection, QStringLiteral("LockFrame"), lock_->isChecked() ? 1 : 0);
    ApplyFields(true);
    if (!lock_->isChecked())
        engine_.RequestProcess();  // detect the frame again
}
