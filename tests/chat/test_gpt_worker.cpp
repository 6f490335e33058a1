// The request worker end to end against the fake service: what it sends,
// the one signal it gives (delivered queued, as to the main window), its
// retries, limits and failures, and ending it early.

#include "ClosedPort.h"
#include "FakeChatService.h"
#include "chat/GPTWorker.h"

#include <QtTest>

#include <memory>
#include <vector>

// FakeResponse and a vector of them are stored as data-table cells, which QTest keeps in QVariant;
// without these declarations, addColumn and QFETCH of those types would not compile.
Q_DECLARE_METATYPE(FakeResponse)
Q_DECLARE_METATYPE(std::vector<FakeResponse>)

namespace {

using namespace std::chrono_literals;

// Goes out as the bearer token; headers() compares it without ever printing it.
const QString kKey = QStringLiteral("sk-test-not-a-real-key");
const QString kFakeReply = QStringLiteral("Hello from the fake service.");
// A one-message conversation; every worker here except the one in conversationIsCopied sends it.
const Conversation kHello{{"user", "Hello"}};

// Short retry waits; everything else as in the program.
ClientOptions quickRetries()
{
    // Only the retry waits are shortened, so rows that retry several times stay fast; phaseTimeout
    // keeps the program's value unless a test sets it.
    ClientOptions options;
    options.retry.initialWait = 10ms;
    options.retry.maxWait = 40ms;
    return options;
}

// Filled by runToEnd. deliveredOnThisThread starts true and is and-ed on every signal, so a single
// direct delivery from the worker's thread turns it false; with no signal at all it stays true.
// elapsedMs covers start to the end of wait(), before queued signals are handled.
struct Outcome {
    bool finished = false;
    QStringList responses;
    QStringList errors;
    bool deliveredOnThisThread = true;
    qint64 elapsedMs = 0;
};

// Starts the worker, waits for its thread to end, then lets the queued
// signals arrive here, as they would at the main window.
Outcome runToEnd(GPTWorker& worker, unsigned long timeoutMs = 30000)
{
    Outcome outcome;
    // Lives on the test thread while the worker emits from its own thread, so both connections are
    // queued and the lambdas run only when this thread processes events. It is destroyed on
    // return, which drops the connections that capture `outcome`.
    QObject receiver;
    QObject::connect(&worker, &GPTWorker::response_received, &receiver, [&](const QString& text) {
        outcome.responses << text;
        // The two threads are equal only when the slot runs from this thread's event queue, i.e.
        // the signal was queued rather than called from the worker's thread.
        outcome.deliveredOnThisThread &= QThread::currentThread() == receiver.thread();
    });
    QObject::connect(&worker, &GPTWorker::error_occurred, &receiver, [&](const QString& text) {
        outcome.errors << text;
        outcome.deliveredOnThisThread &= QThread::currentThread() == receiver.thread();
    });
    QElapsedTimer timer;
    timer.start();
    worker.start();
    // wait() returns false if the thread is still running after timeoutMs. No event loop runs
    // meanwhile, so any signal the worker emits waits in this thread's queue.
    outcome.finished = worker.wait(timeoutMs);
    outcome.elapsedMs = timer.elapsed();
    // Delivers the signals queued during wait(), as the main window's event loop would.
    QCoreApplication::processEvents();
    return outcome;
}

// Served with spaces after the colons and commas; kRateLimitText shows the worker writing a JSON
// error body back out compactly, after "Error: Error code: 429 - ".
const std::string kRateLimitBody =
    R"({"error": {"message": "Rate limit reached.", "type": "requests", "param": null, "code": "rate_limit_exceeded"}})";
const QString kRateLimitText = QStringLiteral(
    R"(Error: Error code: 429 - {"error":{"message":"Rate limit reached.","type":"requests","param":null,"code":"rate_limit_exceeded"}})");

}  // namespace

// init() and cleanup() run around every test function, so each one gets a fresh fake service and
// an environment without the organization and project variables.
class TestGPTWorker : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headers_data();
    void headers();
    void replyTrimming_data();
    void replyTrimming();
    void retriesAndErrors_data();
    void retriesAndErrors();
    void retryWaitFromReply_data();
    void retryWaitFromReply();
    void phaseLimit_data();
    void phaseLimit();
    void unreachableService();
    void unusableReplyGivesNoSignal_data();
    void unusableReplyGivesNoSignal();
    void conversationIsCopied();
    void abortEndsPromptly_data();
    void abortEndsPromptly();
    void deletion();

