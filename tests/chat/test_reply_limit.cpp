// Replies too large to take, against the real worker and client: each is
// abandoned as soon as it is known to be too large, fails as one error
// signal, is not tried again, and never takes the process's memory much
// past the limit. A reply at the limit is still taken, and reading it costs
// little whatever its shape.

#include "FakeChatService.h"
#include "ProcessMemory.h"
#include "RawHttpResponder.h"
#include "chat/GPTWorker.h"
#include "chat/ServiceError.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(FakeResponse)

namespace {

using namespace std::chrono_literals;
using Framing = FakeResponse::Framing;

constexpr std::size_t kLimit = ChatClient::kMaxReplyBytes;
// What reading a reply at the limit may add to the process, whatever its
// shape, beyond the copies of the body it holds.
constexpr std::size_t kReadAllowance = std::size_t(32) << 20;
const QString kTooLarge = QStringLiteral("The reply from the service was too large.");

std::size_t chatContentLength(std::size_t replySize)
{
    const FakeResponse reply = FakeResponse::chatReplyOfSize(replySize, Framing::Length);
    return replySize - reply.body.size() - reply.bodyEnd.size();
}

// A chat reply at the limit whose first choice says "ok" and whose further
// choices are `filler` again and again.
FakeResponse chatReplyFilledWith(const std::string& filler)
{
    return FakeResponse::repeatedBody(
        200, kLimit, R"({"choices":[{"message":{"role":"assistant","content":"ok"}})", filler,
        "]}");
}

// An error reply at the limit: a list of `filler` again and again.
FakeResponse errorFilledWith(int status, const std::string& filler)
{
    return FakeResponse::repeatedBody(status, kLimit, R"({"error":[0)", filler, "]}");
}

const std::string kModelsHead = R"({"object":"list","data":[{"id":"gpt-4o"})";
const std::string kTinyModel = R"(,{"id":"a"})";

// An error body of as many values as are written out, each of the costliest
// kind (a member of one large object, with a name of its own), padded with
// blanks to the limit; and that text as the worker says it.
FakeResponse errorAtTheValueBound(QString& heard)
{
    std::string members;
    for (std::size_t i = 1; i < kMaxErrorBodyValues; ++i)
        members += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\":0";
    const std::string written = "{" + members + "}";
    if (written.size() > kLimit)
        qFatal("so many values no longer fit in a reply");
    heard = "Error: Error code: 400 - " + QString::fromStdString(written);
    return FakeResponse::json(400, "{" + std::string(kLimit - written.size(), ' ') + members + "}");
}

// A header block of exactly `size` bytes, as curl hands it on: the status
// line, `fields`, padding lines, and the empty line that ends it.
std::string headerBlock(std::size_t size, const std::string& statusLine, const std::string& fields)
{
    std::string block = statusLine + "\r\n" + fields;
    const std::string padName = "X-Padding: ";
    constexpr std::size_t kShortestPad = 11 + 2;  // name and line break
    while (block.size() + 2 < size) {
        std::size_t line = std::min<std::size_t>(size - 2 - block.size(), 4000);
        const std::size_t left = size - 2 - block.size() - line;
        if (left > 0 && left < kShortestPad)
            line -= kShortestPad - left;
        block += padName + std::string(line - kShortestPad, 'p') + "\r\n";
    }
    return block + "\r\n";
}

}  // namespace

class TestReplyLimit : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chatReplies_data();
    void chatReplies();
    void modelLists_data();
    void modelLists();
    void headerBlocks_data();
    void headerBlocks();

private:
    std::unique_ptr<FakeChatService> fake_;
};

void TestReplyLimit::init()
{
    fake_ = std::make_unique<FakeChatService>();
    fake_->installBaseUrl();
}

void TestReplyLimit::cleanup()
{
    fake_.reset();
    qunsetenv("OPENAI_BASE_URL");
}

