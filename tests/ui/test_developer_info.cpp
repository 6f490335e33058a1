/*
 * Drives the developer info screen and the main menu's maker entry through a WindowFixture using
 * the keyboard, then checks what is shown, what is spoken, where the focus lands and which address
 * reaches the browser. Tests that open addresses create a BrowserSpy after the fixture, so the spy
 * is destroyed first and never outlives the speech log it reads.
 */
#include "WindowFixture.h"
#include "ui/WebAddresses.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

// Takes the place of the default browser: records every address handed over
// together with what had been spoken by then.
class BrowserSpy : public QObject {
    Q_OBJECT

public:
    explicit BrowserSpy(const SpeechLog& speech)
        : speech_(speech)
    {
        // While the spy exists, QDesktopServices::openUrl calls the slot named "open" instead of a
        // browser; the destructor unregisters it so later tests are unaffected.
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~BrowserSpy() override { QDesktopServices::unsetUrlHandler("https"); }

    QList<QUrl> opened;
    QList<QStringList> spokenBefore;

public slots:
    // The slot is found by the name given to setUrlHandler, so renaming it breaks the
    // interception.
    void open(const QUrl& url)
    {
        opened << url;
        // Copies the spoken texts at the moment of opening, so a test can prove the announcement
        // came before the address was handed over.
        spokenBefore << speech_.texts();
    }

private:
    // Held by reference, so the spy must not outlive the fixture that owns the log.
    const SpeechLog& speech_;
};

class DeveloperInfoTest : public QObject {
    Q_OBJECT

private:
    // Searches only the central widget's buttons by exact text and returns the first match, or
    // nullptr when none matches.
    static QPushButton* buttonNamed(MainWindow& window, const QString& text)
    {
        for (QPushButton* button : window.centralWidget()->findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    // Opens the developer screen from the main menu with the keyboard.
    static void openDeveloperScreen(WindowFixture& fixture)
    {
        // Index 5 of the main menu buttons is the developer entry here; Space activates it as a
        // keyboard user would, and settle lets queued events run before anything is checked.
        fixture.window().buttons.at(5)->setFocus();
        fixture.press(Qt::Key_Space);
        fixture.settle();
    }

private slots:
    void addressesAreSecureRootPages()
    {
        // Each address must be a bare https root page: valid, with a host, path exactly "/", and
        // no query, fragment, user info or explicit port (port() is -1 when none is given).
        for (const char* address : {web_addresses::kMakerSite, web_addresses::kDeveloperSite}) {
            const QUrl url(address);
            QVERIFY2(url.isValid(), address);
            QCOMPARE(url.scheme(), QString("https"));
            QVERIFY(!url.host().isEmpty());
            QCOMPARE(url.path(), QString("/"));
            QVERIFY(!url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty() && url.port() == -1);
        }
    }

    void screenSpeaksThenFocusesMyWebsite_data()
    {
        QTest::addColumn<QByteArray>("settings");
        // The settings are written before start so the window reads them; both rows expect the
        // same speech and focus.
        QTest::newRow("focus setting on") << QByteArray(R"({"nvda_focus_first_item": true})");
        QTest::newRow("focus setting off") << QByteArray(R"({"nvda_focus_first_item": false})");
    }

    void screenSpeaksThenFocusesMyWebsite()
    {
        QFETCH(QByteArray, settings);
        WindowFixture fixture;
        fixture.cwd.writeFile("settings.dat", settings);
        fixture.start();
        MainWindow& window = fixture.window();

        openDeveloperScreen(fixture);

        QCOMPARE(window.current_screen, QString("developer_info"));
        QCOMPARE(window.windowTitle(), QString("Developer Info"));
        // Layout items 0 to 2 are the column in visible order: the label, then the two buttons.
        const QList<QWidget*> column = {window.layout->itemAt(0)->widget(), window.layout->itemAt(1)->widget(),
                                        window.layout->itemAt(2)->widget()};
        QCOMPARE(window.layout->count(), 3);
        QCOMPARE(qobject_cast<QLabel*>(column[0])->text(), QString("Developer: fennickworks"));
        QCOMPARE(qobject_cast<QPushButton*>(column[1])->text(), QString("My Website"));
        QCOMPARE(qobject_cast<QPushButton*>(column[2])->text(), QString("Back"));
        QCOMPARE(fixture.speech.texts(), QStringList({"Developer: fennickworks", "My Website", "Back"}));
        // Spoken while no widget has the focus yet: the focus comes after.
        QCOMPARE(fixture.speech.focusWhenSpoken(), QStringList({"", "", ""}));
        // Polls, because the focus is given after the speech and may arrive through later events.
        QTRY_COMPARE(fixture.focused(), column[1]);
    }

    void myWebsiteSpeaksThenOpensTheDeveloperSiteEachTime()
    {
        WindowFixture fixture;
        fixture.start();
        BrowserSpy browser(fixture.speech);
        openDeveloperScreen(fixture);
        // Cleared so only speech caused by pressing My Website is compared.
        fixture.speech.clear();

        QPushButton* website = buttonNamed(fixture.window(), "My Website");
        QTRY_COMPARE(fixture.focused(), website);
        fixture.press(Qt::Key_Space);
        // Pressed twice to show that every activation opens the address, not just the first.
        fixture.press(Qt::Key_Space);

        QCOMPARE(browser.opened, QList<QUrl>({QUrl(web_addresses::kDeveloperSite), QUrl(web_addresses::kDeveloperSite)}));
        QCOMPARE(browser.spokenBefore.first(), QStringList({"Opening developer website"}));
        QCOMPARE(fixture.speech.texts(), QStringList({"Opening developer website", "Opening developer website"}));
        // The screen stays as it was.
        QCOMPARE(fixture.window().current_screen, QString("developer_info"));
        QCOMPARE(fixture.focused(), website);
    }

    void makerEntryLeavesTheMainMenuAsItWas()
    {
        WindowFixture fixture;
        fixture.start();
        BrowserSpy browser(fixture.speech);
        MainWindow& window = fixture.window();
        // Index 4 is the maker entry; the unchanged option index and the same button pointer show
        // the menu was not rebuilt.
        QPushButton* maker = window.buttons.at(4);
        maker->setFocus();
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(browser.opened, QList<QUrl>({QUrl(web_addresses::kMakerSite)}));
        QCOMPARE(browser.spokenBefore.first(), QStringList({"Opening Korvane Studios website"}));
        QCOMPARE(fixture.speech.texts(), QStringList({"Opening Korvane Studios website"}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(window.current_option_index, 0);
        QCOMPARE(window.buttons.at(4), maker);
        QCOMPARE(fixture.focused(), maker);
    }

    void backBuildsTheMainMenuSilently()
    {
        WindowFixture fixture;
        fixture.start();
        openDeveloperScreen(fixture);
        fixture.speech.clear();

        buttonNamed(fixture.window(), "Back")->setFocus();
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(fixture.window().current_screen, QString("main_menu"));
        QCOMPARE(fixture.window().windowTitle(), QString("Tavrel"));
        // Back rebuilds the main menu but speaks nothing, so the log stays empty after the clear.
        QCOMPARE(fixture.speech.texts(), QStringList());
    }
};

QTEST_MAIN(DeveloperInfoTest)
#include "test_developer_info.moc"
