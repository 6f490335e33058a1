// The speech-dispatcher bridge as the program uses it: the built library,
// loaded with dlopen by a process of its own (speech_caller), talking to a
// fake speech-dispatcher on a Unix socket through SPEECHD_ADDRESS. Starting
// a real daemon is ruled out through SPEECHD_CMD, so the machine's own
// speech-dispatcher (installed or not) plays no part.

#include "FakeSpeechDispatcher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Far longer than the bridge may take at exit; reaching it means a hang.
const int kHangLimitMs = 10000;

QByteArray encoded(const QString& text)
{
    QByteArray line;
    for (const QChar unit : text)
        line += QByteArray::number(unit.unicode(), 16) + ' ';
    return line.trimmed() + '\n';
}

QStringList decoded(const std::vector<std::string>& texts)
{
    QStringList list;
    for (const std::string& text : texts)
        list << QString::fromStdString(text);
    return list;
}

QString describe(const QStringList& texts)
{
    return QStringLiteral("[\"") + texts.join(QStringLiteral("\", \"")) + QStringLiteral("\"]");
}

// One process that loads the bridge and speaks what it is given.
class BridgeCaller {
public:
    BridgeCaller(const QString& speechdAddress, const QString& spawnCommand)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SPEECHD_ADDRESS"), speechdAddress);
        environment.insert(QStringLiteral("SPEECHD_CMD"), spawnCommand);
        // In the sanitizer build: whole allocation stacks, so that leaks
        // inside libspeechd and GLib (no frame pointers) meet their
        // suppressions instead of ending in a broken stack; and no list of
        // the suppressions used, which would break the silence checked here.
        const QString leakOptions = environment.value(QStringLiteral("LSAN_OPTIONS"));
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           leakOptions + (leakOptions.isEmpty() ? "" : ":")
                               + "fast_unwind_on_malloc=0:print_suppressions=0");
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(TAVREL_SPEECH_CALLER_PATH), {QStringLiteral(TAVREL_SPEECHD_BRIDGE_PATH)});
    }

    ~BridgeCaller()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool started() { return process_.waitForStarted(kHangLimitMs); }
    bool running() const { return process_.state() == QProcess::Running; }
    void say(const QString& text) { sayAll({text}); }
    void sayAll(const QStringList& texts)
    {
        for (const QString& text : texts)
            process_.write(encoded(text));
        // Handed to the process now, not when an event loop next runs.
        while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(kHangLimitMs)) {
        }
    }

    // The end of input: the process returns from main, as the program does.
    // Empty when it then ended normally; else what happened.
    QString end()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kHangLimitMs))
            return QStringLiteral("the process did not end within %1 ms").arg(kHangLimitMs);
        readOutput();
        if (process_.exitStatus() != QProcess::NormalExit)
            return QStringLiteral("the process was killed by signal %1").arg(process_.exitCode());
        if (process_.exitCode() != 0)
            return QStringLiteral("the process ended with code %1: %2")
                .arg(process_.exitCode())
                .arg(QString::fromUtf8(errors_));
        return {};
    }

    bool waitForReturns(int count)
    {
        QDeadlineTimer deadline(kHangLimitMs);
        while (returns() < count && !deadline.hasExpired() && process_.state() == QProcess::Running)
            process_.waitForReadyRead(50);
        return returns() >= count;
    }

    // Calls that have returned so far.
    int returns()
    {
        readOutput();
        return output_.count("returned ");
    }
    QByteArray errors()
    {
        readOutput();
        return errors_;
    }

private:
    void readOutput()
    {
        output_ += process_.readAllStandardOutput();
        errors_ += process_.readAllStandardError();
    }

    QProcess process_;
    QByteArray output_;
    QByteArray errors_;
};

QStringList numbered(const QString& prefix, int count)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << prefix + QString::number(i);
    return texts;
}

enum class Service { NeverAnswering, SilentAfterGreeting, DaemonStartNeverEnds };

} // namespace

Q_DECLARE_METATYPE(Service)

class SpeechdBridgeTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        socketPath_ = dir_->filePath(QStringLiteral("speechd.sock"));
    }

    void cleanup()
    {
        // A daemon start that never ended is still asleep.
        QFile pidFile(dir_->filePath(QStringLiteral("spawn.pid")));
        if (pidFile.open(QIODevice::ReadOnly)) {
            const int pid = pidFile.readAll().trimmed().toInt();
            if (pid > 0)
                ::kill(pid, SIGKILL);
        }
        dir_.reset();
    }

    void textsArriveWholeAndInOrder_data()
    {
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<QStringList>("received");

        const QStringList menu = {"Settings Menu", "NVDA Focuses on First Item", "Enable Menu Wrapping",
                                  "Model Selection", "Back"};
        QTest::newRow("a screen's texts") << menu << menu;
        const QStringList many = numbered(QStringLiteral("entry "), 200);
        QTest::newRow("many texts") << many << many;
        const QStringList accented = {QStringLiteral("Café, naïve – “quoted”"), QStringLiteral("日本語のテキスト")};
        QTest::newRow("accented and CJK") << accented << accented;
        const QStringList astral = {QStringLiteral("Smile 😀 please"), QStringLiteral("𝄞")};
        QTest::newRow("surrogate pairs") << astral << astral;
        QTest::newRow("lone surrogates")
            << QStringList{QString(QChar(0xD800)) + "x", "y" + QString(QChar(0xDC00))}
            << QStringList{QStringLiteral("\uFFFDx"), QStringLiteral("y\uFFFD")};
        const QStringList dots = {".starts with a dot", "one\r\n.two", "first\r\n.\r\nlast", ".", "..", "x\r\n..y"};
        QTest::newRow("lines starting with a dot") << dots << dots;
        const QStringList breaks = {"a\nb", "a\r\nb\r\n", "\r\nafter a break"};
        QTest::newRow("line breaks") << breaks << breaks;
        QTest::newRow("empty text in between")
            << QStringList{"before", "", "after"} << QStringList{"before", "after"};
        QTest::newRow("cut at a NUL character")
            << QStringList{QStringLiteral("kept") + QChar(0) + QStringLiteral("dropped")} << QStringList{"kept"};
        const QStringList longText = {QString(100000, QChar(u'é')), "short"};
        QTest::newRow("a long text") << longText << longText;
    }

    void textsArriveWholeAndInOrder()
    {
        QFETCH(QStringList, spoken);
        QFETCH(QStringList, received);
        FakeSpeechDispatcher service(socketPath_.toStdString());
        QCOMPARE(QString::fromStdString(service.start()), QString());
        BridgeCaller caller(QString::fromStdString(service.address()), QStringLiteral("/bin/false"));
        QVERIFY(caller.started());

        caller.sayAll(spoken);
        // All of them while the process runs; the end brings nothing more.
        QVERIFY2(service.waitForTexts(size_t(received.size()), kHangLimitMs),
                 qPrintable(describe(decoded(service.texts()))));
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(caller.returns(), spoken.size());
        QCOMPARE(decoded(service.texts()), received);
        QCOMPARE(decoded(service.unexpectedLines()), QStringList());
    }

    // The last words of a program ("Exiting application.") are still heard
    // when the process ends right after saying them.
    void textsSpokenJustBeforeTheEndAreHandedOver()
    {
        FakeSpeechDispatcher service(socketPath_.toStdString());
        QCOMPARE(QString::fromStdString(service.start()), QString());
        BridgeCaller caller(QString::fromStdString(service.address()), QStringLiteral("/bin/false"));
        QVERIFY(caller.started());

        const QStringList lastWords = {"Cancelled.", "Exiting application."};
        caller.sayAll(lastWords);
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(decoded(service.texts()), lastWords);
    }

    // However the service hangs, every call returns and the process ends.
    void aHungServiceHoldsUpNothing_data()
    {
        QTest::addColumn<Service>("service");
        QTest::newRow("accepts and never answers") << Service::NeverAnswering;
        QTest::newRow("answers the greeting, then never again") << Service::SilentAfterGreeting;
        QTest::newRow("starting the daemon never ends") << Service::DaemonStartNeverEnds;
    }

    void aHungServiceHoldsUpNothing()
    {
        QFETCH(Service, service);
        std::unique_ptr<FakeSpeechDispatcher> fake;
        QString spawnCommand = QStringLiteral("/bin/false");
        const QString pidFile = dir_->filePath(QStringLiteral("spawn.pid"));
        if (service == Service::DaemonStartNeverEnds) {
            spawnCommand = writeScript(QStringLiteral("slow-speech-dispatcher"),
                                       QStringLiteral("echo $$ > '%1'\nexec sleep 600").arg(pidFile));
            QVERIFY(!spawnCommand.isEmpty());
        } else {
            fake = std::make_unique<FakeSpeechDispatcher>(socketPath_.toStdString(),
                                                          service == Service::NeverAnswering
                                                              ? FakeSpeechDispatcher::Behaviour::NeverAnswering
                                                              : FakeSpeechDispatcher::Behaviour::SilentAfterGreeting);
            QCOMPARE(QString::fromStdString(fake->start()), QString());
        }
        BridgeCaller caller(QStringLiteral("unix_socket:") + socketPath_, spawnCommand);
        QVERIFY(caller.started());

        // More texts than the bridge keeps while the service takes none.
        const QStringList texts = numbered(QStringLiteral("text "), 1000);
        caller.sayAll(texts);
        QVERIFY2(caller.waitForReturns(texts.size()),
                 qPrintable(QStringLiteral("%1 of %2 calls returned").arg(caller.returns()).arg(texts.size())));
        // The hang was reached, so the test shows what it means to.
        QVERIFY(QTest::qWaitFor([&] { return fake ? fake->connectionsAccepted() >= 1 : QFile::exists(pidFile); },
                                kHangLimitMs));
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(caller.errors(), QByteArray());
    }

    // While the service takes nothing the bridge keeps a bounded number of
    // texts, the newest ones, and hands them over in order once it answers.
    void aServiceThatWaitsGetsTheNewestTexts()
    {
        FakeSpeechDispatcher service(socketPath_.toStdString(),
                                     FakeSpeechDispatcher::Behaviour::AnsweringWhenReleased);
        QCOMPARE(QString::fromStdString(service.start()), QString());
        BridgeCaller caller(QString::fromStdString(service.address()), QStringLiteral("/bin/false"));
        QVERIFY(caller.started());
        // The bridge takes the first text and waits for the service's answer.
        caller.say(QStringLiteral("first"));
        QVERIFY(QTest::qWaitFor([&] { return service.connectionsAccepted() == 1; }, kHangLimitMs));

        const QStringList texts = numbered(QStringLiteral("text "), 1000);
        caller.sayAll(texts);
        QVERIFY(caller.waitForReturns(texts.size()));
        service.release();
        QVERIFY2(QTest::qWaitFor([&] { return decoded(service.texts()).endsWith(texts.last()); }, kHangLimitMs),
                 qPrintable(describe(decoded(service.texts()))));
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));

        QStringList received = decoded(service.texts());
        QCOMPARE(received.takeFirst(), QStringLiteral("first"));
        QVERIFY2(received.size() < texts.size(), "every text was kept");
        QCOMPARE(received, texts.mid(texts.size() - received.size()));
    }

    // Nothing to reach and no daemon to start: silent, and nothing waits.
    void noServiceIsSilent_data()
    {
        QTest::addColumn<QString>("spawnCommand");
        QTest::newRow("the daemon refuses to start") << QStringLiteral("/bin/false");
        QTest::newRow("no daemon installed") << QStringLiteral("/nonexistent/speech-dispatcher");
    }

    void noServiceIsSilent()
    {
        QFETCH(QString, spawnCommand);
        BridgeCaller caller(QStringLiteral("unix_socket:") + socketPath_, spawnCommand);
        QVERIFY(caller.started());
        const QStringList texts = numbered(QStringLiteral("unheard "), 50);
        caller.sayAll(texts);
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(caller.returns(), texts.size());
        QCOMPARE(caller.errors(), QByteArray());
    }

    // The daemon is restarted between two texts: the connection that served
    // the first fails on the second, which then goes over a new connection.
    void aRestartedServiceGetsTheNextText()
    {
        FakeSpeechDispatcher service(socketPath_.toStdString());
        QCOMPARE(QString::fromStdString(service.start()), QString());
        BridgeCaller caller(QString::fromStdString(service.address()), QStringLiteral("/bin/false"));
        QVERIFY(caller.started());
        caller.say(QStringLiteral("before"));
        QVERIFY(service.waitForTexts(1, kHangLimitMs));

        service.stop();
        QCOMPARE(QString::fromStdString(service.start()), QString());
        caller.say(QStringLiteral("after the restart"));
        QVERIFY(service.waitForTexts(2, kHangLimitMs));
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(decoded(service.texts()), QStringList({"before", "after the restart"}));
        QCOMPARE(service.connectionsAccepted(), 2);
    }

    // The daemon goes away (its connection closed under the bridge) and comes
    // back: the program lives on and its later texts are heard, in order.
    void textsArriveAgainWhenTheServiceComesBack()
    {
        FakeSpeechDispatcher service(socketPath_.toStdString());
        QCOMPARE(QString::fromStdString(service.start()), QString());
        // libspeechd runs it when it finds no daemon: it counts the attempts.
        const QString attempts = dir_->filePath(QStringLiteral("attempts"));
        const QString spawnCommand =
            writeScript(QStringLiteral("absent-speech-dispatcher"), QStringLiteral("echo >> '%1'\nexit 1").arg(attempts));
        QVERIFY(!spawnCommand.isEmpty());
        BridgeCaller caller(QString::fromStdString(service.address()), spawnCommand);
        QVERIFY(caller.started());

        QStringList sent = {"before"};
        caller.say(sent.last());
        QVERIFY(service.waitForTexts(1, kHangLimitMs));

        service.stop();
        sent << "while away 1" << "while away 2";
        caller.say(sent[1]);
        caller.say(sent[2]);
        // Away until the bridge has found it gone.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(attempts); }, kHangLimitMs));
        QCOMPARE(QString::fromStdString(service.start()), QString());

        for (int i = 1; service.texts().size() < 2 && caller.running() && i <= 200; ++i) {
            sent << QStringLiteral("back %1").arg(i);
            caller.say(sent.last());
            QThread::msleep(100);
        }
        if (!caller.running())
            QFAIL(qPrintable(caller.end()));
        QVERIFY2(service.texts().size() >= 2, "nothing arrived after the service came back");
        sent << "last";
        caller.say(sent.last());
        QVERIFY2(QTest::qWaitFor([&] { return decoded(service.texts()).endsWith("last"); }, kHangLimitMs),
                 qPrintable(describe(decoded(service.texts()))));
        const QString why = caller.end();
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // What arrived is what was sent, in order, some lost while away.
        const QStringList received = decoded(service.texts());
        int next = 0;
        for (const QString& text : received) {
            next = sent.indexOf(text, next);
            QVERIFY2(next >= 0, qPrintable(QStringLiteral("out of order or unknown: %1").arg(describe(received))));
            ++next;
        }
        QCOMPARE(received.first(), QStringLiteral("before"));
        QCOMPARE(decoded(service.unexpectedLines()), QStringList());
        // No attempt to reach the daemon without a text to say: no busy loop.
        QFile attemptsFile(attempts);
        QVERIFY(attemptsFile.open(QIODevice::ReadOnly));
        QVERIFY(attemptsFile.readAll().count('\n') <= sent.size() - 1);
    }

private:
    // An executable shell script in the test's folder; empty on failure.
    QString writeScript(const QString& name, const QString& body)
    {
        const QString path = dir_->filePath(name);
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n" + body.toUtf8() + '\n') < 0)
            return {};
        script.close();
        return script.setPermissions(script.permissions() | QFile::ExeOwner) ? path : QString();
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString socketPath_;
};

QTEST_GUILESS_MAIN(SpeechdBridgeTest)

#include "test_speechd_bridge.moc"
