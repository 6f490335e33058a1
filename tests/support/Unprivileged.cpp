/*
 * Runs a test row again in a child process, optionally as user 65534. runCurrentRow copies the
 * test binary and its companion files into a fresh temporary folder. It builds an environment, and
 * in the unprivileged case calls Unprivileged::environment and then handOver, which must come
 * after because handOver chowns the files that environment copied in. It marks the child with
 * TAVREL_TEST_CHILD, runs the binary with "function:tag", and turns the exit status and output
 * into a failure message.
 */
#include "Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

namespace {

const char* const kChildVariable = "TAVREL_TEST_CHILD";

void copyInto(const QString& from, const QString& to)
{
    // The remove comes first because QFile::copy will not overwrite an existing target; a failed
    // copy aborts the whole test program.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s to %s", qPrintable(from), qPrintable(to));
}

} // namespace

namespace Unprivileged {

bool runningAsRoot()
{
    return geteuid() == 0;
}

QStringList command(const QString& program, const QStringList& arguments)
{
    if (!runningAsRoot())
        return QStringList{program} + arguments;
    const QString id = QString::number(kUserId);
    // setpriv sets the real and effective user and group to 65534 and drops root's supplementary
    // groups; "--" keeps the test arguments away from setpriv, giving for example "setpriv
    // --reuid=65534 --regid=65534 --clear-groups -- /tmp/x/t save:fifo".
    return QStringList{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program} + arguments;
}

void handOver(const QString& folder)
{
    // These are mode 0755. They are set on the top folder even when not root, so any user can
    // enter it.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QFile::setPermissions(folder, open);
    if (!runningAsRoot())
        return;
    // Every entry, hidden ones included, is collected recursively before any ownership changes.
    QStringList paths{folder};
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths << entries.next();
    for (const QString& path : paths)
        if (lchown(QFile::encodeName(path).constData(), kUserId, kUserId) != 0)
            qFatal("cannot hand %s over", qPrintable(path));
}

QProcessEnvironment environment(const QString& folder, QProcessEnvironment base)
{
    // Each of these points at root's runtime, config, keyring or temporary space, which the child
    // must not use.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "GNOME_KEYRING_CONTROL", "TMPDIR"})
        base.remove(name);
    // No bus at all, rather than one that would be started on demand.
    base.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    base.insert("HOME", folder);
    // The copy lands in the new home, which the later handOver gives to the user.
    if (base.contains("XAUTHORITY") && QFileInfo::exists(base.value("XAUTHORITY"))) {
        const QString copy = QDir(folder).filePath("Xauthority");
        copyInto(base.value("XAUTHORITY"), copy);
        base.insert("XAUTHORITY", copy);
    }
    // LSAN_OPTIONS is a list of name=value pairs separated by colons.
    QStringList options = base.value("LSAN_OPTIONS").split(':', Qt::SkipEmptyParts);
    // For example "exitcode=1:suppressions=/root/lsan.supp" becomes
    // "exitcode=1:suppressions=<folder>/lsan.supp"; other options are kept in order.
    for (QString& option : options) {
        if (option.startsWith("suppressions=")) {
            const QString copy = QDir(folder).filePath("lsan.supp");
            copyInto(option.mid(int(strlen("suppressions="))), copy);
            option = "suppressions=" + copy;
        }
    }
    // When there are no options, LSAN_OPTIONS is left as it was.
    if (!options.isEmpty())
        base.insert("LSAN_OPTIONS", options.join(':'));
    return base;
}

} // namespace Unprivileged

namespace ChildTest {

bool inChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

QString runCurrentRow(bool unprivileged, int timeoutMs)
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString self = QCoreApplication::applicationFilePath();
    const QDir selfDir(QCoreApplication::applicationDirPath());

    // The build folder may lie where the unprivileged user cannot reach
    // (under /root, say); the copy lies in a folder of its own.
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The copy keeps its file name; a missing companion file aborts through copyInto.
    const QString program = dir.filePath(QFileInfo(self).fileName());
    copyInto(self, program);
    copyInto(selfDir.filePath("nvdaControllerClient64.dll"), dir.filePath("nvdaControllerClient64.dll"));
    if (selfDir.exists("sounds/chat.ogg")) {
        dir.mkpath("sounds");
        copyInto(selfDir.filePath("sounds/chat.ogg"), dir.filePath("sounds/chat.ogg"));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (unprivileged) {
        // The home lies inside the folder, so handOver covers it too.
        dir.mkpath("home");
        environment = Unprivileged::environment(dir.filePath("home"), environment);
        Unprivileged::handOver(folder.path());
    }
    // In the child this makes inChild() true, so RUN_ROW_IN_CHILD runs the row there instead of
    // spawning again.
    environment.insert(kChildVariable, "1");

    // QtTest runs only the named function, and only the named row when a tag is given.
    const QStringList arguments{tag.isEmpty() ? function : function + ':' + tag};
    const QStringList line = unprivileged ? Unprivileged::command(program, arguments) : QStringList{program} + arguments;
    QProcess child;
    child.setProcessEnvironment(environment);
    // Both output streams are merged into one, so a single readAll captures everything.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(line.first(), line.mid(1));
    if (!child.waitForStarted(10000))
        return "The child process did not start: " + child.errorString();
    const bool finished = child.waitForFinished(timeoutMs);
    if (!finished) {
        // After a timeout the child is killed and waited for, so whatever it printed can still be
        // read.
        child.kill();
        child.waitForFinished(10000);
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Needing this PASS line, such as "PASS   : FileTests::save(fifo)", catches a child that exits
    // 0 without running the row.
    const QString ran = QStringLiteral("PASS   : %1::%2(%3)")
                            .arg(QString::fromLatin1(QTest::testObject()->metaObject()->className()), function, tag);
    QString failure;
    if (!finished)
        failure = QStringLiteral("The case did not finish within %1 s").arg(timeoutMs / 1000);
    else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || output.contains("SKIP   :")
             || !output.contains(ran))
        failure = QStringLiteral("The case failed in its child process");
    if (!failure.isEmpty()) {
        // Whole, since the test log cuts long messages short.
        std::fprintf(stderr, "---- output of the child process\n%s---- end of the output\n", qPrintable(output));
        failure += " (its output is above).";
    }
    return failure;
}

} // namespace ChildTest
