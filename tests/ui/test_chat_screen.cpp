/*
 * Tests the chat screen of the real window against a local fake service, driven only by keys
 * through WindowFixture, with every spoken text recorded. ChatSession holds the fake, the fixture
 * and a CueWatch; start() starts the window, attaches the CueWatch to the window's media player
 * and walks from the main menu into the chat screen. Each test queues the fake's replies before
 * start(), sends messages with send(), waits on the recorded speech or on the fake's request
 * count, and then compares three views: the history's lines, the window's conversation and the
 * conversation each request carried. CueWatch takes a snapshot of the history and of the speech
 * count each time the cue starts, so a test can check the order of line, cue and speech.
 */
#include "ChatInspection.h"
#include "FakeChatService.h"
#include "WindowFixture.h"

#include "chat/GPTWorker.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Upper bound for every wait on a reply; it is far above the 1500 ms delay some replies below are
// given, so delayed replies still land inside the wait.
constexpr int kReplyTimeoutMs = 15000;

// Counts how often the sound cue starts, and what the history and the speech
// held at that moment, so that the order of line, cue and speech shows.
class CueWatch : public QObject {
public:
    // Reads fixture.window().player, so the window must already exist: ChatSession builds this
    // only after fixture.start().
    explicit CueWatch(WindowFixture& fixture)
        : fixture_(fixture)
    {
        // Only a change into PlayingState counts. Stopping or pausing adds no entry, so one entry
        // means one start of the cue.
        connect(fixture.window().player, &QMediaPlayer::stateChanged, this,
                [this](QMediaPlayer::State state) {
                    if (state != QMediaPlayer::PlayingState)
                        return;
                    MainWindow& window = fixture_.window();
                    // With no chat history at that moment, for example after the chat screen was
                    // left, an empty string is recorded instead.
                    history_at_cue << (window.chat_history ? window.chat_history->toPlainText()
                                                           : QString());
                    // The number of texts spoken so far. A value of 0 means the cue played before
                    // anything was spoken, which the first test expects for both of its cues.
                    speech_at_cue << fixture_.speech.texts().size();
                });
    }
    // Each cue appends exactly one entry to both lists, so the length of either list is the number
    // of cues.
    int count() const { return history_at_cue.size(); }

    // Entry i of this list and entry i of speech_at_cue belong to the same, i-th, cue.
    QStringList history_at_cue;
    QList<int> speech_at_cue;

private:
    // A reference, so this object must not outlive the fixture. ChatSession declares cues after
    // fixture, so cues is destroyed first.
    WindowFixture& fixture_;
};

// The real window against the local fake service, with the recording speech
// stand-in. The service outlives the window.
struct ChatSession {
    // Members are destroyed in the reverse of their order here: cues first, then fixture with its
    // window, and the fake last.
    FakeChatService fake;
    WindowFixture fixture;
    // Empty until start(), because the CueWatch can only be built once the window exists.
    std::unique_ptr<CueWatch> cues;

    ChatSession()
    {
        // Done in the constructor, before any test starts the window.
        fake.installBaseUrl();
        // The organization header must come from organization_id.txt alone.
        qunsetenv("OPENAI_ORG_ID");
        qunsetenv("OPENAI_PROJECT_ID");
    }

    MainWindow& window() { return fixture.window(); }

    // Tests that never call this start with no stored key. A stored key of white space only is
    // still treated as missing.
    void storeKey(const QString& key = "sk-test")
    {
        fixture.api_key_store.has_value = true;
        fixture.api_key_store.value = key;
    }

    // Starts the window and opens the chat screen from the main menu by
    // keyboard: "Start Chat" has the focus at start, Return activates it.
    void start()
    {
        fixture.start();
        // Attached before the chat screen opens, so any cue from that point on is counted,
        // including none at all.
        cues = std::make_unique<CueWatch>(fixture);
        openChatFromMenu();
    }

    void openChatFromMenu()
    {
        // Settings read from the working directory may turn this off. The third row of the
        // organization test writes "nvda_focus_first_item": false, which takes the else branch.
        if (window().settings.flag(SettingsRecord::kNvdaFocusFirstItem)) {
            QTRY_COMPARE(fixture.focused(), window().buttons.at(0));
        } else {
            // The menu focuses no entry then; Tab walks to the first one.
            fixture.settle();
            // At most 8 Tabs, so a focus chain that never reaches "Start Chat" fails at the
            // QCOMPARE below instead of looping forever.
            for (int i = 0; i < 8 && fixture.focused() != window().buttons.at(0); ++i)
                fixture.press(Qt::Key_Tab);
            QCOMPARE(fixture.focused(), window().buttons.at(0));
        }
        fixture.press(Qt::Key_Return);
        QCOMPARE(window().current_screen, QString("chat"));
        fixture.settle();
        // The field has the focus whatever the setting says.
        QCOMPARE(fixture.focused(), window().user_input.data());
    }

