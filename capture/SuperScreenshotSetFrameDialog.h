#pragma once
// "Settings" of Screenshot Studio: a frame set by hand (and locked), the scanning mode and its
// threshold, blend pixels and pixel history, and up to 300 named presets of all of these. Every
// change goes to the stitching engine at once.
#include <QDialog>

#include "capture/StitchMath.h"
#include "capture/StudioPresets.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class SuperScreenshotEngine;

class CSuperScreenshotSetFrameDialog : public QDialog {
    Q_OBJECT

public:
    explicit CSuperScreenshotSetFrameDialog(SuperScreenshotEngine& engine, QWidget* parent = nullptr);

    // Pushes the fields to the engine; with notify the engine redoes what changed.
    void ApplyFields(bool notify);
    void OnPresetSelected();
    void OnPresetEdited();
    void OnSavePreset();
    void OnDeletePreset();
    void OnGrabPosition();
    void OnLockFrame();
    void FillPresetCombo();

    // The frame read from the fields (-1 where a field holds no number) and the lock.
    const ContentFrame& ParsedFrame() const { return parsed_; }
    bool Locked() const;
    StudioPresets& Presets() { return presets_; }

    // Controls, for the studio and for tests.
    QComboBox* PresetCombo() const { return combo_; }
    QLineEdit* LeftEdit() const { return left_; }
    QLineEdit* RightEdit() const { return right_; }
    QLineEdit* TopEdit() const { return top_; }
    QLineEdit* BottomEdit() const { return bottom_; }
    QLineEdit* WidthEdit() const { return width_; }
    QLineEdit* HeightEdit() const { return height_; }
    QLineEdit* ThresholdEdit() const { return threshold_; }
    QLineEdit* BlendEdit() const { return blend_; }
    QLineEdit* HistoryEdit() const { return history_; }
    QCheckBox* LockBox() const { return lock_; }
    QCheckBox* BlackWhiteBox() const { return blackWhite_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* DeleteButton() const { return delete_; }

private:
    void LoadIntoFields(const StudioPreset& p);

    SuperScreenshotEngine& engine_;
    StudioPresets presets_;
    ContentFrame parsed_;
    bool applying_ = false;

    QComboBox* combo_;
    QLineEdit *left_, *right_, *width_, *top_, *bottom_, *height_;
    QLineEdit *threshold_, *blend_, *history_;
    QCheckBox *lock_, *blackWhite_;
    QPushButton *save_, *delete_, *grab_;
};
