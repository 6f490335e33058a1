/*
 * Drives the API key and organization ID entry screens of MainWindow from the keyboard through
 * WindowFixture, and checks what they show, speak and store, along with what load_api_key and
 * load_org_id read back. Each test names a screen by an index into kScreens, whose Screen row
 * holds every text and widget that screen is expected to have, so one test body serves both
 * screens. The helpers open a screen from its main-menu entry, press keys or buttons and call
 * settle after each step, so a screen switch has finished before anything is checked. Saved values
 * are read back from the fixture's fake key store and from organization_id.txt in the fixture's
 * working folder.
 */
#include "CapturedStream.h"
#include "Unprivileged.h"
#include "WindowFixture.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCodec>
#include <QVBoxLayout>

#include <iostream>

#include <unistd.h>

namespace {

// What sets the two entry screens apart, as the user meets them.
struct Screen {
    // Index into window.buttons: openScreen focuses that button, and
    // enterAfterSaveEndsOnTheMainMenu sets current_option_index to it.
    int entry;  // position on the main menu
    // Joined with a way's ending to form a row tag: "API key" and ", Enter" give "API key, Enter".
    QString name; // what a row of a table begins with
    // The value current_screen must hold while this screen is open.
    QString id;
    // Expected windowTitle of the open screen.
    QString title;
    // Text of the QLabel at layout position 0.
    QString prompt;
    QString placeholder;
    // Password on the key screen, so the typed key is not shown in the field.
    QLineEdit::EchoMode echo;
    // Member pointer to the MainWindow QPointer that holds this screen's field, read as
    // window.*screen.field; it can be null, which openScreen checks.
    QPointer<QLineEdit> MainWindow::*field;
    // Spoken after a successful save.
    QString saved;
    // Spoken when OK or Return meets an empty field.
    QString empty;
    // Spoken when the Cancel button is used; Escape speaks "Cancelled." instead.
    QString cancelled;
};

// Row order must match the enum below: index 0 is the API key screen, index 1 the organization ID
// screen.
const Screen kScreens[] = {
    {1, "API key", "enter_api_key", "Enter API Key", "Please enter your OpenAI API key:", "Your API Key", QLineEdit::Password,
     &MainWindow::api_key_input, "API key saved successfully.", "Please enter a valid API key.",
     "API key entry cancelled."},
    {2, "organization ID", "enter_org_id", "Enter Organization ID", "Please enter your OpenAI Organization ID:", "Your Organization ID",
     QLineEdit::Normal, &MainWindow::org_id_input, "Organization ID saved successfully.",
     "Please enter a valid Organization ID.", "Organization ID entry cancelled."},
};
// Indices into kScreens, carried as int in the "which" data column.
enum { ApiKey, OrgId };

// Returns the first visible push button of the central widget whose text matches exactly, or null;
// hidden buttons with the same text are skipped.
QPushButton* buttonNamed(MainWindow& window, const QString& text)
{
    for (QPushButton* button : window.centralWidget()->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

// Rows for both screens: one per way in `ways`, tagged "<screen><ending>",
// with the screen in column "which" and, where `flag` names one, the way's
// flag in that column.
void addRowsForBothScreens(const char* flag, std::initializer_list<std::pair<const char*, bool>> ways)
{
    // The "which" column is always added; the flag column only when a name is given.
    QTest::addColumn<int>("which");
    if (flag)
        QTest::addColumn<bool>(flag);
    // Rows go by screen first, then by way: two ways give four rows, "API key, Enter", "API key,
    // OK", "organization ID, Enter" and "organization ID, OK".
    for (int which : {ApiKey, OrgId}) {
        for (const auto& [ending, value] : ways) {
            QTestData& row = QTest::newRow(qPrintable(kScreens[which].name + ending)) << which;
            // Without a flag column the way's bool is dropped, so only its ending matters.
            if (flag)
                row << value;
        }
    }
}

// Earlier values in the credential store and in organization_id.txt.
void storeEarlierValues(WindowFixture& fixture, const QString& apiKey, const QByteArray& orgId)
{
    // Sets the fake store's fields directly rather than saving through the screen, so tests can
    // still expect a writes count of 0 afterwards.
    fixture.api_key_store.has_value = true;
    fixture.api_key_store.value = apiKey;
    // The organization ID is written as raw bytes, not encoded text.
    fixture.cwd.writeFile("organization_id.txt", orgId);
}

// Opens an entry screen from its main-menu entry with the keyboard and
// waits for the field to take the focus; null when that fails.
QLineEdit* openScreen(WindowFixture& fixture, const Screen& screen)
{
    MainWindow& window = fixture.window();
    // Off the main menu, `buttons` names entries that are gone.
    if (window.current_screen != "main_menu") {
        // Returning null makes the caller's QVERIFY fail instead of pressing an unrelated button.
        qWarning("not on the main menu but on %s", qPrintable(window.current_screen));
        return nullptr;
    }
    // Focus then Space activates the entry as a keyboard user would.
    window.buttons.at(screen.entry)->setFocus();
    fixture.press(Qt::Key_Space);
    // The switch must finish before the field pointer is read.
    fixture.settle();
    // Read only after the switch, so it names the field of the screen just opened.
    QLineEdit* field = window.*screen.field;
    // qWaitFor keeps handling events until the focus reaches the field or its default timeout
    // ends.
    if (!field || !QTest::qWaitFor([&] { return fixture.focused() == field; })) {
        qWarning("the entry field did not take the focus");
        return nullptr;
    }
    return field;
}

// Activates a button of the current screen with the keyboard.
void pressButton(WindowFixture& fixture, const QString& text)
{
    QPushButton* button = buttonNamed(fixture.window(), text);
    // qFatal aborts the whole test run, not just the row.
    if (!button)
        qFatal("no button %s", qPrintable(text));
    button->setFocus();
    // Space activates the focused button; Return is kept for the field's own save.
    fixture.press(Qt::Key_Space);
    fixture.settle();
}

// Leaves the screen with `key`, or else with the button named `button`.
void leaveBy(WindowFixture& fixture, bool byKey, Qt::Key key, const QString& button)
{
    // byKey picks the key; otherwise the named button is pressed.
    if (byKey)
        fixture.press(key);
    else
        pressButton(fixture, button);
    fixture.settle();
}

// Types `text` into the focused field and saves it with Return.
void typeAndSave(WindowFixture& fixture, const QString& text)
{
    // Types into whatever has the focus, so the caller must have opened the screen first.
    fixture.type(text);
    fixture.press(Qt::Key_Return);
    fixture.settle();
}

// What a save left behind: the store's value or the file's bytes.
QString stored(WindowFixture& fixture, int which)
{
    // A missing store value becomes a null QString; a present one is returned untrimmed, so "   "
    // comes back as "   ".
    if (which == ApiKey)
        return fixture.api_key_store.has_value ? fixture.api_key_store.value : QString();
    const QString path = fixture.cwd.filePath("organization_id.txt");
    // Bytes are decoded with the local 8-bit encoding; a missing file gives a null QString.
    return QFile::exists(path) ? QString::fromLocal8Bit(fixture.cwd.readFile("organization_id.txt")) : QString();
}

std::optional<QString> load(MainWindow& window, int which)
{
    return which == ApiKey ? window.load_api_key() : window.load_org_id();
}

} // namespace

class CredentialScreensTest : public QObject {
    Q_OBJECT

private slots:
    // Label, field, OK, Cancel; the field empty and focused whatever is
    // stored and whatever the focus setting says; nothing spoken.
    void screenOpensEmptyWithTheFocusInTheField_data()
    {
        // Gives the rows "API key", "API key, focus setting off", "organization ID" and
        // "organization ID, focus setting off".
        addRowsForBothScreens("focusFirstItem", {{"", true}, {", focus setting off", false}});
    }

    void screenOpensEmptyWithTheFocusInTheField()
    {
        QFETCH(int, which);
        QFETCH(bool, focusFirstItem);
        const Screen& screen = kScreens[which];
        WindowFixture fixture;
        // Earlier values exist, so an empty field shows that they are not prefilled.
        storeEarlierValues(fixture, "sk-stored", "org-stored");
        if (!focusFirstItem)
            fixture.cwd.writeFile("settings.dat", R"({"nvda_focus_first_item": false})");
        fixture.start();
        MainWindow& window = fixture.window();

        QLineEdit* field = openScreen(fixture, screen);
        QVERIFY(field);
        QCOMPARE(window.current_screen, screen.id);
        QCOMPARE(window.windowTitle(), screen.title);
        // Exactly four items, in order: label, field, OK, Cancel.
        QCOMPARE(window.layout->count(), 4);
        auto* label = qobject_cast<QLabel*>(window.layout->itemAt(0)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), screen.prompt);
        QVERIFY(field);
        QCOMPARE(window.layout->itemAt(1)->widget(), field);
        QCOMPARE(field->placeholderText(), screen.placeholder);
        QCOMPARE(field->echoMode(), screen.echo);
        QCOMPARE(field->text(), QString());
        auto* ok = qobject_cast<QPushButton*>(window.layout->itemAt(2)->widget());
        auto* cancel = qobject_cast<QPushButton*>(window.layout->itemAt(3)->widget());
        QVERIFY(ok && cancel);
        QCOMPARE(ok->text(), QString("OK"));
        QCOMPARE(cancel->text(), QString("Cancel"));
        QCOMPARE(fixture.focused(), field);
        // Opening the screen speaks nothing.
        QCOMPARE(fixture.speech.texts(), QStringList());

        // The other screen's field is not left behind in this column.
        QCOMPARE(window.centralWidget()->findChildren<QLineEdit*>().size(), 1);
    }

    // Stored exactly as typed, confirmed, back on the main menu; read back
    // trimmed. The key never reaches the speech or the screen.
    void saveStoresExactlyAndReadsBackTrimmed_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("loaded");
        // typed is what must be stored; loaded is what the loader must return after trimming.
        QTest::newRow("API key, Enter") << int(ApiKey) << true << "sk-abc123" << "sk-abc123";
        QTest::newRow("API key, OK, spaces around") << int(ApiKey) << false << "  sk-abc123 " << "sk-abc123";
        // Spaces only are still saved, since the field is not empty, and load back as an empty
        // string rather than no value.
        QTest::newRow("API key, spaces only") << int(ApiKey) << true << "   " << "";
        QTest::newRow("organization ID, Enter") << int(OrgId) << true << "org-XYZ" << "org-XYZ";
        QTest::newRow("organization ID, OK, spaces around") << int(OrgId) << false << " org-XYZ  " << "org-XYZ";
        QTest::newRow("organization ID, spaces only") << int(OrgId) << true << "  " << "";
    }

