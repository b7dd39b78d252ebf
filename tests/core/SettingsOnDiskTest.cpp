// The store against its files on disk: edits by hand that keep the file's size and times, the
// organisation's file the store falls back to, writes that cannot reach the disk, and a value
// needed for every frame.
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "tests/capture/FullFolder.h"

namespace {

QString UserFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").fileName();
}

QString OrganisationFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick").fileName();
}

void ClearStore()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar");
    settings.clear();
    settings.sync();
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rewrites the file in place, as an editor may: same inode, and here the same size.
bool EditInPlace(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QByteArray text = Contents(path);
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool PutFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs body on a thread of its own with the user's settings in folder: the thread's store starts
// there, and the folder is the store's again for the threads after it.
void WithSettingsFolder(const QString& folder, const std::function<void()>& body)
{
    std::thread([&] {
        const QString previous = QFileInfo(UserFile()).absolutePath();
        const QString previousRoot = QFileInfo(previous).absolutePath();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        body();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previousRoot);
    }).join();
}

class SettingsOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearStore();
        QFile::remove(OrganisationFile());
    }
    void TearDown() override
    {
        ClearStore();
        QFile::remove(OrganisationFile());
    }
};

// Edits that keep the file's size, made right after the program read or wrote the file, land
// within one tick of the file times: only the content tells them apart. Each one is seen.
TEST_F(SettingsOnDiskTest, AnEditThatKeepsSizeAndTimesShowsAtTheNextRead)
{
    constexpr int kRounds = 400;
    ASSERT_NE(WriteRegInt("General", "Zoom", 0), 0);
    const QString path = UserFile();
    int stale = 0;
    int last = 0;
    for (int i = 1; i <= kRounds; ++i) {
        const int next = i % 10;
        // Every other round the program wrote the file just before the edit.
        if (i % 2 == 0) {
            ASSERT_NE(WriteRegInt("General", "Zoom", last), 0);
            ASSERT_EQ(ReadRegInt("General", "Zoom", -1), last);
        }
        ASSERT_TRUE(EditInPlace(path, "Zoom=" + QByteArray::number(last), "Zoom=" + QByteArray::number(next)));
        stale += ReadRegInt("General", "Zoom", -1) != next;
        last = next;
    }
    EXPECT_EQ(stale, 0) << "of " << kRounds << " reads after an edit";
    // A write after the edits keeps the last of them.
    ASSERT_NE(WriteRegInt("General", "Other", 1), 0);
    EXPECT_TRUE(Contents(path).contains("Zoom=" + QByteArray::number(last)));
}

// Another writer of the file in this process (QSettings itself) and the program's writes take
// turns: each read gives the last value written, whichever wrote it.
TEST_F(SettingsOnDiskTest, WritesThroughQSettingsAndTheStoreTakeTurns)
{
    int stale = 0;
    for (int i = 0; i < 200; ++i) {
        // Runs of the same value: the file comes back to content this store saw before.
        const int value = i / 4 % 2;
        ClearStore();
        if (i % 3 == 0)
            stale += ReadRegInt("Keys", "Events", -1) != -1;
        ASSERT_NE(WriteRegInt("Keys", "Events", value), 0);
        stale += ReadRegInt("Keys", "Events", -1) != value;
        if (i % 2 == 0) {
            QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").setValue("Keys/Events", 5);
            stale += ReadRegInt("Keys", "Events", -1) != 5;
        }
    }
    EXPECT_EQ(stale, 0);
}

// A value the program's file lacks comes from the organisation's file; an edit there shows at the
// next read, with or without a change of the program's file, and also when it keeps the size.
TEST_F(SettingsOnDiskTest, AnEditOfTheOrganisationsFileShowsAtTheNextRead)
{
    const QString organisation = OrganisationFile();
    ASSERT_NE(organisation, UserFile());
    ASSERT_TRUE(PutFile(organisation, "[%General]\nShared=1\n"));
    ASSERT_NE(WriteRegInt("General", "Zoom", 2), 0);
    EXPECT_EQ(ReadRegInt("General", "Shared", 0), 1);

    int stale = 0;
    for (int i = 2; i <= 200; ++i) {
        const int value = i % 10;
        ASSERT_TRUE(PutFile(organisation, "[%General]\nShared=" + QByteArray::number(value) + "\n"));
        stale += ReadRegInt("General", "Shared", -1) != value;
    }
    EXPECT_EQ(stale, 0);

    ASSERT_TRUE(PutFile(organisation, "[%General]\nShared=12\n"));
    EXPECT_EQ(ReadRegInt("General", "Shared", 0), 12);
    // The program's own value wins over the organisation's.
    ASSERT_NE(WriteRegInt("General", "Shared", 5), 0);
    EXPECT_EQ(ReadRegInt("General", "Shared", 0), 5);
    ASSERT_TRUE(QFile::remove(organisation));
    ASSERT_NE(WriteRegString("General", "Shared", QString()), 0);
    EXPECT_EQ(ReadRegInt("General", "Shared", 7), 7);
}

