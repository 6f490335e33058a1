// The stored key is read inside a send and inside the model listing. A
// worker's result that is already waiting in the window's event queue must
// be handled after that operation, never in the middle of it. Each case runs
// with the in-memory store and with the real keyring-backed store: only the
// real one talks to a service, so only it could be tempted to run events
// while it waits.

#include "ChatInspection.h"
#include "FakeChatService.h"
#include "WindowFixture.h"

#include "chat/GPTWorker.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

Q_DECLARE_METATYPE(WindowFixture::KeyStore)

namespace {

constexpr int kReplyTimeoutMs = 15000;

// The real window against the local fake service, on the chat screen.
struct OrderSession {
    FakeChatService fake;
    WindowFixture fixture;

    explicit OrderSession(WindowFixture::KeyStore key_store)
        : fixture(key_store)
    {
        fake.installBaseUrl();
        qunsetenv("OPENAI_ORG_ID");
        qunsetenv("OPENAI_PROJECT_ID");
    }

    MainWindow& window() { return fixture.window(); }

    // Starts the window and opens "Start Chat", which has the focus, with Return.
    void startChat()
    {
        fixture.start();
        QTRY_COMPARE(fixture.focused(), window().buttons.at(0));
        fixture.press(Qt::Key_Return);
        QCOMPARE(window().current_screen, QString("chat"));
        fixture.settle();
        QCOMPARE(fixture.focused(), window().user_input.data());
    }

    void send(const QString& text)
    {
        fixture.type(text);
        fixture.press(Qt::Key_Return);
    }

    // Blocks until the worker's thread has ended, without handling a single
    // event of this thread: its result is then posted to the window but not
    // yet delivered.
    bool waitUntilResultIsQueued(const QPointer<GPTWorker>& worker)
    {
        return worker && worker->wait(kReplyTimeoutMs) && window().messages.size() == 1
            && fixture.speech.texts().isEmpty();
    }

    QStringList history() { return ChatInspection::historyLines(window()); }
    QStringList conversation() { return ChatInspection::conversation(window()); }
    QStringList sentConversation(std::size_t index) { return ChatInspection::sentConversation(fake, index); }
};

void addStoreRows()
{
    QTest::addColumn<WindowFixture::KeyStore>("keyStore");
    QTest::newRow("in-memory store") << WindowFixture::KeyStore::Memory;
    QTest::newRow("keyring store") << WindowFixture::KeyStore::Keychain;
}

#define FETCH_STORE(name)                                                                                  \
    QFETCH(WindowFixture::KeyStore, name);                                                                 \
    if (name == WindowFixture::KeyStore::Keychain && !inKeyringSession())                                  \
        QSKIP("No private keyring session: run inside scripts/with-test-session.sh to test the real "      \
              "Secret Service.");

} // namespace

class CredentialOrderTest : public QObject {
    Q_OBJECT

private slots:
    void sendWhileAReplyWaits_data() { addStoreRows(); }

