/*
 * Checks LoadViewSettings against the settings store: the defaults on an empty store, what the
 * main view's load (argument true) writes back that a further view's load (false) leaves alone,
 * stored values out of range falling back to defaults, flag thresholds, and a leftover installer
 * left in place. The fixture clears the store and the global SecondInstanceFlag before each test,
 * so every test starts from the defaults.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/Globals.h"
#include "core/Settings.h"
#include "screen/ViewSettings.h"
#include "tests/link/LinkTestSupport.h"

namespace {

// SecondInstanceFlag is global, so it is also reset in TearDown: FlagsAndThresholds sets it to 1,
// and without the reset later suites would load as a second instance.
class ViewSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        SecondInstanceFlag = 0;
    }
    void TearDown() override { SecondInstanceFlag = 0; }
};

TEST_F(ViewSettingsTest, FirstStartGivesTheDefaultsAndSwitchesTheMemoryLockOn)
{
    // On an empty store the main view's load writes keys back as well, as the reads below show:
    // MemoryLock 1 with MemoryLockOnce 0, and FailSafe 1.
    const ViewSettings s = LoadViewSettings(true);
    EXPECT_EQ(s.compression, 1);
    EXPECT_EQ(s.interlace, 2);
    EXPECT_EQ(s.colorMode, 8);
    EXPECT_EQ(s.priority, 2);
    EXPECT_EQ(s.timerDiv, 2);
    EXPECT_TRUE(s.memoryLock);
    EXPECT_EQ(s.zoom, 1);
    EXPECT_FALSE(s.bilinearZoom);
    EXPECT_TRUE(s.unsharpMask);
    EXPECT_FALSE(s.crashMarker);
    EXPECT_TRUE(s.connectFromPc);
    EXPECT_FALSE(s.connectedOnce);
    EXPECT_TRUE(s.installLatest);
    // MemoryLockOnce 0 records that the one-time switch-on has been done.
    EXPECT_EQ(ReadRegInt("General", "MemoryLockOnce", -1), 0);
    EXPECT_EQ(ReadRegInt("General", "MemoryLock", -1), 1);
    EXPECT_EQ(ReadRegInt("Clipboard", "SyncToPhone", -1), 0);
    EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", -1), 1);
}

// crashMarker reflects FailSafe as it was before the load, even though the main view's load leaves
// FailSafe at 1 afterwards.
TEST_F(ViewSettingsTest, CrashMarkerIsTheMainViewsAlone)
{
    WriteRegInt("AutoStart", "FailSafe", 1);
    EXPECT_TRUE(LoadViewSettings(true).crashMarker);
    WriteRegInt("AutoStart", "FailSafe", 0);
    EXPECT_FALSE(LoadViewSettings(false).crashMarker);
    // Only the main view's load writes FailSafe.
    EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", -1), 0);  // a further view never writes it
    WriteRegInt("AutoStart", "FailSafe", 2);                 // only 1 counts
    EXPECT_FALSE(LoadViewSettings(true).crashMarker);
}

// A further view takes MemoryLock as stored and does not spend the one-time switch. The main
// view's first load then turns it on despite the stored 0. After that, a stored 0 holds.
TEST_F(ViewSettingsTest, FurtherViewReadsTheMemoryLockAsStored)
{
    WriteRegInt("General", "MemoryLock", 0);
    EXPECT_FALSE(LoadViewSettings(false).memoryLock);
    EXPECT_EQ(ReadRegInt("General", "MemoryLockOnce", -1), -1);
    EXPECT_TRUE(LoadViewSettings(true).memoryLock);
    WriteRegInt("General", "MemoryLock", 0);
    EXPECT_FALSE(LoadViewSettings(true).memoryLock);  // the switch acts once
}

TEST_F(ViewSettingsTest, StoredValuesOutOfRangeFallBackToDefaults)
{
    struct Case {
        const char* section;
        const char* value;
        int stored;
        // A pointer to member lets one table cover every int field; each case names the field that
        // its key loads into.
        int ViewSettings::*field;
        int expected;
    } cases[] = {
        {"General", "Zoom", 3, &ViewSettings::zoom, 3},
        {"General", "Zoom", 0, &ViewSettings::zoom, 1},
        {"General", "Zoom", 5, &ViewSettings::zoom, 1},
        {"General", "Compression", 5, &ViewSettings::compression, 5},
        {"General", "Compression", 6, &ViewSettings::compression, 1},
        {"General", "Compression", -1, &ViewSettings::compression, 1},
        {"General", "Priority", 3, &ViewSettings::priority, 3},
        {"General", "Priority", 4, &ViewSettings::priority, 2},
        {"General", "TimerDiv", 50, &ViewSettings::timerDiv, 50},
        {"General", "TimerDiv", 3, &ViewSettings::timerDiv, 2},
        {"General", "ColorMode", 16, &ViewSettings::colorMode, 16},
        {"General", "ColorMode", 0x7E, &ViewSettings::colorMode, 0x7E},
        {"General", "ColorMode", 3, &ViewSettings::colorMode, 8},
        {"General", "Interlaced", 0, &ViewSettings::interlace, 0},
        {"General", "Interlaced", 7, &ViewSettings::interlace, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + "=" + std::to_string(c.stored));
        // Each case clears the store so that only its one key is set and every other field keeps
        // its default.
        ClearSettings();
        WriteRegInt(c.section, c.value, c.stored);
        // .* applies the case's member pointer to the freshly loaded settings.
        EXPECT_EQ(LoadViewSettings(true).*c.field, c.expected);
    }
}

TEST_F(ViewSettingsTest, FlagsAndThresholds)
{
    // A stored 2 leaves bilinearZoom and unsharpMask off, so these flags are not plain nonzero
    // tests.
    WriteRegInt("View", "BilinearZoom", 2);
    WriteRegInt("View", "UnsharpMask", 2);
    WriteRegInt("USB", "ConnectFromPC", 0);
    WriteRegInt("General", "ConnectedOnce", 1);
    // InstallNewSIS is a threshold: 2929 still gives installLatest, and 2930 no longer does.
    WriteRegInt("General", "InstallNewSIS", 2929);
    SecondInstanceFlag = 1;
    ViewSettings s = LoadViewSettings(true);
    EXPECT_FALSE(s.bilinearZoom);
    EXPECT_FALSE(s.unsharpMask);
    EXPECT_FALSE(s.connectFromPc);
    EXPECT_TRUE(s.connectedOnce);
    EXPECT_TRUE(s.installLatest);
    EXPECT_TRUE(s.secondInstance);
    WriteRegInt("General", "InstallNewSIS", 2930);
    EXPECT_FALSE(LoadViewSettings(true).installLatest);
}

TEST_F(ViewSettingsTest, ALeftoverInstallerIsLeftToTheUpdater)
{
    // The updater deletes it later in the main view's start, and needs the stored name for that.
    QTemporaryDir dir;
    const QString renamed = dir.filePath("phone-setup.sh");
    QFile f(renamed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    WriteRegString("AutoUpdate", "DeleteTempFile", renamed);
    // The load must neither delete the file nor clear its stored name.
    LoadViewSettings(true);
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_EQ(ReadRegString("AutoUpdate", "DeleteTempFile", "unset"), renamed);
}

}  // namespace
