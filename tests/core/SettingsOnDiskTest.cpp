// The store against its files on disk: edits by hand that keep the file's size and times, the
// organisation's file the store falls back to, writes that cannot reach the disk, and a value
// needed for every frame.
#include "core/Settings.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "core/SettingsFiles.h"
#include "core/SettingsStore.h"
#include "core/ShellServices.h"
#include "tests/QtPrinters.h"
#include "tests/TestDeadline.h"
#include "tests/capture/FullFolder.h"
#include "tests/support/FakeShellServices.h"
#include "tests/support/SettingsEnvironment.h"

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
    SettingsOnDisk();
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar");
    settings.clear();
    settings.sync();
}

// The file as it is once the program's writes so far were given their try.
QByteArray Contents(const QString& path)
{
    SettingsOnDisk();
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
        SetUserSettingsFolder(folder);
        body();
        SetUserSettingsFolder(previousRoot);
    }).join();
}

// A file's change time in milliseconds, as the store compares it with its clock; -1 when missing.
int64_t ChangedMs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int64_t(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
}

// Both file times to the nanosecond: any change of the file or of its times moves the second.
std::pair<timespec, timespec> TimesOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_mtim, st.st_ctim};
}

bool SameTimes(const std::pair<timespec, timespec>& a, const std::pair<timespec, timespec>& b)
{
    return a.first.tv_sec == b.first.tv_sec && a.first.tv_nsec == b.first.tv_nsec &&
           a.second.tv_sec == b.second.tv_sec && a.second.tv_nsec == b.second.tv_nsec;
}

QString LinkTarget(const QString& link)
{
    char buffer[4096];
    const ssize_t size = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(size)));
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
            // The other writer takes its turn once the store's write is on disk.
            ASSERT_TRUE(SettingsOnDisk());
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

// Where the settings file should be there is a folder: no write can reach the disk. The values
// are kept and read back, and once the file can be written they land, in the order written.
TEST_F(SettingsOnDiskTest, AWriteThatCannotReachTheDiskIsKeptUntilItCan)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_TRUE(QDir().mkpath(UserFile()));
        EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
        EXPECT_EQ(WriteRegString("General", "Name", "abc"), kWriteKept);
        EXPECT_FALSE(SettingsOnDisk());
        EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 3);
        EXPECT_EQ(ReadRegString("General", "Name", "none"), "abc");
        EXPECT_EQ(WriteRegString("General", "Name", QString()), kWriteKept);
        EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");
        ASSERT_TRUE(QDir(UserFile()).removeRecursively());
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=3"));
        EXPECT_FALSE(Contents(UserFile()).contains("Name"));
        EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 3);
        EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");
    });
}

