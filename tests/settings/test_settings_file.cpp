/*
 * Tests how the settings in the working directory's settings.dat are read at start-up and
 * rewritten in full after a change. SettingsFile::read gives an empty optional when there is no
 * file and throws SettingsFile::Error on content it refuses. SettingsFile::write returns an empty
 * optional on success, or a message. WindowFixture::start builds the window, which reads the file
 * through the same path, so a refused file stops construction. SettingsRecord keeps its members in
 * the file's order and answers flag and modelName with defaults for members the file lacks.
 */
#include "WindowFixture.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QTest>

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    // With no file, the record holds all three defaults as explicit members in this order, and
    // starting the window writes nothing to disk.
    void missingFileKeepsTheDefaultsAndCreatesNothing()
    {
        WindowFixture fixture;
        fixture.start();
        const SettingsRecord& settings = fixture.window().settings;
        QCOMPARE(QString::fromStdString(writeJson(settings.json())),
                 QString(R"({"nvda_focus_first_item": true, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": true})"));
        // The byte count pins the exact layout: ", " between members, ": " after each name and no
        // final line break.
        QCOMPARE(writeJson(settings.json()).size(), std::size_t(93));
        QVERIFY(!QFile::exists(fixture.cwd.filePath("settings.dat")));
    }

    // An empty object stays empty in the record's JSON, while the accessors fall back to the same
    // defaults that a missing file spells out.
    void emptyObjectReadsAsDefaults()
    {
        WindowFixture fixture;
        fixture.cwd.writeFile("settings.dat", "{}");
        fixture.start();
        const SettingsRecord& settings = fixture.window().settings;
        QCOMPARE(writeJson(settings.json()), std::string("{}"));
        QVERIFY(settings.flag(SettingsRecord::kNvdaFocusFirstItem));
        QVERIFY(settings.flag(SettingsRecord::kMenuWrappingEnabled));
        QCOMPARE(settings.modelName(), QString("gpt-3.5-turbo"));
    }

    // What the file holds after one setting changed, for a given file read
    // at start-up.
    void oneChangeRewritesTheWholeRecord_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("jsonValue");
        QTest::addColumn<QByteArray>("after");

        // With no file the record starts from the three defaults, so the change lands in place
        // among them.
        QTest::newRow("no file") << QByteArray() << "nvda_focus_first_item" << "false"
                                 << QByteArray(R"({"nvda_focus_first_item": false, "model_name": "gpt-3.5-turbo", "menu_wrapping_enabled": true})");
        // Only the changed member is written here: defaults absent from the file are not filled
        // in.
        QTest::newRow("empty object gains the member") << QByteArray("{}") << "model_name" << R"("gpt-4")"
                                                       << QByteArray(R"({"model_name": "gpt-4"})");
        QTest::newRow("own order kept, missing member added last")
            << QByteArray(R"({"menu_wrapping_enabled": true, "model_name": "m"})") << "nvda_focus_first_item" << "true"
            << QByteArray(R"({"menu_wrapping_enabled": true, "model_name": "m", "nvda_focus_first_item": true})");
        // Members the record does not know pass through unchanged, including NaN, -Infinity and an
        // integer too large for 64 bits, which is written back digit for digit.
        QTest::newRow("unknown members of every kind survive")
            << QByteArray(R"({"list": [1, 2.5, {"a": null}], "big": 123456789012345678901234567890, "nan": NaN, "inf": -Infinity, "obj": {}, "model_name": "m"})")
            << "model_name" << R"("n")"
            << QByteArray(R"({"list": [1, 2.5, {"a": null}], "big": 123456789012345678901234567890, "nan": NaN, "inf": -Infinity, "obj": {}, "model_name": "n"})");
        // Integer -0 is written as 0, but -0.0 keeps its sign because its fraction marks it as a
        // floating-point value.
        QTest::newRow("integer minus zero is written as zero")
            << QByteArray(R"({"zero": -0, "list": [-0, -0.0], "model_name": "m"})") << "model_name" << R"("n")"
            << QByteArray(R"({"zero": 0, "list": [0, -0.0], "model_name": "n"})");
        // Trace: "a" takes place 0, "b" then replaces its value at place 0 and the second name is
        // dropped, x stays second, and the new member goes last.
        QTest::newRow("member named twice: last value, first place")
            << QByteArray(R"({"model_name": "a", "x": 1, "model_name": "b"})") << "menu_wrapping_enabled" << "false"
            << QByteArray(R"({"model_name": "b", "x": 1, "menu_wrapping_enabled": false})");
        // The file's own layout is not kept: indentation, CRLF, the tab and the final break all
        // go, and the empty array becomes "[]".
        QTest::newRow("several lines, indented, CRLF, final line break")
            << QByteArray("{\r\n    \"model_name\" :\t\"m\",\r\n    \"x\": [ ]\r\n}\r\n") << "menu_wrapping_enabled" << "true"
            << QByteArray(R"({"model_name": "m", "x": [], "menu_wrapping_enabled": true})");
        QTest::newRow("text outside ASCII is escaped") << QByteArray() << "model_name" << "\"gpt-\xc3\xa9\xf0\x9f\x98\x80\""
            << QByteArray(R"({"nvda_focus_first_item": true, "model_name": "gpt-\u00e9\ud83d\ude00", "menu_wrapping_enabled": true})");
    }

    // Works through SettingsFile directly, without a window: set one member from parsed JSON text
    // and compare the exact bytes written.
    void oneChangeRewritesTheWholeRecord()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, member);
        QFETCH(QString, jsonValue);
        QFETCH(QByteArray, after);

        TemporaryWorkingDirectory cwd;
        // A null before means no file at all; QByteArray() is null, while the "{}" rows are not.
        if (!before.isNull())
            cwd.writeFile("settings.dat", before);
        std::optional<SettingsRecord> read = SettingsFile::read();
        // A missing file gives an empty optional, and a default-built record then supplies the
        // defaults seen in the "no file" row.
        SettingsRecord record = read ? *read : SettingsRecord();
        record.set(member.toStdString(), *parseJson(jsonValue.toStdString()));
        QCOMPARE(SettingsFile::write(record), std::optional<QString>());
        QCOMPARE(cwd.readFile("settings.dat"), after);

        // The next start reads back the same record.
        const std::optional<SettingsRecord> again = SettingsFile::read();
        QVERIFY(again);
        // Records are compared as JSON, so reading the rewritten file gives back what was written.
        QCOMPARE(again->json(), record.json());
    }

    // Each row must be refused: read accepts exactly one JSON object, with no byte-order mark, no
    // raw control character inside a string and nothing after the object.
    void unusableFileIsReportedAndLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("only white space") << QByteArray(" \r\n");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("text") << QByteArray("\"x\"");
        QTest::newRow("cut short") << QByteArray("{\"model_name\": ");
        QTest::newRow("two values") << QByteArray("{} {}");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{}");
        QTest::newRow("raw control character in a text") << QByteArray("{\"model_name\": \"a\tb\"}");
    }

    void unusableFileIsReportedAndLeftAlone()
    {
        QFETCH(QByteArray, content);
        WindowFixture fixture;
        fixture.cwd.writeFile("settings.dat", content);
        try {
            fixture.start();
            // Reaching this line means start() returned normally, which it must not do here.
            QFAIL("the window was built from an unusable settings file");
        } catch (const SettingsFile::Error& error) {
            const QString reason = QString::fromStdString(error.what());
            QVERIFY2(reason.contains("settings.dat"), qPrintable(reason));
            QVERIFY2(!reason.contains('\n'), qPrintable(reason));
        }
        // A refused file is never replaced with defaults; its bytes stay as they were.
        QCOMPARE(fixture.cwd.readFile("settings.dat"), content);
    }

    void folderInPlaceOfTheFile()
    {
        TemporaryWorkingDirectory cwd;
        QVERIFY(QDir(cwd.path()).mkdir("settings.dat"));
        QVERIFY_EXCEPTION_THROWN(SettingsFile::read(), SettingsFile::Error);
        // A write cannot replace the folder, and says so.
        const std::optional<QString> failure = SettingsFile::write(SettingsRecord());
        QVERIFY(failure);
        QVERIFY(!failure->isEmpty());
        QVERIFY(QFileInfo(cwd.filePath("settings.dat")).isDir());
        // Only the folder remains, so the failed write left no other file in the directory.
        QCOMPARE(QDir(cwd.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"settings.dat"}));
    }
};

QTEST_MAIN(SettingsFileTest)
#include "test_settings_file.moc"
