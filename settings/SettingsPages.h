/*
 * Declares the settings pages, each a CSettingsPage subclass that builds its Qt widgets in
 * CreatePageWindow and saves in OnOK. Every page keeps two kinds of member: plain values (flags,
 * texts, indexes) that hold the settings, and widget pointers that start null. The paired
 * ExchangeFromControls and ExchangeToControls calls copy between the two in either direction. The
 * public accessors hand out the widget pointers, or the slot and combo entries that hold them.
 */
#pragma once
// The four pages of the "Settings" dialog: Bluetooth serial ports, key mappings, screenshots and
// video. Each reads its section when it is made and writes it in OnOK.
#include <array>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/Settings.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsPageLogic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class VideoCodecSource;

// Holds one Slot per serial port, kSerialSlots in all.
class CSerialPage : public CSettingsPage {
public:
    CSerialPage();
    QWidget* CreatePageWindow(QWidget* parent) override;
    void OnOK() override;

    // Pairs one port's settings with the four widgets that show them. The widget pointers stay
    // null until they are set.
    struct Slot {
        QString port;  // "ttyS1", or an item text "ttyS1 (description)"
        bool enabled = false;
        bool autoOpen = false;
        bool btHack = false;
        QCheckBox* enable = nullptr;
        QComboBox* combo = nullptr;
        QCheckBox* ao = nullptr;
        QCheckBox* xp = nullptr;
    };
    // Indexes the std::array without a bounds check, so n must lie in 0 to kSerialSlots - 1. Any
    // other value is undefined behaviour.
    Slot& SlotAt(int n) { return slots_[size_t(n)]; }
    // Values from the controls, then the controls refilled from the values.
    void ExchangeFromControls();
    void ExchangeToControls();

private:
    // Indexed by slot number, the same number SlotAt takes.
    std::array<Slot, kSerialSlots> slots_;
};

// Keeps one mapping value and one combo box per key-mapping slot, plus the flag shown by the
// events check box.
class CKeysPage : public CSettingsPage {
public:
    CKeysPage();
    QWidget* CreatePageWindow(QWidget* parent) override;
    void OnOK() override;
    // Like SlotAt, this has no bounds check: slot must be below KeyMappingSlotCount.
    QComboBox* Combo(int slot) const { return combos_[size_t(slot)]; }
    QCheckBox* EventsBox() const { return events_; }

private:
    // Value-initialised, so every mapping starts at 0 until the page reads its section.
    std::array<int, KeyMappingSlotCount> mappings_{};
    bool separateEvents_ = true;
    // Each entry starts null.
    std::array<QComboBox*, KeyMappingSlotCount> combos_{};
    QCheckBox* events_ = nullptr;
};

// Keeps the screenshot options as plain values alongside the widgets that edit them.
class CScreenShotsPage : public CSettingsPage {
public:
    static constexpr const char* kBrowseTitle = "Select the default directory for saving screenshots ...";
    CScreenShotsPage();
    QWidget* CreatePageWindow(QWidget* parent) override;
    void OnOK() override;
    void OnBrowseFolder();

    QCheckBox* PromptBox() const { return prompt_; }
    QLineEdit* PrefixEdit() const { return prefix_; }
    QLineEdit* SuffixEdit() const { return suffix_; }
    QLineEdit* PathEdit() const { return path_; }
    QComboBox* FormatList() const { return format_; }
    QPushButton* BrowseButton() const { return browse_; }
    QCheckBox* IntervalBox() const { return intervalBox_; }
    QLineEdit* IntervalEdit() const { return interval_; }

private:
    void ExchangeFromControls();
    void ExchangeToControls();

    // Screenshots start with the prompt on and the interval off.
    bool promptFlag_ = true;
    bool intervalEnabled_ = false;
    QString intervalText_;
    QString pathText_;
    QString prefixText_;
    QString suffixText_;
    // A position in the format combo box, starting at its first entry.
    int formatIndex_ = 0;
    QCheckBox* prompt_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QLineEdit* suffix_ = nullptr;
    QLineEdit* path_ = nullptr;
    QComboBox* format_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* intervalBox_ = nullptr;
    QLineEdit* interval_ = nullptr;
};

// The folder whose ".qs2" files are the background skins (default: the program's folder).
void SetBackgroundImageFolder(const QString& folder);
QString BackgroundImageFolder();

// Keeps the video options as plain values alongside their widgets. The codec list comes from an
// outside VideoCodecSource.
class CAviPage : public CSettingsPage {
public:
    // codecs: the codec list to offer (null: none, the list stays empty). Not owned; it outlives
    // the page.
    explicit CAviPage(VideoCodecSource* codecs);
    QWidget* CreatePageWindow(QWidget* parent) override;
    void OnOK() override;
    void OnConfigureCodec();
    void OnDownloadSkins();
    void OnBrowseFolder();
    void OnQualityEdit();
    void OnQualitySlider();
    // The dimension buttons: "auto"/"auto", 320/240, 480/360.
    void SetDimension(const QString& width, const QString& height);

    QComboBox* CodecList() const { return codecs_; }
    QPushButton* ConfigureButton() const { return configure_; }
    QLineEdit* FrameRateEdit() const { return frameRate_; }
    QCheckBox* NoiseBox() const { return noise_; }
    QLineEdit* WidthEdit() const { return width_; }
    QLineEdit* HeightEdit() const { return height_; }
    QPushButton* AutoButton() const { return auto_; }
    QPushButton* Button320() const { return b320_; }
    QPushButton* Button480() const { return b480_; }
    QCheckBox* UpscalingBox() const { return upscaling_; }
    QComboBox* BackgroundList() const { return background_; }
    QPushButton* DownloadButton() const { return download_; }
    QLineEdit* ColorEdit() const { return color_; }
    QCheckBox* QualityBox() const { return qualityBox_; }
    QSlider* QualitySlider() const { return slider_; }
    QLineEdit* QualityEdit() const { return quality_; }
    QLineEdit* FolderEdit() const { return folder_; }

private:
    void ExchangeFromControls();
    void ExchangeToControls();

    // Not owned, and may be null (see the constructor comment).
    VideoCodecSource* codecSource_;
    // Starts at -1, the QComboBox index that means no current item.
    int codecIndex_ = -1;
    QString folderText_;
    QString frameRateText_;
    bool addNoise_ = false;
    QString qualityText_;
    // Slider position, starting at 100.
    int qualityPosition_ = 100;
    bool qualityEnabled_ = false;
    QString widthText_;
    QString heightText_;
    bool upscalingFlag_ = false;
    int backgroundIndex_ = 0;
    QString colorText_;
    QStringList backgrounds_;
    bool backgroundsListed_ = false;
    int codecCount_ = 0;

    QComboBox* codecs_ = nullptr;
    QPushButton* configure_ = nullptr;
    QLineEdit* frameRate_ = nullptr;
    QCheckBox* noise_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QPushButton* auto_ = nullptr;
    QPushButton* b320_ = nullptr;
    QPushButton* b480_ = nullptr;
    QCheckBox* upscaling_ = nullptr;
    QComboBox* background_ = nullptr;
    QPushButton* download_ = nullptr;
    QLineEdit* color_ = nullptr;
    QCheckBox* qualityBox_ = nullptr;
    QSlider* slider_ = nullptr;
    QLineEdit* quality_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* folderBrowse_ = nullptr;
};