// The disk is full: the write cannot reach it. The values are kept and read back, the file keeps
// what it held and nothing is left beside it, the user is told once why, the writer tries again,
// and the values land once there is room. Still full at the end, the end names what is lost and
// why.
TEST_F(SettingsOnDiskTest, AWriteToAFullDiskIsKeptToldOfAndTriedAgain)
{
    std::string skipped;
    std::thread([&] {
        FullFolder full;
        if (!full.Ready()) {
            skipped = full.SkipReason();
            return;
        }
        ToldTexts told;
        SettingsEnvironment environment;
        environment.tell = told.Teller();
        const ScopedSettingsEnvironment telling(environment);
        WithSettingsFolder(full.Path(), [&] {
            ASSERT_NE(WriteRegInt("General", "Zoom", 2), 0);
            ASSERT_NE(WriteRegString("General", "Name", "before"), 0);
            ASSERT_TRUE(SettingsOnDisk());
            const QByteArray before = Contents(UserFile());
            ASSERT_TRUE(full.Fill());
            const QString longName(2000, QLatin1Char('x'));
            EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
            EXPECT_EQ(WriteRegString("General", "Name", longName), kWriteKept);
            EXPECT_FALSE(SettingsOnDisk());
            EXPECT_FALSE(SettingsOnDisk());
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);
            EXPECT_EQ(ReadRegString("General", "Name"), longName);
            EXPECT_EQ(Contents(UserFile()), before);
            // Nothing is left behind beside the file.
            EXPECT_EQ(full.Entries(), QStringList({"Harnwick"}));
            EXPECT_EQ(QDir(QFileInfo(UserFile()).absolutePath())
                          .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                      QStringList({"Velmar.conf"}));
            ASSERT_EQ(told.Texts().size(), 1) << told.Texts().join("\n").toStdString();
            EXPECT_TRUE(told.Texts()[0].contains("No space left on device")) << told.Texts()[0].toStdString();

            // Room again: the next try writes both.
            ASSERT_TRUE(QFile::remove(full.Path() + "/.filler"));
            EXPECT_TRUE(SettingsOnDisk());
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=3"));
            EXPECT_TRUE(Contents(UserFile()).contains(longName.toLatin1()));

            // Full again until the end: the end says which settings are lost, and why.
            ASSERT_TRUE(full.Fill());
            EXPECT_EQ(WriteRegInt("General", "Zoom", 4), kWriteKept);
            EXPECT_EQ(WriteRegInt("General", "ColorMode", 1), kWriteKept);
            const QString lost = FlushPendingSettings(std::chrono::milliseconds(200));
            EXPECT_TRUE(lost.contains("could not save 2 changed settings (the zoom and the colour mode)")) << lost.toStdString();
            EXPECT_TRUE(lost.contains("No space left on device")) << lost.toStdString();
            EXPECT_EQ(told.Texts().size(), 2);
            ASSERT_TRUE(QFile::remove(full.Path() + "/.filler"));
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
    ASSERT_TRUE(SettingsOnDisk());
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
    ASSERT_TRUE(SettingsOnDisk());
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

// The program's file behind symbolic links into another folder (dotfiles kept elsewhere): a write
// lands in the real file at the end of the chain, and every link stays the link it was.
TEST_F(SettingsOnDiskTest, AWriteThroughLinksLandsInTheRealFile)
{
    const struct {
        const char* name;
        int links;      // from the program's file to the real one
        bool relative;  // targets relative to the link's folder
        bool realExists;
    } cases[] = {
        {"one link", 1, false, true},
        {"two links", 2, false, true},
        {"two relative links", 2, true, true},
        {"three links", 3, true, true},
        {"two links to a file not made yet", 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QTemporaryDir dotfiles;
        ASSERT_TRUE(folder.isValid() && dotfiles.isValid());
        const QString real = dotfiles.filePath("velmar/real.conf");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(real).absolutePath()));
        if (c.realExists) {
            ASSERT_TRUE(PutFile(real, "[%General]\nZoom=1\nKept=5\n"));
        }
        WithSettingsFolder(folder.path(), [&] {
            // The program's file is the first link; the others are in the dotfiles folder.
            QStringList links{UserFile()};
            for (int i = 1; i < c.links; ++i)
                links << dotfiles.filePath("link" + QString::number(i) + ".conf");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(UserFile()).absolutePath()));
            QStringList targets;
            for (int i = 0; i < c.links; ++i) {
                const QString to = i + 1 < c.links ? links[i + 1] : real;
                targets << (c.relative ? QFileInfo(links[i]).dir().relativeFilePath(to) : to);
                ASSERT_EQ(::symlink(QFile::encodeName(targets[i]).constData(), QFile::encodeName(links[i]).constData()), 0);
            }
            for (int value : {2, 3}) {
                ASSERT_NE(WriteRegInt("General", "Zoom", value), 0);
                EXPECT_EQ(ReadRegInt("General", "Zoom", 0), value);
                EXPECT_TRUE(Contents(real).contains("Zoom=" + QByteArray::number(value))) << Contents(real).toStdString();
                EXPECT_EQ(Contents(real).contains("Kept=5"), c.realExists);
                for (int i = 0; i < c.links; ++i) {
                    EXPECT_TRUE(QFileInfo(links[i]).isSymLink()) << links[i].toStdString();
                    EXPECT_EQ(LinkTarget(links[i]), targets[i]);
                }
            }
            // Nothing is left beside the real file but the file itself.
            EXPECT_EQ(QDir(QFileInfo(real).absolutePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                      QStringList({"real.conf"}));
            ASSERT_TRUE(QFile::remove(UserFile()));
        });
    }
}

// A layout people have: the settings folder is a link into another folder, and the settings
// file there a relative link that climbs out of it. The system takes "../.." from the folder the
// link really is in; so does a write, which lands in the real file and reads back, and nothing is
// made where the link's text alone would lead.
TEST_F(SettingsOnDiskTest, ARelativeLinkInALinkedFolderIsTakenFromTheLinksRealFolder)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.filePath("home/config");
    const QString real = base.filePath("store/Velmar.conf");
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(base.filePath("real/cfgdir")));
    ASSERT_TRUE(PutFile(real, "[%General]\nZoom=1\nKept=5\n"));
    ASSERT_EQ(::symlink(QFile::encodeName(base.filePath("real/cfgdir")).constData(),
                        QFile::encodeName(root + "/Harnwick").constData()), 0);
    ASSERT_EQ(::symlink("../../store/Velmar.conf", QFile::encodeName(base.filePath("real/cfgdir/Velmar.conf")).constData()), 0);
    WithSettingsFolder(root, [&] {
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 1);
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        EXPECT_TRUE(Contents(real).contains("Zoom=2")) << Contents(real).toStdString();
        EXPECT_TRUE(Contents(real).contains("Kept=5"));
        EXPECT_EQ(LinkTarget(base.filePath("real/cfgdir/Velmar.conf")), "../../store/Velmar.conf");
        EXPECT_FALSE(QFileInfo::exists(base.filePath("home/store")));
        EXPECT_EQ(QDir(base.filePath("store")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList({"Velmar.conf"}));
    });
}

