// The chat client against the fake service: what goes on the wire, where it
// goes, and how replies that cannot be used are told apart from service
// errors.

#include "FakeChatService.h"
#include "chat/ChatClient.h"
#include "chat/ServiceError.h"

#include <QtTest>

#include <memory>

// Registered so that reply rows can carry a FakeResponse through QTest's data table.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

// Sent as the bearer token that modelList checks.
const QString kKey = QStringLiteral("sk-test-not-a-real-key");

}  // namespace

class TestChatClient : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestBodyIsExact();
    void messageTextsSurviveTheTrip();
    void baseUrlTrailingSlashes_data();
    void baseUrlTrailingSlashes();
    void baseUrlDefault();
    void modelList();
    void unusableReplies_data();
    void unusableReplies();

private:
    std::unique_ptr<FakeChatService> fake_;
};

// QTest runs init before each test function and each data row, so every case gets a new fake
// service and request counts start from zero.
void TestChatClient::init()
{
    fake_ = std::make_unique<FakeChatService>();
    fake_->installBaseUrl();
    // Cleared so that every case starts without them, whatever the shell had set.
    qunsetenv("OPENAI_ORG_ID");
    qunsetenv("OPENAI_PROJECT_ID");
}

void TestChatClient::cleanup()
{
    fake_.reset();
    // OPENAI_BASE_URL is cleared after every case, including the values that
    // baseUrlTrailingSlashes and baseUrlDefault set.
    qunsetenv("OPENAI_BASE_URL");
}

void TestChatClient::requestBodyIsExact()
{
    const Conversation messages{
        {"user", "Hi"},
        {"assistant", "Hello! How can I help?"},
        {"user", "Say \"x\""},
    };
    ChatClient client(kKey);
    QCOMPARE(client.chatCompletion("gpt-4o", messages), QString("Hello from the fake service."));

    // Exactly one request for one successful call.
    QCOMPARE(fake_->requestCount(), std::size_t(1));
    const FakeRequest request = fake_->requests().front();
    QCOMPARE(QString::fromStdString(request.method), QString("POST"));
    QCOMPARE(QString::fromStdString(request.path), QString("/v1/chat/completions"));
    // Compared byte for byte: the messages come first, then model, max_tokens and temperature,
    // with no spaces and the inner quote escaped with a backslash.
    QCOMPARE(QString::fromStdString(request.body),
             QString(R"({"messages":[{"role":"user","content":"Hi"},)"
                     R"({"role":"assistant","content":"Hello! How can I help?"},)"
                     R"({"role":"user","content":"Say \"x\""}],)"
                     R"("model":"gpt-4o","max_tokens":500,"temperature":0.7})"));
    // The numbers keep their kinds: an integer and a floating-point number.
    const JsonValue body = request.json().value();
    QVERIFY(body.find("max_tokens")->type() == JsonValue::Type::Integer);
    QVERIFY(body.find("temperature")->type() == JsonValue::Type::Double);
}

void TestChatClient::messageTextsSurviveTheTrip()
{
    // An empty string, JSON escapes and control characters, U+2028, a character outside the BMP
    // and a 20000-character text must each come back unchanged once the fake parses the body.
    const QStringList texts{
        QString(),
        QStringLiteral("back\\slash, \"quotes\", tab\t, line\nbreak, nul\u0001"),
        QStringLiteral("Grüße, 世界, \u2028 separator"),
        QString::fromUtf8("emoji \xf0\x9f\x8c\x8d"),
        QString(20000, QChar('x')),
    };
    Conversation messages;
    for (const QString& text : texts)
        messages.append({"user", text});
    ChatClient client(kKey);
    client.chatCompletion("gpt-3.5-turbo", messages);

    // The reply is ignored; only the request that the fake recorded is parsed.
    const JsonValue body = fake_->requests().front().json().value();
    const JsonValue::Array& sent = body.find("messages")->asArray();
    // One message per text, in the same order, each with role user.
    QCOMPARE(int(sent.size()), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(QString::fromStdString(sent[std::size_t(i)].find("role")->asString()), QString("user"));
        QCOMPARE(QString::fromStdString(sent[std::size_t(i)].find("content")->asString()), texts[i]);
    }
}

void TestChatClient::baseUrlTrailingSlashes_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("none") << QString();
    QTest::newRow("one slash") << QString("/");
    QTest::newRow("two slashes") << QString("//");
}

void TestChatClient::baseUrlTrailingSlashes()
{
    QFETCH(QString, suffix);
    // Replaces the base URL from init with zero, one or two extra slashes; every row must still
    // reach the same two paths.
    qputenv("OPENAI_BASE_URL", (fake_->baseUrl() + suffix).toUtf8());
    // The chat request is made first, so it is requests[0] below.
    ChatClient(kKey).chatCompletion("gpt-3.5-turbo", {{"user", "Hi"}});
    ChatClient(kKey).listModels();
    const auto requests = fake_->requests();
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(requests[0].path), QString("/v1/chat/completions"));
    QCOMPARE(QString::fromStdString(requests[1].path), QString("/v1/models"));
}

