// A keyring that stops answering: a real gnome-keyring-daemon on a private
// D-Bus of this test's own, stopped with SIGSTOP once it has served a write.
// Its bus name stays taken and calls to it wait for ever; the store gives up
// at its answer limit and the window carries on.
//
// The tests run in a child process on that bus; the parent starts the bus
// and the keyring and ends them after the child. (A process whose session
// bus goes away is ended by the D-Bus library, so the bus must outlive it.)

#include "WindowFixture.h"
#include "settings/KeychainSecretStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <signal.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("Tavrel-unanswering-test");
const QString kStoredKey = QStringLiteral("sk-stored-before-the-stop");
const QString kTypedKey = QStringLiteral("sk-typed-while-stopped");
// Short, so that the test is quick; the program's own limit is 25 s, as long
// as the bus's default wait, which would end the calls here otherwise.
constexpr std::chrono::milliseconds kTestLimit = 1000ms;
const char* const kChildFlag = "--left-waiting-at-exit";
// Set for the child that runs the tests: the keyring's process id.
const char* const kKeyringPidVariable = "TAVREL_PRIVATE_KEYRING_PID";

// A private session bus with an unlocked gnome-keyring on it, and nothing
// else: the bus starts no service on demand, so no other keyring can take
// the name while this one is stopped.
class PrivateKeyring {
public:
    ~PrivateKeyring()
    {
        if (keyring_.state() == QProcess::Running)
            ::kill(pid_t(keyring_.processId()), SIGCONT);
        for (QProcess* process : {&keyring_, &bus_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    bool start(QString* why)
    {
        if (!dir_.isValid())
            return fail(why, "no temporary folder");
        const QString config = dir_.filePath("bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return fail(why, "cannot write the bus configuration");
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(dir_.path())
                       .toUtf8());
        file.close();

        bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted(10000))
            return fail(why, "dbus-daemon did not start");
        while (!bus_.canReadLine()) {
            if (!bus_.waitForReadyRead(10000))
                return fail(why, "dbus-daemon gave no address");
        }
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();

        const QString home = dir_.filePath("home");
        const QString runtime = dir_.filePath("run");
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_RUNTIME_DIR", runtime);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"})
            environment.remove(name);
        keyring_.setProcessEnvironment(environment);
        keyring_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(10000))
            return fail(why, "gnome-keyring-daemon did not start");
        // The password on standard input; written out here, as no event loop
        // runs to do it.
        keyring_.write("unanswering-pass");
        keyring_.waitForBytesWritten(10000);
        keyring_.closeWriteChannel();

        for (int attempt = 0; attempt < 100; ++attempt) {
            if (nameIsTaken())
                return true;
            QThread::msleep(100);
        }
        return fail(why, "the keyring did not take its name on the bus");
    }

    QString address() const { return address_; }
    qint64 keyringPid() const { return keyring_.processId(); }

private:
    static bool fail(QString* why, const char* what)
    {
        *why = QString::fromLatin1(what);
        return false;
    }

    bool nameIsTaken() const
    {
        QProcess ask;
        ask.start("dbus-send", {"--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"});
        return ask.waitForFinished(10000) && ask.readAllStandardOutput().contains("boolean true");
    }

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
};

// The keyring of the parent, stopped and continued by the tests.
class KeyringProcess {
public:
    void pause() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }

private:
    static void signal(int number)
    {
        const qint64 pid = qEnvironmentVariableIntValue(kKeyringPidVariable);
        if (pid > 0)
            ::kill(pid_t(pid), number);
    }
};

// Starts the private bus and keyring, runs the tests in a child on them, and
// gives the child's result.
int runTestsOnAPrivateKeyring(const QStringList& arguments)
{
    PrivateKeyring keyring;
    QString why;
    if (!keyring.start(&why)) {
        QTextStream(stderr) << "The private keyring did not start: " << why << "\n";
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", keyring.address());
    environment.insert(kKeyringPidVariable, QString::number(keyring.keyringPid()));
    QProcess tests;
    tests.setProcessEnvironment(environment);
    tests.setProcessChannelMode(QProcess::ForwardedChannels);
    tests.start(QCoreApplication::applicationFilePath(), arguments);
    if (!tests.waitForFinished(240000)) {
        tests.kill();
        tests.waitForFinished();
        QTextStream(stderr) << "The tests did not end.\n";
        return 1;
    }
    return tests.exitStatus() == QProcess::NormalExit ? tests.exitCode() : 1;
}

// Run in a child on the stopped keyring: a read that the store gives up on,
// and then the end of the process with its job still waiting.
int leftWaitingAtExitChild()
{
    KeychainSecretStore store(kService, kTestLimit);
    const SecretStore::ReadResult result = store.read();
    QTextStream(stdout) << "read-status=" << int(result.status) << "\n"
                        << "read-error=" << result.error << "\n";
    return 0;
}

} // namespace

class UnansweringKeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The keyring serves until it is stopped.
        QCOMPARE(writeFailure(KeychainSecretStore(kService).write(kStoredKey)), QString());
    }

    // Enter in the chat field, then the API key screen, all by keyboard.
    void aStoppedKeyringLeavesTheWindowAnswering()
    {
        keyring_.pause();
        TemporaryWorkingDirectory cwd;
        SpeechLog speech;
        NVDA nvda(QCoreApplication::applicationDirPath().toStdString());
        const auto store = std::make_unique<KeychainSecretStore>(kService, kTestLimit);
        MainWindow window(nvda, *store);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(QApplication::focusWidget(), window.buttons.at(0));
        const auto press = [](int key) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); };

        press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("chat"));
        QTest::keyClicks(QApplication::focusWidget(), "hello");
        QElapsedTimer clock;
        clock.start();
        press(Qt::Key_Return);
        // The read gave up at the store's limit, well before the bus's own
        // 25 s, and counted as no key (no api_key.txt here).
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(speech.texts(), QStringList({"API key not found."}));

        press(Qt::Key_Escape);
        QCOMPARE(window.current_screen, QString("main_menu"));
        QTRY_COMPARE(QApplication::focusWidget(), window.buttons.at(0));
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("enter_api_key"));
        QTRY_COMPARE(QApplication::focusWidget(), window.api_key_input.data());
        speech.clear();
        QTest::keyClicks(QApplication::focusWidget(), kTypedKey);
        press(Qt::Key_Return);
        // The job cannot be called back: the key may yet land, so nothing
        // says it was not saved.
        QCOMPARE(speech.texts(), QStringList({"The system's credential store did not answer within 1 second; "
                                              "the API key may still be saved once the store answers."}));
        QCOMPARE(window.current_screen, QString("enter_api_key"));
        QCOMPARE(window.api_key_input->text(), kTypedKey);
        QCOMPARE(QApplication::focusWidget(), window.api_key_input.data());

        press(Qt::Key_Escape);
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(speech.texts().value(1), QString("Cancelled."));
        // The window and the store go while their jobs still wait.
    }

    // Once the keyring answers again, so does the store: the jobs that were
    // given up end, and the entry holds one whole key.
    void theStoreAnswersAgainOnceTheKeyringDoes()
    {
        keyring_.resume();
        KeychainSecretStore store(kService);
        const SecretStore::ReadResult result = store.read();
        QCOMPARE(int(result.status), int(SecretStore::ReadResult::Status::Found));
        QVERIFY(result.value == kStoredKey || result.value == kTypedKey);
        QCOMPARE(writeFailure(store.write("sk-after-the-stop")), QString());
        QCOMPARE(store.read().value, QString("sk-after-the-stop"));
    }

    // A process that ends while its job still waits for the stopped keyring
    // ends normally (under the sanitizers: with no fault and no leak).
    void aJobLeftWaitingAtExitEndsCleanly()
    {
        keyring_.pause();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {kChildFlag});
        const bool finished = child.waitForFinished(60000);
        keyring_.resume();
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(finished, "the child did not end");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("read-status=%1\n").arg(int(SecretStore::ReadResult::Status::Failed))),
                 qPrintable(out));
        QVERIFY2(out.contains("read-error=the system's credential store did not answer within 1 second.\n"),
                 qPrintable(out));
    }

private:
    KeyringProcess keyring_;
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kChildFlag) == 0)
        return leftWaitingAtExitChild();
    if (!qEnvironmentVariableIsSet(kKeyringPidVariable))
        return runTestsOnAPrivateKeyring(QCoreApplication::arguments().mid(1));
    UnansweringKeyringTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_unanswering_keyring.moc"
