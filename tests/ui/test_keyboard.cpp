/*
 * Drives the main window through real key events and checks where the selection, focus, title and
 * spoken output end up. Each test builds a KeyboardFixture, which writes an optional settings.dat,
 * starts the window and waits for the first main-menu entry to take the focus. Keys are then
 * pressed either through Qt's dispatch (pressKey) or through the fixture's own press, and runSteps
 * walks a named key sequence, settling after each step. Helpers report failures through QCOMPARE,
 * so callers check STOP_IF_FAILED before going on. The model-list and web-site paths use a
 * FakeChatService and a BrowserStub registered as the https handler for the whole run, and the
 * exit tests run the real event loop while CloseWatch watches the close event.
 */
#include "FakeChatService.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

// The helpers below check their steps with QCOMPARE, which returns from the
// helper only; this ends the test too.
#define STOP_IF_FAILED()                  \
    do {                                  \
        if (QTest::currentTestFailed())   \
            return;                       \
    } while (false)

namespace {

// A null array, so isNull() is true and startOnTheMainMenu writes no settings.dat; the table rows
// show wrapping is on under these defaults.
const QByteArray kNoFile;
// Wrapping off, for the rows where Up and Down stop at the ends of the menu.
const QByteArray kWrappingOff = R"({"menu_wrapping_enabled": false})";

// The real window, settled before it goes. A screen change hides the focused
// widget, and Qt keeps pointing at it until the new screen is shown; a window
// destroyed before that would leave the pointer to a deleted widget, and a
// widget of a later window at the same address would take the focus when
// shown.
class KeyboardFixture : public WindowFixture {
public:
    // This body runs before WindowFixture's own destructor, so pending events are handled while
    // the window still exists.
    ~KeyboardFixture() { settle(); }

    // Writes settings.dat (none for kNoFile), starts the window and waits for
    // the focus on the first main-menu entry (follow with STOP_IF_FAILED).
    MainWindow& startOnTheMainMenu(const QByteArray& settings = kNoFile)
    {
        // Only kNoFile skips the write; an empty but non-null array would still write an empty
        // file.
        if (!settings.isNull())
            cwd.writeFile("settings.dat", settings);
        start();
        // If this wait times out, the failure returns from the wait only and the reference below
        // is still returned, hence STOP_IF_FAILED at each call site.
        waitForTheFirstEntry();
        return window();
    }

private:
    // QTRY_COMPARE keeps processing events and retrying until the first entry holds the focus or
    // Qt Test's timeout runs out.
    void waitForTheFirstEntry() { QTRY_COMPARE(focused(), window().buttons.at(0)); }

public:

    // A stored key, and a service that lists two models, for paths that go
    // through the model list.
    void storeKeyAndServeModels(FakeChatService& fake)
    {
        // Points the window at the fake, which answers the first models request with the two names
        // that the model-list rows expect; the escape test counts that one request.
        fake.installBaseUrl();
        fake.enqueueModels(FakeResponse::json(200, FakeChatService::modelsReplyBody({"gpt-a", "gpt-b"})));
        // A key is marked as present so paths that need one can go ahead; the escape test checks
        // afterwards that the value is still sk-stored and was never written.
        api_key_store.has_value = true;
        api_key_store.value = "sk-stored";
    }
};

// One key press and release through Qt's own dispatch to the focused widget
// (the window when nothing has the focus), the way a keyboard delivers them.
// Returns whether the press was consumed; false means it went on to Qt's
// default handling unused.
bool pressKey(WindowFixture& fixture, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              bool autorepeat = false)
{
    // A function rather than a pointer taken once: the press may move the focus or rebuild the
    // screen, and the release must go to whatever holds the focus then, not to a widget that may
    // already be deleted.
    const auto target = [&fixture]() -> QWidget* {
        return fixture.focused() ? fixture.focused() : &fixture.window();
    };
    // The text is empty, so the event carries only the key code; autorepeat marks the later events
    // of a held key, which the held-Escape case needs.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autorepeat);
    QApplication::sendEvent(target(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autorepeat);
    QApplication::sendEvent(target(), &release);
    // False means no widget the event reached kept it accepted, as with a letter on the main menu.
    return press.isAccepted();
}

QString focusedText(WindowFixture& fixture)
{
    // Check boxes are buttons too and give their label; a line edit, or no focus at all, gives an
    // empty string.
    auto* button = qobject_cast<QAbstractButton*>(fixture.focused());
    return button ? button->text() : QString();
}

// Selects a main-menu entry with Down from the start-up state (index 0).
void selectWithDown(WindowFixture& fixture, int index)
{
    // From index 0 this never passes the last index, 6, so no press here reaches an end and the
    // result is the same with wrapping on or off.
    for (int i = 0; i < index; ++i)
        fixture.press(Qt::Key_Down);
    // Both the stored index and the real focus are checked, because Tab can move one without the
    // other (see upAndDownStartFromTheIndexNotTheFocus).
    QCOMPARE(fixture.window().current_option_index, index);
    QCOMPARE(fixture.focused(), fixture.window().buttons.at(index));
}

// Opens the developer screen from the main menu: Down to "Developer Info"
// (index 5), Space.
void openDeveloperScreen(WindowFixture& fixture)
{
    // Selecting by Down rather than Tab sets the index to 5, so coming back to the main menu later
    // focuses Developer Info again.
    selectWithDown(fixture, 5);
    STOP_IF_FAILED();
    fixture.press(Qt::Key_Space);
    // The new screen is built during the press; settling lets its focus land before it is checked.
    fixture.settle();
    QCOMPARE(fixture.window().current_screen, QString("developer_info"));
    // arrowsOnAnotherScreenLeaveTheIndex counts its moves from this starting focus.
    QCOMPARE(focusedText(fixture), QString("My Website"));
}

// Presses the named keys one after another, letting each screen settle:
// "Up", "Down", "Tab", "Return", "Space", "Escape", or "text:..." to type.
void runSteps(WindowFixture& fixture, const QStringList& steps)
{
    // Built once for all calls; a step outside this table fails through QVERIFY2, which prints the
    // unknown step.
    static const QHash<QString, int> keys{
        {"Up", Qt::Key_Up},       {"Down", Qt::Key_Down},   {"Tab", Qt::Key_Tab},
        {"Return", Qt::Key_Return}, {"Space", Qt::Key_Space}, {"Escape", Qt::Key_Escape},
    };
    for (const QString& step : steps) {
        // The five-character prefix is cut off, so text:sk-typed types sk-typed into the focused
        // widget.
        if (step.startsWith("text:")) {
            fixture.type(step.mid(5));
        } else {
            // A failure here returns from runSteps only: the remaining steps are skipped, and the
            // caller's STOP_IF_FAILED ends the test.
            QVERIFY2(keys.contains(step), qPrintable(step));
            fixture.press(keys.value(step));
        }
        // Any step may rebuild a screen, so the next key is sent only after the focus has settled.
        fixture.settle();
    }
}

// What the settings screen speaks when it opens, in order: its title and then its controls; the
// model control is spoken without the model name that its button shows.
const QStringList kSettingsSpeech{"Settings Menu", "NVDA Focuses on First Item", "Enable Menu Wrapping",
                                  "Model Selection", "Back"};
// What the developer screen speaks when it opens; the Return test and the exit rows compare
// against it.
const QStringList kDeveloperSpeech{"Developer: fennickworks", "My Website", "Back"};

// Takes the place of the default browser for the two web-site buttons.
class BrowserStub : public QObject {
    Q_OBJECT

public:
    // Every URL handed over since the last clear, in order; the Return test expects exactly one
    // entry when the spoken notice starts with Opening.
    QList<QUrl> opened;

public slots:
    // Must stay a slot named open, because initTestCase registers it by that name for
    // QDesktopServices to invoke.
    void open(const QUrl& url) { opened << url; }
};

// Records what had been spoken when the window received its close event.
class CloseWatch : public QObject {
public:
    // The filter sits on the window itself, so it sees the close event before the window handles
    // it.
    explicit CloseWatch(WindowFixture& fixture)
        : fixture_(fixture)
    {
        fixture.window().installEventFilter(this);
    }

    // waysOutEndTheEventLoopWithZero expects exactly one close for each way out.
    int closes = 0;
    // A copy taken at that moment, so speech that comes after the close cannot make a late notice
    // look on time.
    QStringList spoken_at_close;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &fixture_.window() && event->type() == QEvent::Close) {
            ++closes;
            spoken_at_close = fixture_.speech.texts();
        }
        // Always false, so the close event goes on to the window unchanged and the filter only
        // observes it.
        return false;
    }

private:
    WindowFixture& fixture_;
};