    void saveStoresExactlyAndReadsBackTrimmed()
    {
        QFETCH(int, which);
        QFETCH(bool, byEnter);
        QFETCH(QString, typed);
        QFETCH(QString, loaded);
        const Screen& screen = kScreens[which];
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();

        QLineEdit* field = openScreen(fixture, screen);
        QVERIFY(field);
        fixture.type(typed);
        // The field holds the text exactly; Password echo only hides its display.
        QCOMPARE(field->text(), typed);
        // byEnter picks Return in the field, otherwise the OK button.
        leaveBy(fixture, byEnter, Qt::Key_Return, "OK");

        QCOMPARE(fixture.speech.texts(), QStringList({screen.saved}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        // Stored exactly as typed, spaces included.
        QCOMPARE(stored(fixture, which), typed);
        if (which == ApiKey)
            QCOMPARE(fixture.api_key_store.writes, 1);
        // Trimmed on load: "  sk-abc123 " gives "sk-abc123".
        QCOMPARE(load(window, which), std::optional<QString>(loaded));
    }

    void emptyFieldIsRefused_data()
    {
        addRowsForBothScreens("byEnter", {{", Enter", true}, {", OK", false}});
    }

    void emptyFieldIsRefused()
    {
        QFETCH(int, which);
        QFETCH(bool, byEnter);
        const Screen& screen = kScreens[which];
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();

        QLineEdit* field = openScreen(fixture, screen);
        QVERIFY(field);
        // Nothing was typed, so the field is empty when the save is tried.
        leaveBy(fixture, byEnter, Qt::Key_Return, "OK");

        QCOMPARE(fixture.speech.texts(), QStringList({screen.empty}));
        QCOMPARE(window.current_screen, screen.id);
        // The very same field object remains; the screen was not rebuilt.
        QCOMPARE(window.*screen.field, field);
        // Only checked after Return, because pressButton moved the focus to OK.
        if (byEnter)
            QCOMPARE(fixture.focused(), field);
        // Neither screen touches either store, whichever was refused.
        QCOMPARE(fixture.api_key_store.writes, 0);
        QVERIFY(!QFile::exists(fixture.cwd.filePath("organization_id.txt")));

        // The screen still works: a text typed now is saved.
        field->setFocus();
        typeAndSave(fixture, "x1");
        // Speech accumulates, so the refusal stays first and the confirmation follows.
        QCOMPARE(fixture.speech.texts(), QStringList({screen.empty, screen.saved}));
        QCOMPARE(stored(fixture, which), QString("x1"));
    }

    // Cancel and Escape store nothing and leave earlier values alone; the
    // screen opens empty again afterwards.
    void leavingWithoutSavingStoresNothing_data()
    {
        addRowsForBothScreens("byEscape", {{", Cancel", false}, {", Escape", true}});
    }

    void leavingWithoutSavingStoresNothing()
    {
        QFETCH(int, which);
        QFETCH(bool, byEscape);
        const Screen& screen = kScreens[which];
        WindowFixture fixture;
        storeEarlierValues(fixture, "sk-old", "org-old");
        fixture.start();
        MainWindow& window = fixture.window();

        QVERIFY(openScreen(fixture, screen));
        fixture.type("typed-then-dropped");
        // byEscape picks the Escape key, otherwise the Cancel button.
        leaveBy(fixture, byEscape, Qt::Key_Escape, "Cancel");

        // Escape speaks the common "Cancelled."; the button speaks the screen's own message.
        QCOMPARE(fixture.speech.texts(), QStringList({byEscape ? QString("Cancelled.") : screen.cancelled}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(fixture.api_key_store.writes, 0);
        // Earlier values remain as they were.
        QCOMPARE(fixture.api_key_store.value, QString("sk-old"));
        QCOMPARE(fixture.cwd.readFile("organization_id.txt"), QByteArray("org-old"));

        QLineEdit* field = openScreen(fixture, screen);
        QVERIFY(field);
        // The text typed before leaving is not kept when the screen opens again.
        QCOMPARE(field->text(), QString());
    }

    // The Return that saved must not go on to click the main-menu entry that
    // takes the focus, even when that entry is this very screen's.
    void enterAfterSaveEndsOnTheMainMenu_data()
    {
        addRowsForBothScreens(nullptr, {{", its entry selected", false}});
    }

    void enterAfterSaveEndsOnTheMainMenu()
    {
        QFETCH(int, which);
        const Screen& screen = kScreens[which];
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        // With this screen's entry selected and the menu rebuilt, returning to the menu puts the
        // focus on the very entry that would reopen the screen.
        window.current_option_index = screen.entry;
        window.initUI();
        fixture.settle();

        QVERIFY(openScreen(fixture, screen));
        typeAndSave(fixture, "value-1");

        QCOMPARE(fixture.speech.texts(), QStringList({screen.saved}));
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(stored(fixture, which), QString("value-1"));
        if (which == ApiKey)
            QCOMPARE(fixture.api_key_store.writes, 1);
        // The focus lands on that entry, yet the screen stayed main_menu, so the saving Return did
        // not activate it.
        QTRY_COMPARE(fixture.focused(), window.buttons.at(screen.entry));
    }

    void loadApiKeyPrefersTheStoreOverTheFile_data()
    {
        QTest::addColumn<QString>("entry");      // null: no entry
        QTest::addColumn<QString>("storeFailure");
        QTest::addColumn<QByteArray>("file");    // null: no api_key.txt; "<folder>": a folder
        QTest::addColumn<QString>("expected");   // null: no value
        QTest::addColumn<QString>("diagnostic");

        // Null values mean absent: no store entry, no file, no result.
        const QString none;
        const QByteArray noFile;
        QTest::newRow("nothing stored") << none << "" << noFile << none << "";
        QTest::newRow("entry only") << "sk-entry" << "" << noFile << "sk-entry" << "";
        // The entry is trimmed as well: " sk-entry\n" gives "sk-entry".
        QTest::newRow("entry wins over the file") << " sk-entry\n" << "" << QByteArray("sk-file") << "sk-entry" << "";
        // A present entry ends the search even when it trims to nothing: "" is returned, not the
        // file's key.
        QTest::newRow("entry of white space still wins") << "  " << "" << QByteArray("sk-file") << "" << "";
        // A folder named api_key.txt would cause a diagnostic; the empty diagnostic shows the file
        // was not opened.
        QTest::newRow("with an entry the file is not even read") << "sk-entry" << "" << QByteArray("<folder>") << "sk-entry" << "";
        QTest::newRow("file with a line break") << none << "" << QByteArray("sk-file\n") << "sk-file" << "";
        QTest::newRow("file with CR LF and spaces") << none << "" << QByteArray("  sk-file \r\n") << "sk-file" << "";
        QTest::newRow("file of white space") << none << "" << QByteArray(" \r\n") << "" << "";
        // A store that cannot be read is reported on stderr, and the file is used after it.
        QTest::newRow("unreadable store, the file still serves")
            << none << "the keyring is locked." << QByteArray("sk-file\n") << "sk-file"
            << "The API key cannot be read from the credential store: the keyring is locked.";
        QTest::newRow("unreadable store, no file")
            << none << "the keyring is locked." << noFile << none
            << "The API key cannot be read from the credential store: the keyring is locked.";
        QTest::newRow("file is a folder") << none << "" << QByteArray("<folder>") << none
                                          << "api_key.txt cannot be read: it is a folder.";
    }

    void loadApiKeyPrefersTheStoreOverTheFile()
    {
        QFETCH(QString, entry);
        QFETCH(QString, storeFailure);
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QFETCH(QString, diagnostic);
        WindowFixture fixture;
        // A null entry means the store holds no value.
        fixture.api_key_store.has_value = !entry.isNull();
        fixture.api_key_store.value = entry;
        fixture.api_key_store.failure = storeFailure;
        // The "<folder>" marker makes a directory named api_key.txt.
        if (file == "<folder>")
            QVERIFY(QDir(fixture.cwd.path()).mkdir("api_key.txt"));
        else if (!file.isNull())
            fixture.cwd.writeFile("api_key.txt", file);
        fixture.start();

        // Capture begins just before the load, so only its diagnostics are compared.
        CapturedStream err(std::cerr);
        const std::optional<QString> key = fixture.window().load_api_key();
        QCOMPARE(key, expected.isNull() ? std::optional<QString>() : std::optional<QString>(expected));
        QCOMPARE(err.text().trimmed(), diagnostic);
        // No text beginning with "sk-" appears on stderr in any row.
        QVERIFY(!err.text().contains("sk-"));
        QCOMPARE(fixture.speech.texts(), QStringList());
        // Loading leaves the file as it was; for the folder row the expected bytes are empty.
        QCOMPARE(fixture.cwd.readFile("api_key.txt"), file == "<folder>" ? QByteArray() : file);
    }

    void loadOrgIdTrimsTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");  // null: no file; "<folder>": a folder
        QTest::addColumn<QString>("expected"); // null: no value
        QTest::addColumn<QString>("diagnostic");
        QTest::newRow("no file") << QByteArray() << QString() << "";
        QTest::newRow("exact") << QByteArray("org-1") << "org-1" << "";
        QTest::newRow("spaces and CR LF around") << QByteArray(" org-1 \r\n") << "org-1" << "";
        // Spaces only give an empty string, which is a value, not its absence.
        QTest::newRow("spaces only") << QByteArray("   ") << "" << "";
        QTest::newRow("line break only") << QByteArray("\n") << "" << "";
        QTest::newRow("folder") << QByteArray("<folder>") << QString()
                                << "organization_id.txt cannot be read: it is a folder.";
    }

    void loadOrgIdTrimsTheFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QFETCH(QString, diagnostic);
        WindowFixture fixture;
        if (file == "<folder>")
            QVERIFY(QDir(fixture.cwd.path()).mkdir("organization_id.txt"));
        else if (!file.isNull())
            fixture.cwd.writeFile("organization_id.txt", file);
        fixture.start();

        CapturedStream err(std::cerr);
        // Same marker scheme as the key rows: a null expected means no value.
        QCOMPARE(fixture.window().load_org_id(),
                 expected.isNull() ? std::optional<QString>() : std::optional<QString>(expected));
        QCOMPARE(err.text().trimmed(), diagnostic);
    }

    // Nothing is cached: a change made by hand or by a save between two
    // calls is seen by the second.
    void everyReadIsFresh()
    {
        WindowFixture fixture;
        fixture.start();
        MainWindow& window = fixture.window();
        // Nothing exists yet, so both loaders return no value.
        QCOMPARE(window.load_api_key(), std::optional<QString>());
        QCOMPARE(window.load_org_id(), std::optional<QString>());

        fixture.cwd.writeFile("api_key.txt", "sk-file");
        fixture.cwd.writeFile("organization_id.txt", "org-1");
        // A file written after start is seen at once.
        QCOMPARE(window.load_api_key(), std::optional<QString>("sk-file"));
        QCOMPARE(window.load_org_id(), std::optional<QString>("org-1"));

        fixture.api_key_store.has_value = true;
        fixture.api_key_store.value = "sk-entry";
        fixture.cwd.writeFile("organization_id.txt", "org-2");
        // A store entry added now takes over from the file on the very next call.
        QCOMPARE(window.load_api_key(), std::optional<QString>("sk-entry"));
        QCOMPARE(window.load_org_id(), std::optional<QString>("org-2"));
    }

    void shorterOrganizationIdReplacesALongerOne()
    {
        WindowFixture fixture;
        fixture.start();
        // Saving the shorter ID after the longer one shows the file is replaced whole: writing
        // "org-1" over the old bytes would otherwise leave "org-1uch-longer-identifier".
        for (const char* id : {"org-much-longer-identifier", "org-1"}) {
            QVERIFY(openScreen(fixture, kScreens[OrgId]));
            typeAndSave(fixture, id);
            QCOMPARE(fixture.window().current_screen, QString("main_menu"));
        }
        QCOMPARE(fixture.cwd.readFile("organization_id.txt"), QByteArray("org-1"));
        QCOMPARE(fixture.window().load_org_id(), std::optional<QString>("org-1"));
    }

    void savingOneValueLeavesTheOtherAlone()
    {
        WindowFixture fixture;
        storeEarlierValues(fixture, "sk-old", "org-old");
        // api_key.txt is present to show that saving the key goes to the store and leaves this
        // file alone.
        fixture.cwd.writeFile("api_key.txt", "sk-file\n");
        fixture.start();

        QVERIFY(openScreen(fixture, kScreens[OrgId]));
        typeAndSave(fixture, "org-new");
        QCOMPARE(fixture.api_key_store.writes, 0);
        QCOMPARE(fixture.api_key_store.value, QString("sk-old"));
        QCOMPARE(fixture.cwd.readFile("api_key.txt"), QByteArray("sk-file\n"));

        QVERIFY(openScreen(fixture, kScreens[ApiKey]));
        typeAndSave(fixture, "sk-new");
        QCOMPARE(fixture.api_key_store.value, QString("sk-new"));
        QCOMPARE(fixture.cwd.readFile("organization_id.txt"), QByteArray("org-new"));
        QCOMPARE(fixture.cwd.readFile("api_key.txt"), QByteArray("sk-file\n"));
        // No other file is left in the folder by either save.
        QCOMPARE(QDir(fixture.cwd.path()).entryList(QDir::Files), QStringList({"api_key.txt", "organization_id.txt"}));
        // One confirmation for each save, in save order.
        QCOMPARE(fixture.speech.texts(),
                 QStringList({"Organization ID saved successfully.", "API key saved successfully."}));
    }

    // A store that fails says what and why, keeps the screen and the typed
    // text, stores nothing, and never claims success or speaks the key.
    void apiKeyStoreFailureKeepsTheScreen()
    {
        WindowFixture fixture;
        // Set before start, so the store's write fails during the test.
        fixture.api_key_store.failure = "the Secret Service is not reachable.";
        fixture.start();
        MainWindow& window = fixture.window();

        QLineEdit* field = openScreen(fixture, kScreens[ApiKey]);
        QVERIFY(field);
        typeAndSave(fixture, "sk-secret-value");

        // The message joins a fixed prefix and the store's failure text, and holds no part of the
        // key.
        QCOMPARE(fixture.speech.texts(),
                 QStringList({"The API key could not be saved: the Secret Service is not reachable."}));
        QCOMPARE(window.current_screen, QString("enter_api_key"));
        QCOMPARE(window.api_key_input, field);
        QCOMPARE(field->text(), QString("sk-secret-value"));
        QCOMPARE(fixture.focused(), field);
        // Nothing reached the store, and no file was written in its place.
        QVERIFY(!fixture.api_key_store.has_value);
        QVERIFY(!QFile::exists(fixture.cwd.filePath("api_key.txt")));
    }

    void orgIdFileFailureKeepsTheScreen_data()
    {
        // reason is a prefix, since the rest of the message can vary with the system.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("organization_id.txt is a folder")
            << "folder" << "The Organization ID could not be saved: organization_id.txt cannot be written: ";
        QTest::newRow("neither the folder nor the file writable")
            << "read-only" << "The Organization ID could not be saved: organization_id.txt cannot be written: ";
        QTest::newRow("character outside the local encoding")
            << "encoding" << "The Organization ID could not be saved: the text holds characters that the system's encoding";
    }

    void orgIdFileFailureKeepsTheScreen()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        // Only the read-only row goes through RUN_ROW_IN_CHILD, before any fixture is made.
        if (fault == "read-only")
            RUN_ROW_IN_CHILD(true, 60000);
        WindowFixture fixture;
        // Kept to be restored once the save has been tried.
        QTextCodec* const previousCodec = QTextCodec::codecForLocale();
        if (fault == "folder") {
            QVERIFY(QDir(fixture.cwd.path()).mkdir("organization_id.txt"));
        } else {
            fixture.cwd.writeFile("organization_id.txt", "org-old");
            if (fault == "read-only") {
                // A writable file in a read-only folder is written in place.
                QVERIFY(QFile::setPermissions(fixture.cwd.filePath("organization_id.txt"), QFileDevice::ReadOwner));
                // Read and search only, so no new file can be made in the folder.
                QVERIFY(QFile::setPermissions(fixture.cwd.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            } else {
                // As on Windows with an ANSI code page that lacks the letter.
                QTextCodec::setCodecForLocale(QTextCodec::codecForName("windows-1252"));
            }
        }
        fixture.start();
        MainWindow& window = fixture.window();

        QLineEdit* field = openScreen(fixture, kScreens[OrgId]);
        QVERIFY(field);
        fixture.type("org-");
        // ł is sent as the text of a single key event with Qt::Key_unknown, in every row; only the
        // encoding row makes it unwritable.
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString::fromUtf8("ł"), Qt::NoModifier);
        const QString typed = field->text();
        QCOMPARE(typed, QString::fromUtf8("org-ł"));
        fixture.press(Qt::Key_Return);
        fixture.settle();

        // Restored before any check, since a failing QCOMPARE returns at once and would leave the
        // codec and the folder changed.
        QTextCodec::setCodecForLocale(previousCodec);
        QFile::setPermissions(fixture.cwd.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QStringList spoken = fixture.speech.texts();
        // Exactly one message, the failure; no confirmation as well.
        QCOMPARE(spoken.size(), 1);
        QVERIFY2(spoken.first().startsWith(reason), qPrintable(spoken.first()));
        // The screen, its field, the typed text and the focus all stay.
        QCOMPARE(window.current_screen, QString("enter_org_id"));
        QCOMPARE(window.org_id_input, field);
        QCOMPARE(field->text(), typed);
        QCOMPARE(fixture.focused(), field);
        // The folder or the earlier file is left exactly as it was.
        if (fault == "folder")
            QVERIFY(QFileInfo(fixture.cwd.filePath("organization_id.txt")).isDir());
        else
            QCOMPARE(fixture.cwd.readFile("organization_id.txt"), QByteArray("org-old"));
        // No other file, hidden ones included, is left behind; the folder row has none, as its
        // entry is a directory.
        QCOMPARE(QDir(fixture.cwd.path()).entryList(QDir::Files | QDir::Hidden), fault == "folder" ? QStringList() : QStringList({"organization_id.txt"}));
    }
};

// Generates main, which runs every private slot of CredentialScreensTest for each of its data
// rows.
QTEST_MAIN(CredentialScreensTest)
#include "test_credential_screens.moc"