// A chain of links is followed as far as the system follows one (40 links) and no further; a
// loop is refused at once, and nothing is made anywhere.
TEST_F(SettingsOnDiskTest, AChainOfLinksIsFollowedAsFarAsTheSystemFollowsOne)
{
    const struct {
        const char* what;
        int links;   // from the program's file on
        bool loop;   // the last link goes back to the first
        bool written;
    } cases[] = {
        {"a loop of two links", 2, true, false},
        {"a link to itself", 1, true, false},
        {"40 links", 40, false, true},
        {"41 links", 41, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QTemporaryDir chain;
        ASSERT_TRUE(folder.isValid() && chain.isValid());
        const QString real = chain.filePath("real.conf");
        ASSERT_TRUE(PutFile(real, "[%General]\nZoom=1\n"));
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(UserFile()).absolutePath()));
            QStringList links{UserFile()};
            for (int i = 1; i < c.links; ++i)
                links << chain.filePath("link" + QString::number(i));
            for (int i = 0; i < c.links; ++i) {
                const QString to = i + 1 < c.links ? links[i + 1] : c.loop ? links[0] : real;
                ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(links[i]).constData()), 0);
            }
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), c.written ? 1 : 0);
            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            EXPECT_EQ(SettingsOnDisk(), c.written);
            // Not written, it is kept (and read back) until the end says it is lost.
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            if (!c.written) {
                const QString lost = FlushPendingSettings(std::chrono::milliseconds(0));
                EXPECT_TRUE(lost.contains("could not save 1 changed setting (the zoom)")) << lost.toStdString();
                EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 0);
            }
            EXPECT_EQ(Contents(real).contains("Zoom=2"), c.written);
            for (const QString& link : links)
                EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
            const auto all = QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System;
            EXPECT_EQ(QDir(QFileInfo(UserFile()).absolutePath()).entryList(all), QStringList({"Velmar.conf"}));
            EXPECT_EQ(QDir(chain.path()).entryList(all).size(), c.links);
            ASSERT_TRUE(QFile::remove(UserFile()));
        });
    }
}