    // The second request carries the conversation of the moment of its send,
    // which does not hold the reply still waiting; the reply is recorded
    // after the send, in arrival order.
    void sendWhileAReplyWaits()
    {
        FETCH_STORE(keyStore);
        OrderSession session(keyStore);
        QString failure;
        QVERIFY2(session.fixture.storeKey("sk-order-test", &failure), qPrintable(failure));
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("reply-one")));
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("reply-two")));
        session.startChat();

        session.send("one");
        const QPointer<GPTWorker> first = session.window().worker;
        QVERIFY(session.waitUntilResultIsQueued(first));
        session.send("two");

        // Nothing was delivered during the send.
        QCOMPARE(session.conversation(), QStringList({"user: one", "user: two"}));
        QCOMPARE(session.history(), QStringList({"You: one", "You: two"}));
        QCOMPARE(session.fixture.speech.texts(), QStringList());
        QVERIFY(session.fake.waitForRequests(2));
        QCOMPARE(session.sentConversation(1), QStringList({"user: one", "user: two"}));

        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(), QStringList({"reply-one", "reply-two"}),
                                  kReplyTimeoutMs);
        QCOMPARE(session.conversation(),
                 QStringList({"user: one", "user: two", "assistant: reply-one", "assistant: reply-two"}));
        QCOMPARE(session.history(),
                 QStringList({"You: one", "You: two", "Chat GPT: reply-one", "Chat GPT: reply-two"}));
    }

    void sendWithoutAKeyWhileAReplyWaits_data() { addStoreRows(); }

    // The first message finds its key in api_key.txt (the store holds none,
    // and is asked all the same); the file is gone before the second.
    void sendWithoutAKeyWhileAReplyWaits()
    {
        FETCH_STORE(keyStore);
        OrderSession session(keyStore);
        session.fixture.cwd.writeFile("api_key.txt", "sk-order-file\n");
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("reply-one")));
        session.startChat();

        session.send("one");
        const QPointer<GPTWorker> first = session.window().worker;
        QVERIFY(QFile::remove(session.fixture.cwd.filePath("api_key.txt")));
        QVERIFY(session.waitUntilResultIsQueued(first));
        session.send("two");

        QCOMPARE(session.history(), QStringList({"You: one", "You: two", "API key not found."}));
        QCOMPARE(session.fixture.speech.texts(), QStringList({"API key not found."}));
        QCOMPARE(session.conversation(), QStringList({"user: one", "user: two"}));

        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(),
                                  QStringList({"API key not found.", "reply-one"}), kReplyTimeoutMs);
        QCOMPARE(session.history(),
                 QStringList({"You: one", "You: two", "API key not found.", "Chat GPT: reply-one"}));
        QCOMPARE(session.conversation(), QStringList({"user: one", "user: two", "assistant: reply-one"}));
        QCOMPARE(session.fake.requestCount(), 1u);
    }

    void savingTheKeyWhileAReplyWaits_data() { addStoreRows(); }

    // The save is confirmed before the waiting reply is heard.
    void savingTheKeyWhileAReplyWaits()
    {
        FETCH_STORE(keyStore);
        OrderSession session(keyStore);
        QString failure;
        QVERIFY2(session.fixture.storeKey("sk-order-test", &failure), qPrintable(failure));
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("reply-one")));
        session.startChat();
        MainWindow& window = session.window();

        session.send("one");
        const QPointer<GPTWorker> first = window.worker;
        // Escape to the main menu, Down to "Enter OpenAI API Key", Return.
        session.fixture.press(Qt::Key_Escape);
        QCOMPARE(window.current_screen, QString("main_menu"));
        session.fixture.press(Qt::Key_Down);
        session.fixture.press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("enter_api_key"));
        QCOMPARE(session.fixture.focused(), window.api_key_input.data());
        session.fixture.type("sk-saved-while-waiting");
        session.fixture.speech.clear();
        QVERIFY(session.waitUntilResultIsQueued(first));
        session.fixture.press(Qt::Key_Return);

        QCOMPARE(session.fixture.speech.texts(), QStringList({"API key saved successfully."}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(session.conversation(), QStringList({"user: one"}));

        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(),
                                  QStringList({"API key saved successfully.", "reply-one"}), kReplyTimeoutMs);
        QCOMPARE(session.fixture.keyStore().read().value, QString("sk-saved-while-waiting"));
    }

    void modelListingWhileAReplyWaits_data() { addStoreRows(); }

    // The listing blocks; the reply waiting meanwhile is heard after the
    // list has been spoken.
    void modelListingWhileAReplyWaits()
    {
        FETCH_STORE(keyStore);
        OrderSession session(keyStore);
        QString failure;
        QVERIFY2(session.fixture.storeKey("sk-order-test", &failure), qPrintable(failure));
        session.fake.enqueue(FakeResponse::json(200, FakeChatService::chatReplyBody("reply-one")));
        session.fake.enqueueModels(
            FakeResponse::json(200, FakeChatService::modelsReplyBody({"gpt-4o", "whisper-1", "gpt-3.5-turbo"})));
        session.startChat();
        MainWindow& window = session.window();

        session.send("one");
        const QPointer<GPTWorker> first = window.worker;
        // Escape to the main menu, Down to "Settings", Return; then the model
        // button, reached as with Tab (no event of the queue may run here).
        session.fixture.press(Qt::Key_Escape);
        QCOMPARE(window.current_screen, QString("main_menu"));
        for (int i = 0; i < 3; ++i)
            session.fixture.press(Qt::Key_Down);
        QCOMPARE(session.fixture.focused(), window.buttons.at(3));
        session.fixture.press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("settings"));
        QVERIFY(window.model_button);
        window.model_button->setFocus();
        QCOMPARE(session.fixture.focused(), window.model_button.data());
        session.fixture.speech.clear();
        QVERIFY(session.waitUntilResultIsQueued(first));
        session.fixture.press(Qt::Key_Return);

        QCOMPARE(session.fixture.speech.texts(),
                 QStringList({"Select Model", "gpt-4o", "gpt-3.5-turbo", "Back"}));
        QCOMPARE(session.conversation(), QStringList({"user: one"}));

        QTRY_COMPARE_WITH_TIMEOUT(session.fixture.speech.texts(),
                                  QStringList({"Select Model", "gpt-4o", "gpt-3.5-turbo", "Back", "reply-one"}),
                                  kReplyTimeoutMs);
        QCOMPARE(session.conversation(), QStringList({"user: one", "assistant: reply-one"}));
        QCOMPARE(window.windowTitle(), QString("Select Model"));
    }
};

QTEST_MAIN(CredentialOrderTest)

#include "test_credential_order.moc"