private:
    // Replaced in init() and destroyed in cleanup(); requestCount() therefore counts only the
    // current test function's requests.
    std::unique_ptr<FakeChatService> fake_;
};

void TestGPTWorker::init()
{
    fake_ = std::make_unique<FakeChatService>();
    fake_->installBaseUrl();
    // Cleared so that values left in the caller's environment cannot add headers the rows do not
    // expect.
    qunsetenv("OPENAI_ORG_ID");
    qunsetenv("OPENAI_PROJECT_ID");
}

void TestGPTWorker::cleanup()
{
    fake_.reset();
    // unreachableService also sets this variable, pointing it at a closed port instead.
    qunsetenv("OPENAI_BASE_URL");
    qunsetenv("OPENAI_ORG_ID");
    qunsetenv("OPENAI_PROJECT_ID");
}

void TestGPTWorker::headers_data()
{
    QTest::addColumn<bool>("stored");  // whether an organization ID is passed
    QTest::addColumn<QString>("storedOrg");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expectedOrg");  // empty: no such header
    QTest::addColumn<QString>("expectedProject");

    QTest::newRow("no organization anywhere") << false << QString() << QStringList() << QString()
                                              << QString();
    QTest::newRow("stored organization") << true << "org-stored" << QStringList() << "org-stored"
                                         << QString();
    // A non-empty stored ID takes precedence over OPENAI_ORG_ID.
    QTest::newRow("stored wins over environment")
        << true << "org-stored" << QStringList{"OPENAI_ORG_ID=org-env"} << "org-stored" << QString();
    QTest::newRow("environment when none stored")
        << false << QString() << QStringList{"OPENAI_ORG_ID=org-env"} << "org-env" << QString();
    // An empty stored ID counts as none: no header is sent, and the next row shows the environment
    // value is used instead.
    QTest::newRow("empty stored passes none") << true << "" << QStringList() << QString()
                                              << QString();
    QTest::newRow("empty stored leaves environment")
        << true << "" << QStringList{"OPENAI_ORG_ID=org-env"} << "org-env" << QString();
    // The project header comes only from OPENAI_PROJECT_ID; the worker takes no stored project.
    QTest::newRow("project from environment")
        << true << "org-stored" << QStringList{"OPENAI_PROJECT_ID=proj-1"} << "org-stored"
        << "proj-1";
}

void TestGPTWorker::headers()
{
    QFETCH(bool, stored);
    QFETCH(QString, storedOrg);
    QFETCH(QStringList, environment);
    QFETCH(QString, expectedOrg);
    QFETCH(QString, expectedProject);
    // Each entry is "NAME=value", split at the first '='; section('=', 1) keeps the rest whole, so
    // a value may itself contain '='.
    for (const QString& entry : environment)
        qputenv(qPrintable(entry.section('=', 0, 0)), entry.section('=', 1).toUtf8());

    // stored=false passes no ID at all, while stored=true may pass an empty one; the rows above
    // need the two told apart.
    GPTWorker worker(kHello, kKey, stored ? std::optional<QString>(storedOrg) : std::nullopt,
                     "gpt-3.5-turbo");
    const Outcome outcome = runToEnd(worker);
    // With nothing queued, the fake answers with its default success, whose content is kFakeReply.
    QCOMPARE(outcome.responses, QStringList{kFakeReply});

    const FakeRequest request = fake_->requests().at(0);
    QCOMPARE(QString::fromStdString(request.method), QString("POST"));
    QCOMPARE(QString::fromStdString(request.path), QString("/v1/chat/completions"));
    // Compared without printing: the key is never to show in any output.
    QVERIFY2(request.header("Authorization") == "Bearer " + kKey.toStdString(),
             "the key goes out as a bearer token");
    // value_or("") makes an absent header compare as an empty one.
    QCOMPARE(request.header("Accept").value_or(""), std::string("application/json"));
    QCOMPARE(request.header("Content-Type").value_or(""), std::string("application/json"));
    // TAVREL_VERSION is joined to the literal at compile time.
    QCOMPARE(request.header("User-Agent").value_or(""), std::string("Tavrel/" TAVREL_VERSION));
    QCOMPARE(QString::fromStdString(request.header("OpenAI-Organization").value_or("")), expectedOrg);
    // value_or("") alone cannot tell an absent header from an empty one; this check can.
    QCOMPARE(request.hasHeader("OpenAI-Organization"), !expectedOrg.isEmpty());
    QCOMPARE(QString::fromStdString(request.header("OpenAI-Project").value_or("")), expectedProject);
    QCOMPARE(request.hasHeader("OpenAI-Project"), !expectedProject.isEmpty());
}