// What is in a settings file's place but not a regular file: a pipe (nothing ever writes to it),
// a link to /dev/zero (endless), a device node (root only). As the program's file, the
// organisation's or a system-wide one it is never waited on and never read: reads give the values
// of the other files at once. A write to the program's file is refused and never replaces it, and
// the user is told once.
TEST_F(SettingsOnDiskTest, SettingsFilesThatAreNotRegularFilesAreNeverReadNorReplaced)
{
    enum class Kind { Pipe, LinkToZero, Device };
    enum Place { Program, Organisation, System };
    const struct {
        const char* what;
        Kind kind;
    } kinds[] = {{"a pipe", Kind::Pipe}, {"a link to /dev/zero", Kind::LinkToZero}, {"a device", Kind::Device}};
    const char* const placeNames[] = {"the program's file", "the organisation's file", "a system-wide file"};
    std::string skipped;
    for (const auto& kind : kinds) {
        for (const Place place : {Program, Organisation, System}) {
            SCOPED_TRACE(std::string(kind.what) + " as " + placeNames[place]);
            QTemporaryDir folder;
            QTemporaryDir system;
            ASSERT_TRUE(folder.isValid() && system.isValid());
            const QByteArray previousDirs = qgetenv("XDG_CONFIG_DIRS");
            qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system.path()));
            // What earlier tests had told goes to the shell that was theirs.
            QCoreApplication::processEvents();
            FakeShellServices shell;
            const ScopedShellServices scoped(&shell);
            bool made = false;
            WithSettingsFolder(folder.path(), [&] {
                const QString paths[] = {UserFile(), OrganisationFile(), system.filePath("Harnwick/Velmar.conf")};
                const QByteArray contents[] = {"[%General]\nOwn=1\n", "[%General]\nOrg=2\n", "[%General]\nSystem=3\n"};
                for (int i = 0; i < 3; ++i) {
                    ASSERT_TRUE(QDir().mkpath(QFileInfo(paths[i]).absolutePath()));
                    if (i != place) {
                        ASSERT_TRUE(PutFile(paths[i], contents[i]));
                    }
                }
                const QByteArray odd = QFile::encodeName(paths[place]);
                switch (kind.kind) {
                case Kind::Pipe:
                    ASSERT_EQ(::mkfifo(odd.constData(), 0600), 0) << std::strerror(errno);
                    break;
                case Kind::LinkToZero: {
                    // As root, a store that replaced what the link leads to would replace the
                    // machine's /dev/zero: the link leads to a zero device of the test's own
                    // where one can be made.
                    const QByteArray zero = QFile::encodeName(folder.filePath("zero"));
                    const bool own = ::mknod(zero.constData(), S_IFCHR | 0666, makedev(1, 5)) == 0;
                    ASSERT_EQ(::symlink(own ? zero.constData() : "/dev/zero", odd.constData()), 0)
                        << std::strerror(errno);
                    break;
                }
                case Kind::Device:
                    if (::mknod(odd.constData(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                        skipped = std::string("no device node can be made here: ") + std::strerror(errno);
                        return;
                    }
                    break;
                }
                made = true;
                struct stat before {};
                ASSERT_EQ(::lstat(odd.constData(), &before), 0);

                EXPECT_EQ(ReadRegInt("General", "Own", 0), place == Program ? 0 : 1);
                EXPECT_EQ(ReadRegInt("General", "Org", 0), place == Organisation ? 0 : 2);
                EXPECT_EQ(ReadRegInt("General", "System", 0), place == System ? 0 : 3);
                // Not written, the value is kept and read back; the end says it is lost.
                for (int value : {5, 6}) {
                    EXPECT_EQ(WriteRegInt("General", "Zoom", value), kWriteKept);
                    EXPECT_EQ(SettingsOnDisk(), place != Program);
                    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), value);
                }
                if (place == Program) {
                    const QString lost = FlushPendingSettings(std::chrono::milliseconds(0));
                    EXPECT_TRUE(lost.contains("could not save 1 changed setting (the zoom)") &&
                                lost.contains("not a regular file"))
                        << lost.toStdString();
                }
                struct stat after {};
                ASSERT_EQ(::lstat(odd.constData(), &after), 0);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_rdev, before.st_rdev);
                if (place == Program) {
                    EXPECT_EQ(QDir(QFileInfo(paths[Program]).absolutePath())
                                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
                              QStringList({"Velmar.conf"}));
                }
            });
            // The notice comes from the event loop, after the write returned.
            QCoreApplication::processEvents();
            qputenv("XDG_CONFIG_DIRS", previousDirs);
            if (!made)
                continue;
            if (place == Program) {
                ASSERT_EQ(shell.notices.size(), 1u);
                EXPECT_TRUE(shell.notices[0].text.contains("not a regular file")) << shell.notices[0].text.toStdString();
            } else {
                EXPECT_TRUE(shell.notices.empty());
            }
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the other cases passed; " << skipped;
}

