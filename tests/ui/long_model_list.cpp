// The model list at a length a real organization may reach, run with the
// main thread's stack at 1 MiB, the usual size on Windows (tests.cmake
// starts it under prlimit): every model shown in order, the focus given as
// on any list, and the keys answered across the containers that group the
// buttons. Qt paints sibling widgets recursively; 4,000 buttons side by
// side already overflow a stack of this size.

#include "FakeChatService.h"
#include "SettingsWriteFault.h"
#include "WindowFixture.h"

#include <QPushButton>
#include <QTest>

#include <sys/resource.h>

class LongModelListTest : public QObject {
    Q_OBJECT

private:
    static constexpr int kModels = 50000;

    static QStringList modelIds()
    {
        QStringList ids;
        for (int i = 0; i < kModels; ++i)
            ids << QStringLiteral("gpt-%1").arg(i);
        return ids;
    }

    // A reply with only the members the program reads: the usual form with
    // every member would not fit 50,000 models into the client's limit.
    static std::string shortModelsReply(const QStringList& ids)
    {
        QStringList models;
        for (const QString& id : ids)
            models << "{\"id\": \"" + id + "\"}";
        return ("{\"data\": [" + models.join(", ") + "]}").toStdString();
    }

    static QString focusedText(WindowFixture& fixture)
    {
        auto* button = qobject_cast<QPushButton*>(fixture.focused());
        return button ? button->text() : QString();
    }

private slots:
    void initTestCase()
    {
        qunsetenv("OPENAI_ORG_ID");
        qunsetenv("OPENAI_PROJECT_ID");
        // Started by hand without prlimit it would prove nothing.
        rlimit stack{};
        QCOMPARE(getrlimit(RLIMIT_STACK, &stack), 0);
        QCOMPARE(stack.rlim_cur, rlim_t(1024 * 1024));
    }

    void everyModelShownAndTheKeysAnswered()
    {
        const QStringList ids = modelIds();
        FakeChatService fake;
        fake.installBaseUrl();
        fake.setModelsDefault(FakeResponse::json(200, shortModelsReply(ids)));
        WindowFixture fixture;
        fixture.api_key_store.has_value = true;
        fixture.api_key_store.value = "sk-test";
        // Only "Select Model" needs it: the focus is in place before it.
        fixture.speech.noteFocusOnlyForFirst(1);
        fixture.start();
        MainWindow& window = fixture.window();

        fixture.openModelList();
        QCOMPARE(window.windowTitle(), QString("Select Model"));
        QCOMPARE(window.model_buttons.size(), kModels);
        for (int i = 0; i < kModels; ++i)
            QCOMPARE(window.model_buttons.at(i)->text(), ids.at(i));
        QCOMPARE(fixture.speech.texts(), QStringList{"Select Model"} + ids + QStringList{"Back"});
        QCOMPARE(fixture.speech.focusWhenSpoken(), QStringList{"gpt-0"});
        QCOMPARE(fixture.focused(), window.model_buttons.first().data());

        // Moves that cross from one container of buttons into the next, at
        // each level of grouping, and from the last model to "Back".
        struct Move {
            int from;
            int key;
            Qt::KeyboardModifiers modifiers;
            QString to;
        };
        const Move moves[] = {
            {0, Qt::Key_Tab, Qt::NoModifier, "gpt-1"},
            {63, Qt::Key_Tab, Qt::NoModifier, "gpt-64"},
            {64, Qt::Key_Tab, Qt::ShiftModifier, "gpt-63"},
            {4095, Qt::Key_Down, Qt::NoModifier, "gpt-4096"},
            {4096, Qt::Key_Up, Qt::NoModifier, "gpt-4095"},
            {kModels - 1, Qt::Key_Tab, Qt::NoModifier, "Back"},
        };
        for (const Move& move : moves) {
            window.model_buttons.at(move.from)->setFocus();
            fixture.press(move.key, move.modifiers);
            QCOMPARE(focusedText(fixture), move.to);
        }

        // Enter on a model deep in the list stores that one.
        window.model_buttons.at(4096)->setFocus();
        fixture.speech.clear();
        fixture.press(Qt::Key_Return);
        fixture.settle();
        QCOMPARE(fixture.speech.texts(), QStringList{"Model set to gpt-4096"} + kSettingsScreenTexts);
        QCOMPARE(fixture.cwd.readFile("settings.dat"),
                 QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-4096", "menu_wrapping_enabled": true})"));
        QCOMPARE(window.windowTitle(), QString("Settings"));

        // Escape leaves the list, shown once more, for the main menu.
        fixture.pressModelButton();
        QCOMPARE(window.model_buttons.size(), kModels);
        QCOMPARE(fixture.focused(), window.model_buttons.first().data());
        fixture.speech.clear();
        fixture.press(Qt::Key_Escape);
        fixture.settle();
        QCOMPARE(fixture.speech.texts(), QStringList{"Cancelled."});
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fake.requestCount(), std::size_t(2));
    }
};

QTEST_MAIN(LongModelListTest)
#include "long_model_list.moc"
