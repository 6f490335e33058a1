// The whole program as a user meets it: installed with `cmake --install`,
// started as its own process on the X display, worked by key presses alone,
// talking to the stand-in service process. It is heard through the installed
// speech-dispatcher bridge and a fake speech-dispatcher of the test's own (so
// the machine's own speech service plays no part), or, where a test looks at
// other things, through the recording speech stand-in. Screenshots of every
// screen go to $TAVREL_ACCEPTANCE_OUTPUT/<test>/ for people to look at.

#include "AcceptanceDriver.h"
#include "FakeSpeechDispatcher.h"
#include "SpeechLog.h"

#include "settings/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace acceptance;

// A helper's failure text fails the test with that text.
#define ACCEPT(expression)                                                                  \
    do {                                                                                    \
        const QString why_ = (expression);                                                  \
        if (!why_.isEmpty())                                                                \
            QFAIL(qPrintable(why_));                                                        \
    } while (false)

namespace {

const char* const kLibraryName = "nvdaControllerClient64.dll";
// Typed into the program and compared, never printed.
const QString kApiKey = QStringLiteral("sk-acceptance-0123456789abcdef");
const QString kOrgId = QStringLiteral("org-acceptance");

const QStringList kSettingsSpoken = {"Settings Menu", "NVDA Focuses on First Item",
                                     "Enable Menu Wrapping", "Model Selection", "Back"};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString installInto(const QString& prefix)
{
    const CommandResult result = run(TAVREL_CMAKE_COMMAND,
                                     {"--install", TAVREL_BUILD_DIR, "--prefix", prefix}, 60000);
    if (!result.finished || result.exitCode != 0)
        return QStringLiteral("cmake --install failed: ") + result.describe();
    return {};
}

QString describeList(const QStringList& texts)
{
    QStringList quoted;
    for (const QString& text : texts)
        quoted << QLatin1Char('"') + text + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

const JsonValue* member(const JsonValue& object, const char* name)
{
    return object.isObject() ? object.find(name) : nullptr;
}

QString textOf(const JsonValue& object, const char* name)
{
    const JsonValue* value = member(object, name);
    return value && value->isString() ? QString::fromStdString(value->asString()) : QString();
}

QString header(const JsonValue& request, const char* name)
{
    const JsonValue* headers = member(request, "headers");
    return headers ? textOf(*headers, name) : QString();
}

bool hasHeader(const JsonValue& request, const char* name)
{
    const JsonValue* headers = member(request, "headers");
    return headers && member(*headers, name);
}

// How the program under test is heard.
enum class Speech {
    // No speech library installed.
    None,
    // The recording stand-in installed in place of the bridge.
    Recorded,
    // The installed bridge, talking to a fake speech-dispatcher...
    Answering,
    // ...that accepts its connection and never answers,
    NeverAnswering,
    // ...or answers its greeting and then nothing more.
    SilentAfterGreeting,
};

} // namespace

Q_DECLARE_METATYPE(Speech)

// One run of the program: its working directory, its speech log or speech
// service, the chat service it talks to and the texts it is expected to have
// spoken so far.
struct Session {
    QTemporaryDir work;
    QTemporaryDir scratch;
    QString speechLog;
    std::unique_ptr<FakeSpeechDispatcher> speechService;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<Program> program;
    QStringList expected;
    QString shots;
    int shotNumber = 0;
};

class Acceptance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installedProgramStarts();
    void walk();
    void brokenSettingsFile();
    void withoutSpeechLibrary();
    void serviceDownDuringChat();
    void exitWhileRequestRuns();
    void hungSpeechService_data();
    void hungSpeechService();

private:
    // Starts the services and then the program: the installed one with the
    // bridge, or the one with the recording stand-in.
    QString begin(Speech speech, bool withService = true);
    QString programPath(const QString& appDir) const { return appDir + QStringLiteral("/tavrel"); }
    // Every text spoken so far, in order.
    QStringList spoken() const;
    // The next texts the program must speak, in order: waits until the log
    // holds them and compares the whole log with what was expected so far.
    QString expectSpeech(const QStringList& texts, int timeoutMs = 20000);
    QString keys(const QStringList& names);
    void shot(const QString& name);
    // Escape on the main menu: the program ends within 5 s, normally, with
    // exit code 0.
    QString escapeEndsTheProgramPromptly();