// The copy a write starts from is made with the file's own mode: at no moment can anyone whom the
// file keeps out read the copy. Watched as the copy is opened for the first time (fanotify holds
// the writer there until the test answers), with a umask that would give others read access.
TEST_F(SettingsOnDiskTest, TheCopyAWriteStartsFromIsNeverOpenToMoreThanTheFile)
{
    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (watch < 0)
        GTEST_SKIP() << "watching files as they are opened takes fanotify and root: " << std::strerror(errno);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString previousRoot = QFileInfo(QFileInfo(UserFile()).absolutePath()).absolutePath();
    SetUserSettingsFolder(folder.path());
    const QString file = UserFile();
    ASSERT_TRUE(PutFile(file, "[%General]\nZoom=1\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    ASSERT_EQ(::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                              QFile::encodeName(QFileInfo(file).absolutePath()).constData()),
              0)
        << std::strerror(errno);
    const mode_t previousMask = ::umask(022);

    std::atomic<bool> done{false};
    int written = -1;
    std::thread writer([&] {
        written = WriteRegInt("General", "Zoom", 2);
        EXPECT_TRUE(SettingsOnDisk());
        done = true;
    });
    const QRegularExpression copyName(QStringLiteral("/\\.Velmar\\.conf\\.\\d+-\\d+\\.new$"));
    std::map<std::string, mode_t> firstSeen;  // each copy's mode when it was first opened
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, got);
             event = FAN_EVENT_NEXT(event, got)) {
            if (event->fd < 0)
                continue;
            const QString name = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(event->fd));
            struct stat st {};
            if (copyName.match(name).hasMatch() && ::fstat(event->fd, &st) == 0)
                firstSeen.emplace(name.toStdString(), st.st_mode & 07777);
            const fanotify_response allow{event->fd, FAN_ALLOW};
            EXPECT_EQ(::write(watch, &allow, sizeof allow), ssize_t(sizeof allow));
            ::close(event->fd);
        }
    }
    // Closing the watch lets any open it still holds go on.
    ::close(watch);
    writer.join();
    ::umask(previousMask);
    SetUserSettingsFolder(previousRoot);

    EXPECT_EQ(written, kWriteKept);
    EXPECT_FALSE(firstSeen.empty());
    for (const auto& [name, mode] : firstSeen)
        EXPECT_EQ(mode & ~mode_t(0600), 0u) << name << " opened first with mode " << std::oct << mode;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Contents(file).contains("Zoom=2"));
}

