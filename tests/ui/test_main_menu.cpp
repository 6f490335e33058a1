/*
 * Checks MainWindow's main menu through a WindowFixture that each slot makes and starts by itself.
 * The cases cover the title, geometry and the seven entries in one column at start-up. They check
 * how the nvda_focus_first_item value in settings.dat decides whether a rebuilt menu focuses the
 * selected entry. They check that Back from Developer Info rebuilds the menu and destroys the old
 * screen's widgets, and that clearing an already empty layout changes nothing. The slots drive
 * keys and read the window's public fields (buttons, layout, current_screen, current_option_index)
 * and the fixture's speech log.
 */
#include "WindowFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

class MainMenuTest : public QObject {
    Q_OBJECT

private:
    static QStringList entryTexts(MainWindow& window)
    {
        // Labels are taken in window.buttons order, so a comparison against a list checks both the
        // texts and their order.
        QStringList texts;
        for (QPushButton* button : window.buttons)
            texts << button->text();
        return texts;
    }

    // Every widget in the window's current frame, other than the frame itself.
    static QList<QWidget*> frameWidgets(MainWindow& window)
    {
        // findChildren searches recursively, so a count of 7 here means the seven buttons have no
        // child widgets of their own and nothing else sits in the frame.
        return window.centralWidget()->findChildren<QWidget*>();
    }

private slots:
    void startsOnTheMainMenuWithFocusOnTheFirstEntry()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();

        QCOMPARE(window.windowTitle(), QString("Tavrel"));
        QCOMPARE(window.geometry(), QRect(100, 100, 400, 300));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(window.current_option_index, 0);
        QCOMPARE(entryTexts(window),
                 QStringList({"Start Chat", "Enter OpenAI API Key", "Enter Organization ID", "Settings",
                              "Korvane Studios", "Developer Info", "Exit"}));
        // One column, top to bottom, and nothing else in it.
        QCOMPARE(window.layout->count(), 7);
        // Each layout slot must hold the button of the same index, so the column's order from top
        // to bottom is the order of window.buttons.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(window.layout->itemAt(i)->widget(), window.buttons.at(i));
        QCOMPARE(frameWidgets(window).size(), 7);
        QTRY_COMPARE(fixture.focused(), window.buttons.at(0));
        // The speech log stays empty at start-up, even after the focus has reached the first
        // entry.
        QCOMPARE(fixture.speech.texts(), QStringList());
        // Nothing is written at start-up.
        QVERIFY(!QFile::exists(fixture.cwd.filePath("settings.dat")));
    }

    void focusRuleFollowsTheSetting_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("focused");
        // The rows read the setting as a truth value: no file, or no key in the object, counts as
        // on; false, 0, "", null and [] turn it off; any non-empty text, even "no", turns it on.
        QTest::newRow("no file") << QByteArray() << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("true") << QByteArray(R"({"nvda_focus_first_item": true})") << true;
        QTest::newRow("false") << QByteArray(R"({"nvda_focus_first_item": false})") << false;
        QTest::newRow("zero") << QByteArray(R"({"nvda_focus_first_item": 0})") << false;
        QTest::newRow("empty text") << QByteArray(R"({"nvda_focus_first_item": ""})") << false;
        QTest::newRow("null") << QByteArray(R"({"nvda_focus_first_item": null})") << false;
        QTest::newRow("empty array") << QByteArray(R"({"nvda_focus_first_item": []})") << false;
        QTest::newRow("text") << QByteArray(R"({"nvda_focus_first_item": "no"})") << true;
    }

    void focusRuleFollowsTheSetting()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, focused);
        WindowFixture fixture;
        // A null QByteArray stands for no settings.dat at all, which differs from the "{}" row
        // that writes an empty object.
        if (!file.isNull())
            fixture.cwd.writeFile("settings.dat", file);
        fixture.start();
        MainWindow& window = fixture.window();
        // Rebuild from another entry than the first, which the window's
        // activation may focus by itself.
        window.current_option_index = 4;
        // initUI rebuilds the menu from the current settings and must focus current_option_index,
        // here entry 4, when the setting is on.
        window.initUI();
        fixture.settle();
        QCOMPARE(entryTexts(window).size(), 7);
        if (focused)
            QTRY_COMPARE(fixture.focused(), window.buttons.at(4));
        else
            // No entry at all: not the selected one, nor any other.
            QVERIFY(!frameWidgets(window).contains(fixture.focused()));
    }

    void rebuildingGivesTheFocusBackToTheSelectedEntryAndDropsTheOldScreen()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        // The selected index is set to 3 before leaving, so the later check shows that Back
        // restores this index rather than focusing the Developer Info entry (5) that was pressed.
        window.current_option_index = 3;

        // Developer Info by keyboard (Tab to it, Space), then Back.
        window.buttons.at(5)->setFocus();
        // Space activates the focused push button, as a keyboard user would.
        fixture.press(Qt::Key_Space);
        QCOMPARE(window.current_screen, QString("developer_info"));
        fixture.settle();
        QCOMPARE(frameWidgets(window).size(), 3);
        // QPointer turns null once the label is deleted, which lets the later check tell a
        // destroyed screen from one that is only hidden or detached.
        QPointer<QWidget> old_label = window.centralWidget()->findChild<QLabel*>();
        QVERIFY(old_label);

        // Back is taken as the last push button among the frame's children, and its text is
        // checked before it is pressed.
        QPushButton* back = window.centralWidget()->findChildren<QPushButton*>().last();
        QCOMPARE(back->text(), QString("Back"));
        back->setFocus();
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(window.current_screen, QString("main_menu"));
        // current_option_index survives the trip through another screen, which is how the rebuilt
        // menu knows which entry to focus.
        QCOMPARE(window.current_option_index, 3);
        QTRY_COMPARE(fixture.focused(), window.buttons.at(3));
        // Only the seven new entries are left; the old screen's widgets are gone.
        QVERIFY(!old_label);
        QCOMPARE(frameWidgets(window).size(), 7);
        // Every widget left in the frame must be one of the new entries, so no leftover from the
        // Developer Info screen may remain.
        for (QWidget* widget : frameWidgets(window))
            QVERIFY(window.buttons.contains(qobject_cast<QPushButton*>(widget)));
    }

    void clearingAnEmptyLayoutChangesNothing()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        window.clear_layout();
        fixture.settle();
        QCOMPARE(window.layout->count(), 0);
        // A second clear on an already empty layout must not fail, and the layout must stay
        // installed on the central widget.
        window.clear_layout();
        QCOMPARE(window.layout->count(), 0);
        QCOMPARE(window.centralWidget()->layout(), window.layout);
    }
};

QTEST_MAIN(MainMenuTest)
#include "test_main_menu.moc"
