// The real window against a service that sends far too much, or error
// bodies a user must hear as written: replies past the client's limit end
// as one clear error, one at the limit is shown whole and the window still
// answers keys at once, and a JSON error body is spoken with its characters.

#include "FakeChatService.h"
#include "ProcessMemory.h"
#include "WindowFixture.h"

#include "chat/ChatClient.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

Q_DECLARE_METATYPE(FakeResponse)

namespace {

using Framing = FakeResponse::Framing;

constexpr std::size_t kLimit = ChatClient::kMaxReplyBytes;
constexpr int kReplyTimeoutMs = 60000;
const QString kTooLarge = QStringLiteral("The reply from the service was too large.");

// An error status whose JSON body holds non-ASCII text, as escapes.
const std::string kAccentedErrorBody =
    R"({"error":{"message":"Cl\u00e9 invalide \u2014 r\u00e9essayez","code":"\ud83d\udd11"}})";
const QString kAccentedErrorText = QString::fromUtf8(
    "Error code: 401 - {\"error\":{\"message\":\"Cl\u00e9 invalide \u2014 r\u00e9essayez\","
    "\"code\":\"\U0001F511\"}}");

FakeResponse withFiller(FakeResponse response, char filler)
{
    response.filler = filler;
    return response;
}

// `text` as the history's plain text shows it: line breaks up to the entry's
// bound as "\n", the later ones as spaces.
QString withLaterBreaksAsSpaces(QString text)
{
    int breaks = 0;
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = ++breaks > MainWindow::kMostLineBreaksPerEntry ? QLatin1Char(' ') : QLatin1Char('\n');
    }
    return text;
}

// A chat reply of exactly the client's limit whose content is line breaks,
// each written as the escape "\\n", between an "a" and a "b" (white space
// around a reply is trimmed), with an "x" to fill an odd byte.
const std::string kReplyHead = R"({"choices":[{"message":{"role":"assistant","content":"a)";
const std::string kReplyTail = R"(b"}}]})";
const int kEscapedBreaks = int(kLimit - kReplyHead.size() - kReplyTail.size()) / 2;
const bool kOddFiller = (kLimit - kReplyHead.size() - kReplyTail.size()) % 2 == 1;

std::string lineBreaksReplyBody()
{
    std::string body = kReplyHead;
    for (int i = 0; i < kEscapedBreaks; ++i)
        body += "\\n";
    return body + (kOddFiller ? "x" : "") + kReplyTail;
}

QString lineBreaksReplyContent()
{
    return "a" + QString(kEscapedBreaks, QChar('\n')) + (kOddFiller ? "x" : "") + "b";
}

// A short form of a long text for messages.
QString brief(const QString& text)
{
    return text.size() <= 120 ? text
                              : text.left(100) + QString("... (%1 characters)").arg(text.size());
}

}  // namespace

class ChatLimitsTest : public QObject {
    Q_OBJECT

private:
    struct Session {
        FakeChatService fake;
        WindowFixture fixture;

        Session()
        {
            fake.installBaseUrl();
            qunsetenv("OPENAI_ORG_ID");
            qunsetenv("OPENAI_PROJECT_ID");
            fixture.api_key_store.has_value = true;
            fixture.api_key_store.value = "sk-test";
            fixture.start();
        }
        MainWindow& window() { return fixture.window(); }
        QString lastSpoken() const
        {
            const QStringList texts = fixture.speech.texts();
            return texts.isEmpty() ? QString() : texts.last();
        }
    };

    // Main menu: "Start Chat" has the focus; Return opens the chat screen.
    static void openChat(Session& session)
    {
        QTRY_COMPARE(session.fixture.focused(), session.window().buttons.at(0));
        session.fixture.press(Qt::Key_Return);
        session.fixture.settle();
        QCOMPARE(session.window().current_screen, QString("chat"));
        QCOMPARE(session.fixture.focused(), session.window().user_input.data());
    }

    // The main menu's "Settings" entry, then the model button, each pressed
    // with Space; the listing runs inside the second press.
    static void openModelList(Session& session)
    {
        MainWindow& window = session.window();
        window.buttons.at(3)->setFocus();
        session.fixture.press(Qt::Key_Space);
        session.fixture.settle();
        QVERIFY(window.model_button);
        window.model_button->setFocus();
        session.fixture.speech.clear();
        session.fixture.press(Qt::Key_Space);
        session.fixture.settle();
    }