// The organisation's file and the system-wide files are the user's and the administrator's: a
// read never changes them, not even their times, and still sees an edit of any of them that keeps
// its size and lands within one tick of the file times. Each is asked in the order QSettings
// falls back to them.
TEST_F(SettingsOnDiskTest, ReadsNeverChangeTheFilesTheProgramDoesNotWrite)
{
    QTemporaryDir folder;
    QTemporaryDir system1;
    QTemporaryDir system2;
    ASSERT_TRUE(folder.isValid() && system1.isValid() && system2.isValid());
    const QByteArray previousDirs = qgetenv("XDG_CONFIG_DIRS");
    const bool hadDirs = qEnvironmentVariableIsSet("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system1.path() + ":" + system2.path()));
    WithSettingsFolder(folder.path(), [&] {
        // In the order QSettings falls back to them; the first is the program's own.
        const QStringList files{UserFile(),
                                OrganisationFile(),
                                system1.filePath("Harnwick/Velmar.conf"),
                                system2.filePath("Harnwick/Velmar.conf"),
                                system1.filePath("Harnwick.conf"),
                                system2.filePath("Harnwick.conf")};
        // File i holds K0 .. Ki, each as i: Kj comes from file j.
        for (int i = 0; i < files.size(); ++i) {
            QByteArray text = "[Order]\n";
            for (int j = 0; j <= i; ++j)
                text += "K" + QByteArray::number(j) + "=" + QByteArray::number(i) + "\n";
            ASSERT_TRUE(PutFile(files[i], text));
        }
        QSettings qt(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar");
        for (int j = 0; j < files.size(); ++j) {
            const QString key = "K" + QString::number(j);
            EXPECT_EQ(qt.value("Order/" + key).toInt(), j) << "QSettings itself, " << key.toStdString();
            EXPECT_EQ(ReadRegInt("Order", key, -1), j) << key.toStdString();
        }

        int stale = 0;
        int touched = 0;
        for (int round = 0; round < 100; ++round) {
            for (int i = 1; i < files.size(); ++i) {
                const QByteArray key = "K" + QByteArray::number(i) + "=";
                const QByteArray text = Contents(files[i]);
                const int at = text.indexOf(key) + key.size();
                const QByteArray now = text.mid(at, 1);
                const QByteArray next = QByteArray::number((now.toInt() + 1) % 10);
                ASSERT_TRUE(EditInPlace(files[i], key + now, key + next));
                const auto edited = TimesOf(files[i]);
                stale += ReadRegInt("Order", "K" + QString::number(i), -1) != next.toInt();
                touched += !SameTimes(TimesOf(files[i]), edited);
            }
        }
        EXPECT_EQ(stale, 0);
        EXPECT_EQ(touched, 0);
        ASSERT_TRUE(QFile::remove(OrganisationFile()));
    });
    if (hadDirs)
        qputenv("XDG_CONFIG_DIRS", previousDirs);
    else
        qunsetenv("XDG_CONFIG_DIRS");
}

// A file changed within the last 3 s may change again behind equal times (file times tick
// coarsely on some filesystems), so each read looks at its content; once it has been unchanged
// for longer, its times alone tell, and a read only looks at them.
TEST_F(SettingsOnDiskTest, AFileChangedLatelyIsReadAndOneUnchangedForLongerIsOnlyLookedAt)
{
    const QString organisation = OrganisationFile();
    for (const QString& path : {UserFile(), organisation}) {
        SCOPED_TRACE(path.toStdString());
        std::thread([&] {
            std::atomic<int64_t> now{0};
            std::atomic<bool> fixed{false};
            SettingsEnvironment environment;
            environment.wallClock = [&] { return fixed ? now.load() : QDateTime::currentMSecsSinceEpoch(); };
            const ScopedSettingsEnvironment clock(environment);
            ASSERT_TRUE(PutFile(path, "[%General]\nWindow=1\n"));
            EXPECT_EQ(ReadRegInt("General", "Window", 0), 1);
            // The last change of any settings file: the store may stamp its own file a moment
            // after the change the test made, and each file has its own window.
            const int64_t changed = std::max(ChangedMs(UserFile()), ChangedMs(organisation));
            ASSERT_GE(changed, ChangedMs(path));
            ASSERT_GT(changed, 0);
            fixed = true;

            SettingsCounters counted;
            SettingsCounters* const previous = SetSettingsCounters(&counted);
            for (int64_t after : {int64_t(0), int64_t(1000), int64_t(2999)}) {
                now = changed + after;
                const int64_t reads = counted.fileReads;
                EXPECT_EQ(ReadRegInt("General", "Window", 0), 1);
                EXPECT_GT(counted.fileReads, reads) << after << " ms after the change";
            }
            now = changed + 3000;
            EXPECT_EQ(ReadRegInt("General", "Window", 0), 1);
            for (int64_t after : {int64_t(3000), int64_t(3001), int64_t(600000)}) {
                now = changed + after;
                const int64_t reads = counted.fileReads;
                const int64_t accesses = counted.fileAccesses;
                EXPECT_EQ(ReadRegInt("General", "Window", 0), 1);
                EXPECT_EQ(counted.fileReads, reads) << after << " ms after the change";
                EXPECT_GT(counted.fileAccesses, accesses);
            }
            SetSettingsCounters(previous);
        }).join();
        if (path == organisation) {
            ASSERT_TRUE(QFile::remove(organisation));
        }
    }
}

// The last step of a write, the copy replacing the file, fails (here a file is mounted over the
// program's file): the value is kept and read back, the file keeps the old value, no copy is left
// beside the file, and once the file can be replaced the value lands.
TEST_F(SettingsOnDiskTest, AWriteWhoseCopyCannotReplaceTheFileIsKeptUntilItCan)
{
    std::string skipped;
    std::thread([&] {
        if (geteuid() != 0) {
            skipped = "mounting a file over the settings file takes root";
            return;
        }
        // A mount namespace of this thread's own, so the mount is gone with it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipped = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_NE(WriteRegInt("General", "Zoom", 2), 0);
            ASSERT_TRUE(SettingsOnDisk());
            const QByteArray before = Contents(UserFile());
            const QByteArray native = QFile::encodeName(UserFile());
            ASSERT_EQ(mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
            EXPECT_FALSE(SettingsOnDisk());
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);
            EXPECT_EQ(Contents(UserFile()), before);
            EXPECT_EQ(QDir(QFileInfo(UserFile()).absolutePath())
                          .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                      QStringList({"Velmar.conf"}));
            ASSERT_EQ(umount2(native.constData(), MNT_DETACH), 0);
            EXPECT_TRUE(SettingsOnDisk());
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=3"));
            EXPECT_NE(WriteRegInt("General", "Zoom", 4), 0);
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 4);
        });
    }).join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Opens of the file at path (inotify), counted from now. Closes are watched too: the system merges