    // Escape goes back to the main menu.
    void leaveChat()
    {
        fixture.press(Qt::Key_Escape);
        QCOMPARE(window().current_screen, QString("main_menu"));
        // value() returns an empty string when nothing was spoken, so this fails cleanly instead
        // of reading past the list.
        QCOMPARE(fixture.speech.texts().value(fixture.speech.texts().size() - 1), QString("Cancelled."));
        // Cleared so that later checks by index, such as value(reopen ? 1 : 0), count only from
        // this point.
        fixture.speech.clear();
    }

    // Returns without waiting for any reply. Callers wait on the speech or on
    // fake.waitForRequests().
    void send(const QString& text)
    {
        fixture.type(text);
        fixture.press(Qt::Key_Return);
    }

    QStringList history() { return ChatInspection::historyLines(window()); }
    QStringList conversation() { return ChatInspection::conversation(window()); }
    // The conversation as carried by the fake's request number index, counted from 0.
    QStringList sentConversation(std::size_t index) { return ChatInspection::sentConversation(fake, index); }
};

} // namespace

class ChatScreenTest : public QObject {
    Q_OBJECT

private slots:
    void aWholeConversationByKeyboard()
    {
        ChatSession session;
        session.storeKey();
        // The first reply is padded with white space. Speech, history and conversation must all
        // hold "Hi there." with the padding trimmed.
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("  Hi there.\n\n")));
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("Fine.")));
        session.start();
        MainWindow& window = session.window();

        QCOMPARE(window.windowTitle(), QString("Chat"));
        QCOMPARE(window.user_input->placeholderText(), QString("Type your message here..."));
        QVERIFY(window.chat_history->isReadOnly());
        QCOMPARE(session.fixture.focused(), window.user_input.data());
        // Opening the chat screen speaks nothing.
        QCOMPARE(session.fixture.speech.texts(), QStringList());

        session.send("Hello");
        // The field is emptied and keeps the focus, so the next message can be typed at once.
        QCOMPARE(window.user_input->text(), QString());
        QCOMPARE(session.fixture.focused(), window.user_input.data());
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(), QStringList({"Hi there."}),
                                  kReplyTimeoutMs);
        QCOMPARE(session.history(), QStringList({"You: Hello", "Chat GPT: Hi there."}));
        QCOMPARE(session.conversation(), QStringList({"user: Hello", "assistant: Hi there."}));
        QCOMPARE(session.fake.requestCount(), 1u);
        QCOMPARE(session.sentConversation(0), QStringList({"user: Hello"}));
        // One cue after the user's line, one after the reply's line and
        // before the reply is spoken.
        QTRY_COMPARE(session.cues->count(), 2);
        QCOMPARE(session.cues->history_at_cue,
                 QStringList({"You: Hello", "You: Hello\nChat GPT: Hi there."}));
        QCOMPARE(session.cues->speech_at_cue, QList<int>({0, 0}));
        // The finished worker is released.
        QTRY_VERIFY(!window.worker);

        session.send("How are you?");
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(),
                                  QStringList({"Hi there.", "Fine."}), kReplyTimeoutMs);
        // The second request carries the whole conversation so far, including the assistant's
        // first reply.
        QCOMPARE(session.sentConversation(1),
                 QStringList({"user: Hello", "assistant: Hi there.", "user: How are you?"}));
        QCOMPARE(session.history(), QStringList({"You: Hello", "Chat GPT: Hi there.",
                                                 "You: How are you?", "Chat GPT: Fine."}));
    }

    // Three ways to send from an empty field. Each must only speak a prompt: no line, no cue, no
    // worker and no request.
    void anEmptyFieldOnlySpeaks_data()
    {
        QTest::addColumn<bool>("onSendButton");
        QTest::addColumn<int>("key");
        QTest::newRow("Enter in the field") << false << int(Qt::Key_Return);
        QTest::newRow("Enter on Send") << true << int(Qt::Key_Return);
        QTest::newRow("Space on Send") << true << int(Qt::Key_Space);
    }

    void anEmptyFieldOnlySpeaks()
    {
        QFETCH(bool, onSendButton);
        QFETCH(int, key);
        ChatSession session;
        session.storeKey();
        session.start();
        MainWindow& window = session.window();

        if (onSendButton) {
            // The Send button is taken as the first QPushButton under the central widget. Its text
            // is checked so that a different first button fails here.
            auto* send = window.centralWidget()->findChildren<QPushButton*>().value(0);
            QVERIFY(send);
            QCOMPARE(send->text(), QString("Send"));
            // Tab moves from the field to the button below it.
            session.fixture.press(Qt::Key_Tab);
            QCOMPARE(session.fixture.focused(), send);
        }
        session.fixture.press(key);
        session.fixture.settle();
        QCOMPARE(session.fixture.speech.texts(), QStringList({"Please enter a message."}));
        QCOMPARE(session.history(), QStringList());
        QCOMPARE(session.conversation(), QStringList());
        QCOMPARE(session.cues->count(), 0);
        QVERIFY(!window.worker);
        QCOMPARE(session.fake.requestCount(), 0u);
    }

    // Unlike an empty field, a field of spaces only is sent, and its text is sent unchanged.
    void textIsSentUntrimmed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces around") << QString("  two words  ");
        QTest::newRow("spaces only") << QString("   ");
    }

    void textIsSentUntrimmed()
    {
        QFETCH(QString, text);
        ChatSession session;
        session.storeKey();
        session.start();

        session.send(text);
        // Nothing was queued, so the fake's default reply is the one text spoken.
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts().size(), 1, kReplyTimeoutMs);
        QCOMPARE(session.history().first(), "You: " + text);
        QCOMPARE(session.sentConversation(0), QStringList({"user: " + text}));
        QCOMPARE(session.conversation().first(), "user: " + text);
    }

    // Without a key, the message still enters the conversation and an error line is shown. Here
    // all three messages go out together in the first request that does get sent.
    void withoutAKeyTheRecordWaitsForTheNextMessage()
    {
        ChatSession session;
        session.start();

        session.send("first");
        session.fixture.settle();
        QCOMPARE(session.history(), QStringList({"You: first", "API key not found."}));
        QCOMPARE(session.fixture.speech.texts(), QStringList({"API key not found."}));
        // One cue only, for the user's line. The error line plays none.
        QTRY_COMPARE(session.cues->count(), 1);
        QCOMPARE(session.cues->history_at_cue, QStringList({"You: first"}));
        QCOMPARE(session.conversation(), QStringList({"user: first"}));
        QVERIFY(!session.window().worker);
        QCOMPARE(session.fake.requestCount(), 0u);

        // A key of white space only is no key either.
        session.storeKey(" \t ");
        session.send("second");
        session.fixture.settle();
        QCOMPARE(session.fixture.speech.texts(),
                 QStringList({"API key not found.", "API key not found."}));
        QCOMPARE(session.fake.requestCount(), 0u);

        // The key is read afresh for every message.
        session.storeKey();
        session.fixture.speech.clear();
        session.send("third");
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(),
                                  QStringList({"Hello from the fake service."}), kReplyTimeoutMs);
        QCOMPARE(session.sentConversation(0),
                 QStringList({"user: first", "user: second", "user: third"}));
        QCOMPARE(session.fake.requests().at(0).header("authorization"),
                 std::optional<std::string>("Bearer sk-test"));
    }

    // The "line" column shows the two forms an error can take. A JSON body is given as "Error
    // code: 401 - " plus the body. The HTML body is given as it came, with its final line feed
    // trimmed. An empty body leaves only "Error code: 400".
    void serviceErrorsAreShownAndSpoken_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        QTest::newRow("401 with a JSON body")
            << 401 << QByteArray("application/json")
            << QByteArray(R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})")
            << QString(R"(Error: Error code: 401 - {"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})");
        QTest::newRow("400 with markup, shown as characters")
            << 400 << QByteArray("text/html")
            << QByteArray("<b>Bad</b> <a href=\"http://example.invalid/\">request</a>\n")
            << QString("Error: <b>Bad</b> <a href=\"http://example.invalid/\">request</a>");
        QTest::newRow("400 without a body")
            << 400 << QByteArray("application/json") << QByteArray() << QString("Error: Error code: 400");
    }

    void serviceErrorsAreShownAndSpoken()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        ChatSession session;
        session.storeKey();
        FakeResponse response = FakeResponse::json(status, body.toStdString());
        // The content type is set after json() builds the response, so the markup row is served as
        // text/html.
        response.contentType = contentType.toStdString();
        session.fake.enqueue(response);
        session.start();

        session.send("Hi");
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(), QStringList({line}), kReplyTimeoutMs);
        QCOMPARE(session.history(), QStringList({"You: Hi", line}));
        // An error is not added to the conversation; only the user's message is.
        QCOMPARE(session.conversation(), QStringList({"user: Hi"}));
        // The send's cue only.
        session.fixture.settle();
        QCOMPARE(session.cues->count(), 1);
        QCOMPARE(session.fake.requestCount(), 1u);

        // The unanswered record goes out again with the next message.
        session.send("Again");
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts().size(), 2, kReplyTimeoutMs);
        // With no reply recorded, the next request holds two user messages in a row.
        QCOMPARE(session.sentConversation(1), QStringList({"user: Hi", "user: Again"}));
    }

    void repliesAreShownAsPlainLines_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("markup")
            << QString("<b>bold</b> & <a href=\"http://example.invalid/\">a link</a>")
            << QStringList({"Chat GPT: <b>bold</b> & <a href=\"http://example.invalid/\">a link</a>"});
        // "\r\n" counts as one break, and the empty line between "three" and "five" is kept,
        // giving five lines.
        QTest::newRow("line breaks")
            << QString("one\ntwo\r\nthree\n\nfive")
            << QStringList({"Chat GPT: one", "two", "three", "", "five"});
        QTest::newRow("html page") << QString("<html><body><p>hi</p></body></html>")
                                   << QStringList({"Chat GPT: <html><body><p>hi</p></body></html>"});
        // A reply of white space only still gives its line, with nothing after the prefix.
        QTest::newRow("empty after trimming") << QString(" \n ") << QStringList({"Chat GPT: "});
    }

    void repliesAreShownAsPlainLines()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, lines);
        ChatSession session;
        session.storeKey();
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody(reply)));
        session.start();

        // The user's own markup must also be shown as the characters typed.
        session.send("<i>me</i>");
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts().size(), 1, kReplyTimeoutMs);
        QCOMPARE(session.history(), QStringList({"You: <i>me</i>"}) + lines);
        QTextDocument* document = session.window().chat_history->document();
        // One block per line: for the "markup" row that is 1 + 1 = 2 blocks, so a reply's line
        // breaks really split it into paragraphs.
        QCOMPARE(document->blockCount(), 1 + lines.size());
        // No fragment carries an anchor format, so no text is shown as a link.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isAnchor());
        // Literal text appears escaped in Qt's HTML output, so a raw "<b>" would mean the markup
        // was taken as formatting.
        QVERIFY(!session.window().chat_history->toHtml().contains("<b>"));
        QTRY_COMPARE(session.cues->count(), 2);
    }

    // The speech library reads up to the first NUL: speech gets a space in
    // its place, while the history and the conversation keep the reply as it
    // came (and send it back so).
    void aNulInAReplyIsSpokenAsASpaceAndKeptElsewhere()
    {
        const QString reply = QStringLiteral("Before") + QChar(0) + QStringLiteral("After the NUL");
        ChatSession session;
        session.storeKey();
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody(reply)));
        session.start();

        session.send("Hi");
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(), QStringList({"Before After the NUL"}),
                                  kReplyTimeoutMs);
        QCOMPARE(session.history(), QStringList({"You: Hi", "Chat GPT: " + reply}));
        QCOMPARE(session.conversation(), QStringList({"user: Hi", "assistant: " + reply}));

        session.send("Again");
        // Nothing is spoken for this send yet, so the wait is on the fake's request count before
        // its body is read.
        QVERIFY(session.fake.waitForRequests(2));
        QCOMPARE(session.sentConversation(1), QStringList({"user: Hi", "assistant: " + reply, "user: Again"}));
    }

    void secondSendBeforeTheFirstReply()
    {
        ChatSession session;
        session.storeKey();
        // The first queued reply comes 1500 ms late and the second at once, so the second
        // message's reply arrives first.
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("slow")).after(1500ms));
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("quick")));
        session.start();
        MainWindow& window = session.window();

        QElapsedTimer sending;
        sending.start();
        session.send("one");
        // Nothing waits for the request.
        QVERIFY2(sending.elapsed() < 500, qPrintable(QString::number(sending.elapsed())));
        // Makes sure the fake has seen "one" before "two" is sent, so the delayed reply goes to
        // "one".
        QVERIFY(session.fake.waitForRequests(1));
        QPointer<GPTWorker> first = window.worker;
        session.send("two");
        // window.worker now points to the newest worker, while the first one is still alive and
        // running.
        QVERIFY(window.worker != first);
        QVERIFY(first);

        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(), QStringList({"quick", "slow"}),
                                  kReplyTimeoutMs);
        QCOMPARE(session.sentConversation(0), QStringList({"user: one"}));
        // No reply had arrived when "two" went out, so its request holds two user messages in a
        // row.
        QCOMPARE(session.sentConversation(1), QStringList({"user: one", "user: two"}));
        // Replies are added in the order they arrive, not next to the message they answer.
        QCOMPARE(session.history(),
                 QStringList({"You: one", "You: two", "Chat GPT: quick", "Chat GPT: slow"}));
        QCOMPARE(session.conversation(),
                 QStringList({"user: one", "user: two", "assistant: quick", "assistant: slow"}));
        // Both workers are released once their threads have ended.
        QTRY_VERIFY(!first);
        QTRY_VERIFY(!window.worker);
    }

    void aResultArrivingAfterTheScreenWasLeft_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<bool>("fails");
        QTest::newRow("reply, chat opened again") << true << false;
        QTest::newRow("reply, main menu shown") << false << false;
        QTest::newRow("error, chat opened again") << true << true;
        QTest::newRow("error, main menu shown") << false << true;
    }

    // A late reply is recorded in the conversation of the time and heard
    // with its cue; it is shown only in a chat history that is shown. A late
    // error is heard, and shown likewise.
    void aResultArrivingAfterTheScreenWasLeft()
    {
        QFETCH(bool, reopen);
        QFETCH(bool, fails);
        ChatSession session;
        session.storeKey();
        // The 1500 ms delay leaves time to leave the chat screen, and open it again, before the
        // result arrives.
        session.fake.enqueue(
            (fails ? FakeResponse::json(400, R"({"error":"late"})")
                   : FakeResponse::json(200, FakeChatService::chatReplyBody("late")))
                .after(1500ms));
        session.start();
        MainWindow& window = session.window();
        const QString expected = fails ? QString(R"(Error: Error code: 400 - {"error":"late"})")
                                       : QString("late");

        session.send("one");
        QVERIFY(session.fake.waitForRequests(1));
        QPointer<QTextEdit> old_history = window.chat_history.data();
        session.leaveChat();
        session.fixture.settle();
        // Leaving the chat screen destroys its history widget once events have settled, and the
        // QPointer then reads null.
        QVERIFY(!old_history);

        if (reopen) {
            session.openChatFromMenu();
            // What the new visit holds by then: a message without a key.
            session.fixture.api_key_store.has_value = false;
            session.send("two");
            session.fixture.settle();
        }
        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts().value(reopen ? 1 : 0), expected,
                                  kReplyTimeoutMs);
        session.fixture.settle();
        // Cues are never cleared. Reopened with a reply, that is the cue for "one", the cue for
        // "two" and the reply's cue: 2 + 1 = 3. On the main menu with an error, it is only "one"'s
        // cue: 1 + 0 = 1.
        QCOMPARE(session.cues->count(), (reopen ? 2 : 1) + (fails ? 0 : 1));

        if (reopen) {
            QCOMPARE(window.current_screen, QString("chat"));
            // An error line has no "Chat GPT: " prefix. The late result goes into the history of
            // the new visit, because that history is the one shown.
            QCOMPARE(session.history(), QStringList({"You: two", "API key not found.",
                                                     (fails ? "" : "Chat GPT: ") + expected}));
            QCOMPARE(session.conversation(),
                     fails ? QStringList({"user: two"})
                           : QStringList({"user: two", "assistant: late"}));
        } else {
            QCOMPARE(window.current_screen, QString("main_menu"));
            QCOMPARE(window.buttons.size(), 7);
            // When the window stays on the main menu, the late reply joins the conversation of the
            // visit that sent it. Opening the chat screen again then starts with an empty history
            // and an empty conversation.
            QCOMPARE(session.conversation(), fails ? QStringList({"user: one"})
                                                   : QStringList({"user: one", "assistant: late"}));
            // The main menu still works.
            session.openChatFromMenu();
            QCOMPARE(session.history(), QStringList());
            QCOMPARE(session.conversation(), QStringList());
        }
    }

    void organizationAndModelAreReadForEveryMessage_data()
    {
        QTest::addColumn<QByteArray>("orgFile");
        QTest::addColumn<QByteArray>("settingsFile");
        QTest::addColumn<QString>("orgHeader");
        QTest::addColumn<QString>("model");
        QTest::newRow("organization and model")
            << QByteArray(" org-1 \n") << QByteArray(R"({"model_name": "gpt-4o"})") << QString("org-1")
            << QString("gpt-4o");
        // With neither file, no organization header is sent and the model falls back to
        // gpt-3.5-turbo.
        QTest::newRow("no files") << QByteArray() << QByteArray() << QString() << QString("gpt-3.5-turbo");
        QTest::newRow("blank organization, settings without a model")
            << QByteArray(" \r\n") << QByteArray(R"({"nvda_focus_first_item": false})") << QString()
            << QString("gpt-3.5-turbo");
    }

    void organizationAndModelAreReadForEveryMessage()
    {
        QFETCH(QByteArray, orgFile);
        QFETCH(QByteArray, settingsFile);
        QFETCH(QString, orgHeader);
        QFETCH(QString, model);
        ChatSession session;
        session.storeKey();
        // A null array means no file is written at all. The blank " \r\n" row does write a file,
        // which must yield no header.
        if (!orgFile.isNull())
            session.fixture.cwd.writeFile("organization_id.txt", orgFile);
        if (!settingsFile.isNull())
            session.fixture.cwd.writeFile("settings.dat", settingsFile);
        session.start();

        session.send("Hi");
        QVERIFY(session.fake.waitForRequests(1));
        const FakeRequest first = session.fake.requests().at(0);
        QCOMPARE(first.header("OpenAI-Organization"),
                 orgHeader.isEmpty() ? std::optional<std::string>()
                                     : std::optional<std::string>(orgHeader.toStdString()));
        // " org-1 \n" reaches the header trimmed, as "org-1".
        QCOMPARE(QString::fromStdString(first.json()->find("model")->asString()), model);

        // A new organization ID and model are used by the very next message.
        session.fixture.cwd.writeFile("organization_id.txt", "org-2");
        // The model is changed through the window's settings object in memory, while the
        // organization is changed on disk. Both must be used by the next request.
        session.window().settings.set(SettingsRecord::kModelName, JsonValue("gpt-4o-mini"));
        session.send("Again");
        QVERIFY(session.fake.waitForRequests(2));
        const FakeRequest second = session.fake.requests().at(1);
        QCOMPARE(second.header("OpenAI-Organization"), std::optional<std::string>("org-2"));
        QCOMPARE(QString::fromStdString(second.json()->find("model")->asString()),
                 QString("gpt-4o-mini"));
    }

    // Closing must not wait for the service: every running request is
    // aborted and its thread joined before the window's objects go away.
    void closingWithRequestsInFlight()
    {
        constexpr int kRequests = 20;
        ChatSession session;
        session.storeKey();
        // Every reply waits 5 s, far longer than closing is allowed to take.
        session.fake.setDefault(FakeResponse::json(200, FakeChatService::chatReplyBody("never")).after(5s));
        session.start();
        MainWindow& window = session.window();

        for (int i = 0; i < kRequests; ++i)
            session.send(QString("message %1").arg(i));
        // The fake serves a handful of connections at a time; the rest wait
        // connected.
        QVERIFY(session.fake.waitForRequests(4));
        // The newest worker, watched through a QPointer. Its null reading after the close shows it
        // was destroyed.
        QPointer<GPTWorker> last = window.worker;
        QVERIFY(last);
        QVERIFY(last->isRunning());

        // Escape leaves the chat screen, and Escape on the main menu closes
        // the window.
        session.leaveChat();
        QTRY_COMPARE(session.fixture.focused(), window.buttons.at(0));
        QElapsedTimer closing;
        closing.start();
        session.fixture.press(Qt::Key_Escape);
        const qint64 elapsed = closing.elapsed();
        QVERIFY(!window.isVisible());
        QCOMPARE(session.fixture.speech.texts(), QStringList({"Exiting application."}));
        qInfo("closing with %d requests in flight took %lld ms", kRequests, elapsed);
        // 500 ms is a tenth of the replies' 5 s delay, so a close that waited for even one reply
        // would fail.
        QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
        QVERIFY(!last);

        // Past the time the replies would have come: no request is left
        // running to say anything after the window has gone.
        session.fixture.settle();
        // 6 s is past the 5 s reply delay, so any request still alive would have spoken by now.
        QTest::qWait(6000);
        QCOMPARE(session.fixture.speech.texts(), QStringList({"Exiting application."}));
    }
};

QTEST_MAIN(ChatScreenTest)
#include "test_chat_screen.moc"
