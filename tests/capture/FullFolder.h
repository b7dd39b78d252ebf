#pragma once
// A folder on a tiny filesystem of its own that a test fills to the last byte, to see what a
// writer does when the disk is full. It takes root: a 64 KiB tmpfs is mounted over a temporary
// folder in a private mount namespace of the calling thread, so nothing is seen by, or left
// mounted on, the rest of the machine even when the test dies. Files must be written from the
// thread that made the folder (or threads it starts later). Without root, SkipReason says why.
#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class FullFolder {
public:
    static constexpr int kSizeKiB = 64;

    FullFolder()
    {
        if (!dir_.isValid()) {
            reason_ = "no temporary folder";
            return;
        }
        if (geteuid() != 0) {
            reason_ = "mounting a small tmpfs to fill takes root";
            return;
        }
        if (!PrivateMounts()) {
            reason_ = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        const QByteArray where = QFile::encodeName(dir_.path());
        const std::string options = "size=" + std::to_string(kSizeKiB) + "k,mode=0700";
        if (mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~FullFolder()
    {
        if (mounted_)
            umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool Ready() const { return mounted_; }
    const std::string& SkipReason() const { return reason_; }
    QString Path() const { return dir_.path(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }

    // Writes a whole file, e.g. one a save must not destroy; false when it could not.
    static bool PutFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // A file's bytes; empty when it cannot be read.
    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Takes every free byte with a filler file; true when not one more byte fits.
    bool Fill()
    {
        QFile filler(dir_.filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray chunk(4096, 'f');
        while (filler.write(chunk) == chunk.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
        filler.close();
        QFile probe(dir_.filePath(QStringLiteral(".probe")));
        bool full = false;
        if (probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            full = probe.write(chunk) <= 0;
            probe.close();
            probe.remove();
        }
        return full;
    }
    // The names in the folder other than the filler, sorted.
    QStringList Entries() const
    {
        QStringList names = QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden,
                                                         QDir::Name);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }

private:
    // Once per thread: its own copy of the mounts, none of them shared with the machine's.
    static bool PrivateMounts()
    {
        thread_local bool done = false;
        if (done)
            return true;
        if (unshare(CLONE_NEWNS) != 0)
            return false;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        done = true;
        return true;
    }

    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string reason_;
};
