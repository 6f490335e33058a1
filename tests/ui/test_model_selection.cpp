/*
 * Tests the model-selection list reached from Settings against a FakeChatService that answers
 * /v1/models, or a closed port where the service must be unreachable. Each case queues a reply,
 * stores a key in the fixture's key store, starts the window and opens the list. It then checks
 * the buttons offered and their order, what was spoken and where the focus was while speaking, the
 * single request sent, and what settings.dat holds afterwards. A failed listing, a refused reply
 * or a missing key must end on the main menu alone with nothing stored. A choice, or Back, returns
 * to the Settings screen with the model in use shown on its button. A failed write of the choice
 * is spoken in place of the confirmation, while the model in memory still changes.
 */
#include "ClosedPort.h"
#include "FakeChatService.h"
#include "SettingsWriteFault.h"
#include "WindowFixture.h"

#include "ProcessMemory.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

class ModelSelectionTest : public QObject {
    Q_OBJECT

private:
    static void storeKey(WindowFixture& fixture, const QString& key = "sk-test")
    {
        // Fills the fixture's key store as if a key had been saved; the default "sk-test" is the
        // value the bearer-token check expects.
        fixture.api_key_store.has_value = true;
        fixture.api_key_store.value = key;
    }

    // Starts the window with a stored key and opens the model list; true
    // once the first model has the focus, and what was spoken is then cleared.
    static bool startOnTheModelList(WindowFixture& fixture)
    {
        storeKey(fixture);
        fixture.start();
        fixture.openModelList();
        MainWindow& window = fixture.window();
        // The emptiness test comes first so first() is never called on an empty list; qWaitFor
        // polls up to its default timeout for the focus to arrive.
        if (window.model_buttons.isEmpty()
            || !QTest::qWaitFor([&] { return fixture.focused() == window.model_buttons.first().data(); })) {
            qWarning("the first model did not take the focus");
            // Returns false with a warning instead of failing here, so callers wrap the call in
            // QVERIFY and the failing slot stops at once.
            return false;
        }
        // Clearing after the focus has landed means each caller's speech checks see only what its
        // own key presses caused.
        fixture.speech.clear();
        return true;
    }

    static QStringList columnTexts(MainWindow& window)
    {
        QStringList texts;
        for (int i = 0; i < window.layout->count(); ++i)
            texts << qobject_cast<QPushButton*>(window.layout->itemAt(i)->widget())->text();
        return texts;
    }

    static QStringList mainMenuTexts()
    {
        return {"Start Chat", "Enter OpenAI API Key", "Enter Organization ID", "Settings",
                "Korvane Studios", "Developer Info", "Exit"};
    }

    // Where a failed or refused listing must end: the main menu alone.
    static void verifyMainMenuShown(WindowFixture& fixture)
    {
        MainWindow& window = fixture.window();
        QCOMPARE(window.current_screen, QString("main_menu"));
        QCOMPARE(window.windowTitle(), QString("Tavrel"));
        QCOMPARE(columnTexts(window), mainMenuTexts());
        // Seven widgets in the whole frame means nothing from the list or the settings screen is
        // left behind the menu entries.
        QCOMPARE(window.centralWidget()->findChildren<QWidget*>().size(), 7);
        // model_buttons must be emptied too, not only the layout, so no stale pointers to list
        // buttons survive a failed listing.
        QVERIFY(window.model_buttons.isEmpty());
    }

private slots:
    void initTestCase()
    {
        // The stored organization ID alone decides the header here.
        qunsetenv("OPENAI_ORG_ID");
        // Cleared once for the whole run; no slot below sets these two again.
        qunsetenv("OPENAI_PROJECT_ID");
    }

    void offersTheGptModelsInReplyOrder_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("focusFirst");