void TestChatClient::baseUrlDefault()
{
    qunsetenv("OPENAI_BASE_URL");
    QCOMPARE(QString::fromStdString(serviceBaseUrl()), QString("https://api.openai.com/v1"));
    // An empty value counts as unset.
    qputenv("OPENAI_BASE_URL", "");
    QCOMPARE(QString::fromStdString(serviceBaseUrl()), QString("https://api.openai.com/v1"));
}

void TestChatClient::modelList()
{
    // dall-e-3 is not a chat model, yet it must be listed: the list keeps the service's order and
    // nothing is filtered.
    fake_->setModelsDefault(FakeResponse::json(
        200, FakeChatService::modelsReplyBody({"gpt-4o", "dall-e-3", "gpt-3.5-turbo"})));
    // The second argument is the organisation that the OpenAI-Organization header below must
    // carry.
    ChatClient client(kKey, QString("org-123"));
    QCOMPARE(client.listModels(), (QStringList{"gpt-4o", "dall-e-3", "gpt-3.5-turbo"}));

    const FakeRequest request = fake_->requests().front();
    QCOMPARE(QString::fromStdString(request.method), QString("GET"));
    QCOMPARE(QString::fromStdString(request.path), QString("/v1/models"));
    QVERIFY(request.body.empty());
    QVERIFY2(request.header("Authorization") == "Bearer " + kKey.toStdString(),
             "the key goes out as a bearer token");
    // value_or turns a missing header into an empty string, which fails the comparison.
    QCOMPARE(request.header("Accept").value_or(""), std::string("application/json"));
    QCOMPARE(request.header("OpenAI-Organization").value_or(""), std::string("org-123"));
}

void TestChatClient::unusableReplies_data()
{
    QTest::addColumn<bool>("models");
    QTest::addColumn<FakeResponse>("reply");
    QTest::addColumn<QString>("serviceError");  // empty: an unusable reply

    // Every status-200 row has a body the client cannot use: missing or wrongly typed data, text
    // that is not JSON, a top-level array, or nothing at all.
    QTest::newRow("models: no data") << true << FakeResponse::json(200, R"({"object":"list"})")
                                     << QString();
    QTest::newRow("models: data not a list") << true << FakeResponse::json(200, R"({"data":{}})")
                                             << QString();
    QTest::newRow("models: not JSON") << true << FakeResponse::text(200, "OK") << QString();
    QTest::newRow("models: a JSON list") << true << FakeResponse::json(200, "[]") << QString();
    QTest::newRow("models: empty body") << true << FakeResponse::empty(200) << QString();
    // A non-success status is a service error whose text is the code plus the body re-serialised
    // compactly: the spaces in the sent JSON are gone.
    QTest::newRow("models: 401")
        << true << FakeResponse::json(401, R"({"error": {"message": "Bad key"}})")
        << QString(R"(Error code: 401 - {"error":{"message":"Bad key"}})");
    // A null content counts as unusable, not as an empty answer.
    QTest::newRow("chat: null content")
        << false
        << FakeResponse::json(200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})")
        << QString();
    QTest::newRow("chat: 204 empty") << false << FakeResponse::empty(204) << QString();
}

void TestChatClient::unusableReplies()
{
    QFETCH(bool, models);
    QFETCH(FakeResponse, reply);
    QFETCH(QString, serviceError);
    // The reply is queued for the same endpoint as the call made below.
    if (models)
        fake_->enqueueModels(reply);
    else
        fake_->enqueue(reply);

    ChatClient client(kKey);
    // If neither exception is thrown, caught stays empty and unexpected stays false, so both
    // branches below fail.
    QString caught;
    bool unexpected = false;
    try {
        if (models)
            client.listModels();
        else
            client.chatCompletion("gpt-3.5-turbo", {{"user", "Hi"}});
    } catch (const ServiceError& error) {
        caught = QString::fromStdString(error.what());
    } catch (const UnexpectedReplyError& error) {
        unexpected = true;
        caught = QString::fromStdString(error.what());
    }
    // An empty serviceError column demands an UnexpectedReplyError; otherwise a ServiceError with
    // exactly that text is required.
    if (serviceError.isEmpty()) {
        QVERIFY2(unexpected, qPrintable(caught));
        QVERIFY(caught.startsWith("Unexpected reply from the service: "));
    } else {
        QVERIFY(!unexpected);
        QCOMPARE(caught, serviceError);
    }
    // A success reply is never tried again, however useless.
    QCOMPARE(fake_->requestCount(), std::size_t(1));
}

// Creates a QCoreApplication without any GUI.
QTEST_GUILESS_MAIN(TestChatClient)
#include "test_chat_client.moc"