void TestGPTWorker::replyTrimming_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("spaces and line breaks") << "   Hello there\n\n" << "Hello there";
    QTest::newRow("inner line break kept") << "\r\n First line\nSecond line \n"
                                           << "First line\nSecond line";
    QTest::newRow("no-break and ideographic space") << QStringLiteral("\u00a0Hi\u3000")
                                                    << "Hi";
    // U+001C to U+001F are trimmed like spaces, while the zero-width space and byte order mark
    // rows below are not: the trimming follows its own set of characters.
    QTest::newRow("separators U+001C to U+001F") << QStringLiteral("\u001cHi\u001f") << "Hi";
    QTest::newRow("zero-width space kept") << QStringLiteral("\u200bHi\u200b")
                                           << QStringLiteral("\u200bHi\u200b");
    QTest::newRow("byte order mark kept") << QStringLiteral("\ufeffHi") << QStringLiteral("\ufeffHi");
    // Trimming to nothing still gives one response_received, carrying the empty text.
    QTest::newRow("white space only") << QStringLiteral(" \n\u00a0\t\u2028 ") << "";
    // Letters beyond ASCII, including a four-byte UTF-8 sequence, pass unchanged; only the outer
    // spaces go.
    QTest::newRow("non-ASCII kept") << QString::fromUtf8(" Grüße, 世界 \xf0\x9f\x8c\x8d ")
                                    << QString::fromUtf8("Grüße, 世界 \xf0\x9f\x8c\x8d");
}

void TestGPTWorker::replyTrimming()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    // As the default, this reply answers every request; chatReplyBody puts the text where a chat
    // completion's first choice holds it.
    fake_->setDefault(FakeResponse::json(200, FakeChatService::chatReplyBody(content)));

    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    const Outcome outcome = runToEnd(worker);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.responses, QStringList{expected});
    QVERIFY(outcome.errors.isEmpty());
    QVERIFY(outcome.deliveredOnThisThread);
}

void TestGPTWorker::retriesAndErrors_data()
{
    QTest::addColumn<std::vector<FakeResponse>>("script");  // then the default: success
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("text");

    // Kept as locals so each row can repeat the same response several times in its script.
    const FakeResponse rateLimited = FakeResponse::json(429, kRateLimitBody);
    const FakeResponse serverError = FakeResponse::json(500, R"({"error":"boom"})");
    const QString serverErrorText = QStringLiteral(R"(Error: Error code: 500 - {"error":"boom"})");

    // One 429, then the default success on the second request.
    QTest::newRow("429 then success") << std::vector{rateLimited} << 2 << true << kFakeReply;
    // Three scripted failures use up the attempts: a fourth request would have met the default
    // success, so a count of 3 with an error shows the worker stops after three.
    QTest::newRow("429 three times") << std::vector{rateLimited, rateLimited, rateLimited} << 3
                                     << false << kRateLimitText;
    QTest::newRow("500 three times") << std::vector{serverError, serverError, serverError} << 3
                                     << false << serverErrorText;
    // 502 and 503 are both retried; with empty bodies they still count as failures to try again.
    QTest::newRow("502, 503, then success")
        << std::vector{FakeResponse::empty(502), FakeResponse::empty(503)} << 3 << true
        << kFakeReply;
    QTest::newRow("408 then success") << std::vector{FakeResponse::empty(408)} << 2 << true
                                      << kFakeReply;
    QTest::newRow("409 then success") << std::vector{FakeResponse::empty(409)} << 2 << true
                                      << kFakeReply;
    // x-should-retry: false stops the retry a 500 would otherwise get, so one request.
    QTest::newRow("500 told not to retry")
        << std::vector{FakeResponse(serverError).withHeader("x-should-retry", "false")} << 1
        << false << serverErrorText;
    const FakeResponse badButRetry =
        FakeResponse::json(400, R"({"error":"bad"})").withHeader("x-should-retry", "true");
    // x-should-retry: true makes a 400, which is otherwise final, retried until the attempts run
    // out.
    QTest::newRow("400 told to retry") << std::vector{badButRetry, badButRetry, badButRetry} << 3
                                       << false
                                       << QString(R"(Error: Error code: 400 - {"error":"bad"})");
    // The JSON body is re-written compactly: the spaces and trailing line break are gone.
    QTest::newRow("400 JSON body")
        << std::vector{FakeResponse::json(400, "{ \"error\" : { \"message\" : \"Bad\" } }\n")}
        << 1 << false << QString(R"(Error: Error code: 400 - {"error":{"message":"Bad"}})");
    // A body that is not JSON is trimmed and given on its own, without the "Error code" prefix.
    QTest::newRow("401 text body")
        << std::vector{FakeResponse::text(401, "  Unauthorized.\r\n")} << 1 << false
        << QString("Error: Unauthorized.");
    // With no body, only the status code is given.
    QTest::newRow("404 empty body") << std::vector{FakeResponse::empty(404)} << 1 << false
                                    << QString("Error: Error code: 404");
    // Followed, it would reach the fake again at /v1/models.
    QTest::newRow("redirect not followed")
        << std::vector{FakeResponse::empty(302).withHeader("Location", "/v1/models")} << 1
        << false << QString("Error: Error code: 302");
    // A connection the fake drops without answering is retried like a retried status.
    QTest::newRow("dropped, then success") << std::vector{FakeResponse::drop()} << 2 << true
                                           << kFakeReply;
    QTest::newRow("dropped three times")
        << std::vector{FakeResponse::drop(), FakeResponse::drop(), FakeResponse::drop()} << 3
        << false << QString("Error: Connection error.");
}