        // Worked example: the match is case-sensitive on "gpt" anywhere in the id, so "gpt-4o"
        // (start), "ft:gpt-3.5-turbo:acme" (middle), "chatgpt" (end) and the second "gpt-4o" are
        // kept, while "GPT-4-CAPS", "Gpt-x", "davinci-002" and "whisper-1" are dropped.
        const QStringList mixed = {"gpt-4o", "davinci-002", "ft:gpt-3.5-turbo:acme", "GPT-4-CAPS",
                                   "chatgpt", "Gpt-x", "gpt-4o", "whisper-1"};
        const QStringList kept = {"gpt-4o", "ft:gpt-3.5-turbo:acme", "chatgpt", "gpt-4o"};
        // The duplicate gpt-4o stays twice and the reply order is kept: the list is filtered,
        // never sorted or deduplicated.
        QTest::newRow("start, middle, end, capitals, duplicate") << mixed << kept << true;
        QTest::newRow("focus setting off") << mixed << kept << false;
        QTest::newRow("none contains gpt") << QStringList({"whisper-1", "GPT-4", "dall-e-3"}) << QStringList()
                                           << true;
        QTest::newRow("empty list") << QStringList() << QStringList() << true;
    }

    void offersTheGptModelsInReplyOrder()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, offered);
        QFETCH(bool, focusFirst);

        FakeChatService fake;
        fake.installBaseUrl();
        // The queued reply answers the one listing request that opening the list sends.
        fake.enqueueModels(FakeResponse::json(200, FakeChatService::modelsReplyBody(ids)));
        WindowFixture fixture;
        // "{}" has no nvda_focus_first_item key, so the default applies and the first model takes
        // the focus; false turns that off.
        const QByteArray file = focusFirst ? QByteArray("{}") : QByteArray(R"({"nvda_focus_first_item": false})");
        fixture.cwd.writeFile("settings.dat", file);
        storeKey(fixture);
        fixture.start();
        MainWindow& window = fixture.window();
        fixture.openModelList();

        QCOMPARE(window.windowTitle(), QString("Select Model"));
        // The title changes to Select Model while current_screen keeps the name "settings".
        QCOMPARE(window.current_screen, QString("settings"));
        QCOMPARE(columnTexts(window), offered + QStringList({"Back"}));
        QCOMPARE(window.model_buttons.size(), offered.size());
        // Each model button sits at the layout index of the same position, and Back is the one
        // item after them.
        for (int i = 0; i < offered.size(); ++i)
            QCOMPARE(window.model_buttons.at(i).data(), window.layout->itemAt(i)->widget());
        // Only the list stands in the window: the settings screen is gone.
        QCOMPARE(window.centralWidget()->findChildren<QWidget*>().size(), offered.size() + 1);

        if (focusFirst && !offered.isEmpty()) {
            QTRY_COMPARE(fixture.focused(), window.model_buttons.first().data());
        } else {
            // With the setting off, or with no model at all, no item of the column may hold the
            // focus, not even Back.
            for (int i = 0; i < window.layout->count(); ++i)
                QVERIFY(fixture.focused() != window.layout->itemAt(i)->widget());
        }
        // Spoken in order: the title, each offered id, then Back.
        const QStringList spoken = QStringList({"Select Model"}) + offered + QStringList({"Back"});
        QCOMPARE(fixture.speech.texts(), spoken);
        // The focus is in place before the first text.
        const QString focusWhileSpeaking = focusFirst && !offered.isEmpty() ? offered.first() : "";
        // focusWhenSpoken records the focused widget's text at each speech call; every entry must
        // be the first model's id when it is focused, or empty when nothing in the column has the
        // focus.
        QCOMPARE(fixture.speech.focusWhenSpoken(), QStringList(QVector<QString>(spoken.size(), focusWhileSpeaking).toList()));

        // One plain GET, with the key as bearer token and no organization.
        const std::vector<FakeRequest> requests = fake.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(requests[0].method), QString("GET"));
        QCOMPARE(QString::fromStdString(requests[0].path), QString("/v1/models"));
        QCOMPARE(QString::fromStdString(requests[0].header("authorization").value_or("")),
                 QString("Bearer sk-test"));
        // A GET for the listing carries no body.
        QVERIFY(requests[0].body.empty());
        QVERIFY(!requests[0].hasHeader("openai-organization"));
        // Listing stores nothing.
        QCOMPARE(fixture.cwd.readFile("settings.dat"), file);
    }

    void choosingAModelStoresItAndReturnsToTheSettings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QByteArray>("written");

        // With no settings.dat, the written record gets the two other keys around model_name with
        // their defaults, in that order.
        QTest::newRow("the third, no file")
            << QByteArray() << 2 << "gpt-c"
            << QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-c", "menu_wrapping_enabled": true})");
        // Choosing the model in use still writes (in the writer's form).
        QTest::newRow("the model in use")
            << QByteArray(R"({ "model_name" : "gpt-a" })") << 0 << "gpt-a" << QByteArray(R"({"model_name": "gpt-a"})");
        // The existing keys keep their order and values, null included, and model_name is appended
        // after them.
        QTest::newRow("a record without model_name gains it last")
            << QByteArray(R"({"menu_wrapping_enabled": false, "other": null})") << 3 << "gpt-d"
            << QByteArray(R"({"menu_wrapping_enabled": false, "other": null, "model_name": "gpt-d"})");
    }

    void choosingAModelStoresItAndReturnsToTheSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, tabs);
        QFETCH(QString, chosen);
        QFETCH(QByteArray, written);

        FakeChatService fake;
        fake.installBaseUrl();
        // Each button holds its own id: the third stores "gpt-c", not the last.
        fake.enqueueModels(FakeResponse::json(
            200, FakeChatService::modelsReplyBody({"gpt-a", "whisper-1", "gpt-b", "gpt-c", "gpt-d"})));
        WindowFixture fixture;
        if (!file.isNull())
            fixture.cwd.writeFile("settings.dat", file);
        QVERIFY(startOnTheModelList(fixture));
        MainWindow& window = fixture.window();

        for (int i = 0; i < tabs; ++i)
            fixture.press(Qt::Key_Tab);
        // Tab moves one button down per press, so the focus order follows the layout order.
        QCOMPARE(fixture.focused(), window.model_buttons.at(tabs).data());
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(fixture.cwd.readFile("settings.dat"), written);
        QCOMPARE(window.settings.modelName(), chosen);
        // The confirmation comes first, then the texts the Settings screen speaks when it is shown
        // again.
        QCOMPARE(fixture.speech.texts(), QStringList({"Model set to " + chosen}) + kSettingsScreenTexts);
        QCOMPARE(window.current_screen, QString("settings"));
        QCOMPARE(window.windowTitle(), QString("Settings"));
        QCOMPARE(window.model_button->text(), "Model Selection (" + chosen + ")");
        // The Settings screen column, rebuilt after the choice, holds four items.
        QCOMPARE(window.layout->count(), 4);
        // Choosing a model sends no second request; the list is not fetched again.
        QCOMPARE(fake.requestCount(), std::size_t(1));
    }

    // The speech library reads up to the first NUL: an id holding one is
    // spoken with a space in its place, and kept whole everywhere else.
    void aModelIdWithANulIsSpokenWholeAndStoredWhole()
    {
        const QString id = QStringLiteral("gpt-4o") + QChar(0) + QStringLiteral("mini");
        const QString spokenId = QStringLiteral("gpt-4o mini");
        FakeChatService fake;
        fake.installBaseUrl();
        fake.enqueueModels(FakeResponse::json(200, FakeChatService::modelsReplyBody({id})));
        WindowFixture fixture;
        fixture.cwd.writeFile("settings.dat", R"({"model_name": "gpt-a"})");
        storeKey(fixture);
        fixture.start();
        MainWindow& window = fixture.window();
        fixture.openModelList();

        QCOMPARE(fixture.speech.texts(), QStringList({"Select Model", spokenId, "Back"}));
        QTRY_COMPARE(fixture.focused(), window.model_buttons.first().data());
        // The button's own text keeps the NUL; only the speech replaces it.
        QCOMPARE(window.model_buttons.first()->text(), id);
        fixture.speech.clear();
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(fixture.speech.texts(), QStringList({"Model set to " + spokenId}) + kSettingsScreenTexts);
        QCOMPARE(fixture.cwd.readFile("settings.dat"), QByteArray(R"({"model_name": "gpt-4o\u0000mini"})"));
        QCOMPARE(window.settings.modelName(), id);
    }

    void backReturnsToTheSettingsAndStoresNothing()
    {
        FakeChatService fake;
        fake.installBaseUrl();
        fake.enqueueModels(FakeResponse::json(200, FakeChatService::modelsReplyBody({"gpt-a", "gpt-b"})));
        WindowFixture fixture;
        QVERIFY(startOnTheModelList(fixture));
        MainWindow& window = fixture.window();

        // With two models, two Tabs from the first model land on Back.
        fixture.press(Qt::Key_Tab);
        fixture.press(Qt::Key_Tab);
        QCOMPARE(qobject_cast<QPushButton*>(fixture.focused())->text(), QString("Back"));
        fixture.press(Qt::Key_Space);
        fixture.settle();

        QCOMPARE(window.windowTitle(), QString("Settings"));
        // With no settings.dat, the button shows the default model gpt-3.5-turbo, which shows
        // nothing was chosen.
        QCOMPARE(window.model_button->text(), QString("Model Selection (gpt-3.5-turbo)"));
        QCOMPARE(fixture.speech.texts(), kSettingsScreenTexts);
        // Back does not even create settings.dat.
        QVERIFY(!QFileInfo::exists(fixture.cwd.filePath("settings.dat")));
    }

    // An id as long as a reply at the client's limit allows: the button
    // shows its start and says it is shortened, while the speech, the choice
    // and settings.dat keep it whole; the window neither swells nor slows.
    void aVeryLongIdIsShortenedOnItsButtonOnly()
    {
        const QString id = "gpt-" + QString(2000000 - 4, 'x');
        // Worked example: "gpt-" plus 1,999,996 x's is 2,000,000 characters; the label keeps the
        // first 300 of them and then states the full count with thousands separators.
        const QString label = id.left(300) + QString::fromUtf8(" \u2026 (shortened; 2,000,000 characters in all)");
        FakeChatService fake;
        fake.installBaseUrl();
        fake.enqueueModels(FakeResponse::json(200, FakeChatService::modelsReplyBody({"gpt-a", id, "gpt-b"})));
        WindowFixture fixture;
        storeKey(fixture);
        fixture.start();
        MainWindow& window = fixture.window();

        // peakGrowth measures how far the process's peak memory rises while the list opens; the
        // bound is 64 MiB (64 << 20 bytes).
        const std::size_t grown = ProcessMemory::peakGrowth([&] { fixture.openModelList(); });
        // The reply, the ids and their speech take a few copies of 2 MB.
        QVERIFY2(grown < std::size_t(64) << 20, qPrintable(QString("grew by %1 bytes").arg(grown)));
        QCOMPARE(columnTexts(window), QStringList({"gpt-a", label, "gpt-b", "Back"}));
        // QVERIFY with == is used for values that hold the whole id, so a failure does not print
        // two-million-character strings as QCOMPARE would.
        QVERIFY(fixture.speech.texts() == QStringList({"Select Model", "gpt-a", id, "gpt-b", "Back"}));

        // One Tab from gpt-a reaches the long id at index 1.
        fixture.press(Qt::Key_Tab);
        QCOMPARE(fixture.focused(), window.model_buttons.at(1).data());
        fixture.speech.clear();
        fixture.press(Qt::Key_Space);
        fixture.settle();
        QVERIFY(fixture.speech.texts() == QStringList({"Model set to " + id}) + kSettingsScreenTexts);
        QVERIFY(window.settings.modelName() == id);
        // settings.dat was absent before, so it is written with the default keys around the whole,
        // unshortened id.
        QVERIFY(fixture.cwd.readFile("settings.dat")
                == "{\"nvda_focus_first_item\": true, \"model_name\": \"" + id.toUtf8()
                       + "\", \"menu_wrapping_enabled\": true}");
        QCOMPARE(window.model_button->text(), "Model Selection (" + label + ")");

        // The timer covers Escape and the rebuild of the main menu; the time is logged whether or
        // not it stays within the 1000 ms bound.
        QElapsedTimer leaving;
        leaving.start();
        fixture.press(Qt::Key_Escape);
        fixture.settle();
        qInfo("Escape and the main menu took %lld ms", leaving.elapsed());
        QVERIFY2(leaving.elapsed() < 1000, qPrintable(QString::number(leaving.elapsed())));
        QCOMPARE(window.current_screen, QString("main_menu"));
    }

    void aFailedListingIsSpokenThenTheMainMenu_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("spoken");

        const QString noId = "Error fetching models: Unexpected reply from the service: "
                             "a model in its \"data\" list has no text \"id\".";
        // The noData rows cover a missing "data" key, an object in its place and null; the noId
        // rows cover an id that is a number or null, an element without an id, and an element that
        // is a bare text.
        const QString noData = "Error fetching models: Unexpected reply from the service: it has no \"data\" list.";
        // The element before the bad one would have matched: no button at all.
        QTest::newRow("id is a number") << 200 << QByteArray(R"({"data": [{"id": "gpt-4o"}, {"id": 7}]})") << noId;
        QTest::newRow("id is null") << 200 << QByteArray(R"({"data": [{"id": null}]})") << noId;
        QTest::newRow("element without id") << 200 << QByteArray(R"({"data": [{"object": "model"}]})") << noId;
        QTest::newRow("element is a text") << 200 << QByteArray(R"({"data": ["gpt-4o"]})") << noId;
        QTest::newRow("no data") << 200 << QByteArray(R"({"object": "list"})") << noData;
        QTest::newRow("data is an object") << 200 << QByteArray(R"({"data": {"id": "gpt-4o"}})") << noData;
        QTest::newRow("data is null") << 200 << QByteArray(R"({"data": null})") << noData;
        // For a 401 the spoken text is "Error code: 401 - " followed by the body written again
        // compactly: the newlines and indentation go, while the keys keep their order.
        QTest::newRow("rejected key")
            << 401
            << QByteArray("{\n  \"error\": {\n    \"message\": \"Incorrect API key provided.\",\n"
                          "    \"type\": \"invalid_request_error\",\n    \"code\": \"invalid_api_key\"\n  }\n}\n")
            << "Error fetching models: Error code: 401 - {\"error\":{\"message\":\"Incorrect API key provided.\","
               "\"type\":\"invalid_request_error\",\"code\":\"invalid_api_key\"}}";
    }

    void aFailedListingIsSpokenThenTheMainMenu()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, spoken);

        FakeChatService fake;
        fake.installBaseUrl();
        fake.enqueueModels(FakeResponse::json(status, body.toStdString()));
        WindowFixture fixture;
        storeKey(fixture);
        fixture.start();
        fixture.openModelList();

        // Only the error is spoken; the main menu that follows is not read out.
        QCOMPARE(fixture.speech.texts(), QStringList({spoken}));
        verifyMainMenuShown(fixture);
        // Exactly one request is sent, so a failed listing is not retried.
        QCOMPARE(fake.requestCount(), std::size_t(1));
        // A failed listing creates no settings.dat.
        QVERIFY(!QFileInfo::exists(fixture.cwd.filePath("settings.dat")));
    }

    void anUnreachableServiceIsSpokenThenTheMainMenu()
    {
        const ClosedPort closed;
        // Points the client at the closed port for this process, so the listing's connection fails
        // and "Connection error." is spoken.
        qputenv("OPENAI_BASE_URL", closed.baseUrl());

        WindowFixture fixture;
        storeKey(fixture);
        fixture.start();
        fixture.openModelList();

        QCOMPARE(fixture.speech.texts(), QStringList({"Error fetching models: Connection error."}));
        verifyMainMenuShown(fixture);
    }

    void withoutAKeyNothingIsRequested_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("key");
        QTest::newRow("nothing stored") << false << QString();
        // The key holds a space, a tab, an ideographic space (U+3000) and a newline; all count as
        // white space, so this key is treated as absent.
        QTest::newRow("white space only") << true << QString(" \t\u3000\n ");
    }

    void withoutAKeyNothingIsRequested()
    {
        QFETCH(bool, stored);
        QFETCH(QString, key);

        FakeChatService fake;
        fake.installBaseUrl();
        WindowFixture fixture;
        if (stored)
            storeKey(fixture, key);
        fixture.start();
        fixture.openModelList();

        QCOMPARE(fixture.speech.texts(), QStringList({"Please enter your API key first."}));
        verifyMainMenuShown(fixture);
        // Without a usable key no request is sent at all.
        QCOMPARE(fake.requestCount(), std::size_t(0));
    }

    void theStoredOrganizationGoesWithTheRequest_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("header");  // null: no header
        QTest::newRow("no file") << QByteArray() << QString();
        QTest::newRow("plain") << QByteArray("org-123") << QString("org-123");
        // Spaces, tabs and the CR LF around the ID are trimmed before it is sent; a file of white
        // space alone sends no header.
        QTest::newRow("trimmed") << QByteArray(" \torg-123 \r\n") << QString("org-123");
        QTest::newRow("white space only") << QByteArray("  \r\n\t") << QString();
    }

    void theStoredOrganizationGoesWithTheRequest()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, header);

        FakeChatService fake;
        fake.installBaseUrl();
        WindowFixture fixture;
        if (!file.isNull())
            fixture.cwd.writeFile("organization_id.txt", file);
        storeKey(fixture);
        fixture.start();
        fixture.openModelList();

        QCOMPARE(fake.requestCount(), std::size_t(1));
        // std::optional is empty when the request carried no such header, which tells no header
        // apart from an empty one.
        const std::optional<std::string> sent = fake.requests()[0].header("openai-organization");
        if (header.isNull())
            QVERIFY(!sent);
        else
            QCOMPARE(QString::fromStdString(sent.value_or("")), header);
        // The listing still succeeds, so the header never stops the list from opening.
        QCOMPARE(fixture.window().windowTitle(), QString("Select Model"));
    }

    void aFailedWriteOfTheChoiceIsSpoken_data()
    {
        QTest::addColumn<WriteFault>("fault");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("folder in the way")
            << WriteFault::FolderInTheWay << "Could not save settings.dat: Filename refers to a directory.";
        QTest::newRow("file too large") << WriteFault::FileTooLarge << "Could not save settings.dat: File too large.";
    }

    void aFailedWriteOfTheChoiceIsSpoken()
    {
        QFETCH(WriteFault, fault);
        QFETCH(QString, spoken);

        // Over 2000 bytes, so the old file is larger than the spoken text; it is only written for
        // the size-limit row.
        const QByteArray previous = "{\"note\": \"" + QByteArray(2000, 'x') + "\", \"model_name\": \"gpt-a\"}";
        FakeChatService fake;
        fake.installBaseUrl();
        fake.enqueueModels(FakeResponse::json(200, FakeChatService::modelsReplyBody({"gpt-a", "gpt-b"})));
        WindowFixture fixture;
        if (fault == WriteFault::FileTooLarge)
            fixture.cwd.writeFile("settings.dat", previous);
        QVERIFY(startOnTheModelList(fixture));
        MainWindow& window = fixture.window();
        if (fault == WriteFault::FolderInTheWay)
            QVERIFY(QDir(fixture.cwd.path()).mkdir("settings.dat"));
        // One Tab moves from gpt-a to gpt-b, the model the failing save tries to store.
        fixture.press(Qt::Key_Tab);
        fixture.speech.clear();

        // The Space press that chooses gpt-b runs under the chosen fault.
        pressUnderWriteFault(fixture, fault, Qt::Key_Space);
        fixture.settle();

        // The failure instead of "Model set to", then the settings screen,
        // which shows the model now in use.
        QCOMPARE(fixture.speech.texts(), QStringList({spoken}) + kSettingsScreenTexts);
        // The model in memory becomes gpt-b even though the write failed.
        QCOMPARE(window.settings.modelName(), QString("gpt-b"));
        QCOMPARE(window.windowTitle(), QString("Settings"));
        QCOMPARE(window.model_button->text(), QString("Model Selection (gpt-b)"));
        // verifyNothingWritten checks for each fault that settings.dat was left as before: still
        // the folder, or still the previous content.
        verifyNothingWritten(fixture, fault, previous);
    }
};

QTEST_MAIN(ModelSelectionTest)
#include "test_model_selection.moc"
