// The real window against a service that sends far too much, or error
// bodies a user must hear as written: replies past the client's limit end
// as one clear error; one at the limit is spoken and recorded whole, shown
// as far as the history's bounds let it with the cut said in words, and
// the window, at its narrowest, still answers keys at once; a JSON error
// body is spoken with its characters.

#include "EventLoopWatch.h"
#include "FakeChatService.h"
#include "HistoryInspection.h"
#include "ProcessMemory.h"
#include "WindowFixture.h"

#include "chat/ChatClient.h"
#include "ui/ChatHistory.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <chrono>
#include <memory>

Q_DECLARE_METATYPE(FakeResponse)

namespace {

using HistoryInspection::brief;
using HistoryInspection::verifyShownEntry;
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

// A chat reply of exactly the client's limit: "a", then `piece` as often as
// it fits, "x" for the bytes left over, and "b" (white space around a
// reply is trimmed). `piece` goes into the JSON as it stands; `piece_text`
// is what it reads as.
struct LimitReply {
    FakeResponse response;
    QString content;
};

LimitReply replyAtLimit(const std::string& piece, const QString& piece_text)
{
    const std::string head = R"({"choices":[{"message":{"role":"assistant","content":"a)";
    const std::string tail = R"(b"}}]})";
    const std::size_t room = kLimit - head.size() - tail.size();
    const std::size_t count = room / piece.size();
    const std::size_t left = room % piece.size();
    return {FakeResponse::repeatedBody(200, kLimit, head, piece, std::string(left, 'x') + tail),
            "a" + piece_text.repeated(int(count)) + QString(int(left), QChar('x')) + "b"};
}

// The most the window may go without answering, and the most time it may
// take to answer a key, in the sanitizer build too.
constexpr qint64 kMostStallMs = 1000;
constexpr qint64 kMostAnswerMs = 1000;
// A window that has not answered for this long has hung.
constexpr std::chrono::seconds kHang{60};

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

    // Main menu: "Start Chat" has the focus; Return opens the chat screen,
    // which then takes the narrowest size the window allows.
    static void openChat(Session& session)
    {
        QTRY_COMPARE(session.fixture.focused(), session.window().buttons.at(0));
        session.fixture.press(Qt::Key_Return);
        session.fixture.settle();
        QCOMPARE(session.window().current_screen, QString("chat"));
        QCOMPARE(session.fixture.focused(), session.window().user_input.data());
        session.window().resize(1, 1);
        session.fixture.settle();
        QCOMPARE(session.window().size(), session.window().minimumSizeHint());
    }

    // Escape leaves the screen at once, and the main menu then moves its
    // selection with Down.
    static void verifyKeysAnswered(Session& session)
    {
        QElapsedTimer answering;
        answering.start();
        // Whatever the window still had to do comes first, as it would for a
        // key the user presses.
        session.fixture.settle();
        session.fixture.press(Qt::Key_Escape);
        QCOMPARE(session.window().current_screen, QString("main_menu"));
        QCOMPARE(session.lastSpoken(), QString("Cancelled."));
        session.fixture.settle();
        QTRY_COMPARE(session.fixture.focused(), session.window().buttons.at(0));
        session.fixture.press(Qt::Key_Down);
        QCOMPARE(session.fixture.focused(), session.window().buttons.at(1));
        qInfo("Escape and Down answered in %lld ms", answering.elapsed());
        QVERIFY2(answering.elapsed() <= kMostAnswerMs, qPrintable(QString::number(answering.elapsed())));
    }