    QTemporaryDir installs_;
    QString installed_;  // as installed, with the speech-dispatcher bridge
    QString recording_;  // the same, with the recording stand-in over it
    QString silent_;     // the same, without any speech library
    QString outputRoot_;
    std::unique_ptr<Session> s;
};

void Acceptance::initTestCase()
{
    QVERIFY(installs_.isValid());
    outputRoot_ = qEnvironmentVariable("TAVREL_ACCEPTANCE_OUTPUT",
                                       QDir::current().filePath(QStringLiteral("acceptance-output")));
    installed_ = installs_.filePath(QStringLiteral("installed"));
    recording_ = installs_.filePath(QStringLiteral("recording"));
    silent_ = installs_.filePath(QStringLiteral("silent"));
    for (const QString& prefix : {installed_, recording_, silent_})
        ACCEPT(installInto(prefix));

    QVERIFY(QFile::remove(recording_ + QLatin1Char('/') + kLibraryName));
    QVERIFY(QFile::copy(TAVREL_RECORDING_SPEECH_PATH, recording_ + QLatin1Char('/') + kLibraryName));
    QVERIFY(QFile::remove(silent_ + QLatin1Char('/') + kLibraryName));
}

void Acceptance::init()
{
    s = std::make_unique<Session>();
    QVERIFY(s->work.isValid());
    QVERIFY(s->scratch.isValid());
    s->speechLog = s->scratch.filePath(QStringLiteral("speech.log"));
    s->shots = QDir(outputRoot_).filePath(QString::fromLatin1(QTest::currentTestFunction()));
    QDir(s->shots).removeRecursively();
    QVERIFY(QDir().mkpath(s->shots));
}

void Acceptance::cleanup()
{
    if (QTest::currentTestFailed() && s && s->program) {
        shot(QStringLiteral("at-failure"));
        std::fprintf(stderr, "spoken: %s\nprogram stderr: %s\n",
                     qPrintable(describeList(spoken())),
                     s->program->standardError().constData());
    }
    s.reset();
}