void TestGPTWorker::retriesAndErrors()
{
    QFETCH(std::vector<FakeResponse>, script);
    QFETCH(int, requests);
    QFETCH(bool, succeeds);
    QFETCH(QString, text);
    // enqueue() keeps order: the fake answers the Nth request with the Nth response, then with its
    // default.
    for (const FakeResponse& response : script)
        fake_->enqueue(response);

    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    // Must come before start(): the options are for the run that start() begins.
    worker.setClientOptions(quickRetries());
    const Outcome outcome = runToEnd(worker);
    QVERIFY(outcome.finished);
    // One signal, after the last attempt, never one per attempt.
    QCOMPARE(outcome.responses, succeeds ? QStringList{text} : QStringList());
    QCOMPARE(outcome.errors, succeeds ? QStringList() : QStringList{text});
    QVERIFY(outcome.deliveredOnThisThread);
    QCOMPARE(int(fake_->requestCount()), requests);
}

void TestGPTWorker::retryWaitFromReply_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<int>("belowMs");

    // The bounds cover the whole run, both requests included, so atLeastMs is the wait the header
    // asks for and belowMs leaves room for the two requests.
    QTest::newRow("retry-after-ms") << "retry-after-ms" << "400" << 400 << 2000;
    QTest::newRow("retry-after in seconds") << "retry-after" << "1" << 1000 << 3000;
    // Longer than a minute: the client's own short back-off instead.
    QTest::newRow("retry-after above 60 s") << "retry-after" << "61" << 0 << 400;
}

void TestGPTWorker::retryWaitFromReply()
{
    QFETCH(QString, header);
    QFETCH(QString, value);
    QFETCH(int, atLeastMs);
    QFETCH(int, belowMs);
    fake_->enqueue(
        FakeResponse::json(429, kRateLimitBody).withHeader(header.toStdString(), value.toStdString()));

    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    worker.setClientOptions(quickRetries());
    const Outcome outcome = runToEnd(worker);
    QCOMPARE(outcome.responses, QStringList{kFakeReply});
    // One 429, then the default success.
    QCOMPARE(fake_->requestCount(), std::size_t(2));
    QVERIFY2(outcome.elapsedMs >= atLeastMs && outcome.elapsedMs < belowMs,
             qPrintable(QString::number(outcome.elapsedMs)));
}

void TestGPTWorker::phaseLimit_data()
{
    QTest::addColumn<FakeResponse>("reply");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("succeeds");

    const std::string body = FakeChatService::chatReplyBody(kFakeReply);
    // Silent for longer than the limit: three attempts, then the time-out.
    QTest::newRow("silent past the limit") << FakeResponse::json(200, body).after(5s) << 3
                                           << false;
    // Slower in total than the limit, but never still for that long.
    QTest::newRow("steady trickle") << FakeResponse::json(200, body).inPieces(5, 150ms) << 1
                                    << true;
}

