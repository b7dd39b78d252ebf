/*
 * The four Settings pages: Bluetooth serial slots, key mappings, screenshot saving and video
 * recording. Each page reads its stored values into its own fields when it is constructed.
 * CreatePageWindow builds the controls, sets window_ and fills the controls from those fields.
 * Control handlers run ExchangeFromControls and then ExchangeToControls, so enabled states and
 * lists follow every click. OnOK reads the controls back and writes each value to the store,
 * cutting numbers to their limits. The background skin folder is one value shared by every video
 * page.
 */
#include "settings/SettingsPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "core/ShellServices.h"
#include "link/SerialPorts.h"
#include "screen/LineEditWidth.h"
#include "screen/SkinMenus.h"
#include "settings/VideoCodecSource.h"

namespace {

QString& BackgroundFolderSlot()
{
    // A function-local static, built on first use. An empty value means the application's folder,
    // as BackgroundImageFolder shows.
    static QString folder;
    return folder;
}

// Group names passed to every ReadReg and WriteReg call of the screenshot and video pages.
const QString kScreenshot = QStringLiteral("Screenshot");
const QString kAvi = QStringLiteral("AVI");

// While the codec list is being filled, the page waits this often and this long.
constexpr int kCodecWaitSteps = 20;
constexpr int kCodecWaitStepMs = 100;
// Codec descriptions longer than this many Latin-1 bytes are cut in the codec combo.
constexpr int kMaxCodecDescription = 63;

QLabel* Label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Wrapping lets the long explanation texts fit the page's width instead of widening the
    // dialog.
    label->setWordWrap(true);
    return label;
}

// A value name the settings store takes as one value (no group separators, nothing invisible).
bool IsUsableValueName(const QString& name)
{
    // Guards the codec idText, which OnConfigureCodec uses as a value name for the codec's saved
    // state.
    if (name.isEmpty())
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    return true;
}

}  // namespace

void SetBackgroundImageFolder(const QString& folder)
{
    BackgroundFolderSlot() = folder;
}

QString BackgroundImageFolder()
{
    return BackgroundFolderSlot().isEmpty() ? QCoreApplication::applicationDirPath() : BackgroundFolderSlot();
}

// ---- Bluetooth serial ports ----

CSerialPage::CSerialPage()
{
    // The port lists are enumerated here, once, when the page is made. ExchangeToControls later
    // builds every slot's combo from SerialPortNumbers and SerialPortNames.
    EnumerateSerialPorts();
    for (int n = 0; n < kSerialSlots; ++n) {
        Slot& slot = slots_[size_t(n)];
        slot.port = GetSerialPort(n);
        slot.autoOpen = GetSerialAutoStart(n);
        slot.btHack = GetSerialBtHack(n);
        // An empty stored port means the slot is off, which matches OnOK writing an empty text for
        // an off slot.
        slot.enabled = !slot.port.isEmpty();
    }
}

QWidget* CSerialPage::CreatePageWindow(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* group = new QGroupBox(QStringLiteral("Bluetooth Serial Port Settings"), page);
    auto* grid = new QGridLayout(group);
    grid->addWidget(Label(QStringLiteral("Specify a port to listen for incoming connections from your phone."), group),
                    0, 0, 1, 5);
    for (int n = 0; n < kSerialSlots; ++n) {
        Slot& slot = slots_[size_t(n)];
        slot.enable = new QCheckBox(group);
        slot.combo = new QComboBox(group);
        slot.combo->setMinimumContentsLength(20);
        slot.combo->setToolTip(QStringLiteral("Please select a Bluetooth Serial (Host/Server) COM port!"));
        slot.ao = new QCheckBox(QStringLiteral("AO"), group);
        slot.xp = new QCheckBox(QStringLiteral("XP"), group);
        grid->addWidget(slot.enable, n + 1, 0);
        grid->addWidget(new QLabel(QStringLiteral("Port:"), group), n + 1, 1);
        grid->addWidget(slot.combo, n + 1, 2);
        grid->addWidget(slot.ao, n + 1, 3);
        grid->addWidget(slot.xp, n + 1, 4);
        // With page as the context object, the connections go away with the window. The exchange
        // round trip rebuilds all three lists, so a port picked in one slot leaves the other
        // slots' lists.
        QObject::connect(slot.enable, &QCheckBox::clicked, page, [this] {
            ExchangeFromControls();
            ExchangeToControls();
        });
        QObject::connect(slot.combo, &QComboBox::activated, page, [this] {
            ExchangeFromControls();
            ExchangeToControls();
        });
    }
    grid->addWidget(Label(QStringLiteral("Please select a Bluetooth Serial (Host/Server) COM port!"), group), 4, 0, 1, 5);
    grid->addWidget(Label(QStringLiteral("AO: Auto-open this port on application start."), group), 5, 0, 1, 5);
    grid->addWidget(Label(QStringLiteral("XP: Compatibility for broken Windows XP bluetooth drivers."), group), 6, 0, 1, 5);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addWidget(Label(QStringLiteral("NOTICE! Please make sure that the PC Suite does not block the\n"
                                           "Bluetooth COM port(s). Unconfigure Bluetooth from the PC Suite!"),
                            page));
    layout->addStretch(1);
    window_ = page;
    // The combos exist now, so the second loop of ExchangeToControls fills them.
    ExchangeToControls();
    return page;
}