    // Escape leaves the screen at once, and the main menu then moves its
    // selection with Down.
    static void verifyKeysAnswered(Session& session)
    {
        session.fixture.press(Qt::Key_Escape);
        QCOMPARE(session.window().current_screen, QString("main_menu"));
        QCOMPARE(session.lastSpoken(), QString("Cancelled."));
        session.fixture.settle();
        QTRY_COMPARE(session.fixture.focused(), session.window().buttons.at(0));
        session.fixture.press(Qt::Key_Down);
        QCOMPARE(session.fixture.focused(), session.window().buttons.at(1));
    }

private slots:
    void chatShowsWhatArrives_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("shown");   // the history after "You: Hello"
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("recorded");  // the reply kept, null for none

        const FakeResponse atLimit = FakeResponse::chatReplyOfSize(kLimit, Framing::Length);
        const QString content(int(kLimit - atLimit.body.size() - atLimit.bodyEnd.size()), QChar('x'));
        QTest::newRow("reply at the limit, no break point")
            << atLimit << "Chat GPT: " + content << content << content;
        // Not JSON (far too deep), so shown as it came.
        const QString brackets = "Error: " + QString(int(kLimit), QChar('['));
        QTest::newRow("error body at the limit, brackets")
            << withFiller(FakeResponse::generatedBody(400, Framing::Chunked, kLimit), '[')
            << brackets << brackets << QString();
        QTest::newRow("reply past the limit")
            << FakeResponse::chatReplyOfSize(kLimit + 1, Framing::Chunked) << "Error: " + kTooLarge
            << "Error: " + kTooLarge << QString();
        QTest::newRow("error body with accented JSON")
            << FakeResponse::json(401, kAccentedErrorBody) << "Error: " + kAccentedErrorText
            << "Error: " + kAccentedErrorText << QString();