// One value for each way of leaving the program; the exit test's queued lambda switches on it to
// send the matching input.
enum class WayOut {
    EscapeOnMenu,
    ShiftEscapeOnMenu,
    ExitByMouse,
    ExitBySpace,
    ExitByReturn,
    ExitByKeypadEnter,
    // Two steps: the first Escape only goes back to the main menu, and the second, sent there,
    // exits.
    EscapeTwiceFromDeveloperScreen,
    // Like the case above, but the second press is marked as auto-repeated and is sent with no
    // settling in between.
    EscapeHeldOnDeveloperScreen,
};

} // namespace

// Registers WayOut with Qt's meta-type system, which QTest::addColumn and QFETCH need for a custom
// type.
Q_DECLARE_METATYPE(WayOut)

class KeyboardTest : public QObject {
    Q_OBJECT

    BrowserStub browser_;

private slots:
    // From here on, any https URL given to QDesktopServices::openUrl calls browser_.open instead
    // of a browser, for every test in the run.
    void initTestCase() { QDesktopServices::setUrlHandler("https", &browser_, "open"); }
    // Drops the registration before browser_ is destroyed along with the test object.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

    void mainMenuKeysFollowTheIndexTable_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autorepeat");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("consumed");
        // The parameters come in a different order from the columns so that most rows give only
        // name, settings, start, key and expected; the stream below puts them back in column
        // order.
        const auto row = [](const char* name, const QByteArray& settings, int start, int key, int expected,
                            Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autorepeat = false,
                            bool consumed = true) {
            QTest::newRow(name) << settings << start << key << modifiers << autorepeat << expected << consumed;
        };
        const int up = Qt::Key_Up;
        const int down = Qt::Key_Down;

        // With wrapping on, Up at index 0 goes to the last index, 6.
        row("up from the first, wrapping on", kNoFile, 0, up, 6);
        // With wrapping off, Up at 0 stays at 0, and the press still counts as consumed.
        row("up from the first, wrapping off", kWrappingOff, 0, up, 0);
        row("up from the second, wrapping off", kWrappingOff, 1, up, 0);
        row("up from the last", kNoFile, 6, up, 5);
        row("down from the first", kNoFile, 0, down, 1);
        // Down into the last entry is an ordinary step, not an end case, so wrapping off does not
        // stop it.
        row("down from the sixth, wrapping off", kWrappingOff, 5, down, 6);
        row("down from the last, wrapping on", kNoFile, 6, down, 0);
        row("down from the last, wrapping off", kWrappingOff, 6, down, 6);

        // The setting is read by the truth test; a missing member is true.
        row("wrapping true", R"({"menu_wrapping_enabled": true})", 0, up, 6);
        // A file without the member keeps wrapping on, the same as no file at all.
        row("wrapping member missing", R"({"model_name": "gpt-4"})", 6, down, 0);
        // Zero, null, empty text, an empty list and an empty object all count as off; any
        // non-empty text, even no, and the number 1 count as on.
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
        // The modifier is ignored, so Shift+Up at 0 still wraps to 6.
        row("shift+up wraps", kNoFile, 0, up, 6, Qt::ShiftModifier);
        // A keypad arrow counts as the plain key: at 6 with wrapping off, Down stays at 6.
        row("keypad down stops", kWrappingOff, 6, down, 6, Qt::KeypadModifier);
        // An auto-repeated Down is handled like a first press and wraps from 6 to 0.
        row("held down wraps", kNoFile, 6, down, 0, Qt::NoModifier, true);
        row("held up stops", kWrappingOff, 0, up, 0, Qt::NoModifier, true);