// an event with the same one just before it while neither was read.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ >= 0 ? ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE) : -1)
    {
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ready() const { return watch_ >= 0; }
    int Opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return opens_;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens_ += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int watch_;
    int opens_ = 0;
};

// A pipe in the program's file's place, named by the file or by a link to it, is looked at and
// never opened, not even without waiting: a device would start at an open.
TEST_F(SettingsOnDiskTest, WhatIsNotARegularFileIsLookedAtAndNeverOpened)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to a pipe" : "a pipe");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(UserFile()).absolutePath()));
            const QString pipe = linked ? folder.filePath("pipe") : UserFile();
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0) << std::strerror(errno);
            if (linked) {
                ASSERT_EQ(::symlink(QFile::encodeName(pipe).constData(), QFile::encodeName(UserFile()).constData()), 0);
            }
            OpenWatch watch(pipe);
            ASSERT_TRUE(watch.Ready());
            EXPECT_EQ(ReadRegInt("General", "Zoom", 7), 7);
            EXPECT_EQ(watch.Opens(), 0);
        });
    }
}

// A read of the program's file after an edit by hand opens it once and parses what it read: the
// file is never opened by its name a second time (a pipe put there meanwhile would hold it).
TEST_F(SettingsOnDiskTest, AReadAfterAnEditOpensTheProgramsFileOnce)
{
    ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
    ASSERT_TRUE(SettingsOnDisk());
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 1);
    OpenWatch watch(UserFile());
    ASSERT_TRUE(watch.Ready());
    ASSERT_TRUE(PutFile(UserFile(), "[%General]\nZoom=23\n"));
    const int edits = watch.Opens();
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 23);
    EXPECT_EQ(watch.Opens() - edits, 1);
}

// A write keeps the file's mode as it is, also where the umask would narrow it (0664 under a
// umask of 022).
TEST_F(SettingsOnDiskTest, AWriteKeepsTheFilesModeWhateverTheUmask)
{
    ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
    ASSERT_TRUE(SettingsOnDisk());
    const QByteArray native = QFile::encodeName(UserFile());
    for (const mode_t mode : {mode_t(0664), mode_t(0600), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(native.constData(), mode), 0);
        const mode_t previousMask = ::umask(022);
        EXPECT_NE(WriteRegInt("General", "Zoom", int(mode)), 0);
        EXPECT_TRUE(SettingsOnDisk());
        ::umask(previousMask);
        struct stat st {};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=" + QByteArray::number(int(mode))));
    }
}

}  // namespace