void CSerialPage::ExchangeFromControls()
{
    for (Slot& slot : slots_) {
        // Before the window exists enable is null, and the slot keeps its constructor values.
        if (!slot.enable)
            continue;
        slot.enabled = slot.enable->isChecked();
        // This stores the whole item text, such as "ttyACM0 (Phone)". SerialPortNameOf cuts it to
        // the name wherever names are compared or written. With no current item the port becomes
        // empty.
        slot.port = slot.combo->currentIndex() >= 0 ? slot.combo->currentText() : QString();
        slot.autoOpen = slot.ao->isChecked();
        slot.btHack = slot.xp->isChecked();
    }
}

void CSerialPage::ExchangeToControls()
{
    for (int n = 0; n < kSerialSlots; ++n) {
        Slot& slot = slots_[size_t(n)];
        // Unchecking a slot forgets its port, so checking it again starts with no port chosen.
        if (!slot.enabled)
            slot.port.clear();
        // A port already held by an earlier slot is not held twice.
        for (int m = 0; m < n; ++m)
            if (!slot.port.isEmpty() && SerialPortNameOf(slot.port) == SerialPortNameOf(slots_[size_t(m)].port))
                slot.port.clear();
    }
    for (int n = 0; n < kSerialSlots; ++n) {
        Slot& slot = slots_[size_t(n)];
        if (!slot.combo)
            continue;
        // Signals are blocked so that clearing and refilling the combo does not re-enter the
        // handlers.
        const QSignalBlocker blocker(slot.combo);
        slot.enable->setChecked(slot.enabled);
        slot.ao->setChecked(slot.autoOpen);
        slot.xp->setChecked(slot.btHack);
        slot.combo->setEnabled(slot.enabled);
        slot.ao->setEnabled(slot.enabled);
        slot.xp->setEnabled(slot.enabled);
        // The other two slots are found by rotation: slot 0 passes slots 1 and 2, slot 1 passes 2
        // and 0, and slot 2 passes 0 and 1.
        const SerialPortChoice choice =
            SerialPortItems(SerialPortNumbers, SerialPortNames, slot.port, slots_[size_t((n + 1) % kSerialSlots)].port,
                            slots_[size_t((n + 2) % kSerialSlots)].port);
        slot.combo->clear();
        slot.combo->addItems(choice.items);
        slot.combo->setCurrentIndex(choice.selected);
    }
}

void CSerialPage::OnOK()
{
    // The pair reads the controls, then clears ports of off slots and duplicate ports. What is
    // written below is that cleaned state. Without a window both loops skip the controls, but the
    // clearing still runs.
    ExchangeFromControls();
    ExchangeToControls();
    for (int n = 0; n < kSerialSlots; ++n) {
        const Slot& slot = slots_[size_t(n)];
        // An empty text, not a missing value: the slot is off.
        const QString port = SerialPortNameOf(slot.port);
        SetSerialPort(n, port.isEmpty() ? QStringLiteral("") : port);
        SetSerialAutoStart(n, slot.autoOpen);
        SetSerialBtHack(n, slot.btHack);
    }
}

// ---- Key mappings ----

CKeysPage::CKeysPage()
{
    for (int slot = 0; slot < KeyMappingSlotCount; ++slot) {
        const int stored = GetKeyMapping(slot, KeyMappingDefault(slot));
        // Out-of-range stored values become -1, which leaves the combo with no current item.
        mappings_[size_t(slot)] = stored >= -1 && stored < PcKeyTableSize ? stored : -1;
    }
    separateEvents_ = GetKeyEventsEnabled();
}