void TestGPTWorker::phaseLimit()
{
    QFETCH(FakeResponse, reply);
    QFETCH(int, requests);
    QFETCH(bool, succeeds);
    fake_->setDefault(reply);

    ClientOptions options = quickRetries();
    // Short enough that the rows above fall on either side of it.
    options.phaseTimeout = 400ms;
    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    worker.setClientOptions(options);
    const Outcome outcome = runToEnd(worker);
    QVERIFY(outcome.finished);
    QCOMPARE(int(fake_->requestCount()), requests);
    if (succeeds) {
        QCOMPARE(outcome.responses, QStringList{kFakeReply});
        QVERIFY2(outcome.elapsedMs >= 600, qPrintable(QString::number(outcome.elapsedMs)));
    } else {
        QCOMPARE(outcome.errors, QStringList{"Error: Request timed out."});
        QVERIFY2(outcome.elapsedMs >= 1200 && outcome.elapsedMs < 4000,
                 qPrintable(QString::number(outcome.elapsedMs)));
    }
}

void TestGPTWorker::unreachableService()
{
    const ClosedPort closed;
    // Overrides the fake's address set in init(), so every attempt's connection is refused; the
    // fake sees no request, so none is counted.
    qputenv("OPENAI_BASE_URL", closed.baseUrl());
    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    worker.setClientOptions(quickRetries());
    const Outcome outcome = runToEnd(worker);
    QVERIFY(outcome.finished);
    // After the retries, one error and no reply.
    QCOMPARE(outcome.errors, QStringList{"Error: Connection error."});
    QVERIFY(outcome.responses.isEmpty());
}

void TestGPTWorker::unusableReplyGivesNoSignal_data()
{
    QTest::addColumn<FakeResponse>("reply");
    // Each row answers 200 with a body that yields no reply text.
    QTest::newRow("empty choices") << FakeResponse::json(200, R"({"choices":[]})");
    QTest::newRow("null content")
        << FakeResponse::json(200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})");
    QTest::newRow("no content") << FakeResponse::json(200, R"({"choices":[{"message":{}}]})");
    QTest::newRow("content a number")
        << FakeResponse::json(200, R"({"choices":[{"message":{"content":42}}]})");
    QTest::newRow("message a text") << FakeResponse::json(200, R"({"choices":[{"message":"Hi"}]})");
    QTest::newRow("choices an object") << FakeResponse::json(200, R"({"choices":{"0":1}})");
    QTest::newRow("missing choices") << FakeResponse::json(200, R"({"id":"chatcmpl-1"})");
    QTest::newRow("a JSON list") << FakeResponse::json(200, R"([{"choices":[]}])");
    QTest::newRow("not JSON") << FakeResponse::text(200, "Hello there");
    QTest::newRow("empty body") << FakeResponse::empty(200);
}

void TestGPTWorker::unusableReplyGivesNoSignal()
{
    QFETCH(FakeResponse, reply);
    fake_->setDefault(reply);
    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    worker.setClientOptions(quickRetries());
    const Outcome outcome = runToEnd(worker);
    QVERIFY(outcome.finished);
    QVERIFY(outcome.responses.isEmpty());
    QVERIFY(outcome.errors.isEmpty());
    // A 200 reply the worker cannot use is neither retried nor reported: one request and no signal
    // at all.
    QCOMPARE(fake_->requestCount(), std::size_t(1));
}

void TestGPTWorker::conversationIsCopied()
{
    Conversation conversation{{"user", "first"}};
    GPTWorker worker(conversation, kKey, std::nullopt, "gpt-4o");
    // Both changes come after construction; the request below still carries only the original
    // message.
    conversation.append(ChatMessage{"assistant", "late"});
    conversation[0].content = "changed";
    runToEnd(worker);

    const JsonValue body = fake_->requests().at(0).json().value();
    // Written compactly so the whole messages array compares as one exact string.
    QCOMPARE(QString::fromStdString(writeJson(*body.find("messages"), JsonStyle::Compact)),
             QString(R"([{"role":"user","content":"first"}])"));
    QCOMPARE(QString::fromStdString(body.find("model")->asString()), QString("gpt-4o"));
}

