/*
 * Drives the main window's settings screen through a fresh WindowFixture per test: a test may seed
 * settings.dat in the fixture's working directory, starts the window, opens settings from the main
 * menu with Space, then presses keys and checks widgets, focus, spoken texts and the file's bytes.
 * The helpers share one path: openSettings reaches the screen, column lists what the window's
 * layout holds, and box maps an index (0 for the focus box, else the wrapping box) to a checkbox
 * so data rows can name a box by number. Speech is cleared just before the action under test, so
 * the spoken list holds only that action's texts.
 */
#include "SettingsWriteFault.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

// Each slot builds its own fixture, so no file, focus or speech carries over between tests or data
// rows.
class SettingsScreenTest : public QObject {
    Q_OBJECT

private:
    // The main menu's "Settings" entry, reached as with Tab, then Space.
    static void openSettings(WindowFixture& fixture)
    {
        // Index 3 is the fourth main-menu button; the test relies on the menu's order putting
        // "Settings" there.
        fixture.window().buttons.at(3)->setFocus();
        fixture.press(Qt::Key_Space);
        // The screen swap is finished only after settle, so callers can inspect the new widgets at
        // once.
        fixture.settle();
    }

    // Starts the window on settings.dat as given (none for a null array) and
    // opens the settings screen.
    static MainWindow& startOnTheSettingsScreen(WindowFixture& fixture, const QByteArray& file)
    {
        // Only a null array skips the write; a non-null empty array would still create an empty
        // settings.dat.
        if (!file.isNull())
            fixture.cwd.writeFile("settings.dat", file);
        // The file is written before start, so the window reads it when it starts.
        fixture.start();
        openSettings(fixture);
        return fixture.window();
    }

    // Items come in layout order; an item that holds no widget adds a null entry, so the list's
    // size counts every layout item.
    static QList<QWidget*> column(MainWindow& window)
    {
        QList<QWidget*> widgets;
        for (int i = 0; i < window.layout->count(); ++i)
            widgets << window.layout->itemAt(i)->widget();
        return widgets;
    }

    // Any value other than 0 selects the wrapping box, so the expression 1 - which in the
    // write-fault test gives the other box.
    static QCheckBox* box(MainWindow& window, int which)
    {
        return which == 0 ? window.nvda_focus_checkbox.data() : window.menu_wrapping_checkbox.data();
    }

private slots:
    void buildsTheScreenFromTheRecord_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("focusChecked");
        QTest::addColumn<bool>("wrappingChecked");
        QTest::addColumn<QString>("modelText");

