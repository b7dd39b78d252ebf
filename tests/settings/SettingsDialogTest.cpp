/*
 * Tests the setup dialog and its pages against the real settings store. The serial port lister,
 * background image folder, shell services and codec source are all replaced by fixed test
 * versions. Each fixture test starts from an emptied store, seeds values with WriteReg*, shows one
 * page in an unrun dialog or builds the whole setup dialog, and changes inputs through widgets or
 * keystrokes. OnOK or the dialog's buttons then write back, and ReadReg* or the file's bytes are
 * compared. Free-standing tests check the pages' pure helpers, the caption bar and the dialog size
 * keeper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <type_traits>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "core/Settings.h"
#include "core/SettingsStore.h"
#include "core/ShellServices.h"
#include "link/SerialPorts.h"
#include "screen/DialogSizes.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsPages.h"
#include "settings/VideoCodecSource.h"
#include "tests/QtPrinters.h"
#include "tests/TestWait.h"
#include "tests/support/FakeShellServices.h"
#include "tests/support/LineEditChecks.h"
#include "tests/support/SettingsEnvironment.h"
#include "tests/support/WindowManagerPlay.h"

namespace {

// A codec source with a fixed list that never fills in the background. It counts StartFilling
// calls, records the index and state given to Configure and returns whatever newState holds. An
// unknown id maps to index 0.
class FakeCodecs : public VideoCodecSource {
public:
    void StartFilling() override { ++starts; }
    bool IsFilling() const override { return false; }
    std::vector<VideoCodecChoice> Codecs() const override { return codecs; }
    int FindCodecIndex(const QString& idText) const override
    {
        for (size_t i = 0; i < codecs.size(); ++i)
            if (codecs[i].idText == idText)
                return int(i);
        return 0;
    }
    std::optional<QByteArray> Configure(int index, const QByteArray& state, QWidget*) override
    {
        configured = index;
        givenState = state;
        return newState;
    }
    std::vector<VideoCodecChoice> codecs;
    int starts = 0;
    int configured = -1;
    QByteArray givenState;
    std::optional<QByteArray> newState;
};

QString SettingsFile()
{
    // The path of the native-format user settings for the program's company and application keys.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey).fileName();
}

// The settings as they are on disk once what the program wrote so far reached it.
QByteArray SettingsBytes()
{
    EXPECT_TRUE(SettingsOnDisk());
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every value of the store, "Section/Value" -> text.
std::map<QString, QString> AllValues()
{
    EXPECT_TRUE(SettingsOnDisk());
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey);
    std::map<QString, QString> values;
    for (const QString& key : settings.allKeys())
        values[key] = settings.value(key).toString();
    return values;
}

void ClearAll()
{
    EXPECT_TRUE(SettingsOnDisk());
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey);
    // Clears every key and syncs, so each test starts from an empty store.
    settings.clear();
    settings.sync();
}

std::vector<SerialPortEntry> TestPorts()
{
    // Five ports as the lister reports them. The third field is true for ttyACM0 and ttyUSB3, and
    // the serial page never offers ttyACM0.
    return {{"ttyS1", "", false}, {"ttyS10", "", false}, {"ttyACM0", "Nokia", true}, {"rfcomm0", "", false},
            {"ttyUSB3", "Serial", true}};
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Global hooks are set for each test and reset in TearDown, so one test's serial lister
        // and image folder never reach the next.
        ClearAll();
        SetSerialPortLister(TestPorts);
        ASSERT_TRUE(dir.isValid());
        SetBackgroundImageFolder(dir.filePath("skins"));
        QDir().mkpath(dir.filePath("skins"));
    }
    void TearDown() override
    {
        SetSerialPortLister({});
        SetBackgroundImageFolder(QString());
    }
    // A page shown alone in a dialog that is not run; the video page offers the fake codecs.
    template <typename Page>
    Page* Show(std::unique_ptr<CSettingsTreeDialog>& dialog)
    {
        // Replaces any dialog the caller already held, which destroys the earlier dialog and its
        // page. The returned page belongs to the dialog and lives only as long as it does.
        dialog = std::make_unique<CSettingsTreeDialog>();
        std::unique_ptr<Page> made;
        if constexpr (std::is_same_v<Page, CAviPage>)
            made = std::make_unique<CAviPage>(&codecs);
        else
            made = std::make_unique<Page>();
        auto* page = static_cast<Page*>(dialog->AddPage(std::move(made), "Page"));
        dialog->show();
        return page;
    }
    // Every section the store knows, with values the pages would write back unchanged.
    void SeedEverything()
    {
        WriteRegInt("General", "Zoom", 2);
        WriteRegString("Phones", "LastIMEI", "490154203237518");
        WriteRegInt("AutoUpdate", "LastTime", 12345);
        // Slot 0 holds ttyS1 with auto start on. Slots 1 and 2 are empty with both flags off,
        // which are the values the serial page writes for them.
        WriteRegString("Serial", "Port0", "ttyS1");
        WriteRegInt("Serial", "PortAutoStart0", 1);
        WriteRegInt("Serial", "PortWinXpBtHack0", 0);
        for (int n : {1, 2}) {
            WriteRegString("Serial", "Port" + QString::number(n), "");
            WriteRegInt("Serial", "PortAutoStart" + QString::number(n), 0);
            WriteRegInt("Serial", "PortWinXpBtHack" + QString::number(n), 0);
        }
        WriteRegInt("Keys", "key6", 2);
        WriteRegString("Screenshot", "Prefix", "shot");
        WriteRegInt("Screenshot", "Prompt", 0);
        WriteRegString("AVI", "Codec", "MSVC");
        WriteRegInt("AVI", "FrameRate", 12);
        WriteRegString("AVI", "BackgroundImage", "None");
    }

    QTemporaryDir dir;
    ScopedFakeShell scopedShell;
    FakeShellServices& shell = scopedShell.shell;
    FakeCodecs codecs;
};

}  // namespace

TEST(SettingsPageLogic, FolderRules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.path();
    const QString missing = dir.filePath("missing");
    const QString current = QDir::currentPath();
    const std::pair<QString, QString> cases[] = {
        {existing, existing},
        {"  " + existing + "/  ", existing},
        {existing + "/", existing},
        {missing, current},
        {missing + "/", current},
        {"", current},
        {"   ", current},
        {"/", "/"},
    };
    // Surrounding spaces and a trailing slash are trimmed. A folder that does not exist, or no
    // folder at all, becomes the current directory. The root keeps its slash.
    for (const auto& [input, normalized] : cases) {
        QString path = input;
        NormalizeFolderPath(path);
        EXPECT_EQ(path, normalized) << input.toStdString();
    }
}

TEST(SettingsPageLogic, LeadingNumbers)
{
    const std::tuple<const char*, int64_t, std::optional<int64_t>> cases[] = {
        {"25", 1000, 25}, {" 25fps", 1000, 25}, {"auto", 8192, std::nullopt}, {"", 100, std::nullopt},
        {"-5", 100, std::nullopt}, {"0", 100, 0}, {"101", 100, 100},
        {"99999999999999999999999999", 1000, 1000},
    };
    // Only digits at the start count, after spaces. No digits, or a leading minus sign, give no
    // value. A value above max, even one too long for 64 bits, is clamped to max, so "101" with
    // max 100 gives 100.
    for (const auto& [text, max, value] : cases)
        EXPECT_EQ(LeadingNumber(text, max), value) << text;
}

TEST(SettingsPageLogic, SerialPortItems)
{
    const QStringList names = {"ttyS1", "ttyS10", "ttyACM0", "rfcomm0", "", "ttyUSB3"};
    const QStringList descriptions = {"", "", "Nokia USB", "Standard Serial over Bluetooth link", "x", "Serial USB"};
    struct Case {
        const char* name;
        QString own, otherA, otherB;
        QStringList items;
        int selected;
    } cases[] = {
        {"exact match, not the first that begins with it", "ttyS1", "", "",
         {"ttyS1", "ttyS10", "rfcomm0 (Standard Serial over Bluetooth link)", "ttyUSB3 (Serial USB)"}, 0},
        {"the longer name", "ttyS10", "", "",
         {"ttyS1", "ttyS10", "rfcomm0 (Standard Serial over Bluetooth link)", "ttyUSB3 (Serial USB)"}, 1},
        {"item text stored", "rfcomm0 (Standard Serial over Bluetooth link)", "", "",
         {"ttyS1", "ttyS10", "rfcomm0 (Standard Serial over Bluetooth link)", "ttyUSB3 (Serial USB)"}, 2},
        {"ports of other slots are not offered, whatever their text", "", "ttyS1",
         "rfcomm0 (Standard Serial over Bluetooth link)", {"ttyS10", "ttyUSB3 (Serial USB)"}, -1},
        {"a stored port that is gone is kept", "ttyS7", "", "",
         {"ttyS7", "ttyS1", "ttyS10", "rfcomm0 (Standard Serial over Bluetooth link)", "ttyUSB3 (Serial USB)"}, 0},
    };
    // Items are the name alone or "name (description)". The empty name and ttyACM0 are dropped.
    // The own port is matched exactly or by its stored item text. Ports held by the other two
    // slots are removed in either stored form. A stored port that is no longer listed is put first
    // and selected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SerialPortChoice choice = SerialPortItems(names, descriptions, c.own, c.otherA, c.otherB);
        EXPECT_EQ(choice.items, c.items);
        EXPECT_EQ(choice.selected, c.selected);
    }
}

TEST(SettingsPageLogic, BackgroundImageList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"Phone.qs2", "PHONE.QS2", "skin.qsk", "odd.qs2.bak", "a.qs2x"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QStringList list = ListBackgroundImages(dir.path());
    // Only .qs2 files, in either case, are listed, after "None". PHONE.QS2 sorts before Phone.qs2.
    EXPECT_EQ(list, QStringList({"None", dir.filePath("PHONE.QS2"), dir.filePath("Phone.qs2")}));
    QStringList captions;
    for (const QString& entry : list)
        captions << BackgroundImageCaption(entry);
    // The caption drops the extension from Phone.qs2, while PHONE.QS2 keeps it.
    EXPECT_EQ(captions, QStringList({"None", "PHONE.QS2", "Phone"}));
    EXPECT_EQ(ListBackgroundImages(dir.filePath("nowhere")), QStringList{"None"});
}

TEST_F(SettingsDialogTest, TheDialogHasItsFourPagesAndCaption)
{
    auto dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QString("Velmar Setup"));
    ASSERT_EQ(dialog->Tree()->topLevelItemCount(), 4);
    const char* captions[] = {"Bluetooth Serial Ports", "Key Mappings", "Screenshots", "Video (AVI/FLV)"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dialog->Tree()->topLevelItem(i)->text(0), QString(captions[i]));
    EXPECT_EQ(dialog->Caption()->Text(), QString("Bluetooth Serial Ports"));
    EXPECT_EQ(dialog->Caption()->LogoText(), QString("Velmar"));
    // Page windows are created on first selection, so page 2 has none until it is chosen.
    EXPECT_TRUE(dialog->Page(0)->PageWindow());
    EXPECT_FALSE(dialog->Page(2)->PageWindow());
    dialog->Tree()->setCurrentItem(dialog->Tree()->topLevelItem(2));
    EXPECT_EQ(dialog->Caption()->Text(), QString("Screenshots"));
    EXPECT_TRUE(dialog->Page(2)->PageWindow()->isVisible());
    EXPECT_FALSE(dialog->Page(0)->PageWindow()->isVisible());
    // Once the dialog has been shown, adding a page is refused and returns nullptr.
    EXPECT_EQ(dialog->AddPage(std::make_unique<CKeysPage>(), "Late"), nullptr);
    const QImage picture = dialog->Caption()->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    // Dark at the left end, the face colour's blue at the right.
    EXPECT_LT(qBlue(picture.pixel(2, picture.height() / 2)), 64);
    EXPECT_GT(qBlue(picture.pixel(picture.width() - 2, 1)), 200);
}

TEST(GradientCaption, TheBarFollowsItsWidth)
{
    // The dialog can be resized: the bar is drawn for the width it has now, not the first one.
    CGradientCaption caption;
    caption.SetLogoText("Velmar");
    for (int width : {120, 400, 200}) {
        SCOPED_TRACE(width);
        caption.resize(width, 24);
        const QImage picture = caption.grab().toImage();
        ASSERT_EQ(picture.width(), width);
        EXPECT_LT(qBlue(picture.pixel(2, picture.height() / 2)), 64);
        EXPECT_GT(qBlue(picture.pixel(width - 2, 1)), 200);
    }
}

TEST_F(SettingsDialogTest, OkAtOnceWritesOnlyTheSerialPage)
{
    SeedEverything();
    // Pressing OK with nothing touched must leave the file the same, byte for byte.
    const QByteArray before = SettingsBytes();
    ASSERT_FALSE(before.isEmpty());
    {
        auto dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
        dialog->show();
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    EXPECT_EQ(SettingsBytes(), before);

    // With the serial values gone, exactly they come back and nothing else changes.
    ClearAll();
    WriteRegInt("General", "Zoom", 2);
    WriteRegString("AVI", "Codec", "MSVC");
    const auto values = AllValues();
    auto dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
    dialog->show();
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    auto after = AllValues();
    // Three slots times three names: exactly these nine serial values are added and nothing else.
    for (int n = 0; n < 3; ++n)
        for (const char* name : {"Port", "PortAutoStart", "PortWinXpBtHack"})
            EXPECT_EQ(after.erase("Serial/" + QString(name) + QString::number(n)), 1u) << name << n;
    EXPECT_EQ(after, values);
}

// OK writes what every page holds (some twenty values) in one replacement of the file, from the
// store's writer thread once the click was handled.
TEST_F(SettingsDialogTest, OkWritesEveryPageInOneReplacement)
{
    SeedEverything();
    ASSERT_TRUE(SettingsOnDisk());
    std::atomic<int> syncs{0};
    std::atomic<int> onThisThread{0};
    SettingsEnvironment environment;
    // The hook still calls fdatasync, so the file is really written, and it records whether the
    // call came from the test thread.
    environment.syncData = [&, self = std::this_thread::get_id()](int fd) {
        ++syncs;
        onThisThread += std::this_thread::get_id() == self;
        return ::fdatasync(fd);
    };
    const ScopedSettingsEnvironment counted(environment);
    auto dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
    dialog->show();
    dialog->SelectPage(2);
    static_cast<CScreenShotsPage*>(dialog->Page(2))->PrefixEdit()->setText("changed");
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    // Read back at once, before the disk write has finished, the store already returns the new
    // value.
    EXPECT_EQ(ReadRegString("Screenshot", "Prefix"), "changed");
    EXPECT_TRUE(WaitFor([] { return ReadRegString("Screenshot", "Prefix") == "changed" &&
                                    WaitForSettingsOnDisk(std::chrono::milliseconds(0)); }));
    EXPECT_EQ(syncs.load(), 1);
    EXPECT_EQ(onThisThread.load(), 0);
    EXPECT_TRUE(SettingsBytes().contains("Prefix=changed"));
}

TEST_F(SettingsDialogTest, CancelWritesNothing)
{
    SeedEverything();
    const QByteArray before = SettingsBytes();
    auto dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
    dialog->show();
    dialog->SelectPage(2);
    auto* page = static_cast<CScreenShotsPage*>(dialog->Page(2));
    page->PrefixEdit()->setText("changed");
    dialog->SelectPage(1);
    // A text edit and a key mapping are both changed, and Cancel must still leave the bytes
    // untouched.
    static_cast<CKeysPage*>(dialog->Page(1))->Combo(0)->setCurrentIndex(9);
    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(SettingsBytes(), before);
}

TEST_F(SettingsDialogTest, EscapeKeepsTheDialogOpenAndTheCloseBoxCancels)
{
    SeedEverything();
    const QByteArray before = SettingsBytes();
    auto dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
    dialog->show();
    dialog->SelectPage(2);
    // Escape goes both to the dialog and to a focused edit, and neither closes it. close() then
    // counts as Rejected and writes nothing.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(static_cast<CScreenShotsPage*>(dialog->Page(2))->PrefixEdit(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(SettingsBytes(), before);
}

TEST_F(SettingsDialogTest, SerialPageSlots)
{
    WriteRegString("Serial", "Port0", "ttyS1");
    WriteRegString("Serial", "Port1", "rfcomm0");
    WriteRegInt("Serial", "PortAutoStart1", 1);
    WriteRegInt("Serial", "PortWinXpBtHack1", 1);
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CSerialPage>(dialog);
    auto& slot0 = page->SlotAt(0);
    auto& slot1 = page->SlotAt(1);
    auto& slot2 = page->SlotAt(2);
    EXPECT_EQ(slot0.combo->currentText(), QString("ttyS1"));
    // rfcomm0 was stored as a bare name but is shown with its description.
    EXPECT_EQ(slot1.combo->currentText(), QString("rfcomm0 (Standard Serial over Bluetooth link)"));
    // Neither slot's port is offered to another; the phone's own USB port to none.
    for (const auto* slot : {&slot0, &slot1, &slot2}) {
        EXPECT_EQ(slot->combo->findText("ttyACM0", Qt::MatchStartsWith), -1);
        EXPECT_EQ(slot->combo->findText("ttyS1", Qt::MatchExactly) >= 0, slot == &slot0);
        EXPECT_EQ(slot->combo->findText("rfcomm0", Qt::MatchStartsWith) >= 0, slot == &slot1);
    }
    // Slot 2 has no stored port, so its list starts disabled.
    EXPECT_FALSE(slot2.combo->isEnabled());

    // Slot 2 on with ttyS10, which leaves the lists of the others at once.
    QTest::mouseClick(slot2.enable, Qt::LeftButton);
    EXPECT_TRUE(slot2.combo->isEnabled());
    const int item = slot2.combo->findText("ttyS10");
    ASSERT_GE(item, 0);
    slot2.combo->setCurrentIndex(item);
    // Emitted by hand because setCurrentIndex alone does not emit activated, and the page updates
    // the other slots' lists on activated.
    emit slot2.combo->activated(item);
    EXPECT_EQ(slot0.combo->findText("ttyS10"), -1);
    EXPECT_EQ(slot1.combo->findText("ttyS10"), -1);

    // Slot 1 off: its port goes, its flags stay as they stand.
    QTest::mouseClick(slot1.enable, Qt::LeftButton);
    QTest::mouseClick(slot2.ao, Qt::LeftButton);
    page->OnOK();
    EXPECT_EQ(ReadRegString("Serial", "Port0", "x"), QString("ttyS1"));
    EXPECT_EQ(ReadRegString("Serial", "Port1", "x"), QString(""));
    EXPECT_EQ(ReadRegInt("Serial", "PortAutoStart1", -1), 1);
    EXPECT_EQ(ReadRegInt("Serial", "PortWinXpBtHack1", -1), 1);
    EXPECT_EQ(ReadRegString("Serial", "Port2", "x"), QString("ttyS10"));
    EXPECT_EQ(ReadRegInt("Serial", "PortAutoStart2", -1), 1);
}

TEST_F(SettingsDialogTest, ADuplicatedStoredPortStaysWithTheFirstSlot)
{
    WriteRegString("Serial", "Port0", "ttyS1");
    WriteRegString("Serial", "Port2", "ttyS1 (old text)");
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CSerialPage>(dialog);
    // Slot 2 stores the same port as slot 0, with different text. Slot 0 keeps it, slot 2 shows no
    // selection and writes an empty port.
    EXPECT_EQ(page->SlotAt(0).combo->currentText(), QString("ttyS1"));
    EXPECT_EQ(page->SlotAt(2).combo->currentIndex(), -1);
    page->OnOK();
    EXPECT_EQ(ReadRegString("Serial", "Port0", "x"), QString("ttyS1"));
    EXPECT_EQ(ReadRegString("Serial", "Port2", "x"), QString(""));
}

TEST_F(SettingsDialogTest, KeysPageWritesMappingsAndReverseEntries)
{
    WriteRegInt("Keys", "key3", -1);
    WriteRegInt("Keys", "key4", 99);  // out of range: shown as none
    WriteRegInt("Keys", "Events", 0);
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CKeysPage>(dialog);
    EXPECT_EQ(page->Combo(0)->currentIndex(), 4);  // default F5
    EXPECT_EQ(page->Combo(3)->currentIndex(), -1);
    EXPECT_EQ(page->Combo(4)->currentIndex(), -1);
    EXPECT_FALSE(page->EventsBox()->isChecked());
    EXPECT_EQ(page->Combo(0)->count(), 14);
    EXPECT_EQ(page->Combo(0)->itemText(13), QString("Delete"));

    page->Combo(6)->setCurrentIndex(2);  // Menu -> F3
    page->Combo(1)->setCurrentIndex(7);  // Chars -> F8
    page->Combo(2)->setCurrentIndex(7);  // Clear -> F8 as well: the higher slot wins
    page->EventsBox()->setChecked(true);
    page->OnOK();
    // Each mapped key also gets a reverse rkey entry named by its code. Keys cleared to -1 get
    // none, so no rkey-1 appears. The key chosen by two slots leaves a single reverse entry.
    const std::pair<const char*, int> values[] = {
        {"key6", 2}, {"rkey114", 180}, {"key3", -1}, {"key4", -1}, {"key1", 7}, {"key2", 7}, {"rkey119", 1},
        {"key0", 4}, {"rkey116", 18}, {"Events", 1},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(ReadRegInt("Keys", name, -99), value) << name;
    EXPECT_EQ(ReadRegInt("Keys", "rkey-1", -99), -99);
}

TEST_F(SettingsDialogTest, ScreenshotsPageInputsToStoredValues)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString current = QDir::currentPath();
    struct Case {
        const char* name;
        bool prompt;
        const char* prefix;
        const char* suffix;
        QString path;
        int format;
        bool intervalOn;
        const char* interval;
        QString storedPath;
        int storedInterval;
    } cases[] = {
        {"automatic names", false, "shot", "_x", folder.path() + "/", 2, false, "15", folder.path(), 0},
        {"prompt", true, "", "", folder.path(), 0, false, "", folder.path(), 0},
        {"missing folder", false, "a", "", folder.filePath("gone"), 1, false, "", current, 0},
        {"interval", false, "a", "", folder.path(), 1, true, "15s", folder.path(), 15},
        {"interval overflow", false, "a", "", folder.path(), 1, true, "99999999999999999999", folder.path(), 86400},
        {"interval of letters", false, "a", "", folder.path(), 1, true, "x", folder.path(), 0},
    };
    // Worked cases: a trailing slash is dropped from the path, and a missing folder stores the
    // current directory. For the interval, "15s" stores 15, an overflowing value is capped at
    // 86400 and letters store 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSettingsTreeDialog> dialog;
        auto* page = Show<CScreenShotsPage>(dialog);
        // The prompt box is clicked rather than set, so its handler enables or disables the prefix
        // and browse controls.
        if (page->PromptBox()->isChecked() != c.prompt)
            QTest::mouseClick(page->PromptBox(), Qt::LeftButton);
        page->PrefixEdit()->setText(c.prefix);
        page->SuffixEdit()->setText(c.suffix);
        page->PathEdit()->setText(c.path);
        page->FormatList()->setCurrentIndex(c.format);
        page->IntervalBox()->setChecked(c.intervalOn);
        page->IntervalEdit()->setText(c.interval);
        EXPECT_EQ(page->PrefixEdit()->isEnabled(), !c.prompt);
        EXPECT_EQ(page->BrowseButton()->isEnabled(), !c.prompt);
        page->OnOK();
        EXPECT_EQ(ReadRegInt("Screenshot", "Prompt", -1), c.prompt ? 1 : 0);
        EXPECT_EQ(ReadRegString("Screenshot", "Prefix"), QString(c.prefix));
        EXPECT_EQ(ReadRegString("Screenshot", "Suffix"), QString(c.suffix));
        EXPECT_EQ(ReadRegString("Screenshot", "Path"), c.storedPath);
        EXPECT_EQ(ReadRegInt("Screenshot", "Format", -1), c.format);
        EXPECT_EQ(ReadRegInt("Screenshot", "IntervalEnable", -1), c.intervalOn ? 1 : 0);
        EXPECT_EQ(ReadRegInt("Screenshot", "Interval", -1), c.storedInterval);
    }
}

TEST_F(SettingsDialogTest, ScreenshotsPageShowsStoredValuesAndChoosesFolders)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WriteRegString("Screenshot", "Path", folder.path() + "/");
    WriteRegInt("Screenshot", "Prompt", 0);
    WriteRegInt("Screenshot", "Interval", 0);
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CScreenShotsPage>(dialog);
    // The stored trailing slash is gone when the path is shown, and a stored interval of 0 shows
    // as empty.
    EXPECT_EQ(page->PathEdit()->text(), folder.path());
    EXPECT_EQ(page->IntervalEdit()->text(), QString());
    EXPECT_TRUE(page->PrefixEdit()->isEnabled());
    QTest::mouseClick(page->PromptBox(), Qt::LeftButton);
    EXPECT_FALSE(page->PrefixEdit()->isEnabled());
    QTest::mouseClick(page->PromptBox(), Qt::LeftButton);
    EXPECT_TRUE(page->PathEdit()->isEnabled());

    // An empty answer from the folder chooser keeps the path. The chooser opens at the current
    // path with the page's own caption.
    shell.folder.clear();
    page->OnBrowseFolder();
    ASSERT_FALSE(shell.folderQuestions.empty());
    EXPECT_EQ(shell.folderQuestions.back().caption, QString("Select the default directory for saving screenshots ..."));
    EXPECT_EQ(shell.folderQuestions.back().startFolder, folder.path());
    EXPECT_EQ(page->PathEdit()->text(), folder.path());
    shell.folder = dir.path();
    page->OnBrowseFolder();
    EXPECT_EQ(page->PathEdit()->text(), dir.path());
}

TEST_F(SettingsDialogTest, VideoPageInputsToStoredValues)
{
    // Index 0 has an empty id. Index 1 is the only codec flagged true, and the only one for which
    // Configure is enabled.
    codecs.codecs = {{"Uncompressed AVI", "", false}, {"Screen Codec", "SCRN", true}, {"Other", "OTHR", false}};
    QFile skin(dir.filePath("skins/Phone.qs2"));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.close();
    struct Case {
        const char* name;
        int codec;
        const char* frameRate;
        const char* width;
        const char* height;
        int background;
        int storedFrameRate, storedWidth, storedHeight;
        const char* storedCodec;
        QString storedBackground;
    } cases[] = {
        {"typed", 1, "25", "320", "240", 1, 25, 320, 240, "SCRN", dir.filePath("skins/Phone.qs2")},
        {"auto", 0, "", "auto", "auto", 0, 5, 0, 0, "", "None"},
        {"zero rate", 2, "0", "640x", "abc", 0, 5, 640, 0, "OTHR", "None"},
        {"overflow", 1, "99999999999999999999", "99999999999", "480", 0, 1000, 8192, 480, "SCRN", "None"},
    };
    // Worked cases: an empty or zero frame rate stores 5 and an overflowing one stores 1000. For
    // each side, "auto" or letters store 0, "640x" stores 640 and an overflowing width stores
    // 8192. The codec is stored by its id, empty for index 0, and the background by its full path
    // or as None.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSettingsTreeDialog> dialog;
        auto* page = Show<CAviPage>(dialog);
        EXPECT_TRUE(page->BackgroundList()->isVisibleTo(page->PageWindow()));
        EXPECT_FALSE(page->DownloadButton()->isVisibleTo(page->PageWindow()));
        page->CodecList()->setCurrentIndex(c.codec);
        emit page->CodecList()->activated(c.codec);
        EXPECT_EQ(page->ConfigureButton()->isEnabled(), c.codec == 1);
        page->FrameRateEdit()->setText(c.frameRate);
        page->WidthEdit()->setText(c.width);
        page->HeightEdit()->setText(c.height);
        page->BackgroundList()->setCurrentIndex(c.background);
        page->ColorEdit()->setText("#102030");
        page->OnOK();
        EXPECT_EQ(ReadRegString("AVI", "Codec", "unset"), QString(c.storedCodec));
        EXPECT_EQ(ReadRegInt("AVI", "FrameRate", -1), c.storedFrameRate);
        EXPECT_EQ(ReadRegInt("AVI", "Width", -1), c.storedWidth);
        EXPECT_EQ(ReadRegInt("AVI", "Height", -1), c.storedHeight);
        EXPECT_EQ(ReadRegString("AVI", "BackgroundImage"), c.storedBackground);
        EXPECT_EQ(ReadRegString("AVI", "BackgroundColor"), QString("#102030"));
    }
}

TEST_F(SettingsDialogTest, VideoPageShowsStoredValues)
{
    codecs.codecs = {{"Uncompressed AVI", "", false}, {"Screen Codec", "SCRN", true}};
    WriteRegString("AVI", "Codec", "SCRN");
    WriteRegInt("AVI", "FrameRate", 0);
    WriteRegInt("AVI", "Width", 320);
    WriteRegInt("AVI", "Height", 0);
    WriteRegString("AVI", "BackgroundImage", "/gone/Old.qs2");
    WriteRegInt("AVI", "Upscaling", 1);
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CAviPage>(dialog);
    // Showing the page starts filling the codec list exactly once.
    EXPECT_EQ(codecs.starts, 1);
    EXPECT_EQ(page->CodecList()->currentIndex(), 1);
    // A stored rate of 0 shows as 5. With height 0, both sides show auto even though the width is
    // 320.
    EXPECT_EQ(page->FrameRateEdit()->text(), QString("5"));
    EXPECT_EQ(page->WidthEdit()->text(), QString("auto"));
    EXPECT_EQ(page->HeightEdit()->text(), QString("auto"));
    // No background skins: the list hides, the download button shows, the stored one is gone.
    EXPECT_FALSE(page->BackgroundList()->isVisibleTo(page->PageWindow()));
    EXPECT_TRUE(page->DownloadButton()->isVisibleTo(page->PageWindow()));
    // A stored background that no longer exists is replaced by None in the store as soon as the
    // page is shown.
    EXPECT_EQ(ReadRegString("AVI", "BackgroundImage"), QString("None"));
    // Tests are built without the maker's web site: the user is told so.
    page->OnDownloadSkins();
    EXPECT_TRUE(shell.openedUrls.empty());
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_EQ(shell.notices[0].text, QStringLiteral("This build names no web site to download skins from."));

    // The 320 button sets both sides to 320 by 240. Upscaling, left untouched, is written back as
    // it was stored.
    QTest::mouseClick(page->Button320(), Qt::LeftButton);
    EXPECT_EQ(page->WidthEdit()->text(), QString("320"));
    EXPECT_EQ(page->HeightEdit()->text(), QString("240"));
    page->OnOK();
    EXPECT_EQ(ReadRegInt("AVI", "Width", -1), 320);
    EXPECT_EQ(ReadRegInt("AVI", "Height", -1), 240);
    EXPECT_EQ(ReadRegInt("AVI", "Upscaling", -1), 1);
}

// Every label of the video page shows its whole text ("Dimension:" beside its two fields among
// them), with skins to choose from and without.
TEST_F(SettingsDialogTest, VideoPageLabelsShowTheirWholeText)
{
    codecs.codecs = {{"Uncompressed AVI", "", false}, {"Screen Codec", "SCRN", true}};
    // Run without and then with a skin file, because a skin changes which controls are shown. The
    // file made in the second pass stays for the rest of the test.
    for (const bool skins : {false, true}) {
        SCOPED_TRACE(skins ? "with skins" : "without skins");
        if (skins) {
            QFile skin(dir.filePath("skins/Phone.qs2"));
            ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
        }
        std::unique_ptr<CSettingsTreeDialog> dialog;
        auto* page = Show<CAviPage>(dialog);
        QWidget* window = page->PageWindow();
        ASSERT_TRUE(window && window->isVisible());
        bool dimension = false;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            // Hidden, wrapping and empty labels are skipped, so only single-line labels with text
            // are measured.
            if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
                continue;
            dimension = dimension || label->text() == QStringLiteral("Dimension:");
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
        EXPECT_TRUE(dimension);
    }
}

// The "numbers only" fields take digits as they are typed; the dimension fields show their "auto"
// whole and keep what is left of it while it is deleted, but take no other letter.
TEST_F(SettingsDialogTest, NumberFieldsTakeDigitsAsTyped)
{
    // Stored before the pages are shown so the interval field starts enabled, as the loop asserts
    // for every field.
    WriteRegInt("Screenshot", "Prompt", 0);
    WriteRegInt("Screenshot", "IntervalEnable", 1);
    std::unique_ptr<CSettingsTreeDialog> video, shots;
    auto* page = Show<CAviPage>(video);
    auto* shotsPage = Show<CScreenShotsPage>(shots);
    for (QLineEdit* side : {page->WidthEdit(), page->HeightEdit()}) {
        EXPECT_EQ(side->text(), QString("auto"));
        EXPECT_TRUE(ShowsWholeText(*side));
    }
    const auto selectAll = [](QLineEdit* edit) { QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier); };
    // Resets both sides to auto and moves the cursor behind the text.
    const auto autoAtEnd = [page](QLineEdit* edit) {
        page->SetDimension("auto", "auto");
        QTest::keyClick(edit, Qt::Key_End);
    };
    const auto autoLessItsLast = [&](QLineEdit* edit) {
        autoAtEnd(edit);
        QTest::keyClick(edit, Qt::Key_Backspace);
    };
    struct Case {
        const char* name;
        QLineEdit* edit;
        std::function<void(QLineEdit*)> before;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"frame rate", page->FrameRateEdit(), selectAll, "2x5 ", "25"},
        {"width over auto", page->WidthEdit(), selectAll, "3a2-0", "320"},
        {"width, auto being deleted", page->WidthEdit(), autoLessItsLast, "x", "aut"},
        {"height, typed after auto", page->HeightEdit(), autoAtEnd, "1x", "auto"},
        {"screenshot interval", shotsPage->IntervalEdit(), selectAll, "1b5", "15"},
    };
    // Worked cases: letters, minus signs and spaces among digits are dropped, so "3a2-0" becomes
    // 320. With auto partly deleted to "aut", a letter is refused. Typed after a whole auto, "1x"
    // changes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.edit->isEnabled());
        c.before(c.edit);
        QTest::keyClicks(c.edit, c.typed);
        EXPECT_EQ(c.edit->text(), QString(c.shown));
    }
}

TEST_F(SettingsDialogTest, AnEmptyCodecListWritesNoCodec)
{
    WriteRegString("AVI", "Codec", "MSVC");
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CAviPage>(dialog);
    // With no codecs, the list and Configure are disabled, and the stored codec id is left as it
    // was.
    EXPECT_FALSE(page->CodecList()->isEnabled());
    EXPECT_FALSE(page->ConfigureButton()->isEnabled());
    page->OnOK();
    EXPECT_EQ(ReadRegString("AVI", "Codec"), QString("MSVC"));
}

TEST_F(SettingsDialogTest, ConfigureStoresTheCodecStateAsHex)
{
    codecs.codecs = {{"Uncompressed AVI", "", false}, {"Screen Codec", "SCRN", true}};
    WriteRegString("AVI", "Codec", "SCRN");
    WriteRegString("AVI", "SCRN", "0a0B");
    codecs.newState = QByteArray("\x9c\x01", 2);
    std::unique_ptr<CSettingsTreeDialog> dialog;
    auto* page = Show<CAviPage>(dialog);
    QTest::mouseClick(page->ConfigureButton(), Qt::LeftButton);
    EXPECT_EQ(codecs.configured, 1);
    // The stored state is read as hex regardless of case, giving bytes 0x0a 0x0b for Configure.
    // The returned bytes 0x9c 0x01 are written back as upper-case "9C01".
    EXPECT_EQ(codecs.givenState, QByteArray("\x0a\x0b", 2));
    EXPECT_EQ(ReadRegString("AVI", "SCRN"), QString("9C01"));
}

namespace {

// File > Setup page by page, Bluetooth to Video, while the window manager puts the dialog back to
// its old size the first time each page makes it grow: every page is shown whole, at least at
// the dialog's minimum size, and on the screen.
TEST_F(SettingsDialogTest, EveryPageShowsWholeWhenTheWindowManagerPutsTheDialogBack)
{
    codecs.codecs = {{"Uncompressed AVI", "", false}, {"Screen Codec", "SCRN", true}};
    for (const bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "the window manager puts the dialog back" : "the window manager does as asked");
        DialogSizeKeeper keeper;  // as the program holds it
        const std::unique_ptr<CSettingsTreeDialog> dialog = VelmarSettings::MakeSetupDialog(nullptr, &codecs);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_EQ(NotWhole(*dialog), QStringList());
        bool putBack = false;
        // Pages are visited in the order 2, 3, 1, 0, each from whatever size the page before left
        // the dialog.
        for (const int page : {2, 3, 1, 0}) {
            SCOPED_TRACE(dialog->PageCaption(page).toStdString());
            // A fresh manager for each page, so the first growth that each page causes is the one
            // put back.
            std::unique_ptr<PutsBackTheFirstGrowth> manager;
            if (stubborn)
                manager = std::make_unique<PutsBackTheFirstGrowth>(dialog.get());
            dialog->SelectPage(page);
            ASSERT_TRUE(dialog->Page(page)->PageWindow()->isVisible());
            // The layout pass the page asked for, and whatever the window system says of it.
            QCoreApplication::sendPostedEvents(dialog.get(), QEvent::LayoutRequest);
            if (manager) {
                EXPECT_TRUE(WaitFor([&] { return manager->Settled(); }));
            }
            EXPECT_TRUE(WaitFor([&] { return NotWhole(*dialog).isEmpty(); })) << NotWhole(*dialog).join("; ").toStdString();
            const QRect area = dialog->screen()->availableGeometry();
            EXPECT_TRUE(WaitFor([&] { return area.contains(dialog->frameGeometry()); }))
                << dialog->x() << "," << dialog->y() << " " << dialog->width() << "x" << dialog->height();
            // Records whether any page's growth was really put back. Only the stubborn pass must
            // see one.
            putBack = putBack || (manager && manager->putBack.isValid());
            if (page != 3)
                continue;
            auto* video = static_cast<CAviPage*>(dialog->Page(3));
            // On the video page, Configure and the 480 button must also be visible and no narrower
            // than their size hints.
            for (QPushButton* button : {video->ConfigureButton(), video->Button480()}) {
                EXPECT_TRUE(button->isVisibleTo(dialog.get())) << button->text().toStdString();
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
            }
        }
        // Some page did make the dialog grow.
        EXPECT_EQ(putBack, stubborn);
    }
}

// A dialog opens at least at its minimum size and no larger than the free area of its screen,
// whatever size its code gave it before.
TEST(DialogSizes, ADialogOpensAtLeastAtItsMinimumAndWithinTheFreeArea)
{
    DialogSizeKeeper keeper;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Checks one size far too small and one three times the free area. Both must end at least at
    // the minimum size and inside the area.
    for (const QSize asked : {QSize(10, 10), QSize(area.width() * 3, area.height() * 3)}) {
        SCOPED_TRACE(std::to_string(asked.width()) + "x" + std::to_string(asked.height()));
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* wide = new QLabel(QStringLiteral("A label that needs its room"), &dialog);
        wide->setMinimumSize(300, 200);
        layout->addWidget(wide);
        dialog.resize(asked);
        // Placed near the area's corner, so staying inside depends on the size the dialog is
        // given.
        dialog.move(area.topLeft() + QPoint(40, 40));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width());
        EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height());
        EXPECT_TRUE(area.contains(dialog.frameGeometry()))
            << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height();
    }
}

}  // namespace
