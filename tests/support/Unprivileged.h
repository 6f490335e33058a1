#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Cases about file permissions need a user whom permissions stop, and root
// is not one; CI runs the tests as root. Such a case runs in a child process
// as the unprivileged user "nobody" (user and group 65534) when the tests
// run as root, and as the current user otherwise.
namespace Unprivileged {

constexpr unsigned kUserId = 65534;

bool runningAsRoot();

// The program and its arguments, run as the unprivileged user when running
// as root.
QStringList command(const QString& program, const QStringList& arguments = {});

// Gives the folder and everything in it to the unprivileged user (when
// running as root) and lets everyone enter and read it.
void handOver(const QString& folder);

// The environment for such a child, built on `base`: this session's D-Bus,
// runtime folder and home belong to root and stay out of reach; the home is
// `folder` (handed over by the caller afterwards), which also receives a
// copy of the X display's authority and of the leak checker's suppressions,
// which may lie where that user cannot read.
QProcessEnvironment environment(const QString& folder,
                                QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

} // namespace Unprivileged

// Runs the current test function's current row again in a child process: a
// copy of this test program (with the speech stand-in and the sound beside
// it) in a folder of its own, as the unprivileged user when asked. A case
// that hangs then fails by itself when `timeoutMs` has passed, instead of
// holding up the whole suite. In the child, inChild() is true and the row
// runs as usual.
namespace ChildTest {

bool inChild();

// Empty when the row passed in the child; otherwise what went wrong, with the
// child's output. A row skipped in the child counts as failed.
QString runCurrentRow(bool unprivileged, int timeoutMs);

} // namespace ChildTest

// At the top of a test function: outside the child, runs the row in a child
// and ends there with its verdict.
#define RUN_ROW_IN_CHILD(unprivileged, timeoutMs)                                       \
    do {                                                                                \
        if (!ChildTest::inChild()) {                                                    \
            const QString childFailure = ChildTest::runCurrentRow(unprivileged, timeoutMs); \
            QVERIFY2(childFailure.isEmpty(), qPrintable(childFailure));                 \
            return;                                                                     \
        }                                                                               \
    } while (false)
