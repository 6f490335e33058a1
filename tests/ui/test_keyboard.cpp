#include "WindowFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The helpers below check their steps with QCOMPARE, which returns from the
// helper only; this ends the test too.
#define STOP_IF_FAILED()                  \
    do {                                  \
        if (QTest::currentTestFailed())   \
            return;                       \
    } while (false)

namespace {

const QByteArray kNoFile;
const QByteArray kWrappingOff = R"({"menu_wrapping_enabled": false})";

// One key press and release through Qt's own dispatch to the focused widget
// (the window when nothing has the focus), the way a keyboard delivers them.
// Returns whether the press was consumed; false means it went on to Qt's
// default handling unused.
bool pressKey(WindowFixture& fixture, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              bool autorepeat = false)
{
    const auto target = [&fixture]() -> QWidget* {
        return fixture.focused() ? fixture.focused() : &fixture.window();
    };
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autorepeat);
    QApplication::sendEvent(target(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autorepeat);
    QApplication::sendEvent(target(), &release);
    return press.isAccepted();
}

QString focusedText(WindowFixture& fixture)
{
    auto* button = qobject_cast<QAbstractButton*>(fixture.focused());
    return button ? button->text() : QString();
}

// Selects a main-menu entry with Down from the start-up state (index 0).
void selectWithDown(WindowFixture& fixture, int index)
{
    for (int i = 0; i < index; ++i)
        fixture.press(Qt::Key_Down);
    QCOMPARE(fixture.window().current_option_index, index);
    QCOMPARE(fixture.focused(), fixture.window().buttons.at(index));
}

// Opens the developer screen from the main menu: Down to "Developer Info"
// (index 5), Space.
void openDeveloperScreen(WindowFixture& fixture)
{
    selectWithDown(fixture, 5);
    STOP_IF_FAILED();
    fixture.press(Qt::Key_Space);
    fixture.settle();
    QCOMPARE(fixture.window().current_screen, QString("developer_info"));
    QCOMPARE(focusedText(fixture), QString("My Website"));
}

// Records what had been spoken when the window received its close event.
class CloseWatch : public QObject {
public:
    CloseWatch(WindowFixture& fixture)
        : fixture_(fixture)
    {
        fixture.window().installEventFilter(this);
    }

    int closes = 0;
    QStringList spoken_at_close;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &fixture_.window() && event->type() == QEvent::Close) {
            ++closes;
            spoken_at_close = fixture_.speech.texts();
        }
        return false;
    }

private:
    WindowFixture& fixture_;
};

enum class WayOut {
    EscapeOnMenu,
    ShiftEscapeOnMenu,
    ExitByMouse,
    ExitBySpace,
    ExitByReturn,
    ExitByKeypadEnter,
    EscapeTwiceFromDeveloperScreen,
    EscapeHeldOnDeveloperScreen,
};

} // namespace