// The program's file is read from its own bytes: a temporary folder that is full (a small tmpfs
// filled to the last byte) or that cannot take files (it does not exist) changes nothing, at the
// start of a reader and after the program wrote the file.
TEST_F(SettingsOnDiskTest, TheProgramsFileIsReadWithTheTemporaryFolderFullOrClosed)
{
    const QByteArray previousTemporary = qgetenv("TMPDIR");
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "a full temporary folder" : "a temporary folder that cannot take files");
        std::string skipped;
        std::thread([&] {
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            // Made on this thread: its mount is seen only by this thread and those it starts.
            FullFolder temporary;
            if (full && !temporary.Ready()) {
                skipped = temporary.SkipReason();
                return;
            }
            if (full) {
                ASSERT_TRUE(temporary.Fill());
            }
            qputenv("TMPDIR", QFile::encodeName(full ? temporary.Path() : folder.filePath("no-such-folder")));
            WithSettingsFolder(folder.path(), [&] {
                ASSERT_TRUE(PutFile(UserFile(), "[%General]\nZoom=2\n"));
                EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 2);
                EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
                EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 3);
                EXPECT_TRUE(SettingsOnDisk());
                EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 3);
                EXPECT_TRUE(Contents(UserFile()).contains("Zoom=3"));
            });
            // A reader that starts now reads the file as it is.
            WithSettingsFolder(folder.path(), [&] { EXPECT_EQ(ReadRegInt("General", "Zoom", 1), 3); });
            qputenv("TMPDIR", previousTemporary);
        }).join();
        qputenv("TMPDIR", previousTemporary);
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
    }
}

// A pipe (which a device stands for here: both are watched as opened) in the place of the file
// the writer copies is looked at and never opened, as a read does.
TEST_F(SettingsOnDiskTest, TheWritersCopyNeverOpensWhatIsNotARegularFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray pipe = QFile::encodeName(folder.filePath("Velmar.conf"));
    const QByteArray copy = QFile::encodeName(folder.filePath(".Velmar.conf.1-0.new"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0) << std::strerror(errno);
    OpenWatch watch(QFile::decodeName(pipe));
    ASSERT_TRUE(watch.Ready());
    dev_t device = 0;
    ino_t inode = 0;
    EXPECT_EQ(CopySettingsFile(pipe, copy, &device, &inode), CopyOutcome::NotRegular);
    EXPECT_EQ(watch.Opens(), 0);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(copy)));

    const QByteArray file = QFile::encodeName(folder.filePath("regular.conf"));
    ASSERT_TRUE(PutFile(QFile::decodeName(file), "[%General]\nZoom=2\n"));
    EXPECT_EQ(CopySettingsFile(file, copy, &device, &inode), CopyOutcome::Copied);
    EXPECT_EQ(Contents(QFile::decodeName(copy)), "[%General]\nZoom=2\n");
}

// A pipe swapped with the program's file, over and over, while the writer writes it: whatever is
// where at any moment, nothing but regular files is opened, and once the swapping stops every
// value reaches the file.
TEST_F(SettingsOnDiskTest, APipeSwappedWithTheFileWhileTheWriterWritesIsNeverOpened)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ToldTexts told;
    SettingsEnvironment environment;
    environment.tell = told.Teller();
    const ScopedSettingsEnvironment telling(environment);
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 0), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        const QByteArray file = QFile::encodeName(UserFile());
        const QByteArray pipe = QFile::encodeName(folder.filePath("Harnwick/device"));
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0) << std::strerror(errno);
        OpenWatch watch(QFile::decodeName(pipe));
        ASSERT_TRUE(watch.Ready());
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (!stop) {
                if (::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, pipe.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
            // The pipe goes back to its own name.
            struct stat st {};
            if (::lstat(file.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
                ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, pipe.constData(), RENAME_EXCHANGE);
        });
        for (int i = 1; i <= 200; ++i) {
            EXPECT_EQ(WriteRegInt("General", "Zoom", i), kWriteKept);
            FlushPendingSettings(std::chrono::milliseconds(20));
        }
        stop = true;
        swapper.join();
        EXPECT_GT(swaps.load(), 0);
        EXPECT_EQ(watch.Opens(), 0);
        EXPECT_EQ(WriteRegInt("General", "Zoom", 201), kWriteKept);
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=201"));
    });
}
