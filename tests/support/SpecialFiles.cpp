/*
 * Builds the awkward things a test can put where the program expects a text file. It also records
 * a path's state in detail, so a test can compare before and after and prove the program left the
 * path untouched.
 */
#include "SpecialFiles.h"

#include "settings/LocalTextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

bool makeSpecial(Special kind, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Special::NamedPipe:
        return mkfifo(name.constData(), 0644) == 0;
    case Special::DeviceLink:
        return symlink("/dev/zero", name.constData()) == 0;
    case Special::Folder:
        return QDir().mkdir(path);
    case Special::TooLarge: {
        // Sparse: it takes no room on the disk.
        QFile file(path);
        // resize extends the file without writing data, leaving it sparse and exactly one byte
        // over the read bound.
        return file.open(QIODevice::WriteOnly) && file.resize(LocalTextFile::kMaxReadSize + 1);
    }
    case Special::Unreadable: {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("sk-secret") != 9)
            return false;
        file.close();
        // Set after close; owner-write alone means nobody but root can read the 9 bytes.
        return QFile::setPermissions(path, QFileDevice::WriteOwner);
    }
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

QString snapshot(const QString& path)
{
    struct stat info {};
    // lstat describes a link itself; any failure, such as nothing being there, gives "missing".
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "missing";
    // The mode is in octal (a 0644 regular file shows 100644), and nanoseconds are included so a
    // rewrite within the same second still shows a change.
    QString state = QStringLiteral("mode %1 owner %2 size %3 changed %4.%5 inode %6")
                        .arg(info.st_mode, 0, 8)
                        .arg(info.st_uid)
                        .arg(info.st_size)
                        .arg(info.st_mtim.tv_sec)
                        .arg(info.st_mtim.tv_nsec)
                        .arg(info.st_ino);
    if (S_ISLNK(info.st_mode))
        state += " target " + QFileInfo(path).symLinkTarget();
    if (S_ISDIR(info.st_mode))
        state += " holding "
            + QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).join(',');
    return state;
}