        // With no file, or with members missing, both switches read as on and the model falls back
        // to gpt-3.5-turbo.
        QTest::newRow("no file") << QByteArray() << true << true << "Model Selection (gpt-3.5-turbo)";
        QTest::newRow("empty object") << QByteArray("{}") << true << true << "Model Selection (gpt-3.5-turbo)";
        QTest::newRow("all set")
            << QByteArray(R"({"menu_wrapping_enabled": false, "model_name": "gpt-4o", "nvda_focus_first_item": false})")
            << false << false << "Model Selection (gpt-4o)";
        // The name is shown exactly as stored, surrounding spaces and the accented letter
        // included.
        QTest::newRow("model name untrimmed, non-ASCII")
            << QByteArray(R"({"model_name": "  gpt-\u00e9 "})") << true << true << QString::fromUtf8("Model Selection (  gpt-\u00e9 )");
        // Hand-edited values of other kinds: the boxes follow the truth test,
        // the button shows the value's JSON form.
        QTest::newRow("number, text, number")
            << QByteArray(R"({"nvda_focus_first_item": 0, "menu_wrapping_enabled": "no", "model_name": 42})")
            << false << true << "Model Selection (42)";
        // An empty string and an empty list both count as false; an object is shown in JSON form
        // with a space after each colon.
        QTest::newRow("text, empty list, object")
            << QByteArray(R"({"nvda_focus_first_item": "", "menu_wrapping_enabled": [], "model_name": {"id": "gpt-4"}})")
            << false << false << R"(Model Selection ({"id": "gpt-4"}))";
        // A non-empty list counts as true even though its only element is 0, while null counts as
        // false; a null model name is shown as the word null.
        QTest::newRow("list, null, null")
            << QByteArray(R"({"nvda_focus_first_item": [0], "menu_wrapping_enabled": null, "model_name": null})")
            << true << false << "Model Selection (null)";
    }

    void buildsTheScreenFromTheRecord()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, focusChecked);
        QFETCH(bool, wrappingChecked);
        QFETCH(QString, modelText);

        // Data rows each get their own fixture, so a row's file never leaks into the next.
        WindowFixture fixture;
        MainWindow& window = startOnTheSettingsScreen(fixture, file);

        QCOMPARE(window.current_screen, QString("settings"));
        QCOMPARE(window.windowTitle(), QString("Settings"));
        const QList<QWidget*> widgets = column(window);
        // Exactly four items: the two boxes, the model button and Back, in that order.
        QCOMPARE(widgets.size(), 4);
        QCOMPARE(widgets.at(0), window.nvda_focus_checkbox.data());
        QCOMPARE(widgets.at(1), window.menu_wrapping_checkbox.data());
        QCOMPARE(widgets.at(2), window.model_button.data());
        QCOMPARE(window.nvda_focus_checkbox->text(), QString("NVDA Focuses on First Item"));
        QCOMPARE(window.menu_wrapping_checkbox->text(), QString("Enable Menu Wrapping"));
        QCOMPARE(window.model_button->text(), modelText);
        auto* back = qobject_cast<QPushButton*>(widgets.at(3));
        QVERIFY(back);
        QCOMPARE(back->text(), QString("Back"));
        QVERIFY(!window.nvda_focus_checkbox->isTristate());
        QVERIFY(!window.menu_wrapping_checkbox->isTristate());
        QCOMPARE(window.nvda_focus_checkbox->isChecked(), focusChecked);
        QCOMPARE(window.menu_wrapping_checkbox->isChecked(), wrappingChecked);
        // The main menu's entries are gone from the window.
        QCOMPARE(window.centralWidget()->findChildren<QWidget*>().size(), 4);

        // The focus goes to the first box only when the setting is on.
        if (focusChecked)
            QTRY_COMPARE(fixture.focused(), window.nvda_focus_checkbox.data());
        else
            QVERIFY(!widgets.contains(fixture.focused()));

        // Exactly the five texts: building the screen ran no toggle. The focus
        // is in place before the first of them.
        QCOMPARE(fixture.speech.texts(), kSettingsScreenTexts);
        // When the focus setting is off, nothing named has the focus, so each spoken text is
        // paired with an empty focus text.
        const QString focusWhileSpeaking = focusChecked ? "NVDA Focuses on First Item" : "";
        // One expected focus text per spoken text: for five texts, five copies of the same string.
        QCOMPARE(fixture.speech.focusWhenSpoken(), QStringList(QVector<QString>(kSettingsScreenTexts.size(), focusWhileSpeaking).toList()));
        // Opening the screen writes nothing: an absent file stays absent and a given file keeps
        // its exact bytes.
        if (file.isNull())
            QVERIFY(!QFileInfo::exists(fixture.cwd.filePath("settings.dat")));
        else
            QCOMPARE(fixture.cwd.readFile("settings.dat"), file);
    }

    // A hand-edited model_name far longer than any model's: the button shows
    // its start and says it is shortened, the record keeps it whole, and the
    // screen opens and closes at once.
    void aHugeModelNameIsShownShortened()
    {
        // 4 + 14,999,996 gives 15,000,000 characters, the count the expected note spells out with
        // commas.
        const QString name = "gpt-" + QString(15000000 - 4, 'x');
        const QByteArray file = "{\"model_name\": \"" + name.toUtf8() + "\"}";
        WindowFixture fixture;
        fixture.cwd.writeFile("settings.dat", file);
        fixture.start();
        // The window starts on the main menu here; the timer below measures only the switch to
        // settings.
        MainWindow& window = fixture.window();

        QElapsedTimer opening;
        opening.start();
        openSettings(fixture);
        qInfo("opening took %lld ms", opening.elapsed());
        // The bound is one second, so building the button from the huge name must not take time in
        // proportion to its length.
        QVERIFY2(opening.elapsed() < 1000, qPrintable(QString::number(opening.elapsed())));
        // Only the first 300 characters are shown, followed by the shortening note.
        QCOMPARE(window.model_button->text(),
                 "Model Selection (" + name.left(300)
                     + QString::fromUtf8(" \u2026 (shortened; 15,000,000 characters in all))"));
        QCOMPARE(fixture.speech.texts(), kSettingsScreenTexts);

        QTRY_COMPARE(fixture.focused(), window.nvda_focus_checkbox.data());
        // Three Tabs from the first box pass the wrapping box and the model button and land on
        // Back.
        for (int i = 0; i < 3; ++i)
            fixture.press(Qt::Key_Tab);
        QElapsedTimer leaving;
        leaving.start();
        fixture.press(Qt::Key_Space);
        fixture.settle();
        qInfo("leaving took %lld ms", leaving.elapsed());
        QVERIFY2(leaving.elapsed() < 1000, qPrintable(QString::number(leaving.elapsed())));
        QCOMPARE(window.current_screen, QString("main_menu"));
        // Leaving keeps the whole name in memory and leaves the file byte for byte as written.
        QVERIFY(window.settings.modelName() == name);
        QVERIFY(fixture.cwd.readFile("settings.dat") == file);
    }

    void backBuildsTheMainMenuAndWritesNothing()
    {
        WindowFixture fixture;
        MainWindow& window = startOnTheSettingsScreen(fixture, "{}");
        // Cleared after opening, so the check below sees that leaving speaks nothing.
        fixture.speech.clear();

        // Tab past the two boxes and the model button to "Back".
        QTRY_COMPARE(fixture.focused(), window.nvda_focus_checkbox.data());
        for (int i = 0; i < 3; ++i)
            fixture.press(Qt::Key_Tab);
        // Back is the only push button on this screen; the cast yields null if the focus lands
        // elsewhere.
        QCOMPARE(qobject_cast<QPushButton*>(fixture.focused())->text(), QString("Back"));
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(window.windowTitle(), QString("Tavrel"));
        // Seven widgets under the central widget, against four on the settings screen: the main
        // menu was built anew.
        QCOMPARE(window.centralWidget()->findChildren<QWidget*>().size(), 7);
        QCOMPARE(fixture.speech.texts(), QStringList());
        // Leaving does not save; only a toggle writes the record.
        QCOMPARE(fixture.cwd.readFile("settings.dat"), QByteArray("{}"));
    }

    // Each row toggles one box twice and gives the file expected after each press; the record is
    // rewritten whole both times.
    void eachChangeRewritesTheWholeRecordThenConfirms_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("afterFirst");
        QTest::addColumn<QByteArray>("afterSecond");
        QTest::addColumn<QString>("confirmation");

        const QString focusText = "NVDA focus setting updated.";
        const QString wrappingText = "Menu wrapping setting updated.";
        // With no file, the first write stores a full record in this member order, with the other
        // switch at its default.
        QTest::newRow("focus, no file")
            << QByteArray() << 0
            << QByteArray(R"({"nvda_focus_first_item": false, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": true})")
            << QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": true})")
            << focusText;
        QTest::newRow("wrapping, no file")
            << QByteArray() << 1
            << QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": false})")
            << QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": true})")
            << wrappingText;
        // A member the record lacks is added last, and nothing else appears.
        QTest::newRow("focus, empty object")
            << QByteArray("{}") << 0 << QByteArray(R"({"nvda_focus_first_item": false})")
            << QByteArray(R"({"nvda_focus_first_item": true})") << focusText;
        // Only the toggled member is written; the absent model name and the other switch are not
        // filled in.
        QTest::newRow("wrapping, empty object")
            << QByteArray("{}") << 1 << QByteArray(R"({"menu_wrapping_enabled": false})")
            << QByteArray(R"({"menu_wrapping_enabled": true})") << wrappingText;
        // Members keep their order, but spacing is normalised to one space after each comma and
        // colon, and 2.50 is written as 2.5.
        QTest::newRow("wrapping, other members keep their place")
            << QByteArray("{\"theme\":\"dark\",\n \"menu_wrapping_enabled\" : true, \"sizes\":[1,2.50,{}], \"model_name\":\"gpt-4\"}")
            << 1
            << QByteArray(R"({"theme": "dark", "menu_wrapping_enabled": false, "sizes": [1, 2.5, {}], "model_name": "gpt-4"})")
            << QByteArray(R"({"theme": "dark", "menu_wrapping_enabled": true, "sizes": [1, 2.5, {}], "model_name": "gpt-4"})")
            << wrappingText;
        // A hand-edited switch that is a number is replaced by a boolean.
        QTest::newRow("focus from a number")
            << QByteArray(R"({"nvda_focus_first_item": 0, "menu_wrapping_enabled": 1})") << 0
            << QByteArray(R"({"nvda_focus_first_item": true, "menu_wrapping_enabled": 1})")
            << QByteArray(R"({"nvda_focus_first_item": false, "menu_wrapping_enabled": 1})") << focusText;
    }

    void eachChangeRewritesTheWholeRecordThenConfirms()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, which);
        QFETCH(QByteArray, afterFirst);
        QFETCH(QByteArray, afterSecond);
        QFETCH(QString, confirmation);

        WindowFixture fixture;
        MainWindow& window = startOnTheSettingsScreen(fixture, file);
        QCheckBox* changed = box(window, which);
        const bool wasChecked = changed->isChecked();
        // Focus is set directly instead of by Tab, so the test does not depend on the focus
        // setting; it is waited for before Space is sent.
        changed->setFocus();
        QTRY_COMPARE(fixture.focused(), changed);
        fixture.speech.clear();

        fixture.press(Qt::Key_Space);
        // One Space toggles the box once, and the file is checked straight after, with no settle
        // in between.
        QCOMPARE(changed->isChecked(), !wasChecked);
        QCOMPARE(fixture.cwd.readFile("settings.dat"), afterFirst);
        QCOMPARE(fixture.speech.texts(), QStringList({confirmation}));
        // The toggle rebuilds nothing: same screen, same box, same focus.
        QCOMPARE(window.current_screen, QString("settings"));
        // The same pointer: toggling did not replace the box.
        QCOMPARE(box(window, which), changed);
        QCOMPARE(fixture.focused(), changed);

        // Every change writes once and speaks once.
        fixture.press(Qt::Key_Space);
        // The second Space restores the box's first state and writes again.
        QCOMPARE(changed->isChecked(), wasChecked);
        QCOMPARE(fixture.cwd.readFile("settings.dat"), afterSecond);
        QCOMPARE(fixture.speech.texts(), QStringList({confirmation, confirmation}));
    }

    void turningWrappingOffStopsTheMainMenuWrapping()
    {
        WindowFixture fixture;
        // No file, so wrapping starts on and the first box starts with the focus.
        MainWindow& window = startOnTheSettingsScreen(fixture, QByteArray());

        // Tab to "Enable Menu Wrapping", Space; Tab twice to "Back", Space.
        QTRY_COMPARE(fixture.focused(), window.nvda_focus_checkbox.data());
        fixture.press(Qt::Key_Tab);
        QCOMPARE(fixture.focused(), window.menu_wrapping_checkbox.data());
        // This Space writes the record and turns wrapping off in memory before the screen is left.
        fixture.press(Qt::Key_Space);
        QVERIFY(!window.menu_wrapping_checkbox->isChecked());
        fixture.press(Qt::Key_Tab);
        fixture.press(Qt::Key_Tab);
        fixture.press(Qt::Key_Space);
        fixture.settle();
        QCOMPARE(window.current_screen, QString("main_menu"));
        // Back puts the focus on the first main-menu entry.
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));

        // Up on the first entry no longer wraps to "Exit".
        fixture.press(Qt::Key_Up);
        // Up on the first entry leaves the index at 0 rather than moving to the last entry.
        QCOMPARE(window.current_option_index, 0);
        QCOMPARE(fixture.focused(), window.buttons.at(0));
    }

    void aFailedWriteIsSpokenAndLosesNothing_data()
    {
        QTest::addColumn<WriteFault>("fault");
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("spoken");

        // Each fault is tried from both boxes, so the message does not depend on which setting
        // changed.
        QTest::newRow("folder in the way, focus box")
            << WriteFault::FolderInTheWay << 0 << "Could not save settings.dat: Filename refers to a directory.";
        QTest::newRow("folder in the way, wrapping box")
            << WriteFault::FolderInTheWay << 1 << "Could not save settings.dat: Filename refers to a directory.";
        QTest::newRow("file too large, focus box")
            << WriteFault::FileTooLarge << 0 << "Could not save settings.dat: File too large.";
        QTest::newRow("file too large, wrapping box")
            << WriteFault::FileTooLarge << 1 << "Could not save settings.dat: File too large.";
    }

    void aFailedWriteIsSpokenAndLosesNothing()
    {
        QFETCH(WriteFault, fault);
        QFETCH(int, which);
        QFETCH(QString, spoken);

        // Far larger than the limit below, so that no write of it can pass.
        const QByteArray note = "{\"note\": \"" + QByteArray(2000, 'x') + "\", \"model_name\": \"gpt-4o\"";
        // The previous record has neither switch, so both boxes open checked.
        const QByteArray previous = note + "}";
        WindowFixture fixture;
        // Only the too-large case has a file beforehand, so the unwritten file can be compared
        // with these bytes.
        if (fault == WriteFault::FileTooLarge)
            fixture.cwd.writeFile("settings.dat", previous);
        fixture.start();
        MainWindow& window = fixture.window();
        openSettings(fixture);
        // The folder is made after the screen opens, so starting and opening read no file.
        if (fault == WriteFault::FolderInTheWay)
            QVERIFY(QDir(fixture.cwd.path()).mkdir("settings.dat"));
        QCheckBox* changed = box(window, which);
        changed->setFocus();
        QTRY_COMPARE(fixture.focused(), changed);
        fixture.speech.clear();

        // The Space press is made while the chosen fault is in force.
        pressUnderWriteFault(fixture, fault, Qt::Key_Space);

        // The reason is spoken in place of the confirmation.
        QCOMPARE(fixture.speech.texts(), QStringList({spoken}));
        // For the too-large case the file must still hold the previous bytes.
        verifyNothingWritten(fixture, fault, previous);
        // The program goes on with the change in memory.
        QCOMPARE(window.current_screen, QString("settings"));
        // The box began checked and now reads unchecked: the change stands in memory even though
        // the write failed.
        QVERIFY(!changed->isChecked());
        QCOMPARE(window.settings.value(which == 0 ? SettingsRecord::kNvdaFocusFirstItem
                                                  : SettingsRecord::kMenuWrappingEnabled),
                 JsonValue(false));
        QCOMPARE(fixture.focused(), changed);

        // Once the file can be written again, the next change stores both.
        if (fault == WriteFault::FolderInTheWay)
            QVERIFY(QDir(fixture.cwd.path()).rmdir("settings.dat"));
        // The other box is toggled once the fault has cleared, so this write must carry both
        // changes.
        QCheckBox* other = box(window, 1 - which);
        other->setFocus();
        fixture.press(Qt::Key_Space);
        // In the too-large case both switches are appended after the previous members, the failed
        // change first, since missing members go last in the order they were set; without a prior
        // file the full default record is written with both switches false.
        const QByteArray expected = fault == WriteFault::FileTooLarge
            ? note + ", "
                  + (which == 0 ? R"("nvda_focus_first_item": false, "menu_wrapping_enabled": false})"
                                : R"("menu_wrapping_enabled": false, "nvda_focus_first_item": false})")
            : QByteArray(R"({"nvda_focus_first_item": false, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": false})");
        QCOMPARE(fixture.cwd.readFile("settings.dat"), expected);
        // Two texts: the failure reason, then the other box's confirmation.
        QCOMPARE(fixture.speech.texts().size(), 2);
        QCOMPARE(fixture.speech.texts().at(1),
                 QString(which == 0 ? "Menu wrapping setting updated." : "NVDA focus setting updated."));
    }
};

// Supplies main(), which builds the application and runs every slot in this class.
QTEST_MAIN(SettingsScreenTest)
#include "test_settings_screen.moc"