        // Far more line breaks than the history shows as such: the layout of
        // a document that tall would take minutes. Around them, text: white
        // space alone is trimmed from a reply and from an error body.
        QCOMPARE(lineBreaksReplyBody().size(), kLimit);
        const QString breaks = lineBreaksReplyContent();
        QTest::newRow("reply at the limit, line breaks")
            << FakeResponse::json(200, lineBreaksReplyBody())
            << withLaterBreaksAsSpaces("Chat GPT: " + breaks) << breaks << breaks;
        const QString bareBreaks = "Error: a" + QString(int(kLimit - 2), QChar('\n')) + "b";
        QTest::newRow("error body at the limit, bare line breaks")
            << withFiller(FakeResponse::generatedBody(400, Framing::Length, kLimit, "a", "b"), '\n')
            << withLaterBreaksAsSpaces(bareBreaks) << bareBreaks << QString();
        const QString returns = "Error: a" + QString(int(kLimit - 2), QChar('\r')) + "b";
        QTest::newRow("error body at the limit, bare carriage returns")
            << withFiller(FakeResponse::generatedBody(400, Framing::Chunked, kLimit, "a", "b"), '\r')
            << withLaterBreaksAsSpaces(returns) << returns << QString();
    }

    void chatShowsWhatArrives()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QString, shown);
        QFETCH(QString, spoken);
        QFETCH(QString, recorded);

        Session session;
        session.fake.enqueue(reply);
        openChat(session);
        session.fixture.type("Hello");
        session.fixture.press(Qt::Key_Return);

        QTextEdit* history = session.window().chat_history;
        QTRY_VERIFY_WITH_TIMEOUT(history->document()->blockCount() > 1, kReplyTimeoutMs);
        const QString text = history->document()->toPlainText();
        const QString you = QStringLiteral("You: Hello\n");
        QVERIFY2(text.startsWith(you), qPrintable(brief(text)));
        QVERIFY2(text.mid(you.size()) == shown, qPrintable(brief(text.mid(you.size()))));
        QVERIFY2(session.lastSpoken() == spoken, qPrintable(brief(session.lastSpoken())));
        const Conversation& messages = session.window().messages;
        QCOMPARE(messages.size(), recorded.isNull() ? 1 : 2);
        QCOMPARE(messages.first().content, QString("Hello"));
        if (!recorded.isNull())
            QVERIFY2(messages.last().content == recorded, qPrintable(brief(messages.last().content)));
        QCOMPARE(session.fake.requestCount(), std::size_t(1));
        verifyKeysAnswered(session);
    }

    // As many models as a list at the limit holds: every one offered and
    // spoken, and the window then answers Escape.
    void longModelListShownWhole()
    {
        QStringList ids;
        std::string body = FakeChatService::modelsReplyBody({});
        while (true) {
            const QString id = QStringLiteral("gpt-model-%1").arg(ids.size());
            // Each model adds its object and a comma.
            const std::size_t grown = body.size() + FakeChatService::modelsReplyBody({id}).size()
                                      - FakeChatService::modelsReplyBody({}).size() + 1;
            if (grown > kLimit)
                break;
            ids << id;
            body.resize(grown);
        }
        body = FakeChatService::modelsReplyBody(ids);
        QVERIFY(body.size() <= kLimit);
        QVERIFY(ids.size() > 20000);

        Session session;
        session.fake.enqueueModels(FakeResponse::json(200, body));
        openModelList(session);
        QCOMPARE(session.window().model_buttons.size(), ids.size());
        QCOMPARE(session.window().model_buttons.last()->text(), ids.last());
        QCOMPARE(session.fixture.speech.texts(), QStringList{"Select Model"} + ids + QStringList{"Back"});
        QTRY_COMPARE(session.fixture.focused(), session.window().model_buttons.first().data());

        session.fixture.press(Qt::Key_Escape);
        QCOMPARE(session.window().current_screen, QString("main_menu"));
        QCOMPARE(session.lastSpoken(), QString("Cancelled."));
    }

    void modelListSpeaksWhatArrives_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QStringList>("spoken");
        // Bodies at the limit the process may hold at once (see
        // tests/chat/test_reply_limit.cpp).
        QTest::addColumn<int>("copies");

        const QStringList tooLarge{"Error fetching models: " + kTooLarge};
        QTest::newRow("at the limit, announced")
            << FakeResponse::modelsReplyOfSize(kLimit, Framing::Length)
            << QStringList{"Select Model", "gpt-4o", "gpt-padded", "Back"} << 5;
        QTest::newRow("at the limit, chunked")
            << FakeResponse::modelsReplyOfSize(kLimit, Framing::Chunked)
            << QStringList{"Select Model", "gpt-4o", "gpt-padded", "Back"} << 5;
        QTest::newRow("one byte over, announced")
            << FakeResponse::modelsReplyOfSize(kLimit + 1, Framing::Length) << tooLarge << 0;
        QTest::newRow("one byte over, chunked")
            << FakeResponse::modelsReplyOfSize(kLimit + 1, Framing::Chunked) << tooLarge << 1;
        QTest::newRow("500 MB announced")
            << FakeResponse::generatedBody(200, Framing::Length, std::size_t(500) << 20) << tooLarge
            << 0;
        QTest::newRow("endless, chunked")
            << FakeResponse::generatedBody(200, Framing::Chunked, FakeResponse::kEndless) << tooLarge
            << 1;
        QTest::newRow("error status, endless")
            << FakeResponse::generatedBody(503, Framing::Chunked, FakeResponse::kEndless) << tooLarge
            << 1;
        QTest::newRow("error body with accented JSON")
            << FakeResponse::json(401, kAccentedErrorBody)
            << QStringList{"Error fetching models: " + kAccentedErrorText} << 0;
    }

    void modelListSpeaksWhatArrives()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QStringList, spoken);
        QFETCH(int, copies);

        Session session;
        session.fake.enqueueModels(reply);
        QVERIFY(ProcessMemory::resetPeak());
        const std::size_t before = ProcessMemory::current().value();
        openModelList(session);
        const std::size_t grown = ProcessMemory::peak().value() - before;
        qInfo("peak growth %.1f MiB (limit %.1f MiB)", grown / 1048576.0, kLimit / 1048576.0);

        QCOMPARE(session.fixture.speech.texts(), spoken);
        QCOMPARE(session.fake.requestCount(), std::size_t(1));
        QVERIFY2(grown <= copies * kLimit + ProcessMemory::kTransferMargin,
                 qPrintable(QString("grew by %1 bytes").arg(grown)));
        if (spoken.size() == 1) {
            QCOMPARE(session.window().current_screen, QString("main_menu"));
        } else {
            QCOMPARE(session.window().windowTitle(), QString("Select Model"));
            QCOMPARE(session.window().model_buttons.size(), 2);
        }
    }
};

QTEST_MAIN(ChatLimitsTest)
#include "test_chat_limits.moc"