void TestReplyLimit::chatReplies_data()
{
    QTest::addColumn<FakeResponse>("reply");
    // How many times in a row the service sends it.
    QTest::addColumn<int>("attempts");
    // What the worker says: the reply, or its error ("Error: ...").
    QTest::addColumn<QString>("heard");
    // How many bodies at the limit the process may hold at once: none when
    // the announced length is too large, as nothing is read; one while it
    // arrives; a taken reply also its decoded forms (the text once more,
    // then twice as UTF-16, trimmed).
    QTest::addColumn<int>("copies");
    // The body arrives whole and is read: that may cost kReadAllowance more.
    QTest::addColumn<bool>("read");

    const QString tooLarge = "Error: " + kTooLarge;
    const QString fits(int(chatContentLength(kLimit)), QChar('x'));
    QTest::newRow("at the limit, announced")
        << FakeResponse::chatReplyOfSize(kLimit, Framing::Length) << 1 << fits << 5 << true;
    QTest::newRow("at the limit, chunked")
        << FakeResponse::chatReplyOfSize(kLimit, Framing::Chunked) << 1 << fits << 5 << true;
    QTest::newRow("one byte over, announced")
        << FakeResponse::chatReplyOfSize(kLimit + 1, Framing::Length) << 1 << tooLarge << 0
        << false;
    QTest::newRow("one byte over, chunked")
        << FakeResponse::chatReplyOfSize(kLimit + 1, Framing::Chunked) << 1 << tooLarge << 1
        << false;
    QTest::newRow("500 MB announced")
        << FakeResponse::generatedBody(200, Framing::Length, std::size_t(500) << 20) << 1
        << tooLarge << 0 << false;
    // Refused on its headers: the body is never waited for (it would time
    // out).
    QTest::newRow("500 MB announced, body held back")
        << FakeResponse::generatedBody(200, Framing::Length, std::size_t(500) << 20)
               .inPieces(1, 60s)
        << 1 << tooLarge << 0 << false;
    QTest::newRow("endless, chunked")
        << FakeResponse::generatedBody(200, Framing::Chunked, FakeResponse::kEndless) << 1
        << tooLarge << 1 << false;
    // Statuses that are otherwise tried again: a retry would get the same.
    QTest::newRow("error status, endless")
        << FakeResponse::generatedBody(500, Framing::Chunked, FakeResponse::kEndless, "[") << 1
        << tooLarge << 1 << false;
    QTest::newRow("error status, announced over")
        << FakeResponse::generatedBody(429, Framing::Length, kLimit + 1, "[") << 1 << tooLarge
        << 0 << false;

    // Replies at the limit of as many small values as fit, after the one
    // that is used.
    QTest::newRow("empty lists after the first choice")
        << chatReplyFilledWith(",[]") << 1 << "ok" << 1 << true;
    QTest::newRow("empty objects after the first choice")
        << chatReplyFilledWith(",{}") << 1 << "ok" << 1 << true;
    QTest::newRow("empty texts after the first choice")
        << chatReplyFilledWith(R"(,"")") << 1 << "ok" << 1 << true;
    QTest::newRow("digits after the first choice")
        << chatReplyFilledWith(",0") << 1 << "ok" << 1 << true;
    // The reply's object and the choices list take two of the 512 levels.
    QTest::newRow("lists nested to the depth limit after the first choice")
        << chatReplyFilledWith("," + std::string(510, '[') + std::string(510, ']')) << 1 << "ok"
        << 1 << true;
    QTest::newRow("error body of empty lists")
        << errorFilledWith(400, ",[]") << 1 << tooLarge << 4 << true;
    QTest::newRow("error body of digits, tried again")
        << errorFilledWith(500, ",0") << 1 + RetryPolicy::kMaxRetries << tooLarge << 4 << true;
    // The server's copy of the body too.
    QString written;
    const FakeResponse atTheBound = errorAtTheValueBound(written);
    QTest::newRow("error body of as many values as are written out")
        << atTheBound << 1 << written << 5 << true;
    // One text, written out: the body, its trimmed forms, the text read and
    // written, the message and its UTF-16 forms, not all at once.
    const QString text(int(kLimit) - 12, QChar('x'));
    QTest::newRow("error body of one text at the limit")
        << FakeResponse::repeatedBody(400, kLimit, R"({"error":")", "x", R"("})") << 1
        << R"(Error: Error code: 400 - {"error":")" + text + R"("})" << 8 << true;
}

void TestReplyLimit::chatReplies()
{
    QFETCH(FakeResponse, reply);
    QFETCH(int, attempts);
    QFETCH(QString, heard);
    QFETCH(int, copies);
    QFETCH(bool, read);
    for (int i = 0; i < attempts; ++i)
        fake_->enqueue(reply);

    GPTWorker worker({{"user", "Hello"}}, "sk-test-not-a-real-key", std::nullopt, "gpt-4o");
    ClientOptions options;
    options.retry.initialWait = 10ms;
    options.retry.maxWait = 40ms;
    options.phaseTimeout = 3s;
    worker.setClientOptions(options);
    // Both signals, in order: exactly one is wanted.
    QStringList said;
    connect(&worker, &GPTWorker::response_received, this, [&](const QString& text) { said << text; });
    connect(&worker, &GPTWorker::error_occurred, this, [&](const QString& text) { said << text; });

    bool finished = false;
    const std::size_t grown = ProcessMemory::peakGrowth([&] {
        worker.start();
        finished = worker.wait(60000);
        QCoreApplication::processEvents();
    });
    QVERIFY(finished);

    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first() == heard, qPrintable(said.first().left(200)));
    QCOMPARE(fake_->requestCount(), std::size_t(attempts));
    const std::size_t allowed =
        copies * kLimit + ProcessMemory::kTransferMargin + (read ? kReadAllowance : 0);
    QVERIFY2(grown <= allowed, qPrintable(QString("grew by %1 bytes").arg(grown)));
}

