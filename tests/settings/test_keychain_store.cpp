/*
 * Tests KeychainSecretStore against a real Secret Service, using the secret-tool command to see
 * what the service itself holds, and checks how MainWindow saves and loads the key through the
 * store. Every test uses one service name per process, and cleanup deletes that entry after each
 * test function. Keyring tests skip unless inKeyringSession() reports the private session. The
 * unreachable-service case reruns this same executable with kChildFlag in an environment whose
 * session bus leads nowhere. main sends that child to unreachableStoreChild, which prints
 * key=value lines that the parent parses and checks.
 */
#include "WindowFixture.h"
#include "settings/KeychainSecretStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <iostream>
#include <memory>

namespace {

// The keyring tests need the private session of scripts/with-test-session.sh
// (inKeyringSession()).
#define REQUIRE_KEYRING()                                                                                   \
    do {                                                                                                    \
        if (!inKeyringSession())                                                                            \
            QSKIP("No private keyring session: run inside scripts/with-test-session.sh to test the real "  \
                  "Secret Service.");                                                                       \
    } while (false)

// The same service name for the whole run, apart from any other run's.
QString testService()
{
    // The process id keeps concurrent runs apart, and the name stays the same for the whole run,
    // so cleanup and lookUp reach the entry the store wrote.
    return QStringLiteral("Tavrel-test-%1").arg(QCoreApplication::applicationPid());
}

// An exitCode of -1 covers a tool that never finished, crashed or could not start, since a failed
// start also makes waitForFinished return false.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
};

ToolResult secretTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start("secret-tool", arguments);
    ToolResult result;
    // On the 30 s timeout the process is killed and reaped before returning, so a stuck tool
    // yields exitCode -1 and empty output.
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return result;
    }
    // A crash reports -1 instead of whatever exitCode() holds for an abnormal exit.
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = tool.readAllStandardOutput();
    return result;
}

// What the Secret Service itself holds for the entry.
ToolResult lookUp(const QString& service)
{
    // The entry is found by the attributes server=<service> and user=kEntryKey, and the tests
    // compare its stdout byte for byte with the written value.
    return secretTool({"lookup", "server", service, "user", KeychainSecretStore::kEntryKey});
}

const char* const kChildFlag = "--unreachable-store-child";
const char* const kTypedKey = "sk-typed-never-shown";
const char* const kFileKey = "sk-from-legacy-file";

// Runs in a child process whose session bus does not exist: reads and writes
// through the store, then drives the window, printing what happened.
int unreachableStoreChild()
{
    QTextStream out(stdout);
    KeychainSecretStore store(testService());

    const SecretStore::ReadResult read = store.read();
    // The status is printed as an integer, which the parent compares with the enum's int value.
    out << "read-status=" << int(read.status) << "\n";
    out << "read-error=" << read.error << "\n";
    const SecretStore::WriteResult write = store.write("sk-child-write");
    out << "write-status=" << int(write.status) << "\n";
    out << "write-error=" << write.error << "\n";

    NVDA nvda(QCoreApplication::applicationDirPath().toStdString());
    MainWindow window(nvda, store);
    window.show();
    window.activateWindow();
    // An inactive window is only reported, not fatal, because the child runs on the offscreen
    // platform.
    if (!QTest::qWaitForWindowActive(&window))
        out << "window-not-active=1\n";
    out << "load_api_key=" << window.load_api_key().value_or("<none>") << "\n";
    // Flushing here puts the lines written so far on stdout before the window is driven.
    out.flush();

    // Enter on the entry screen triggers the save, which must fail here because the bus is
    // unreachable.
    window.enter_api_key();
    QTest::keyClicks(window.api_key_input, kTypedKey);
    QTest::keyClick(window.api_key_input, Qt::Key_Return);
    out << "screen=" << window.current_screen << "\n";
    // The field pointer is tested before use, so a destroyed field prints 0 rather than crashing;
    // the bool prints as 1 or 0.
    out << "field-kept=" << (window.api_key_input && window.api_key_input->text() == kTypedKey) << "\n";
    return 0;
}

} // namespace

class KeychainStoreTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // secret-tool is only run inside the private session, so a run without it never touches
        // another keyring.
        if (inKeyringSession())
            secretTool({"clear", "server", testService(), "user", KeychainSecretStore::kEntryKey});
    }

    void missingEntryIsToldApartFromAValue()
    {
        REQUIRE_KEYRING();
        KeychainSecretStore store(testService());
        const SecretStore::ReadResult result = store.read();
        // Enums are compared as ints so QCOMPARE can print both sides on failure.
        QCOMPARE(int(result.status), int(SecretStore::ReadResult::Status::Missing));
        QVERIFY(result.value.isEmpty());
        QVERIFY(result.error.isEmpty());
    }

    void writeCreatesThenReplacesTheEntry_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("shorter replaces longer") << "sk-first-and-longer" << "sk-2";
        // Leading and trailing whitespace must survive both ways; the second value is a single
        // space.
        QTest::newRow("kept untrimmed") << "  sk-spaced \t" << " ";
        // Multi-byte text, including a four-byte UTF-8 sequence, checks the encoding round trip.
        QTest::newRow("beyond ASCII") << QString::fromUtf8("ключ-€-\xf0\x9f\x94\x91") << "sk-ascii";
    }

    void writeCreatesThenReplacesTheEntry()
    {
        REQUIRE_KEYRING();
        QFETCH(QString, first);
        QFETCH(QString, second);
        KeychainSecretStore store(testService());

        // The first pass creates the entry and the second replaces it; each value is checked
        // through the store and through secret-tool.
        for (const QString& value : {first, second}) {
            QCOMPARE(writeFailure(store.write(value)), QString());
            // A fresh store object: nothing is cached between calls.
            const SecretStore::ReadResult result = KeychainSecretStore(testService()).read();
            QCOMPARE(int(result.status), int(SecretStore::ReadResult::Status::Found));
            QCOMPARE(result.value, value);
            const ToolResult stored = lookUp(testService());
            QCOMPARE(stored.exitCode, 0);
            QCOMPARE(QString::fromUtf8(stored.out), value);
        }
    }

    void operationsRunNoEventOfTheCaller_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }

    // A result another thread has queued for this one, a posted call and a
    // due timer all wait until the operation has returned.
    void operationsRunNoEventOfTheCaller()
    {
        REQUIRE_KEYRING();
        QFETCH(bool, writing);
        KeychainSecretStore store(testService());
        // The entry must exist first so the read branch finds a value.
        QCOMPARE(writeFailure(store.write("sk-before")), QString());

        QStringList ran;
        QObject receiver;
        // The receiver lives in this thread and the signal is emitted from the sender thread, so
        // the slot is queued; waiting for the thread leaves that event pending.
        const std::unique_ptr<QThread> sender(QThread::create([] {}));
        QObject::connect(sender.get(), &QThread::started, &receiver, [&ran] { ran << "queued from a thread"; });
        sender->start();
        QVERIFY(sender->wait(10000));
        QMetaObject::invokeMethod(&receiver, [&ran] { ran << "posted call"; }, Qt::QueuedConnection);
        // A zero timer is already due, so all three events are pending before the operation
        // starts.
        QTimer::singleShot(0, &receiver, [&ran] { ran << "timer"; });

        if (writing) {
            QCOMPARE(writeFailure(store.write("sk-after")), QString());
        } else {
            const SecretStore::ReadResult result = store.read();
            QCOMPARE(int(result.status), int(SecretStore::ReadResult::Status::Found));
        }
        // An empty list proves the store processed none of the caller's events while it ran.
        QCOMPARE(ran, QStringList());
        // Letting the event loop run afterwards proves the three events really were pending.
        QTRY_COMPARE(ran.size(), 3);
    }

    // The whole road through the real window: typed, Enter, saved in the
    // keyring, read back trimmed, and never spoken.
    void windowSavesIntoTheKeyring()
    {
        REQUIRE_KEYRING();
        TemporaryWorkingDirectory cwd;
        SpeechLog speech;
        NVDA nvda(QCoreApplication::applicationDirPath().toStdString());
        KeychainSecretStore store(testService());
        // A key in api_key.txt must lose to the one saved in the keyring.
        cwd.writeFile("api_key.txt", "sk-file-loses\n");
        MainWindow window(nvda, store);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        window.buttons.at(1)->setFocus();
        QTest::keyClick(window.buttons.at(1), Qt::Key_Space);
        QCOMPARE(window.current_screen, QString("enter_api_key"));
        // QTRY waits because focus reaches the input only after the screen change.
        QTRY_COMPARE(QApplication::focusWidget(), window.api_key_input.data());
        QTest::keyClicks(QApplication::focusWidget(), QString(" ") + kTypedKey + " ");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        // The confirmation is the only utterance, so the key itself is never spoken.
        QCOMPARE(speech.texts(), QStringList({"API key saved successfully."}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        // The keyring keeps the key with its spaces, while load_api_key below returns it trimmed.
        QCOMPARE(QString::fromUtf8(lookUp(testService()).out), QString(" ") + kTypedKey + " ");
        QCOMPARE(window.load_api_key(), std::optional<QString>(kTypedKey));
    }

    // Without a reachable Secret Service: the read fails with a reason, the
    // write gives a reason, api_key.txt still serves, and the screen keeps
    // the typed key after saying why it was not saved. Runs in a child whose
    // bus address leads nowhere and which has no display (a display without
    // a private bus could start a password prompt and hang).
    void unreachableStoreFailsCleanly()
    {
        TemporaryWorkingDirectory cwd;
        cwd.writeFile("api_key.txt", QByteArray(kFileKey) + "\n");
        SpeechLog speech;

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The bus address points at a missing socket, and removing both display variables with the
        // offscreen platform keeps any prompt from appearing.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        child.setWorkingDirectory(cwd.path());
        // The child is this same executable; its working directory holds the api_key.txt it should
        // fall back to.
        child.start(QCoreApplication::applicationFilePath(), {kChildFlag});
        // On timeout the child is killed and reaped before the assertion fails, so no process is
        // left running.
        const bool finished = child.waitForFinished(120000);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(finished, "the store hung without a Secret Service");
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(err));

        QMap<QString, QString> report;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            report.insert(line.section('=', 0, 0), line.section('=', 1));
        QCOMPARE(report.value("read-status"), QString::number(int(SecretStore::ReadResult::Status::Failed)));
        QVERIFY2(report.value("read-error").startsWith("the system's credential store reported an error ("),
                 qPrintable(report.value("read-error")));
        QCOMPARE(report.value("write-status"), QString::number(int(SecretStore::WriteResult::Status::Failed)));
        QVERIFY2(report.value("write-error").startsWith("the system's credential store reported an error ("),
                 qPrintable(report.value("write-error")));
        QCOMPARE(report.value("load_api_key"), QString(kFileKey));
        // The failed read must be logged to stderr on the way to the file fallback.
        QVERIFY2(err.contains("The API key cannot be read from the credential store: "), qPrintable(err));

        QCOMPARE(report.value("screen"), QString("enter_api_key"));
        QCOMPARE(report.value("field-kept"), QString("1"));
        const QStringList spoken = speech.texts();
        QCOMPARE(spoken.size(), 1);
        QVERIFY2(spoken.first().startsWith("The API key could not be saved: the system's credential store "),
                 qPrintable(spoken.first()));
        // The typed key may appear in none of stdout, stderr or the speech.
        for (const QString& text : {out, err, spoken.join('\n')})
            QVERIFY(!text.contains(kTypedKey));
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The QApplication exists before the branch because the child also builds a window.
    if (argc == 2 && qstrcmp(argv[1], kChildFlag) == 0)
        return unreachableStoreChild();
    KeychainStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keychain_store.moc"