Q_DECLARE_METATYPE(WayOut)

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void upAndDownFollowTheIndexTable_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autorepeat");
        QTest::addColumn<int>("expected");
        const auto row = [](const char* name, const QByteArray& settings, int start, int key, int expected,
                            Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autorepeat = false) {
            QTest::newRow(name) << settings << start << key << modifiers << autorepeat << expected;
        };
        const int up = Qt::Key_Up;
        const int down = Qt::Key_Down;

        row("up from the first, wrapping on", kNoFile, 0, up, 6);
        row("up from the first, wrapping off", kWrappingOff, 0, up, 0);
        row("up from the second, wrapping off", kWrappingOff, 1, up, 0);
        row("up from the last", kNoFile, 6, up, 5);
        row("down from the first", kNoFile, 0, down, 1);
        row("down from the sixth, wrapping off", kWrappingOff, 5, down, 6);
        row("down from the last, wrapping on", kNoFile, 6, down, 0);
        row("down from the last, wrapping off", kWrappingOff, 6, down, 6);

        // The setting is read by the truth test; a missing member is true.
        row("wrapping true", R"({"menu_wrapping_enabled": true})", 0, up, 6);
        row("wrapping member missing", R"({"model_name": "gpt-4"})", 6, down, 0);
        row("wrapping zero", R"({"menu_wrapping_enabled": 0})", 0, up, 0);
        row("wrapping null", R"({"menu_wrapping_enabled": null})", 6, down, 6);
        row("wrapping empty text", R"({"menu_wrapping_enabled": ""})", 0, up, 0);
        row("wrapping empty list", R"({"menu_wrapping_enabled": []})", 0, up, 0);
        row("wrapping empty object", R"({"menu_wrapping_enabled": {}})", 6, down, 6);
        row("wrapping text", R"({"menu_wrapping_enabled": "no"})", 0, up, 6);
        row("wrapping one", R"({"menu_wrapping_enabled": 1})", 6, down, 0);

        // Neither the modifiers nor whether the press repeats a held key
        // are looked at.
        row("ctrl+down", kNoFile, 2, down, 3, Qt::ControlModifier);
        row("shift+up wraps", kNoFile, 0, up, 6, Qt::ShiftModifier);
        row("keypad down stops", kWrappingOff, 6, down, 6, Qt::KeypadModifier);
        row("held down wraps", kNoFile, 6, down, 0, Qt::NoModifier, true);
        row("held up stops", kWrappingOff, 0, up, 0, Qt::NoModifier, true);
    }

    void upAndDownFollowTheIndexTable()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autorepeat);
        QFETCH(int, expected);
        WindowFixture fixture;
        if (!settings.isNull())
            fixture.cwd.writeFile("settings.dat", settings);
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        selectWithDown(fixture, start);
        STOP_IF_FAILED();
        fixture.speech.clear();

        // Consumed in every case, also where nothing moves: the entry's own
        // arrow handling would otherwise move the focus along the Tab chain.
        QVERIFY(pressKey(fixture, key, modifiers, autorepeat));
        QCOMPARE(window.current_option_index, expected);
        QCOMPARE(fixture.focused(), window.buttons.at(expected));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    void wrappingIsReadAtEachEnd()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));

        window.settings.set(SettingsRecord::kMenuWrappingEnabled, JsonValue(false));
        fixture.press(Qt::Key_Up);
        QCOMPARE(window.current_option_index, 0);
        QCOMPARE(fixture.focused(), window.buttons.at(0));

        window.settings.set(SettingsRecord::kMenuWrappingEnabled, JsonValue(true));
        fixture.press(Qt::Key_Up);
        QCOMPARE(window.current_option_index, 6);
        QCOMPARE(fixture.focused(), window.buttons.at(6));
    }

    void upAndDownStartFromTheIndexNotTheFocus_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("focusAfterTabs");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<QString>("expectedFocus");
        // Negative: Shift+Tab.
        QTest::newRow("tab twice, down") << kNoFile << 2 << "Enter Organization ID" << int(Qt::Key_Down) << 1
                                         << "Enter OpenAI API Key";
        QTest::newRow("tab to developer info, up, wrapping on")
            << kNoFile << 5 << "Developer Info" << int(Qt::Key_Up) << 6 << "Exit";
        QTest::newRow("tab to developer info, up, wrapping off")
            << kWrappingOff << 5 << "Developer Info" << int(Qt::Key_Up) << 0 << "Developer Info";
        QTest::newRow("shift+tab to exit, down") << kNoFile << -1 << "Exit" << int(Qt::Key_Down) << 1
                                                 << "Enter OpenAI API Key";
        QTest::newRow("shift+tab to exit, up, wrapping off")
            << kWrappingOff << -1 << "Exit" << int(Qt::Key_Up) << 0 << "Exit";
    }

    void upAndDownStartFromTheIndexNotTheFocus()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, tabs);
        QFETCH(QString, focusAfterTabs);
        QFETCH(int, key);
        QFETCH(int, expectedIndex);
        QFETCH(QString, expectedFocus);
        WindowFixture fixture;
        if (!settings.isNull())
            fixture.cwd.writeFile("settings.dat", settings);
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));

        for (int i = 0; i < qAbs(tabs); ++i)
            fixture.press(Qt::Key_Tab, tabs < 0 ? Qt::ShiftModifier : Qt::NoModifier);
        // Tab moves the focus by Qt's rules and selects nothing.
        QCOMPARE(focusedText(fixture), focusAfterTabs);
        QCOMPARE(window.current_option_index, 0);

        QVERIFY(pressKey(fixture, key));
        QCOMPARE(window.current_option_index, expectedIndex);
        QCOMPARE(focusedText(fixture), expectedFocus);
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    // Without a focused entry the handler leaves the arrows to Qt.
    void arrowsWithoutAFocusedEntryGoOn_data()
    {
        QTest::addColumn<bool>("developerScreen");
        QTest::addColumn<int>("key");
        QTest::newRow("main menu, nothing focused, up") << false << int(Qt::Key_Up);
        QTest::newRow("main menu, nothing focused, down") << false << int(Qt::Key_Down);
        QTest::newRow("developer screen, nothing focused, up") << true << int(Qt::Key_Up);
        QTest::newRow("developer screen, nothing focused, down") << true << int(Qt::Key_Down);
    }

    void arrowsWithoutAFocusedEntryGoOn()
    {
        QFETCH(bool, developerScreen);
        QFETCH(int, key);
        WindowFixture fixture;
        fixture.cwd.writeFile("settings.dat", R"({"nvda_focus_first_item": false})");
        fixture.start();
        MainWindow& window = fixture.window();
        window.buttons.at(0)->setFocus();
        if (developerScreen)
            openDeveloperScreen(fixture);
        else
            selectWithDown(fixture, 3);
        STOP_IF_FAILED();
        const int index = window.current_option_index;
        fixture.focused()->clearFocus();
        QCOMPARE(window.centralWidget()->focusWidget(), nullptr);
        fixture.speech.clear();

        QVERIFY(!pressKey(fixture, key));
        QCOMPARE(window.current_option_index, index);
        QCOMPARE(window.centralWidget()->focusWidget(), nullptr);
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    // Off the main menu the arrows keep Qt's button behaviour (moving like
    // Tab) and leave the selected entry alone.
    void arrowsOnAnotherScreenLeaveTheIndex()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        openDeveloperScreen(fixture);
        STOP_IF_FAILED();
        fixture.speech.clear();

        fixture.press(Qt::Key_Down);
        QCOMPARE(focusedText(fixture), QString("Back"));
        fixture.press(Qt::Key_Up);
        QCOMPARE(focusedText(fixture), QString("My Website"));
        fixture.press(Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(focusedText(fixture), QString("Back"));
        QCOMPARE(window.current_option_index, 5);
        QCOMPARE(window.current_screen, QString("developer_info"));
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    void otherKeysGoOn_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("letter") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("function key") << int(Qt::Key_F5) << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("ctrl+home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ControlModifier);
    }

    void otherKeysGoOn()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        selectWithDown(fixture, 2);
        STOP_IF_FAILED();
        fixture.speech.clear();

        QVERIFY(!pressKey(fixture, key, modifiers));
        QCOMPARE(window.current_option_index, 2);
        QCOMPARE(fixture.focused(), window.buttons.at(2));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    void returnClicksTheFocusedPushButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
        QTest::newRow("shift+return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    }

    void returnClicksTheFocusedPushButton()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        selectWithDown(fixture, 2);
        STOP_IF_FAILED();
        // Reached by Tab, so the click does not select it.
        for (int i = 0; i < 3; ++i)
            fixture.press(Qt::Key_Tab);
        QCOMPARE(focusedText(fixture), QString("Developer Info"));
        fixture.speech.clear();

        // The clicked operation has built its screen and spoken by the time
        // the key press returns.
        QVERIFY(pressKey(fixture, key, modifiers));
        QCOMPARE(window.current_screen, QString("developer_info"));
        QCOMPARE(fixture.speech.texts(),
                 QStringList({"Developer: fennickworks", "My Website", "Back"}));
        QCOMPARE(window.current_option_index, 2);
        fixture.settle();
        QCOMPARE(focusedText(fixture), QString("My Website"));

        fixture.press(Qt::Key_Tab);
        QCOMPARE(focusedText(fixture), QString("Back"));
        fixture.speech.clear();
        QVERIFY(pressKey(fixture, key, modifiers));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fixture.speech.texts(), QStringList());
        fixture.settle();
        // Back on the main menu at the selected entry, not the one clicked.
        QCOMPARE(fixture.focused(), window.buttons.at(2));
    }

    // Return in a one-line field whose own action builds a new screen ends
    // there: the button that the new screen focuses is not clicked too.
    void returnUsedByAFieldClicksNothingMore()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        // The main menu will come back with "Developer Info" focused.
        selectWithDown(fixture, 5);
        STOP_IF_FAILED();

        // A screen with one field whose Return leads back to the main menu,
        // as the entry screens' fields do.
        window.current_screen = "field";
        window.clear_layout();
        auto* field = new QLineEdit();
        window.layout->addWidget(field);
        int field_actions = 0;
        connect(field, &QLineEdit::returnPressed, &window, [&] {
            ++field_actions;
            window.initUI();
        });
        field->setFocus();
        fixture.settle();
        QCOMPARE(fixture.focused(), field);
        fixture.speech.clear();

        fixture.press(Qt::Key_Return);
        QCOMPARE(field_actions, 1);
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fixture.focused(), window.buttons.at(5));
        QCOMPARE(fixture.speech.texts(), QStringList());
        fixture.settle();

        // The next Return is the entry's own and clicks it.
        fixture.press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("developer_info"));
        QCOMPARE(fixture.speech.texts(),
                 QStringList({"Developer: fennickworks", "My Website", "Back"}));
    }

    void escapeOnAnotherScreenCancelsToTheMainMenu_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autorepeat");
        QTest::newRow("escape") << Qt::KeyboardModifiers(Qt::NoModifier) << false;
        QTest::newRow("shift+escape") << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("auto-repeated escape") << Qt::KeyboardModifiers(Qt::NoModifier) << true;
    }

    void escapeOnAnotherScreenCancelsToTheMainMenu()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autorepeat);
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        openDeveloperScreen(fixture);
        STOP_IF_FAILED();
        QPointer<QWidget> old_frame = window.centralWidget();
        fixture.speech.clear();

        QVERIFY(pressKey(fixture, Qt::Key_Escape, modifiers, autorepeat));
        QCOMPARE(fixture.speech.texts(), QStringList({"Cancelled."}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(window.windowTitle(), QString("Tavrel"));
        QVERIFY(window.isVisible());
        fixture.settle();
        QVERIFY(!old_frame);
        QCOMPARE(window.current_option_index, 5);
        QCOMPARE(fixture.focused(), window.buttons.at(5));
    }

    // Every way out speaks the notice before the window closes, and the
    // event loop then ends with 0, which is the program's exit code.
    void waysOutEndTheEventLoopWithZero_data()
    {
        QTest::addColumn<WayOut>("way");
        QTest::addColumn<QStringList>("spoken");
        const QStringList exiting{"Exiting application."};
        QTest::newRow("escape on the main menu") << WayOut::EscapeOnMenu << exiting;
        QTest::newRow("shift+escape on the main menu") << WayOut::ShiftEscapeOnMenu << exiting;
        QTest::newRow("exit clicked with the mouse") << WayOut::ExitByMouse << exiting;
        QTest::newRow("exit by space") << WayOut::ExitBySpace << exiting;
        QTest::newRow("exit by return") << WayOut::ExitByReturn << exiting;
        QTest::newRow("exit by keypad enter") << WayOut::ExitByKeypadEnter << exiting;
        QTest::newRow("escape twice from another screen")
            << WayOut::EscapeTwiceFromDeveloperScreen << QStringList({"Cancelled.", "Exiting application."});
        QTest::newRow("escape held on another screen")
            << WayOut::EscapeHeldOnDeveloperScreen << QStringList({"Cancelled.", "Exiting application."});
    }

    void waysOutEndTheEventLoopWithZero()
    {
        QFETCH(WayOut, way);
        QFETCH(QStringList, spoken);
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        if (way == WayOut::ExitBySpace || way == WayOut::ExitByReturn || way == WayOut::ExitByKeypadEnter) {
            fixture.press(Qt::Key_Up);
            QCOMPARE(focusedText(fixture), QString("Exit"));
        }
        if (way == WayOut::EscapeTwiceFromDeveloperScreen || way == WayOut::EscapeHeldOnDeveloperScreen)
            openDeveloperScreen(fixture);
        STOP_IF_FAILED();
        CloseWatch close_watch(fixture);
        fixture.speech.clear();

        QObject context;
        QTimer::singleShot(0, &context, [&] {
            switch (way) {
            case WayOut::EscapeOnMenu:
                fixture.press(Qt::Key_Escape);
                break;
            case WayOut::ShiftEscapeOnMenu:
                fixture.press(Qt::Key_Escape, Qt::ShiftModifier);
                break;
            case WayOut::ExitByMouse:
                QTest::mouseClick(window.buttons.at(6), Qt::LeftButton);
                break;
            case WayOut::ExitBySpace:
                fixture.press(Qt::Key_Space);
                break;
            case WayOut::ExitByReturn:
                fixture.press(Qt::Key_Return);
                break;
            case WayOut::ExitByKeypadEnter:
                fixture.press(Qt::Key_Enter, Qt::KeypadModifier);
                break;
            case WayOut::EscapeTwiceFromDeveloperScreen:
                fixture.press(Qt::Key_Escape);
                fixture.settle();
                fixture.press(Qt::Key_Escape);
                break;
            case WayOut::EscapeHeldOnDeveloperScreen:
                pressKey(fixture, Qt::Key_Escape);
                pressKey(fixture, Qt::Key_Escape, Qt::NoModifier, true);
                break;
            }
        });
        // A loop that does not end fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);

        const int exit_code = QApplication::exec();
        QCOMPARE(exit_code, 0);
        QVERIFY(!window.isVisible());
        QCOMPARE(close_watch.closes, 1);
        QCOMPARE(close_watch.spoken_at_close, spoken);
        QCOMPARE(fixture.speech.texts(), spoken);
    }
};

QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