        // Other keys go on to Qt unused and move nothing.
        row("letter", kNoFile, 2, Qt::Key_A, 2, Qt::NoModifier, false, false);
        // Keys the handler does not use come back unconsumed, so pressKey returns false and the
        // index stays at 2.
        row("function key", kNoFile, 2, Qt::Key_F5, 2, Qt::NoModifier, false, false);
        row("ctrl+home", kNoFile, 2, Qt::Key_Home, 2, Qt::ControlModifier, false, false);
    }

    void mainMenuKeysFollowTheIndexTable()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autorepeat);
        QFETCH(int, expected);
        QFETCH(bool, consumed);
        // A new fixture for each row, so a settings file written by one row cannot reach the next.
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu(settings);
        STOP_IF_FAILED();
        selectWithDown(fixture, start);
        STOP_IF_FAILED();
        // Cleared after the start entry is reached, so only what the tested key speaks is
        // compared.
        fixture.speech.clear();

        // An arrow is consumed in every case, also where nothing moves: the
        // entry's own arrow handling would otherwise move the focus along the
        // Tab chain.
        QCOMPARE(pressKey(fixture, key, modifiers, autorepeat), consumed);
        // The key moves both the stored index and the real focus, for example to 6 after Up at 0
        // with wrapping on.
        QCOMPARE(window.current_option_index, expected);
        QCOMPARE(fixture.focused(), window.buttons.at(expected));
        QCOMPARE(window.current_screen, QString("main_menu"));
        // Arrow moves on the main menu speak nothing themselves.
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    // The settings screen changes wrapping while the program runs; the next
    // Up at the top follows the new value.
    void wrappingIsReadAtEachEnd()
    {
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
        // Down three times reaches Settings (index 3) and Return opens it. Tab goes from the first
        // check box to Enable Menu Wrapping, Space flips it, and Escape returns to the main menu
        // with index 3 still selected. Up three times then goes back to 0 without touching an end.
        const QStringList toggleWrappingAndComeBack{"Down", "Down", "Down", "Return", "Tab", "Space",
                                                    "Escape", "Up", "Up", "Up"};

        runSteps(fixture, toggleWrappingAndComeBack);
        STOP_IF_FAILED();
        // After one pass wrapping is off, so the next Up at index 0 stays there.
        QCOMPARE(window.settings.flag(SettingsRecord::kMenuWrappingEnabled), false);
        QCOMPARE(fixture.focused(), window.buttons.at(0));
        QVERIFY(pressKey(fixture, Qt::Key_Up));
        QCOMPARE(window.current_option_index, 0);
        QCOMPARE(fixture.focused(), window.buttons.at(0));

        // A second pass from index 0 flips wrapping back on; the same steps end on 0 again, and Up
        // now wraps to 6.
        runSteps(fixture, toggleWrappingAndComeBack);
        STOP_IF_FAILED();
        QCOMPARE(window.settings.flag(SettingsRecord::kMenuWrappingEnabled), true);
        QVERIFY(pressKey(fixture, Qt::Key_Up));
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
        // A negative count presses Shift+Tab.
        QTest::newRow("tab twice, down") << kNoFile << 2 << "Enter Organization ID" << int(Qt::Key_Down) << 1
                                         << "Enter OpenAI API Key";
        // Five Tabs from the first entry reach Developer Info, but the index is still 0, so Up
        // acts as if from 0 and, with wrapping on, goes to Exit.
        QTest::newRow("tab to developer info, up, wrapping on")
            << kNoFile << 5 << "Developer Info" << int(Qt::Key_Up) << 6 << "Exit";
        // With wrapping off, Up at index 0 moves nothing, and the focus stays where Tab left it.
        QTest::newRow("tab to developer info, up, wrapping off")
            << kWrappingOff << 5 << "Developer Info" << int(Qt::Key_Up) << 0 << "Developer Info";
        // Shift+Tab from the first entry goes round Qt's focus chain to Exit; Down then moves from
        // index 0 to 1, not from 6.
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
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu(settings);
        STOP_IF_FAILED();

        // The sign gives the direction and the size gives the count, so -1 is one Shift+Tab.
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
        KeyboardFixture fixture;
        // The focus-first-item setting is off, so the test does not wait for the first entry; the
        // focus is given by hand so the helpers below have a focused entry to work from.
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
        QVERIFY(fixture.focused());
        // Takes the focus from every widget in the window, which is the state under test.
        fixture.focused()->clearFocus();
        // A null focusWidget on the central widget confirms that no child kept the focus.
        QCOMPARE(window.centralWidget()->focusWidget(), nullptr);
        fixture.speech.clear();

        // The arrow is not consumed, and the index and the empty focus stay as they were.
        QVERIFY(!pressKey(fixture, key));
        QCOMPARE(window.current_option_index, index);
        QCOMPARE(window.centralWidget()->focusWidget(), nullptr);
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    // Off the main menu the arrows keep Qt's button behaviour (moving like
    // Tab) and leave the selected entry alone.
    void arrowsOnAnotherScreenLeaveTheIndex()
    {
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
        openDeveloperScreen(fixture);
        STOP_IF_FAILED();
        fixture.speech.clear();

        // On this screen Down on a push button moves the focus to the next button in Qt's focus
        // chain.
        fixture.press(Qt::Key_Down);
        QCOMPARE(focusedText(fixture), QString("Back"));
        fixture.press(Qt::Key_Up);
        QCOMPARE(focusedText(fixture), QString("My Website"));
        // Ctrl+Up from My Website wraps round Qt's chain to Back; the modifier changes nothing.
        fixture.press(Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(focusedText(fixture), QString("Back"));
        // Still 5, the entry that opened this screen, after every arrow press.
        QCOMPARE(window.current_option_index, 5);
        QCOMPARE(window.current_screen, QString("developer_info"));
        QCOMPARE(fixture.speech.texts(), QStringList());
    }

    // Return and keypad Enter click the focused push button on every screen;
    // the clicked operation has run to its end when the key press returns.
    void returnClicksTheFocusedPushButton_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<int>("index");
        // Down three times selects Settings, and Return opens it.
        const QStringList toSettings{"Down", "Down", "Down", "Return"};
        // On the settings screen two Tabs pass the two check boxes to reach the model button, and
        // Return opens the model list.
        const QStringList toModels = toSettings + QStringList{"Tab", "Tab", "Return"};
        // Spoken when the model list opens, built from the two names the fake serves.
        const QStringList models{"Select Model", "gpt-a", "gpt-b", "Back"};

        // No steps: Start Chat already holds the focus at start-up, and clicking it opens the chat
        // screen without speech.
        QTest::newRow("main menu, Start Chat") << QStringList() << "Start Chat" << "Chat" << QStringList() << 0;
        QTest::newRow("main menu, Enter OpenAI API Key")
            << QStringList{"Down"} << "Enter OpenAI API Key" << "Enter API Key" << QStringList() << 1;
        // Reached by Tab: clicking does not select it.
        QTest::newRow("main menu, Enter Organization ID by Tab")
            << QStringList{"Tab", "Tab"} << "Enter Organization ID" << "Enter Organization ID" << QStringList() << 0;
        QTest::newRow("main menu, Settings")
            << QStringList{"Down", "Down", "Down"} << "Settings" << "Settings" << kSettingsSpeech << 3;
        QTest::newRow("main menu, Korvane Studios")
            << QStringList{"Down", "Down", "Down", "Down"} << "Korvane Studios" << "Tavrel"
            << QStringList{"Opening Korvane Studios website"} << 4;
        // Tab selects nothing, so the developer screen opens with the index still 0.
        QTest::newRow("main menu, Developer Info by Tab")
            << QStringList{"Tab", "Tab", "Tab", "Tab", "Tab"} << "Developer Info" << "Developer Info"
            << kDeveloperSpeech << 0;
        // Down and Return open the key screen with its field focused; after the typing, Tab moves
        // on to OK.
        QTest::newRow("API key screen, OK") << QStringList{"Down", "Return", "text:sk-typed", "Tab"} << "OK"
                                            << "Tavrel" << QStringList{"API key saved successfully."} << 1;
        QTest::newRow("API key screen, Cancel") << QStringList{"Down", "Return", "Tab", "Tab"} << "Cancel"
                                                << "Tavrel" << QStringList{"API key entry cancelled."} << 1;
        QTest::newRow("organization ID screen, OK")
            << QStringList{"Down", "Down", "Return", "text:org-typed", "Tab"} << "OK" << "Tavrel"
            << QStringList{"Organization ID saved successfully."} << 2;
        QTest::newRow("organization ID screen, Cancel")
            << QStringList{"Down", "Down", "Return", "Tab", "Tab"} << "Cancel" << "Tavrel"
            << QStringList{"Organization ID entry cancelled."} << 2;
        // Return opens the chat screen with the message field focused, and Tab reaches Send; with
        // nothing typed, Send only speaks the notice.
        QTest::newRow("chat screen, Send") << QStringList{"Return", "Tab"} << "Send" << "Chat"
                                           << QStringList{"Please enter a message."} << 0;
        // The button shows the current model, gpt-3.5-turbo when no settings file exists; clicking
        // it asks the fake for the list.
        QTest::newRow("settings screen, model button") << toSettings + QStringList{"Tab", "Tab"}
                                                       << "Model Selection (gpt-3.5-turbo)" << "Select Model"
                                                       << models << 3;
        QTest::newRow("settings screen, Back")
            << toSettings + QStringList{"Tab", "Tab", "Tab"} << "Back" << "Tavrel" << QStringList() << 3;
        // One Tab from where the model list puts the focus reaches gpt-b. Choosing it speaks the
        // notice, then reopens settings, which speaks its own list again.
        QTest::newRow("model selection, a model")
            << toModels + QStringList{"Tab"} << "gpt-b" << "Settings"
            << QStringList{"Model set to gpt-b"} + kSettingsSpeech << 3;
        QTest::newRow("model selection, Back")
            << toModels + QStringList{"Tab", "Tab"} << "Back" << "Settings" << kSettingsSpeech << 3;
        // Five Tabs and Return open the developer screen with My Website focused; clicking that
        // button hands a URL to browser_.
        QTest::newRow("developer screen, My Website")
            << QStringList{"Tab", "Tab", "Tab", "Tab", "Tab", "Return"} << "My Website" << "Developer Info"
            << QStringList{"Opening developer website"} << 0;
        QTest::newRow("developer screen, Back")
            << QStringList{"Tab", "Tab", "Tab", "Tab", "Tab", "Return", "Tab"} << "Back" << "Tavrel"
            << QStringList() << 0;
    }

    void returnClicksTheFocusedPushButton()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(QStringList, spoken);
        QFETCH(int, index);
        // Each row runs twice, once with Return and once with keypad Enter; keypad Enter carries
        // KeypadModifier, as a real keypad sends it.
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            // Declared before the fixture, so it is destroyed after this pass's window; a fresh
            // pair is made for each key.
            FakeChatService fake;
            KeyboardFixture fixture;
            fixture.storeKeyAndServeModels(fake);
            MainWindow& window = fixture.startOnTheMainMenu();
            STOP_IF_FAILED();
            runSteps(fixture, steps);
            STOP_IF_FAILED();
            QCOMPARE(focusedText(fixture), button);
            fixture.speech.clear();
            // browser_ lives for the whole run, so entries from earlier rows are dropped first.
            browser_.opened.clear();

            // The click has finished its work by the time sendEvent returns, so everything below
            // is checked without settling.
            QVERIFY(pressKey(fixture, key, modifiers));
            QCOMPARE(window.windowTitle(), title);
            QCOMPARE(fixture.speech.texts(), spoken);
            QCOMPARE(window.current_option_index, index);
            // The web-site buttons are told apart by their notice: one URL when the spoken list
            // starts with Opening, none otherwise.
            QCOMPARE(browser_.opened.size(), !spoken.isEmpty() && spoken.first().startsWith("Opening") ? 1 : 0);
        }
    }

    // A check box is no push button: Return and Enter on it change nothing
    // and go on to Qt's default handling.
    void returnOnACheckBoxGoesOn_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("key");
        QTest::newRow("first box, return") << 0 << "NVDA Focuses on First Item" << int(Qt::Key_Return);
        QTest::newRow("first box, keypad enter") << 0 << "NVDA Focuses on First Item" << int(Qt::Key_Enter);
        QTest::newRow("second box, return") << 1 << "Enable Menu Wrapping" << int(Qt::Key_Return);
    }

    void returnOnACheckBoxGoesOn()
    {
        QFETCH(int, tabs);
        QFETCH(QString, box);
        QFETCH(int, key);
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
        // Settings is opened from index 3 with its first check box focused, and each Tab moves to
        // the next box.
        QStringList steps{"Down", "Down", "Down", "Return"};
        for (int i = 0; i < tabs; ++i)
            steps << "Tab";
        runSteps(fixture, steps);
        STOP_IF_FAILED();
        auto* check_box = qobject_cast<QCheckBox*>(fixture.focused());
        QVERIFY(check_box);
        QCOMPARE(check_box->text(), box);
        // Both boxes start checked because no settings file exists.
        QVERIFY(check_box->isChecked());
        fixture.speech.clear();

        // Not consumed: Return or Enter on a check box neither toggles it nor clicks anything.
        QVERIFY(!pressKey(fixture, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier));
        QVERIFY(check_box->isChecked());
        QCOMPARE(fixture.focused(), check_box);
        QCOMPARE(window.windowTitle(), QString("Settings"));
        QCOMPARE(fixture.speech.texts(), QStringList());
        // The press wrote no settings.dat, and none existed at the start.
        QVERIFY(!QFile::exists(fixture.cwd.filePath("settings.dat")));
    }

    // Return in a one-line field whose own action builds a new screen ends
    // there: the button that the new screen focuses is not clicked too.
    void returnUsedByAFieldClicksNothingMore()
    {
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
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
        // The slot rebuilds the main menu from inside the key press, which is the case under test;
        // the counter shows it ran exactly once.
        connect(field, &QLineEdit::returnPressed, &window, [&] {
            ++field_actions;
            window.initUI();
        });
        field->setFocus();
        fixture.settle();
        QCOMPARE(fixture.focused(), field);
        fixture.speech.clear();

        // The index is still 5 from selectWithDown, so the rebuilt menu focuses Developer Info;
        // this same Return must not also reach that button.
        fixture.press(Qt::Key_Return);
        QCOMPARE(field_actions, 1);
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fixture.focused(), window.buttons.at(5));
        QCOMPARE(fixture.speech.texts(), QStringList());
        // Handles pending events so the next Return meets the settled menu.
        fixture.settle();

        // The next Return is the entry's own and clicks it.
        fixture.press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("developer_info"));
        QCOMPARE(fixture.speech.texts(),
                 QStringList({"Developer: fennickworks", "My Website", "Back"}));
    }

    // Return in the real one-line fields: the field's own action runs once;
    // where it leads back to the main menu, the entry focused there is not
    // clicked by the same press; where it stays, the key goes on unused.
    void returnInAFieldActsOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("focus");
        const QStringList toApiKey{"Down", "Return"};
        const QStringList toOrgId{"Down", "Down", "Return"};
        const int ret = Qt::Key_Return;
        const int enter = Qt::Key_Enter;

        // Saving brings back the main menu with the entry that opened the screen focused, and the
        // press counts as consumed.
        QTest::newRow("API key saved by return") << toApiKey + QStringList{"text:sk-typed"} << ret << true
                                                 << QStringList{"API key saved successfully."} << "Tavrel"
                                                 << "Enter OpenAI API Key";
        QTest::newRow("API key saved by keypad enter") << toApiKey + QStringList{"text:sk-typed"} << enter << true
                                                       << QStringList{"API key saved successfully."} << "Tavrel"
                                                       << "Enter OpenAI API Key";
        QTest::newRow("organization ID saved by return")
            << toOrgId + QStringList{"text:org-typed"} << ret << true
            << QStringList{"Organization ID saved successfully."} << "Tavrel" << "Enter Organization ID";
        // An empty field refuses with a notice and stays on its screen; the key is reported unused
        // and the field keeps the focus.
        QTest::newRow("empty API key refused") << toApiKey << ret << false
                                               << QStringList{"Please enter a valid API key."} << "Enter API Key"
                                               << QString();
        QTest::newRow("empty chat message refused") << QStringList{"Return"} << ret << false
                                                    << QStringList{"Please enter a message."} << "Chat" << QString();
    }

    void returnInAFieldActsOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, key);
        QFETCH(bool, consumed);
        QFETCH(QStringList, spoken);
        QFETCH(QString, title);
        QFETCH(QString, focus);
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
        runSteps(fixture, steps);
        STOP_IF_FAILED();
        QVERIFY(qobject_cast<QLineEdit*>(fixture.focused()));
        const int index = window.current_option_index;
        fixture.speech.clear();

        QCOMPARE(pressKey(fixture, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier), consumed);
        QCOMPARE(fixture.speech.texts(), spoken);
        QCOMPARE(window.windowTitle(), title);
        // The focus can land only once events have run, so it is checked after settling.
        fixture.settle();
        if (focus.isEmpty())
            QVERIFY(qobject_cast<QLineEdit*>(fixture.focused()));
        else
            QCOMPARE(focusedText(fixture), focus);
        // No row changes the selected entry; each saving row comes back to the entry it started
        // from.
        QCOMPARE(window.current_option_index, index);
        // At most one write shows that the field's action ran once; the refused rows write
        // nothing.
        QVERIFY(fixture.api_key_store.writes <= 1);
    }

    // Escape on any other screen only says "Cancelled." and builds the main
    // menu: no screen's own cancel runs, nothing is stored.
    void escapeOnAnotherScreenCancelsToTheMainMenu_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("screenTitle");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autorepeat");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("requests");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const QStringList toDeveloper{"Down", "Down", "Down", "Down", "Down", "Return"};

        // The screen is opened by Down, so index 5 is selected and comes back focused.
        QTest::newRow("developer screen") << toDeveloper << "Developer Info" << none << false << 5 << 0;
        // Neither Shift nor auto-repeat changes how Escape is handled.
        QTest::newRow("developer screen, shift+escape")
            << toDeveloper << "Developer Info" << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << 5 << 0;
        QTest::newRow("developer screen, auto-repeated escape") << toDeveloper << "Developer Info" << none << true
                                                                << 5 << 0;
        // The typed text is left on the screen, and Escape stores none of it.
        QTest::newRow("API key screen with a typed key")
            << QStringList{"Down", "Return", "text:sk-typed"} << "Enter API Key" << none << false << 1 << 0;
        QTest::newRow("organization ID screen with a typed ID")
            << QStringList{"Down", "Down", "Return", "text:org-typed"} << "Enter Organization ID" << none << false
            << 2 << 0;
        QTest::newRow("chat screen with a typed message")
            << QStringList{"Return", "text:hello"} << "Chat" << none << false << 0 << 0;
        QTest::newRow("settings screen") << QStringList{"Down", "Down", "Down", "Return"} << "Settings" << none
                                         << false << 3 << 0;
        // Its current_screen is still "settings", yet Escape leads to the
        // main menu.
        QTest::newRow("model selection")
            << QStringList{"Down", "Down", "Down", "Return", "Tab", "Tab", "Return"} << "Select Model" << none
            << false << 3 << 1;
    }

    void escapeOnAnotherScreenCancelsToTheMainMenu()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, screenTitle);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autorepeat);
        QFETCH(int, index);
        QFETCH(int, requests);
        FakeChatService fake;
        KeyboardFixture fixture;
        fixture.storeKeyAndServeModels(fake);
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
        runSteps(fixture, steps);
        STOP_IF_FAILED();
        QCOMPARE(window.windowTitle(), screenTitle);
        // A guarded pointer to the old screen's frame; it becomes null once that widget is
        // deleted.
        QPointer<QWidget> old_frame = window.centralWidget();
        fixture.speech.clear();

        QVERIFY(pressKey(fixture, Qt::Key_Escape, modifiers, autorepeat));
        QCOMPARE(fixture.speech.texts(), QStringList({"Cancelled."}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(window.windowTitle(), QString("Tavrel"));
        QVERIFY(window.isVisible());
        // The old frame is gone only after pending events have run, so it is checked after
        // settling.
        fixture.settle();
        QVERIFY(!old_frame);
        QCOMPARE(window.current_option_index, index);
        QCOMPARE(fixture.focused(), window.buttons.at(index));
        QCOMPARE(fixture.api_key_store.writes, 0);
        QCOMPARE(fixture.api_key_store.value, QString("sk-stored"));
        QVERIFY(!QFile::exists(fixture.cwd.filePath("organization_id.txt")));
        QVERIFY(!QFile::exists(fixture.cwd.filePath("settings.dat")));
        // Only the model-selection row asked the fake for the list, once, when that screen opened;
        // Escape sends no request.
        QCOMPARE(fake.requestCount(), std::size_t(requests));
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
        KeyboardFixture fixture;
        MainWindow& window = fixture.startOnTheMainMenu();
        STOP_IF_FAILED();
        // Under the default settings Up from index 0 wraps to Exit, so the key press below clicks
        // it.
        if (way == WayOut::ExitBySpace || way == WayOut::ExitByReturn || way == WayOut::ExitByKeypadEnter) {
            fixture.press(Qt::Key_Up);
            QCOMPARE(focusedText(fixture), QString("Exit"));
        }
        if (way == WayOut::EscapeTwiceFromDeveloperScreen || way == WayOut::EscapeHeldOnDeveloperScreen)
            openDeveloperScreen(fixture);
        STOP_IF_FAILED();
        // Made after any screen change, so it counts only the close that the way out causes.
        CloseWatch close_watch(fixture);
        fixture.speech.clear();

        // The lambda is tied to this local object, so it cannot run after the test function has
        // returned.
        QObject context;
        // Zero delay queues the input to run inside exec() below, so the quit it triggers ends
        // that loop.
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
                // Settling between the presses lets the second Escape reach the rebuilt main menu.
                fixture.settle();
                fixture.press(Qt::Key_Escape);
                break;
            case WayOut::EscapeHeldOnDeveloperScreen:
                // No settling in between: the held key's second event arrives while the screen is
                // changing.
                pressKey(fixture, Qt::Key_Escape);
                pressKey(fixture, Qt::Key_Escape, Qt::NoModifier, true);
                break;
            }
        });
        // A loop that does not end fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        // Exit code 99 makes the comparison below fail; the guard is destroyed when the function
        // returns, so it cannot fire during a later test.
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);

        // Runs the application's event loop until something calls exit or quit, and returns the
        // code that was passed.
        const int exit_code = QApplication::exec();
        QCOMPARE(exit_code, 0);
        QVERIFY(!window.isVisible());
        QCOMPARE(close_watch.closes, 1);
        // The notice must already have been spoken when the close arrived, not only by the end of
        // the loop.
        QCOMPARE(close_watch.spoken_at_close, spoken);
        QCOMPARE(fixture.speech.texts(), spoken);
    }
};

// Creates the QApplication and runs each private slot of KeyboardTest, with each _data slot
// feeding the rows of its test.
QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