QString Acceptance::begin(Speech speech, bool withService)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The real display, whatever platform the tests around us use.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const char* name : {"OPENAI_ORG_ID", "OPENAI_PROJECT_ID", "OPENAI_API_KEY", "QT_PLUGIN_PATH"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TAVREL_SPEECH_LOG"), s->speechLog);
    // The bridge talks to the fake speech-dispatcher only; it may never
    // start the machine's own daemon (SPEECHD_CMD is what libspeechd runs).
    const QString speechSocket = s->scratch.filePath(QStringLiteral("speechd.sock"));
    environment.insert(QStringLiteral("SPEECHD_ADDRESS"), QStringLiteral("unix_socket:") + speechSocket);
    environment.insert(QStringLiteral("SPEECHD_CMD"), QStringLiteral("/bin/false"));
    if (speech != Speech::None && speech != Speech::Recorded) {
        const auto behaviour = speech == Speech::Answering ? FakeSpeechDispatcher::Behaviour::Answering
            : speech == Speech::NeverAnswering             ? FakeSpeechDispatcher::Behaviour::NeverAnswering
                                                           : FakeSpeechDispatcher::Behaviour::SilentAfterGreeting;
        s->speechService = std::make_unique<FakeSpeechDispatcher>(speechSocket.toStdString(), behaviour);
        const std::string why = s->speechService->start();
        if (!why.empty())
            return QString::fromStdString(why);
    }
    // In the sanitizer build: whole allocation stacks, so that leaks inside
    // system libraries (whose code has no frame pointers) meet their
    // suppressions instead of ending in a broken stack.
    const QString leakOptions = environment.value(QStringLiteral("LSAN_OPTIONS"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       leakOptions + (leakOptions.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
    if (withService) {
        s->service = std::make_unique<FakeService>(TAVREL_FAKE_SERVICE_PATH,
                                                   s->scratch.filePath(QStringLiteral("requests.jsonl")));
        const QString why = s->service->start();
        if (!why.isEmpty())
            return why;
        environment.insert(QStringLiteral("OPENAI_BASE_URL"), s->service->baseUrl());
    } else {
        // Nothing listens there; no test may reach out of the machine.
        environment.insert(QStringLiteral("OPENAI_BASE_URL"), QStringLiteral("http://127.0.0.1:9/v1"));
    }
    const QString appDir = speech == Speech::None ? silent_ : speech == Speech::Recorded ? recording_ : installed_;
    s->program = std::make_unique<Program>(programPath(appDir), s->work.path(), environment);
    const QString why = s->program->start();
    if (!why.isEmpty())
        return why;
    return s->program->findWindow();
}

QStringList Acceptance::spoken() const
{
    if (!s->speechService)
        return SpeechLog::readFile(s->speechLog);
    QStringList texts;
    for (const std::string& text : s->speechService->texts())
        texts << QString::fromStdString(text);
    return texts;
}

QString Acceptance::expectSpeech(const QStringList& texts, int timeoutMs)
{
    s->expected += texts;
    QStringList heard;
    waitUntil(
        [&] {
            heard = spoken();
            return heard.size() >= s->expected.size();
        },
        timeoutMs);
    if (heard != s->expected)
        return QStringLiteral("spoken %1\n   expected %2").arg(describeList(heard), describeList(s->expected));
    return {};
}

QString Acceptance::keys(const QStringList& names)
{
    for (const QString& name : names) {
        const QString why = s->program->press(name);
        if (!why.isEmpty())
            return why;
    }
    return {};
}

void Acceptance::shot(const QString& name)
{
    if (!s->program || s->program->windowId().isEmpty() || !s->program->running())
        return;
    s->program->screenshot(QDir(s->shots).filePath(
        QStringLiteral("%1-%2.png").arg(++s->shotNumber, 2, 10, QLatin1Char('0')).arg(name)));
}

// `cmake --install` lays out a program that runs from where it lies: the
// executable, the sound cue and the speech-dispatcher stand-in of the screen
// reader's library side by side, and that library loads and speaks: the
// program's last words reach the speech service although it ends at once.
QString Acceptance::escapeEndsTheProgramPromptly()
{
    QElapsedTimer clock;
    clock.start();
    if (const QString why = keys({"Escape"}); !why.isEmpty())
        return why;
    if (const QString why = s->program->waitForExit(10000); !why.isEmpty())
        return why;
    if (clock.elapsed() >= 5000)
        return QStringLiteral("took %1 ms to end").arg(clock.elapsed());
    if (s->program->exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the program did not end normally");
    if (s->program->exitCode() != 0)
        return QStringLiteral("the program ended with exit code %1").arg(s->program->exitCode());
    return {};
}

void Acceptance::installedProgramStarts()
{
    const QFileInfo executable(programPath(installed_));
    QVERIFY2(executable.isFile() && executable.isExecutable(), qPrintable(executable.filePath()));
    QVERIFY(QFileInfo(installed_ + QStringLiteral("/sounds/chat.ogg")).isFile());
    QVERIFY(QFileInfo(installed_ + QLatin1Char('/') + kLibraryName).isFile());

    ACCEPT(begin(Speech::Answering, false));
    shot(QStringLiteral("main-menu"));
    ACCEPT(keys({"Escape"}));
    ACCEPT(s->program->waitForExit());
    QCOMPARE(s->program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(s->program->exitCode(), 0);
    QVERIFY2(!s->program->standardOutput().contains("An error occurred in the DLL"),
             "the installed speech library did not load");
    QVERIFY(!s->program->standardOutput().contains("Sound file not found."));
    ACCEPT(expectSpeech({"Exiting application."}));
}

// Every screen, by keyboard alone, from start to exit.
void Acceptance::walk()
{
    ACCEPT(begin(Speech::Answering));
    ACCEPT(s->service->command("models gpt-3.5-turbo whisper-1 gpt-4o dall-e-3 GPT-UPPER ft:gpt-4o-mini:acme"));
    Program& app = *s->program;
    const QString settingsFile = s->work.filePath(QStringLiteral("settings.dat"));
    shot(QStringLiteral("main-menu"));

    // The menu opens on "Start Chat": Up wraps to "Exit", Down wraps back,
    // Down once more is the API key entry. None of it speaks.
    ACCEPT(keys({"Up", "Down", "Down", "Return"}));
    ACCEPT(app.waitForTitle("Enter API Key"));
    QCOMPARE(spoken(), QStringList());
    shot(QStringLiteral("api-key"));
    ACCEPT(app.type(kApiKey));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"API key saved successfully."}));
    ACCEPT(app.waitForTitle("Tavrel"));
    {
        const CommandResult stored =
            run("secret-tool", {"lookup", "server", KeychainSecretStore::kService, "user",
                                KeychainSecretStore::kEntryKey});
        QVERIFY2(stored.finished && stored.exitCode == 0, "no API key in the session's keyring");
        QVERIFY2(stored.out == kApiKey.toUtf8(), "the keyring holds another API key than the one typed");
    }

    // Organization ID: an empty field is refused; then typed and confirmed
    // with the "OK" button.
    ACCEPT(keys({"Down", "Return"}));
    ACCEPT(app.waitForTitle("Enter Organization ID"));
    shot(QStringLiteral("organization-id"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Please enter a valid Organization ID."}));
    ACCEPT(app.type(kOrgId));
    ACCEPT(keys({"Tab", "Return"}));
    ACCEPT(expectSpeech({"Organization ID saved successfully."}));
    ACCEPT(app.waitForTitle("Tavrel"));
    QCOMPARE(readAll(s->work.filePath(QStringLiteral("organization_id.txt"))), kOrgId.toUtf8());

    // Settings: opening writes nothing; each toggle writes the file at once.
    ACCEPT(keys({"Down", "Return"}));
    ACCEPT(expectSpeech(kSettingsSpoken));
    ACCEPT(app.waitForTitle("Settings"));
    shot(QStringLiteral("settings"));
    QVERIFY(!QFileInfo::exists(settingsFile));
    ACCEPT(keys({"space"}));
    ACCEPT(expectSpeech({"NVDA focus setting updated."}));
    QCOMPARE(readAll(settingsFile),
             QByteArray(R"({"nvda_focus_first_item": false, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": true})"));
    ACCEPT(keys({"space"}));
    ACCEPT(expectSpeech({"NVDA focus setting updated."}));
    ACCEPT(keys({"Tab", "space"}));
    ACCEPT(expectSpeech({"Menu wrapping setting updated."}));
    QCOMPARE(readAll(settingsFile),
             QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": false})"));

    // The model list offers what holds "gpt" (case-sensitive), in order.
    ACCEPT(keys({"Tab", "Return"}));
    ACCEPT(expectSpeech({"Select Model", "gpt-3.5-turbo", "gpt-4o", "ft:gpt-4o-mini:acme", "Back"}));
    ACCEPT(app.waitForTitle("Select Model"));
    shot(QStringLiteral("model-list"));
    {
        const QVector<JsonValue> requests = s->service->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(textOf(requests[0], "method"), QStringLiteral("GET"));
        QCOMPARE(textOf(requests[0], "path"), QStringLiteral("/v1/models"));
        QVERIFY2(header(requests[0], "authorization") == QStringLiteral("Bearer ") + kApiKey,
                 "the model list did not carry the stored key");
        QCOMPARE(header(requests[0], "openai-organization"), kOrgId);
    }
    ACCEPT(keys({"Tab", "Return"}));
    ACCEPT(expectSpeech(QStringList{"Model set to gpt-4o"} + kSettingsSpoken));
    ACCEPT(app.waitForTitle("Settings"));
    shot(QStringLiteral("settings-with-model"));
    QCOMPARE(readAll(settingsFile),
             QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-4o", "menu_wrapping_enabled": false})"));

    // Back on the menu the focus is on "Settings" again; with wrapping off,
    // Up stops at "Start Chat".
    ACCEPT(keys({"Escape"}));
    ACCEPT(expectSpeech({"Cancelled."}));
    ACCEPT(app.waitForTitle("Tavrel"));
    ACCEPT(keys({"Up", "Up", "Up", "Up", "Return"}));
    ACCEPT(app.waitForTitle("Chat"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Please enter a message."}));

    // Three turns, the second one refused by the service.
    ACCEPT(s->service->command("reply 0 Hi! How can I help?"));
    ACCEPT(app.type("Hello there"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Hi! How can I help?"}));
    ACCEPT(s->service->command(R"(error 400 0 {"error":{"message":"The model is busy.","type":"server_error"}})"));
    ACCEPT(app.type("Second question"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({R"(Error: Error code: 400 - {"error":{"message":"The model is busy.","type":"server_error"}})"}));
    ACCEPT(s->service->command("reply 0 Third reply."));
    ACCEPT(app.type("Third message"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Third reply."}));
    shot(QStringLiteral("chat"));
    {
        const QVector<JsonValue> requests = s->service->requests();
        QCOMPARE(requests.size(), 4);
        const QStringList sent[] = {
            {"user", "Hello there"},
            {"user", "Hello there", "assistant", "Hi! How can I help?", "user", "Second question"},
            {"user", "Hello there", "assistant", "Hi! How can I help?", "user", "Second question",
             "user", "Third message"},
        };
        for (int i = 0; i < 3; ++i) {
            const JsonValue& request = requests[i + 1];
            QCOMPARE(textOf(request, "method"), QStringLiteral("POST"));
            QCOMPARE(textOf(request, "path"), QStringLiteral("/v1/chat/completions"));
            QVERIFY2(header(request, "authorization") == QStringLiteral("Bearer ") + kApiKey,
                     "a chat request did not carry the stored key");
            QCOMPARE(header(request, "openai-organization"), kOrgId);
            QCOMPARE(header(request, "content-type"), QStringLiteral("application/json"));
            QCOMPARE(header(request, "accept"), QStringLiteral("application/json"));
            QVERIFY(!hasHeader(request, "openai-project"));

            const std::optional<JsonValue> body = parseJson(textOf(request, "body").toStdString());
            QVERIFY(body && body->isObject());
            QStringList names;
            for (const JsonValue::Member& entry : body->asObject())
                names << QString::fromStdString(entry.first);
            QCOMPARE(names, QStringList({"messages", "model", "max_tokens", "temperature"}));
            QCOMPARE(textOf(*body, "model"), QStringLiteral("gpt-4o"));
            QCOMPARE(QString::fromStdString(writeJson(*member(*body, "max_tokens"))), QStringLiteral("500"));
            QCOMPARE(QString::fromStdString(writeJson(*member(*body, "temperature"))), QStringLiteral("0.7"));
            QStringList conversation;
            for (const JsonValue& message : member(*body, "messages")->asArray())
                conversation << textOf(message, "role") << textOf(message, "content");
            QCOMPARE(conversation, sent[i]);
        }
    }

    ACCEPT(keys({"Escape"}));
    ACCEPT(expectSpeech({"Cancelled."}));
    ACCEPT(app.waitForTitle("Tavrel"));
    ACCEPT(keys({"Down", "Down", "Down", "Down", "Down", "Return"}));
    ACCEPT(expectSpeech({"Developer: fennickworks", "My Website", "Back"}));
    ACCEPT(app.waitForTitle("Developer Info"));
    shot(QStringLiteral("developer-info"));
    ACCEPT(keys({"Escape"}));
    ACCEPT(expectSpeech({"Cancelled."}));
    ACCEPT(app.waitForTitle("Tavrel"));
    shot(QStringLiteral("main-menu-again"));

    ACCEPT(keys({"Escape"}));
    ACCEPT(app.waitForExit());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    ACCEPT(expectSpeech({"Exiting application."}));
}

// A settings.dat that is no JSON object: said on stderr and in a message
// box, the file left as it was, and the program ends unsuccessfully.
void Acceptance::brokenSettingsFile()
{
    const QString settingsFile = s->work.filePath(QStringLiteral("settings.dat"));
    const QByteArray broken = R"({"model_name": "gpt-4o", "menu_wrapping_enabled": )";
    QVERIFY(writeAll(settingsFile, broken));
    ACCEPT(begin(Speech::Recorded, false));
    shot(QStringLiteral("error-dialog"));
    ACCEPT(keys({"Return"}));
    ACCEPT(s->program->waitForExit());
    QCOMPARE(s->program->exitStatus(), QProcess::NormalExit);
    QVERIFY(s->program->exitCode() != 0);
    QCOMPARE(readAll(settingsFile), broken);

    QString reason;
    for (const QByteArray& line : s->program->standardError().split('\n')) {
        if (line.contains("settings.dat"))
            reason = QString::fromUtf8(line).trimmed();
    }
    QVERIFY2(!reason.isEmpty(), "stderr does not name settings.dat");
    QCOMPARE(SpeechLog::readFile(s->speechLog), QStringList{reason});
}

// No speech library beside the program (a copy in the working directory
// does not count): one diagnostic line, silence, and everything works.
void Acceptance::withoutSpeechLibrary()
{
    QVERIFY(QFile::copy(TAVREL_RECORDING_SPEECH_PATH, s->work.filePath(kLibraryName)));
    ACCEPT(begin(Speech::None, false));
    Program& app = *s->program;
    ACCEPT(keys({"Down", "Down", "Down", "Down", "Down", "Return"}));
    ACCEPT(app.waitForTitle("Developer Info"));
    shot(QStringLiteral("developer-info"));
    ACCEPT(keys({"Escape"}));
    ACCEPT(app.waitForTitle("Tavrel"));
    ACCEPT(keys({"Escape"}));
    ACCEPT(app.waitForExit());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(app.standardOutput(), QByteArray("An error occurred in the DLL\n"));
    QVERIFY(!QFileInfo::exists(s->speechLog));
}

// The service goes away in the middle of a chat and comes back.
void Acceptance::serviceDownDuringChat()
{
    // The keyring holds the key once the walk has run; the plain file
    // serves when this test runs alone.
    QVERIFY(writeAll(s->work.filePath(QStringLiteral("api_key.txt")), kApiKey.toUtf8() + '\n'));
    ACCEPT(begin(Speech::Recorded));
    Program& app = *s->program;
    ACCEPT(keys({"Return"}));
    ACCEPT(app.waitForTitle("Chat"));
    ACCEPT(app.type("ping"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Hello from the fake service."}));

    ACCEPT(s->service->command("down"));
    ACCEPT(app.type("are you there"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Error: Connection error."}));
    shot(QStringLiteral("connection-error"));

    ACCEPT(s->service->command("up"));
    ACCEPT(app.type("back again"));
    ACCEPT(keys({"Return"}));
    ACCEPT(expectSpeech({"Hello from the fake service."}));
    const QVector<JsonValue> requests = s->service->requests();
    QCOMPARE(requests.size(), 2);
    const std::optional<JsonValue> body = parseJson(textOf(requests[1], "body").toStdString());
    QVERIFY(body && member(*body, "messages"));
    QStringList conversation;
    for (const JsonValue& message : member(*body, "messages")->asArray())
        conversation << textOf(message, "content");
    QCOMPARE(conversation, QStringList({"ping", "Hello from the fake service.", "are you there", "back again"}));

    ACCEPT(keys({"Escape"}));
    ACCEPT(expectSpeech({"Cancelled."}));
    ACCEPT(keys({"Escape"}));
    ACCEPT(app.waitForExit());
    QCOMPARE(app.exitCode(), 0);
    ACCEPT(expectSpeech({"Exiting application."}));
}

// Leaving the program while the service takes its time ends it at once.
void Acceptance::exitWhileRequestRuns()
{
    QVERIFY(writeAll(s->work.filePath(QStringLiteral("api_key.txt")), kApiKey.toUtf8() + '\n'));
    ACCEPT(begin(Speech::Recorded));
    ACCEPT(s->service->command("reply 120000 Too late."));
    Program& app = *s->program;
    ACCEPT(keys({"Return"}));
    ACCEPT(app.waitForTitle("Chat"));
    ACCEPT(app.type("take your time"));
    ACCEPT(keys({"Return"}));
    QVERIFY(s->service->waitForRequests(1));

    ACCEPT(keys({"Escape"}));
    ACCEPT(expectSpeech({"Cancelled."}));
    ACCEPT(escapeEndsTheProgramPromptly());
    ACCEPT(expectSpeech({"Exiting application."}));
}

void Acceptance::hungSpeechService_data()
{
    QTest::addColumn<Speech>("speech");
    QTest::newRow("accepts and never answers") << Speech::NeverAnswering;
    QTest::newRow("answers the greeting, then never again") << Speech::SilentAfterGreeting;
}

// Whatever the speech service does, every screen answers keys, and Escape
// ends the program promptly.
void Acceptance::hungSpeechService()
{
    QFETCH(Speech, speech);
    QVERIFY(writeAll(s->work.filePath(QStringLiteral("api_key.txt")), kApiKey.toUtf8() + '\n'));
    ACCEPT(begin(speech));
    ACCEPT(s->service->command("models gpt-4o"));
    Program& app = *s->program;

    // Each screen from its menu entry, with the keys that make it speak; the
    // menu keeps its place when a screen is left with Escape.
    const struct {
        int entry;
        const char* title;
        QStringList keys;
        const char* nextTitle;
    } visits[] = {
        {0, "Chat", {"Return"}, nullptr},                            // "Please enter a message."
        {1, "Enter API Key", {}, nullptr},
        {2, "Enter Organization ID", {"Return"}, nullptr},           // "Please enter a valid ..."
        {3, "Settings", {"Tab", "Tab", "Return"}, "Select Model"},   // every entry is spoken
        {5, "Developer Info", {}, nullptr},
    };
    int entry = 0;
    for (const auto& visit : visits) {
        for (; entry < visit.entry; ++entry)
            ACCEPT(keys({"Down"}));
        ACCEPT(keys({"Return"}));
        ACCEPT(app.waitForTitle(visit.title));
        ACCEPT(keys(visit.keys));
        if (visit.nextTitle)
            ACCEPT(app.waitForTitle(visit.nextTitle));
        shot(QString::fromLatin1(visit.nextTitle ? visit.nextTitle : visit.title));
        ACCEPT(keys({"Escape"}));
        ACCEPT(app.waitForTitle("Tavrel"));
    }
    QVERIFY2(s->speechService->connectionsAccepted() >= 1, "the program never reached the speech service");
    QCOMPARE(spoken(), QStringList());

    ACCEPT(escapeEndsTheProgramPromptly());
}

int main(int argc, char* argv[])
{
    // Skip, rather than fail, where the walk cannot run or must not: it needs
    // an X display and xdotool, and it stores an API key in the keyring, which
    // only the private session of scripts/with-test-session.sh may get.
    const char* missing = nullptr;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        missing = "no X display (DISPLAY is not set)";
    else if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        missing = "xdotool is not installed";
    else if (qEnvironmentVariableIsEmpty("TAVREL_TEST_KEYRING_PASSWORD"))
        missing = "not inside scripts/with-test-session.sh (it would write the API key into your own keyring)";
    if (missing) {
        std::printf("SKIP: acceptance walk: %s\n", missing);
        return 77;
    }
    // The test itself stays connected to the display for its whole run: an
    // X server without clients resets, and refuses connections meanwhile,
    // which would hit the next program started.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    Acceptance test;
    return QTest::qExec(&test, argc, argv);
}

#include "acceptance_walk.moc"