// Where the settings file should be there is a folder: no write can succeed, and none is read back.
TEST_F(SettingsOnDiskTest, AWriteThatCannotReachTheDiskIsNotReadBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_TRUE(QDir().mkpath(UserFile()));
        EXPECT_EQ(WriteRegInt("General", "Zoom", 3), 0);
        EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 1);
        EXPECT_EQ(WriteRegString("General", "Name", "abc"), 0);
        EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");
        // Once the file can be written, the failed values do not come along with the next write.
        ASSERT_TRUE(QDir(UserFile()).removeRecursively());
        EXPECT_NE(WriteRegInt("General", "Other", 4), 0);
        EXPECT_EQ(ReadRegInt("General", "Other", 0), 4);
        EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 1);
        EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");
        EXPECT_FALSE(Contents(UserFile()).contains("Zoom"));
    });
}

// The disk is full: a write fails, the file keeps what it held, and reads give the old value.
TEST_F(SettingsOnDiskTest, AWriteToAFullDiskLeavesTheOldValue)
{
    std::string skipped;
    std::thread([&] {
        FullFolder full;
        if (!full.Ready()) {
            skipped = full.SkipReason();
            return;
        }
        WithSettingsFolder(full.Path(), [&] {
            ASSERT_NE(WriteRegInt("General", "Zoom", 2), 0);
            ASSERT_NE(WriteRegString("General", "Name", "before"), 0);
            const QByteArray before = Contents(UserFile());
            ASSERT_TRUE(full.Fill());
            EXPECT_EQ(WriteRegInt("General", "Zoom", 3), 0);
            EXPECT_EQ(WriteRegString("General", "Name", QString(2000, QLatin1Char('x'))), 0);
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            EXPECT_EQ(ReadRegString("General", "Name"), "before");
            EXPECT_EQ(Contents(UserFile()), before);
            // Nothing is left behind beside the file.
            EXPECT_EQ(full.Entries(), QStringList({"Harnwick"}));
            EXPECT_EQ(QDir(QFileInfo(UserFile()).absolutePath())
                          .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                      QStringList({"Velmar.conf"}));
        });
    }).join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A value kept for every frame is read once, again at once after the program wrote any setting,
// and after the recheck time when the file was edited by hand.
TEST_F(SettingsOnDiskTest, AKeptValueIsReadOncePerChange)
{
    ASSERT_NE(WriteRegInt("General", "PopupOnActivity", 1), 0);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    KeptRegInt kept("General", "PopupOnActivity", 0, [&] { return now; });
    SettingsCounters counted;
    SettingsCounters* const previous = SetSettingsCounters(&counted);

    EXPECT_EQ(kept.Value(), 1);
    EXPECT_EQ(counted.reads, 1);
    const int64_t accesses = counted.fileAccesses;
    for (int frame = 0; frame < 100; ++frame) {
        now += std::chrono::milliseconds(5);
        EXPECT_EQ(kept.Value(), 1);
    }
    EXPECT_EQ(counted.reads, 1);
    EXPECT_EQ(counted.fileAccesses, accesses);

    // The program's write shows at the next frame.
    ASSERT_NE(WriteRegInt("General", "PopupOnActivity", 0), 0);
    EXPECT_EQ(kept.Value(), 0);
    EXPECT_EQ(counted.reads, 2);
    EXPECT_EQ(kept.Value(), 0);
    EXPECT_EQ(counted.reads, 2);

    // An edit by hand shows once the recheck time has passed.
    ASSERT_TRUE(EditInPlace(UserFile(), "PopupOnActivity=0", "PopupOnActivity=1"));
    now += KeptRegInt::kRecheck;
    EXPECT_EQ(kept.Value(), 1);
    EXPECT_EQ(counted.reads, 3);
    SetSettingsCounters(previous);
}

}  // namespace
