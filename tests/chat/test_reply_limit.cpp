// Replies too large to take, against the real worker and client: each is
// abandoned as soon as it is known to be too large, fails as one error
// signal, is not tried again, and never takes the process's memory much
// past the limit. A reply at the limit is still taken.

#include "FakeChatService.h"
#include "ProcessMemory.h"
#include "chat/GPTWorker.h"

#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(FakeResponse)

namespace {

using namespace std::chrono_literals;
using Framing = FakeResponse::Framing;

constexpr std::size_t kLimit = ChatClient::kMaxReplyBytes;
const QString kTooLarge = QStringLiteral("Error: The reply from the service was too large.");

std::size_t chatContentLength(std::size_t replySize)
{
    const FakeResponse reply = FakeResponse::chatReplyOfSize(replySize, Framing::Length);
    return replySize - reply.body.size() - reply.bodyEnd.size();
}

}  // namespace

class TestReplyLimit : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chatReplies_data();
    void chatReplies();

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
    QTest::addColumn<int>("replyLength");  // -1: the too-large error
    // How many bodies at the limit the process may hold at once: none when
    // the announced length is too large, as nothing is read; one while it
    // arrives; a taken reply also its decoded forms (the text once more,
    // then twice as UTF-16, trimmed).
    QTest::addColumn<int>("copies");

    const int fits = int(chatContentLength(kLimit));
    QTest::newRow("at the limit, announced") << FakeResponse::chatReplyOfSize(kLimit, Framing::Length)
                                             << fits << 5;
    QTest::newRow("at the limit, chunked") << FakeResponse::chatReplyOfSize(kLimit, Framing::Chunked)
                                           << fits << 5;
    QTest::newRow("one byte over, announced")
        << FakeResponse::chatReplyOfSize(kLimit + 1, Framing::Length) << -1 << 0;
    QTest::newRow("one byte over, chunked")
        << FakeResponse::chatReplyOfSize(kLimit + 1, Framing::Chunked) << -1 << 1;
    QTest::newRow("500 MB announced")
        << FakeResponse::generatedBody(200, Framing::Length, std::size_t(500) << 20) << -1 << 0;
    // Refused on its headers: the body is never waited for (it would time
    // out).
    QTest::newRow("500 MB announced, body held back")
        << FakeResponse::generatedBody(200, Framing::Length, std::size_t(500) << 20)
               .inPieces(1, 60s)
        << -1 << 0;
    QTest::newRow("endless, chunked")
        << FakeResponse::generatedBody(200, Framing::Chunked, FakeResponse::kEndless) << -1 << 1;
    // Statuses that are otherwise tried again: a retry would get the same.
    QTest::newRow("error status, endless")
        << FakeResponse::generatedBody(500, Framing::Chunked, FakeResponse::kEndless, "[") << -1
        << 1;
    QTest::newRow("error status, announced over")
        << FakeResponse::generatedBody(429, Framing::Length, kLimit + 1, "[") << -1 << 0;
}

void TestReplyLimit::chatReplies()
{
    QFETCH(FakeResponse, reply);
    QFETCH(int, replyLength);
    QFETCH(int, copies);
    fake_->enqueue(reply);

    GPTWorker worker({{"user", "Hello"}}, "sk-test-not-a-real-key", std::nullopt, "gpt-4o");
    ClientOptions options;
    options.retry.initialWait = 10ms;
    options.retry.maxWait = 40ms;
    options.phaseTimeout = 3s;
    worker.setClientOptions(options);
    QStringList responses;
    QStringList errors;
    connect(&worker, &GPTWorker::response_received, this, [&](const QString& text) { responses << text; });
    connect(&worker, &GPTWorker::error_occurred, this, [&](const QString& text) { errors << text; });

    QVERIFY(ProcessMemory::resetPeak());
    const std::size_t before = ProcessMemory::current().value();
    worker.start();
    QVERIFY(worker.wait(60000));
    QCoreApplication::processEvents();
    const std::size_t grown = ProcessMemory::peak().value() - before;
    qInfo("peak growth %.1f MiB (limit %.1f MiB)", grown / 1048576.0, kLimit / 1048576.0);

    if (replyLength < 0) {
        QCOMPARE(errors, QStringList{kTooLarge});
        QVERIFY(responses.isEmpty());
    } else {
        QVERIFY(errors.isEmpty());
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses.first(), QString(replyLength, QChar('x')));
    }
    QCOMPARE(fake_->requestCount(), std::size_t(1));
    QVERIFY2(grown <= copies * kLimit + ProcessMemory::kTransferMargin,
             qPrintable(QString("grew by %1 bytes").arg(grown)));
}

QTEST_GUILESS_MAIN(TestReplyLimit)
#include "test_reply_limit.moc"
