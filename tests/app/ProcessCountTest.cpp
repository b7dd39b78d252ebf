// Counting running copies by executable name, against process folders built in a temporary
// folder and against the system's own.
#include "app/ProcessCount.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tests/QtPrinters.h"

namespace {

// A folder laid out like /proc: one folder per process id with an "exe" link to its program.
class FakeProc {
public:
    FakeProc() { EXPECT_TRUE(dir_.isValid()); }
    QString Root() const { return dir_.path(); }
    // The process folder; an empty target leaves out the link (an unreadable process).
    void Add(const QString& entry, const QString& target)
    {
        const QString folder = dir_.filePath(entry);
        ASSERT_TRUE(QDir().mkpath(folder));
        if (!target.isEmpty()) {
            ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/exe")));
        }
    }

private:
    QTemporaryDir dir_;
};

struct CountCase {
    const char* name;
    int limit;
    int expected;
};

TEST(ProcessCount, CountsByExecutableNameIgnoringCaseUpToTheLimit)
{
    FakeProc proc;
    proc.Add("1", "/usr/lib/systemd/systemd");
    proc.Add("7", "/usr/bin/velmar (deleted)");  // replaced on disk while running
    proc.Add("12", "/opt/harnwick/Velmar");
    proc.Add("30", "");                          // another user's process: "Unknown"
    proc.Add("31", "/opt/velmar/velmar");
    proc.Add("abc", "/usr/bin/velmar");          // not a process id
    proc.Add("self", "/usr/bin/velmar");
    proc.Add("0", "/usr/bin/velmar");
    proc.Add("44", "/usr/bin/velmarx");

    const CountCase cases[] = {
        {"velmar", 0, 3},
        {"VELMAR", 0, 3},
        {"velmar", 1, 1},
        {"velmar", 2, 2},
        {"velmar", 3, 3},
        {"systemd", 0, 1},
        {"Unknown", 0, 1},
        {"velma", 0, kProcessNotFound},
        {"opt", 0, kProcessNotFound},
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(CountProcessesByName(QString::fromUtf8(c.name), c.limit, proc.Root()), c.expected)
            << c.name << " limit " << c.limit;
}

TEST(ProcessCount, RejectsEmptyAndOverlongNames)
{
    FakeProc proc;
    proc.Add("5", QStringLiteral("/bin/") + QString(260, QLatin1Char('v')));
    EXPECT_EQ(CountProcessesByName(QString(), 0, proc.Root()), kProcessNameInvalid);
    EXPECT_EQ(CountProcessesByName(QString(261, QLatin1Char('v')), 0, proc.Root()), kProcessNameInvalid);
    EXPECT_EQ(CountProcessesByName(QString(260, QLatin1Char('v')), 0, proc.Root()), 1);
}

TEST(ProcessCount, UnreadableProcessFolderIsAnError)
{
    QTemporaryDir dir;
    EXPECT_EQ(CountProcessesByName(QStringLiteral("velmar"), 0, dir.filePath(QStringLiteral("missing"))),
              kProcessListUnreadable);
}

// Only the first 1000 processes in process-id order are looked at: 1001 sorts after 999 here,
// although it comes first as text.
TEST(ProcessCount, ExaminesTheFirstThousandProcessesInIdOrder)
{
    for (const int match : {1000, 1001}) {
        FakeProc proc;
        for (int id = 1; id <= 1001; ++id)
            proc.Add(QString::number(id), id == match ? QStringLiteral("/usr/bin/velmar") : QStringLiteral("/bin/sh"));
        EXPECT_EQ(CountProcessesByName(QStringLiteral("velmar"), 0, proc.Root()), match <= 1000 ? 1 : kProcessNotFound)
            << "match at " << match;
    }
}

TEST(ProcessCount, FindsThisTestProgramAmongTheSystemsProcesses)
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_GE(CountProcessesByName(self, 0), 1);
    EXPECT_EQ(CountProcessesByName(self, 1), 1);
}

} // namespace