private slots:
    void chatShowsWhatArrives_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<bool>("recorded");  // whether the reply is kept, as spoken
        QTest::addColumn<bool>("cut");  // whether the history shows only a part

        // Replies of a real size show whole.
        QString real;
        while (real.size() < 3000)
            real += "Here is what I found.\n\n- Item 1: caf\u00e9, na\u00efve\n```\n\tint x = 42;\n```\n"
                    "\u05e9\u05dc\u05d5\u05dd means hello \U0001F600\U0001F44D\U0001F3FD "
                    "\U0001F468\u200D\U0001F469\u200D\U0001F467 (see \u00a7 3.2).\n";
        // White space around a reply is trimmed.
        real.chop(1);
        QTest::newRow("a reply of a real size")
            << FakeResponse::json(200, FakeChatService::chatReplyBody(real)) << real << true << false;
        QString ordinary;
        while (ordinary.size() < 40000)
            ordinary += "the quick brown fox jumps over the lazy dog, and then it rests a while.\n";
        ordinary.chop(1);
        QTest::newRow("an ordinary reply of 40,000 characters")
            << FakeResponse::json(200, FakeChatService::chatReplyBody(ordinary)) << ordinary
            << true << false;

        const FakeResponse atLimit = FakeResponse::chatReplyOfSize(kLimit, Framing::Length);
        const QString content(int(kLimit - atLimit.body.size() - atLimit.bodyEnd.size()), QChar('x'));
        QTest::newRow("reply at the limit, no break point") << atLimit << content << true << true;
        // Not JSON (far too deep), so spoken as it came.
        const QString brackets = "Error: " + QString(int(kLimit), QChar('['));
        QTest::newRow("error body at the limit, brackets")
            << FakeResponse::repeatedBody(400, kLimit, {}, "[", {}, Framing::Chunked) << brackets
            << false << true;
        QTest::newRow("reply past the limit")
            << FakeResponse::chatReplyOfSize(kLimit + 1, Framing::Chunked) << "Error: " + kTooLarge
            << false << false;
        QTest::newRow("error body with accented JSON")
            << FakeResponse::json(401, kAccentedErrorBody) << "Error: " + kAccentedErrorText
            << false << false;

        // Far more line breaks than the history shows: the layout of a
        // document that tall would take minutes. Around them, text: white
        // space alone is trimmed from a reply and from an error body.
        const LimitReply breaks = replyAtLimit("\\n", "\n");
        QTest::newRow("reply at the limit, line breaks")
            << breaks.response << breaks.content << true << true;
        const QString bareBreaks = "Error: a" + QString(int(kLimit - 2), QChar('\n')) + "b";
        QTest::newRow("error body at the limit, bare line breaks")
            << FakeResponse::repeatedBody(400, kLimit, "a", "\n", "b", Framing::Length)
            << bareBreaks << false << true;
        const QString returns = "Error: a" + QString(int(kLimit - 2), QChar('\r')) + "b";
        QTest::newRow("error body at the limit, bare carriage returns")
            << FakeResponse::repeatedBody(400, kLimit, "a", "\r", "b", Framing::Chunked)
            << returns << false << true;
    }

    void chatShowsWhatArrives()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QString, spoken);
        QFETCH(bool, recorded);
        QFETCH(bool, cut);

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
        verifyShownEntry(text.mid(you.size()), recorded ? "Chat GPT: " + spoken : spoken, cut);
        QVERIFY2(session.lastSpoken() == spoken, qPrintable(brief(session.lastSpoken())));
        const Conversation& messages = session.window().messages;
        QCOMPARE(messages.size(), recorded ? 2 : 1);
        QCOMPARE(messages.first().content, QString("Hello"));
        if (recorded)
            QVERIFY2(messages.last().content == spoken, qPrintable(brief(messages.last().content)));
        QCOMPARE(session.fake.requestCount(), std::size_t(1));
        verifyKeysAnswered(session);
    }

    // Entries at the reply limit whose layout once froze the window for
    // seconds or for good, one after another in one visit, then a small
    // reply, with the window at its narrowest. After each, the entry has
    // been spoken whole, the window never stopped answering for long, it
    // answers Tab at once, and the history shows the newest entry (cut, and
    // saying so) and, once it no longer shows the oldest, says that at its
    // top. Escape and Down are answered at once at the end.
    void worstEntriesKeepTheWindowAnswering_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<bool>("recorded");

        // Tabs are points to break a line at, each up to a line wide: ten
        // of these entries are taller than Qt's layout can handle.
        const QString tabs = "Error: a" + QString(int(kLimit - 2), QChar('\t')) + "b";
        QTest::newRow("error bodies of tabs")
            << FakeResponse::repeatedBody(400, kLimit, "a", "\t", "b", Framing::Length)
            << 10 << tabs << false;
        const QString brackets = "Error: " + QString(int(kLimit), QChar('['));
        QTest::newRow("error body without a break point")
            << FakeResponse::repeatedBody(400, kLimit, {}, "[", {}, Framing::Chunked) << 1
            << brackets << false;
        const LimitReply words = replyAtLimit(" lorem ipsum dolor sit amet", " lorem ipsum dolor sit amet");
        QTest::newRow("twelve replies of words") << words.response << 12 << words.content << true;
        // Each line break a paragraph: the paragraphs of the oldest entries
        // go as whole entries.
        const LimitReply breaks = replyAtLimit("\\n", "\n");
        QTest::newRow("replies of line breaks") << breaks.response << 6 << breaks.content << true;
        const QString returns = "Error: a" + QString(int(kLimit - 2), QChar('\r')) + "b";
        QTest::newRow("error bodies of carriage returns")
            << FakeResponse::repeatedBody(400, kLimit, "a", "\r", "b", Framing::Length)
            << 6 << returns << false;
        const LimitReply accents = replyAtLimit("\xcc\x81", QString(QChar(0x0301)));
        QTest::newRow("one letter under a million accents")
            << accents.response << 1 << accents.content << true;
        const LimitReply mixed = replyAtLimit("\xd7\x90" "a", QString(QChar(0x05d0)) + "a");
        QTest::newRow("Hebrew and Latin letters in turn")
            << mixed.response << 1 << mixed.content << true;
    }

    void worstEntriesKeepTheWindowAnswering()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(int, times);
        QFETCH(QString, spoken);
        QFETCH(bool, recorded);

        Session session;
        openChat(session);
        MainWindow& window = session.window();
        QTextEdit* history = window.chat_history;
        auto* send = window.centralWidget()->findChildren<QPushButton*>().value(0);
        QVERIFY(send);
        EventLoopWatch watch(kHang, QTest::currentDataTag());
        QStringList entries;
        const QString small = QStringLiteral("Fine.");
        for (int sent = 1; sent <= times + 1; ++sent) {
            const bool last = sent == times + 1;
            const QString expected = last ? small : spoken;
            session.fake.enqueue(last ? FakeResponse::json(200, FakeChatService::chatReplyBody(small))
                                      : reply);
            session.fixture.speech.clear();
            watch.reset();
            session.fixture.type("Hello");
            session.fixture.press(Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(window.worker.isNull(), kReplyTimeoutMs);
            const qint64 stall = watch.longestStallMs();

            QVERIFY2(session.fixture.speech.texts() == QStringList{expected},
                     qPrintable(brief(session.lastSpoken())));
            qInfo("entry %d: the window went at most %lld ms without answering", sent, stall);
            QVERIFY2(stall <= kMostStallMs, qPrintable(QString::number(stall)));

            // The newest entry, after the message just sent; above it the
            // entries before it, whole, from some entry on, and the notice
            // when the oldest are no longer shown.
            const QString text = history->toPlainText();
            const QString you = QStringLiteral("You: Hello");
            const int newest = text.lastIndexOf(you + '\n') + you.size() + 1;
            QVERIFY(newest > you.size());
            entries << you << text.mid(newest);
            verifyShownEntry(entries.last(), (last || recorded ? "Chat GPT: " : "") + expected, !last);
            int first = 0;
            while (first < entries.size()
                   && text != (first ? HistoryBounds::kEarlierEntriesNotice + '\n' : QString())
                                  + entries.mid(first).join('\n'))
                ++first;
            QVERIFY2(first < entries.size(), qPrintable(brief(text)));
            if (first > 0)
                qInfo("entry %d: the %d oldest entries are no longer shown", sent, first);
            QVERIFY(history->document()->documentLayout()->documentSize().height()
                    <= HistoryBounds::kSafeHeight);

            // Tab moves to "Send", and back.
            QElapsedTimer answering;
            answering.start();
            session.fixture.settle();
            session.fixture.press(Qt::Key_Tab);
            QCOMPARE(session.fixture.focused(), send);
            session.fixture.press(Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(session.fixture.focused(), window.user_input.data());
            QVERIFY2(answering.elapsed() <= kMostAnswerMs, qPrintable(QString::number(answering.elapsed())));
        }
        QCOMPARE(window.messages.size(), 2 * (times + 1) - (recorded ? 0 : times));
        QCOMPARE(window.messages.last().content, small);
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
        session.fixture.openModelList();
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
        const std::size_t grown = ProcessMemory::peakGrowth([&] { session.fixture.openModelList(); });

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