QWidget* CKeysPage::CreatePageWindow(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* group = new QGroupBox(QStringLiteral("Key Mappings"), page);
    auto* grid = new QGridLayout(group);
    grid->addWidget(Label(QStringLiteral("Map your Windows keyboard keys to your phone keys."), group), 0, 0, 1, 4);
    for (int slot = 0; slot < KeyMappingSlotCount; ++slot) {
        auto* combo = new QComboBox(group);
        for (int key = 0; key < PcKeyTableSize; ++key)
            combo->addItem(QString::fromLatin1(PcKeyName(key)));
        combo->setCurrentIndex(mappings_[size_t(slot)]);
        combos_[size_t(slot)] = combo;
        // Two slots per row. Slot 0 goes to row 1, column 0; slot 1 to row 1, column 2; slot 2 to
        // row 2, column 0. Each combo sits one column right of its label.
        const int row = 1 + slot / 2;
        const int column = (slot % 2) * 2;
        grid->addWidget(new QLabel(QString::fromLatin1(KeyMappingSlotName(slot)) + QLatin1Char(':'), group), row, column);
        grid->addWidget(combo, row, column + 1);
    }
    auto* sending = new QGroupBox(QStringLiteral("Sending Keys to Phone "), page);
    events_ = new QCheckBox(QStringLiteral("Send separate events for KEY_UP and KEY_DOWN"), sending);
    events_->setChecked(separateEvents_);
    (new QVBoxLayout(sending))->addWidget(events_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addWidget(sending);
    layout->addStretch(1);
    window_ = page;
    return page;
}

void CKeysPage::OnOK()
{
    for (int slot = 0; slot < KeyMappingSlotCount; ++slot) {
        // Without a combo the loaded value is written back unchanged.
        mappings_[size_t(slot)] = combos_[size_t(slot)] ? combos_[size_t(slot)]->currentIndex() : mappings_[size_t(slot)];
        SetKeyMapping(slot, mappings_[size_t(slot)]);
    }
    if (events_)
        separateEvents_ = events_->isChecked();
    SetKeyEventsEnabled(separateEvents_);
}

// ---- Screenshots ----

CScreenShotsPage::CScreenShotsPage()
{
    // Prompt defaults to 1. Any stored value other than 1 reads as off.
    promptFlag_ = ReadRegInt(kScreenshot, QStringLiteral("Prompt"), 1) == 1;
    prefixText_ = ReadRegString(kScreenshot, QStringLiteral("Prefix"));
    suffixText_ = ReadRegString(kScreenshot, QStringLiteral("Suffix"));
    pathText_ = ReadRegString(kScreenshot, QStringLiteral("Path"));
    NormalizeFolderPath(pathText_);
    const int format = ReadRegInt(kScreenshot, QStringLiteral("Format"), 0);
    // A stored format outside 0..2 falls back to index 0, the first combo item, BMP.
    formatIndex_ = format >= 0 && format <= 2 ? format : 0;
    intervalEnabled_ = ReadRegInt(kScreenshot, QStringLiteral("IntervalEnable"), 0) == 1;
    const int interval = ReadRegInt(kScreenshot, QStringLiteral("Interval"), 0);
    // An interval of 0 or less shows as an empty field. Larger values are cut to
    // kMaxScreenshotInterval, so 100000 shows as 86400.
    intervalText_ = interval > 0 ? QString::number(std::min<int64_t>(interval, kMaxScreenshotInterval)) : QString();
}

QWidget* CScreenShotsPage::CreatePageWindow(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* group = new QGroupBox(QStringLiteral("Screenshot Saving Settings"), page);
    auto* grid = new QGridLayout(group);
    grid->addWidget(Label(QStringLiteral("Filename details (prefixNNNsuffix.format):"), group), 0, 0, 1, 3);
    prefix_ = new QLineEdit(group);
    suffix_ = new QLineEdit(group);
    format_ = new QComboBox(group);
    format_->addItems({QStringLiteral("BMP"), QStringLiteral("JPG"), QStringLiteral("PNG")});
    path_ = new QLineEdit(group);
    browse_ = new QPushButton(QStringLiteral("..."), group);
    prompt_ = new QCheckBox(QStringLiteral("Always prompt for a filename"), group);
    grid->addWidget(new QLabel(QStringLiteral("Prefix:"), group), 1, 0);
    grid->addWidget(prefix_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Suffix:"), group), 2, 0);
    grid->addWidget(suffix_, 2, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Format:"), group), 3, 0);
    grid->addWidget(format_, 3, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Path:"), group), 4, 0);
    grid->addWidget(path_, 4, 1);
    grid->addWidget(browse_, 4, 2);
    grid->addWidget(prompt_, 5, 0, 1, 3);
    // Kept hidden: nothing reads the interval but this page.
    auto* intervalGroup = new QGroupBox(QStringLiteral("Interval Settings"), page);
    intervalBox_ = new QCheckBox(QStringLiteral("Save screenshot every"), intervalGroup);
    interval_ = new QLineEdit(intervalGroup);
    // The validator takes no "auto", so the field accepts digits only.
    interval_->setValidator(new NumberFieldValidator(false, interval_));
    auto* intervalRow = new QHBoxLayout(intervalGroup);
    intervalRow->addWidget(intervalBox_);
    intervalRow->addWidget(interval_);
    intervalRow->addWidget(new QLabel(QStringLiteral("sec."), intervalGroup));
    intervalGroup->hide();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addWidget(intervalGroup);
    layout->addStretch(1);
    window_ = page;

    // The round trip re-derives which controls are enabled after the prompt box or the interval
    // box is clicked.
    const auto refresh = [this] {
        ExchangeFromControls();
        ExchangeToControls();
    };
    QObject::connect(prompt_, &QCheckBox::clicked, page, refresh);
    QObject::connect(intervalBox_, &QCheckBox::clicked, page, refresh);
    QObject::connect(browse_, &QPushButton::clicked, page, [this] { OnBrowseFolder(); });
    ExchangeToControls();
    return page;
}

void CScreenShotsPage::ExchangeFromControls()
{
    // prompt_ is null until CreatePageWindow runs. Then the fields already hold the stored values.
    if (!prompt_)
        return;
    promptFlag_ = prompt_->isChecked();
    intervalText_ = interval_->text();
    intervalEnabled_ = intervalBox_->isChecked();
    pathText_ = path_->text();
    prefixText_ = prefix_->text();
    suffixText_ = suffix_->text();
    formatIndex_ = format_->currentIndex();
    // The cleaned path is written back, so the field shows what will be stored. For example,
    // "/tmp/ " becomes "/tmp".
    NormalizeFolderPath(pathText_);
    path_->setText(pathText_);
}

void CScreenShotsPage::ExchangeToControls()
{
    if (!prompt_)
        return;
    NormalizeFolderPath(pathText_);
    prompt_->setChecked(promptFlag_);
    interval_->setText(intervalText_);
    intervalBox_->setChecked(intervalEnabled_);
    path_->setText(pathText_);
    prefix_->setText(prefixText_);
    suffix_->setText(suffixText_);
    format_->setCurrentIndex(formatIndex_);
    // While prompting is on, the name and folder controls are disabled. The interval field also
    // needs its own box checked.
    for (QWidget* control : std::initializer_list<QWidget*>{prefix_, suffix_, path_, browse_, intervalBox_})
        control->setEnabled(!promptFlag_);
    interval_->setEnabled(!promptFlag_ && intervalEnabled_);
}

void CScreenShotsPage::OnOK()
{
    ExchangeFromControls();
    WriteRegInt(kScreenshot, QStringLiteral("Prompt"), promptFlag_ ? 1 : 0);
    WriteRegString(kScreenshot, QStringLiteral("Prefix"), prefixText_);
    WriteRegString(kScreenshot, QStringLiteral("Suffix"), suffixText_);
    WriteRegString(kScreenshot, QStringLiteral("Path"), pathText_);
    WriteRegInt(kScreenshot, QStringLiteral("Format"), formatIndex_ >= 0 ? formatIndex_ : 0);
    WriteRegInt(kScreenshot, QStringLiteral("IntervalEnable"), intervalEnabled_ ? 1 : 0);
    // A disabled interval is stored as 0. "90x" gives 90, and an empty field gives 0.
    const int64_t interval = intervalEnabled_ ? LeadingNumber(intervalText_, kMaxScreenshotInterval).value_or(0) : 0;
    WriteRegInt(kScreenshot, QStringLiteral("Interval"), int(interval));
}

void CScreenShotsPage::OnBrowseFolder()
{
    ExchangeFromControls();
    // The dialog starts at the current path. An empty result leaves every field as it was.
    const QString chosen = Shell().ChooseFolder(window_, QString::fromLatin1(kBrowseTitle), pathText_);
    if (chosen.isEmpty())
        return;
    pathText_ = chosen;
    // To then From: the chosen folder is normalized and shown, then read back so the fields match
    // the controls exactly.
    ExchangeToControls();
    ExchangeFromControls();
}

// ---- Video ----

CAviPage::CAviPage(VideoCodecSource* codecs)
    : codecSource_(codecs)
{
    folderText_ = ReadRegString(kAvi, QStringLiteral("Path"));
    const int frameRate = ReadRegInt(kAvi, QStringLiteral("FrameRate"), 30);
    // The default frame rate is 30. A stored 0 or less shows as "5", and anything above
    // kMaxFrameRate is cut to it.
    frameRateText_ = frameRate > 0 ? QString::number(std::min<int64_t>(frameRate, kMaxFrameRate)) : QStringLiteral("5");
    addNoise_ = ReadRegInt(kAvi, QStringLiteral("AddNoise"), 0) == 1;
    qualityEnabled_ = ReadRegInt(kAvi, QStringLiteral("QualityEnable"), 0) == 1;
    qualityPosition_ = std::clamp(ReadRegInt(kAvi, QStringLiteral("Quality"), 100), 0, int(kMaxQuality));
    qualityText_ = QString::number(qualityPosition_);
    const int width = ReadRegInt(kAvi, QStringLiteral("Width"), 0);
    const int height = ReadRegInt(kAvi, QStringLiteral("Height"), 0);
    // Both sides must lie in 1..kMaxVideoSide, or both show "auto". A 0 written for "auto" in OnOK
    // reads back as "auto" here.
    const bool sized = width > 0 && height > 0 && width <= kMaxVideoSide && height <= kMaxVideoSide;
    widthText_ = sized ? QString::number(width) : QStringLiteral("auto");
    heightText_ = sized ? QString::number(height) : QStringLiteral("auto");
    upscalingFlag_ = ReadRegInt(kAvi, QStringLiteral("Upscaling"), 0) == 1;
    colorText_ = ReadRegString(kAvi, QStringLiteral("BackgroundColor"), QStringLiteral("#FFFFFF"));
    // Filling starts at construction, so the list can load while other pages are shown.
    // ExchangeToControls waits for it.
    if (codecSource_)
        codecSource_->StartFilling();
    // Not yet listed, so the first ExchangeToControls reads the skin folder.
    backgroundsListed_ = false;
}

QWidget* CAviPage::CreatePageWindow(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* codecGroup = new QGroupBox(QStringLiteral("Video Codec Settings"), page);
    auto* codecGrid = new QGridLayout(codecGroup);
    codecGrid->addWidget(Label(QStringLiteral("Select and configure a video codec for saving AVI or FLV files."),
                               codecGroup), 0, 0, 1, 3);
    codecs_ = new QComboBox(codecGroup);
    configure_ = new QPushButton(QStringLiteral("Configure"), codecGroup);
    codecGrid->addWidget(new QLabel(QStringLiteral("Codec:"), codecGroup), 1, 0);
    codecGrid->addWidget(codecs_, 1, 1);
    codecGrid->addWidget(configure_, 1, 2);
    // Kept hidden, as the values they edit are kept but not offered.
    qualityBox_ = new QCheckBox(QStringLiteral("Quality:"), codecGroup);
    slider_ = new QSlider(Qt::Horizontal, codecGroup);
    quality_ = new QLineEdit(codecGroup);
    folder_ = new QLineEdit(codecGroup);
    folderBrowse_ = new QPushButton(QStringLiteral("..."), codecGroup);
    for (QWidget* hidden : std::initializer_list<QWidget*>{qualityBox_, slider_, quality_, folder_, folderBrowse_})
        hidden->hide();

    auto* videoGroup = new QGroupBox(QStringLiteral("Video Settings"), page);
    auto* videoGrid = new QGridLayout(videoGroup);
    frameRate_ = new QLineEdit(videoGroup);
    noise_ = new QCheckBox(QStringLiteral("Add Noise (for YouTube)"), videoGroup);
    frameRate_->setValidator(new NumberFieldValidator(false, frameRate_));
    width_ = new QLineEdit(videoGroup);
    height_ = new QLineEdit(videoGroup);
    for (QLineEdit* side : {width_, height_}) {
        // These fields keep partial "auto" text. Their width fits both "auto" and the largest
        // side.
        side->setValidator(new NumberFieldValidator(true, side));
        WidenToShow(*side, {QStringLiteral("auto"), QString::number(kMaxVideoSide)});
    }
    auto_ = new QPushButton(QStringLiteral("Auto"), videoGroup);
    b320_ = new QPushButton(QStringLiteral("320x240"), videoGroup);
    b480_ = new QPushButton(QStringLiteral("480x360"), videoGroup);
    upscaling_ = new QCheckBox(QStringLiteral("Resize phone screen to fit dimension (Upscaling)"), videoGroup);
    videoGrid->addWidget(new QLabel(QStringLiteral("Frames/s:"), videoGroup), 0, 0);
    videoGrid->addWidget(frameRate_, 0, 1);
    videoGrid->addWidget(noise_, 0, 2, 1, 4);
    videoGrid->addWidget(new QLabel(QStringLiteral("Dimension:"), videoGroup), 1, 0);
    videoGrid->addWidget(width_, 1, 1);
    videoGrid->addWidget(new QLabel(QStringLiteral("x"), videoGroup), 1, 2);
    videoGrid->addWidget(height_, 1, 3);
    videoGrid->addWidget(auto_, 1, 4);
    videoGrid->addWidget(b320_, 1, 5);
    videoGrid->addWidget(b480_, 1, 6);
    videoGrid->addWidget(upscaling_, 2, 0, 1, 7);

    auto* backGroup = new QGroupBox(QStringLiteral("Background"), page);
    auto* backGrid = new QGridLayout(backGroup);
    background_ = new QComboBox(backGroup);
    download_ = new QPushButton(QStringLiteral("Download ..."), backGroup);
    color_ = new QLineEdit(backGroup);
    backGrid->addWidget(new QLabel(QStringLiteral("Image:"), backGroup), 0, 0);
    backGrid->addWidget(background_, 0, 1);
    backGrid->addWidget(download_, 0, 2);
    backGrid->addWidget(new QLabel(QStringLiteral("Color:"), backGroup), 1, 0);
    backGrid->addWidget(color_, 1, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(codecGroup);
    layout->addWidget(videoGroup);
    layout->addWidget(backGroup);
    layout->addStretch(1);
    window_ = page;

    const auto refresh = [this] {
        ExchangeFromControls();
        ExchangeToControls();
    };
    QObject::connect(codecs_, &QComboBox::activated, page, refresh);
    QObject::connect(background_, &QComboBox::activated, page, refresh);
    QObject::connect(qualityBox_, &QCheckBox::clicked, page, refresh);
    QObject::connect(upscaling_, &QCheckBox::clicked, page, refresh);
    QObject::connect(configure_, &QPushButton::clicked, page, [this] { OnConfigureCodec(); });
    QObject::connect(download_, &QPushButton::clicked, page, [this] { OnDownloadSkins(); });
    QObject::connect(folderBrowse_, &QPushButton::clicked, page, [this] { OnBrowseFolder(); });
    QObject::connect(quality_, &QLineEdit::textEdited, page, [this] { OnQualityEdit(); });
    QObject::connect(slider_, &QSlider::sliderReleased, page, [this] { OnQualitySlider(); });
    QObject::connect(auto_, &QPushButton::clicked, page, [this] { SetDimension("auto", "auto"); });
    QObject::connect(b320_, &QPushButton::clicked, page, [this] { SetDimension("320", "240"); });
    QObject::connect(b480_, &QPushButton::clicked, page, [this] { SetDimension("480", "360"); });
    ExchangeToControls();
    return page;
}

void CAviPage::ExchangeFromControls()
{
    if (!codecs_)
        return;
    // With an empty combo codecIndex_ is kept, so a -1 still leads ExchangeToControls to look up
    // the stored codec.
    if (codecs_->count() > 0)
        codecIndex_ = codecs_->currentIndex();
    folderText_ = folder_->text();
    frameRateText_ = frameRate_->text();
    addNoise_ = noise_->isChecked();
    qualityText_ = quality_->text();
    qualityPosition_ = slider_->value();
    qualityEnabled_ = qualityBox_->isChecked();
    widthText_ = width_->text();
    heightText_ = height_->text();
    upscalingFlag_ = upscaling_->isChecked();
    backgroundIndex_ = background_->currentIndex();
    colorText_ = color_->text();
}

void CAviPage::ExchangeToControls()
{
    if (!codecs_)
        return;
    VideoCodecSource* source = codecSource_;
    // This blocks the GUI thread for at most kCodecWaitSteps × kCodecWaitStepMs = 2 s. After that
    // it takes whatever Codecs() returns, full or not.
    for (int i = 0; source && source->IsFilling() && i < kCodecWaitSteps; ++i)
        QThread::msleep(kCodecWaitStepMs);
    const std::vector<VideoCodecChoice> codecs = source ? source->Codecs() : std::vector<VideoCodecChoice>();
    codecCount_ = int(codecs.size());

    NormalizeFolderPath(folderText_);
    folder_->setText(folderText_);
    frameRate_->setText(frameRateText_);
    noise_->setChecked(addNoise_);
    quality_->setText(qualityText_);
    qualityBox_->setChecked(qualityEnabled_);
    width_->setText(widthText_);
    height_->setText(heightText_);
    upscaling_->setChecked(upscalingFlag_);
    color_->setText(colorText_);

    {
        const QSignalBlocker blocker(codecs_);
        codecs_->clear();
        // -1 means no codec chosen yet, so the index is looked up from the stored "Codec" value. A
        // result out of range falls to the first codec, or to -1 when the list is empty.
        if (codecIndex_ == -1 && source)
            codecIndex_ = source->FindCodecIndex(ReadRegString(kAvi, QStringLiteral("Codec")));
        if (codecIndex_ < 0 || codecIndex_ >= codecCount_)
            codecIndex_ = codecCount_ > 0 ? 0 : -1;
        for (const VideoCodecChoice& codec : codecs)
            codecs_->addItem(QString::fromLatin1(codec.description.toLatin1().left(kMaxCodecDescription)));
        codecs_->setCurrentIndex(codecIndex_);
    }
    codecs_->setEnabled(codecCount_ > 0);
    // The clamp above keeps codecIndex_ below codecs.size(), so the lookup stays inside the list.
    configure_->setEnabled(codecCount_ > 0 && codecIndex_ >= 0 && codecs[size_t(codecIndex_)].configurable);

    slider_->setRange(0, int(kMaxQuality));
    slider_->setValue(qualityPosition_);
    quality_->setEnabled(qualityEnabled_);
    slider_->setEnabled(qualityEnabled_);

    const QSignalBlocker blocker(background_);
    if (!backgroundsListed_) {
        backgrounds_ = ListBackgroundImages(BackgroundImageFolder());
        // A stored image that is not in the list resets to "None" and is written to the store at
        // once, even if the dialog is cancelled.
        const QString stored = ReadRegString(kAvi, QStringLiteral("BackgroundImage"), QStringLiteral("None"));
        backgroundIndex_ = int(backgrounds_.indexOf(stored));
        if (backgroundIndex_ < 0) {
            backgroundIndex_ = 0;
            WriteRegString(kAvi, QStringLiteral("BackgroundImage"), backgrounds_.first());
        }
        background_->clear();
        for (const QString& entry : backgrounds_)
            background_->addItem(BackgroundImageCaption(entry));
        // With only "None" the folder is looked at again on the next exchange.
        backgroundsListed_ = backgrounds_.size() > 1;
    }
    background_->setCurrentIndex(backgroundIndex_);
    // Several means at least one skin file besides "None". Otherwise the download button takes the
    // combo's place.
    const bool several = backgrounds_.size() >= 2;
    background_->setVisible(several);
    download_->setVisible(!several);
    // backgrounds_ always starts with "None" once listed, so only upscaling disables the combo.
    background_->setEnabled(!backgrounds_.isEmpty() && !upscalingFlag_);
}

void CAviPage::SetDimension(const QString& width, const QString& height)
{
    // The controls are read first, so the rewrite in ExchangeToControls does not drop the user's
    // other edits.
    ExchangeFromControls();
    widthText_ = width;
    heightText_ = height;
    ExchangeToControls();
}

void CAviPage::OnOK()
{
    ExchangeFromControls();
    VideoCodecSource* source = codecSource_;
    const std::vector<VideoCodecChoice> codecs = source ? source->Codecs() : std::vector<VideoCodecChoice>();
    // No list, no choice: the stored codec stays as it is.
    if (codecIndex_ >= 0 && codecIndex_ < int(codecs.size()))
        WriteRegString(kAvi, QStringLiteral("Codec"), codecs[size_t(codecIndex_)].idText);
    WriteRegString(kAvi, QStringLiteral("Path"), folderText_);
    const int64_t frameRate = LeadingNumber(frameRateText_, kMaxFrameRate).value_or(0);
    // A frame rate of 0, or a field with no leading number, is stored as 5.
    WriteRegInt(kAvi, QStringLiteral("FrameRate"), frameRate > 0 ? int(frameRate) : 5);
    WriteRegInt(kAvi, QStringLiteral("AddNoise"), addNoise_ ? 1 : 0);
    WriteRegInt(kAvi, QStringLiteral("QualityEnable"), qualityEnabled_ ? 1 : 0);
    WriteRegInt(kAvi, QStringLiteral("Upscaling"), upscalingFlag_ ? 1 : 0);
    WriteRegInt(kAvi, QStringLiteral("Quality"), int(LeadingNumber(qualityText_, kMaxQuality).value_or(0)));
    // "auto" has no leading digit, so it becomes 0, which the constructor reads back as "auto".
    WriteRegInt(kAvi, QStringLiteral("Width"), int(LeadingNumber(widthText_, kMaxVideoSide).value_or(0)));
    WriteRegInt(kAvi, QStringLiteral("Height"), int(LeadingNumber(heightText_, kMaxVideoSide).value_or(0)));
    WriteRegString(kAvi, QStringLiteral("BackgroundColor"), colorText_);
    WriteRegString(kAvi, QStringLiteral("BackgroundImage"),
                   backgroundIndex_ >= 0 && backgroundIndex_ < backgrounds_.size() ? backgrounds_[backgroundIndex_]
                                                                                   : QStringLiteral("None"));
}

void CAviPage::OnConfigureCodec()
{
    ExchangeFromControls();
    VideoCodecSource* source = codecSource_;
    // The codec's saved state is kept as hex text under a value named by the codec's idText.
    if (!source || codecIndex_ < 0)
        return;
    const std::vector<VideoCodecChoice> codecs = source->Codecs();
    if (codecIndex_ >= int(codecs.size()) || !codecs[size_t(codecIndex_)].configurable)
        return;
    const QString name = codecs[size_t(codecIndex_)].idText;
    if (!IsUsableValueName(name))
        return;
    const QByteArray stored = ReadRegString(kAvi, name).toLatin1();
    // Only an even-length text of at least two hex digits is decoded. Anything else passes an
    // empty state to Configure.
    const bool hex = stored.size() >= 2 && stored.size() % 2 == 0 &&
                     std::all_of(stored.begin(), stored.end(), [](char c) { return std::isxdigit(uchar(c)) != 0; });
    const std::optional<QByteArray> state =
        source->Configure(codecIndex_, hex ? QByteArray::fromHex(stored) : QByteArray(), window_);
    // An absent or empty result leaves the stored state as it is. Otherwise the state is stored as
    // upper-case hex.
    if (state && !state->isEmpty())
        WriteRegString(kAvi, name, QString::fromLatin1(state->toHex().toUpper()));
}

void CAviPage::OnDownloadSkins()
{
    ExchangeFromControls();
    // The same test that shows the download button in place of the combo.
    if (backgrounds_.size() < 2)
        OpenSkinsDownloadPage(window_);
}

void CAviPage::OnBrowseFolder()
{
    ExchangeFromControls();
    // This shares the screenshot page's browse title.
    const QString chosen =
        Shell().ChooseFolder(window_, QString::fromLatin1(CScreenShotsPage::kBrowseTitle), folderText_);
    if (chosen.isEmpty())
        return;
    folderText_ = chosen;
    ExchangeToControls();
    ExchangeFromControls();
}

void CAviPage::OnQualityEdit()
{
    // A leading number moves the slider, capped at kMaxQuality. "500" gives 100, "7x" gives 7, and
    // text with no leading digit leaves the slider where it is.
    if (const auto value = LeadingNumber(quality_->text(), kMaxQuality))
        slider_->setValue(int(*value));
}

void CAviPage::OnQualitySlider()
{
    // The field follows the slider only when the slider is released.
    quality_->setText(QString::number(slider_->value()));
}