void TestGPTWorker::abortEndsPromptly_data()
{
    QTest::addColumn<FakeResponse>("reply");
    // The reply would come only after 20 s, long after the 300 ms allowed below.
    QTest::newRow("waiting for the reply")
        << FakeResponse::json(200, FakeChatService::chatReplyBody("late")).after(20s);
    // Thirty seconds is within the 60 s the worker honours, so without abort() it would sleep that
    // long before retrying.
    QTest::newRow("waiting to retry")
        << FakeResponse::json(429, kRateLimitBody).withHeader("retry-after", "30");
}

// With the real time limits and waits: abort() cuts every one of them short.
void TestGPTWorker::abortEndsPromptly()
{
    // No quickRetries here: the real limits and waits, so only abort() can end the run quickly.
    QFETCH(FakeResponse, reply);
    fake_->setDefault(reply);
    GPTWorker worker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    int emitted = 0;
    connect(&worker, &GPTWorker::response_received, this, [&] { ++emitted; });
    connect(&worker, &GPTWorker::error_occurred, this, [&] { ++emitted; });
    worker.start();
    // Ensures the request has reached the fake before abort(); the 100 ms pause then lets the
    // worker settle into waiting for the reply or for the retry.
    QVERIFY(fake_->waitForRequests(1));
    QTest::qWait(100);
    QVERIFY(worker.isRunning());

    QElapsedTimer timer;
    timer.start();
    worker.abort();
    QVERIFY(worker.wait(5000));
    QVERIFY2(timer.elapsed() < 300, qPrintable(QString::number(timer.elapsed())));
    // Gives any queued signal the chance to arrive; none must, since an aborted run is silent.
    QTest::qWait(50);
    QCOMPARE(emitted, 0);
    // Still one request: abort() during the retry wait prevents the retry.
    QCOMPARE(fake_->requestCount(), std::size_t(1));
}

void TestGPTWorker::deletion()
{
    QStringList responses;
    QStringList errors;
    // `this` lives on the test thread, so these connections are queued like those in runToEnd.
    const auto listen = [&](GPTWorker* worker) {
        connect(worker, &GPTWorker::response_received, this, [&](const QString& text) { responses << text; });
        connect(worker, &GPTWorker::error_occurred, this, [&](const QString& text) { errors << text; });
    };

    // Never started: deleting it asks nothing of the service and says nothing.
    auto* idle = new GPTWorker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    listen(idle);
    QElapsedTimer idleTimer;
    idleTimer.start();
    // Must return at once, under 300 ms, for a worker whose thread never started.
    delete idle;
    QVERIFY2(idleTimer.elapsed() < 300, qPrintable(QString::number(idleTimer.elapsed())));
    // Lets any signal the deletion might queue arrive before the checks.
    QTest::qWait(100);
    QCOMPARE(fake_->requestCount(), std::size_t(0));
    QCOMPARE(responses, QStringList());
    QCOMPARE(errors, QStringList());

    // Finished, with its signal still on the way: the reply still arrives,
    // once.
    auto* finished = new GPTWorker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    listen(finished);
    finished->start();
    QVERIFY(finished->wait(10000));
    // Deleted before processEvents(): the reply signal queued before the deletion is still
    // delivered, exactly once.
    delete finished;
    QCoreApplication::processEvents();
    QCOMPARE(responses, QStringList{kFakeReply});
    QCOMPARE(errors, QStringList());
    // Counted since init(); the idle worker added none.
    QCOMPARE(fake_->requestCount(), std::size_t(1));
    // Cleared so the third case starts with no replies.
    responses.clear();

    // Still running: deleting it ends the request rather than the program.
    fake_->setDefault(FakeResponse::json(200, FakeChatService::chatReplyBody("late")).after(20s));
    auto* running = new GPTWorker(kHello, kKey, std::nullopt, "gpt-3.5-turbo");
    listen(running);
    running->start();
    // Two, as the count includes the finished worker's request: this waits for the running
    // worker's.
    QVERIFY(fake_->waitForRequests(2));
    QElapsedTimer timer;
    timer.start();
    // Deleting the running worker must end its request within 300 ms and give no signal
    // afterwards.
    delete running;
    QVERIFY2(timer.elapsed() < 300, qPrintable(QString::number(timer.elapsed())));
    QTest::qWait(100);
    QCOMPARE(responses, QStringList());
    QCOMPARE(errors, QStringList());
}

// Creates a QCoreApplication, which the queued signals and processEvents() need; no GUI is
// involved.
QTEST_GUILESS_MAIN(TestGPTWorker)
#include "test_gpt_worker.moc"