void TestReplyLimit::modelLists_data()
{
    QTest::addColumn<FakeResponse>("reply");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("error");

    const std::string end = "]}";
    const int tinyModels = int((kLimit - kModelsHead.size() - end.size()) / kTinyModel.size());
    QTest::newRow("many tiny ids")
        << FakeResponse::repeatedBody(200, kLimit, kModelsHead, kTinyModel, end)
        << QStringList("gpt-4o") + QStringList(QVector<QString>(tinyModels, "a").toList())
        << QString();
    // The reply's object, the list and each model take three of the 512
    // levels.
    const std::string deepModel = R"(,{"id":"a","more":)" + std::string(509, '[')
        + std::string(509, ']') + "}";
    const int deepModels = int((kLimit - kModelsHead.size() - end.size()) / deepModel.size());
    QTest::newRow("models holding lists nested to the depth limit")
        << FakeResponse::repeatedBody(200, kLimit, kModelsHead, deepModel, end)
        << QStringList("gpt-4o") + QStringList(QVector<QString>(deepModels, "a").toList())
        << QString();
    QTest::newRow("many tiny ids, the last without one")
        << FakeResponse::repeatedBody(200, kLimit, kModelsHead, kTinyModel, ",{}" + end)
        << QStringList()
        << QString(R"(Unexpected reply from the service: a model in its "data" list has no text "id".)");
}

// On the thread that calls it, as the window does.
void TestReplyLimit::modelLists()
{
    QFETCH(FakeResponse, reply);
    QFETCH(QStringList, ids);
    QFETCH(QString, error);
    fake_->enqueueModels(reply);

    QStringList received;
    QString caught;
    QElapsedTimer clock;
    const std::size_t grown = ProcessMemory::peakGrowth([&] {
        clock.start();
        try {
            received = ChatClient("sk-test-not-a-real-key").listModels();
        } catch (const std::exception& e) {
            caught = QString::fromStdString(e.what());
        }
    });
    qInfo("%d ids in %lld ms", int(received.size()), clock.elapsed());

    QCOMPARE(caught, error);
    QCOMPARE(received.size(), ids.size());
    QVERIFY(received == ids);
    QCOMPARE(fake_->requestCount(), std::size_t(1));
    const std::size_t allowed = kLimit + ProcessMemory::kTransferMargin + kReadAllowance;
    QVERIFY2(grown <= allowed, qPrintable(QString("grew by %1 bytes").arg(grown)));
}

void TestReplyLimit::headerBlocks_data()
{
    // The header blocks of an interim reply (none when 0) and of the reply.
    QTest::addColumn<int>("interimBytes");
    QTest::addColumn<int>("finalBytes");
    QTest::addColumn<QString>("error");  // empty: the reply is taken

    const int bound = int(ChatClient::kMaxReplyHeaderBytes);
    QTest::newRow("at the bound") << 0 << bound << QString();
    QTest::newRow("one byte over") << 0 << bound + 1 << kTooLarge;
    QTest::newRow("interim and final reply at the bound together")
        << bound / 2 << bound - bound / 2 << QString();
    QTest::newRow("interim and final reply over it together")
        << bound / 2 << bound - bound / 2 + 1 << kTooLarge;
}

// Refused on the headers alone, at once: a status that is otherwise tried
// again is not.
void TestReplyLimit::headerBlocks()
{
    QFETCH(int, interimBytes);
    QFETCH(int, finalBytes);
    QFETCH(QString, error);

    const std::string body = FakeChatService::modelsReplyBody({"gpt-4o"});
    const std::string status = error.isEmpty() ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Busy";
    std::string reply = interimBytes > 0
        ? headerBlock(std::size_t(interimBytes), "HTTP/1.1 100 Continue", std::string())
        : std::string();
    reply += headerBlock(std::size_t(finalBytes), status,
                         "Content-Type: application/json\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\nConnection: close\r\n");
    reply += body;
    RawHttpResponder server(reply);
    server.installBaseUrl();

    ClientOptions options;
    options.retry.initialWait = 10ms;
    options.retry.maxWait = 40ms;
    QStringList ids;
    QString caught;
    try {
        ids = ChatClient("sk-test-not-a-real-key", std::nullopt, options).listModels();
    } catch (const ServiceError& e) {
        caught = QString::fromStdString(e.what());
    }
    QCOMPARE(caught, error);
    QCOMPARE(ids, error.isEmpty() ? QStringList{"gpt-4o"} : QStringList());
    QCOMPARE(server.requestCount(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestReplyLimit)
#include "test_reply_limit.moc"
