// The credential files as the chat reads them, and saves of settings.dat and
// organization_id.txt, against real files of every kind: named pipes,
// devices, folders, files too large to read, and folders or files that the
// user may not read or write. Each case runs in a child process of its own
// (as an unprivileged user where permissions matter), so that a case that
// hangs fails by itself.

#include "CapturedStream.h"
#include "FakeChatService.h"
#include "LocalEncoding.h"
#include "SettingsWriteFault.h"
#include "SpecialFiles.h"
#include "Unprivileged.h"
#include "WindowFixture.h"


#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <iostream>


namespace {

constexpr int kCaseTimeoutMs = 60000;

enum class Saved { Settings, OrgId };

const QFileDevice::Permissions kReadOnlyFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kOpenFolder = kReadOnlyFolder | QFileDevice::WriteOwner;
const QFileDevice::Permissions kReadOnlyFile = QFileDevice::ReadOwner;
const QFileDevice::Permissions kWritableFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// What the saves start from and write: each larger than the texts spoken
// when a save fails, so that a file size limit between the sizes leaves the
// speech stand-in's log alone; the new ID shorter than the old one, so that
// a file written in place loses its old end.
const QByteArray kSettingsBefore = "{\"note\": \"" + QByteArray(120, 'x') + "\", \"model_name\": \"gpt-4o\"}";
const QByteArray kOrgIdBefore = "org-" + QByteArray(200, 'o');
const QByteArray kOrgIdAfter = "org-" + QByteArray(150, 'n');

} // namespace

Q_DECLARE_METATYPE(Special)
Q_DECLARE_METATYPE(Saved)

class LocalFilesTest : public QObject {
    Q_OBJECT

private slots:
    // Sending a message reads both credential files. One that is no regular
    // file, is too large, cannot be read or holds bytes that are not text
    // gives no value and one line on standard error, at once, and is left
    // exactly as it was: without a key the chat says "API key not found.";
    // without an organization ID the request goes out without one. A
    // character cut off at the end is as much not text as a bad byte in the
    // middle: dropping it would send what is left as the key.
    void unusableCredentialFileIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // null: the special thing below
        QTest::addColumn<Special>("kind");
        QTest::addColumn<QString>("reason");
        const QString notText = "it holds bytes that are not text in the system's encoding.";
        const struct {
            const char* tag;
            QByteArray content;
            Special kind;
            QString reason;
        } kinds[] = {
            {"named pipe", {}, Special::NamedPipe, "it is a named pipe, not a regular file."},
            {"link to a character device", {}, Special::DeviceLink, "it is a device, not a regular file."},
            {"folder", {}, Special::Folder, "it is a folder."},
            {"over the size bound", {}, Special::TooLarge, "it is larger than 16 MiB."},
            {"unreadable as an unprivileged user", {}, Special::Unreadable, "Permission denied."},
            {"first byte of two at the end", "sk-cl\xC3", {}, notText},
            {"two bytes of three at the end", "sk-cl\xE2\x82", {}, notText},
            {"a byte that is no text in the middle", "sk-\xFF-cl", {}, notText},
        };
        for (const char* file : {"api_key.txt", "organization_id.txt"})
            for (const auto& kind : kinds)
                QTest::addRow("%s, %s", file, kind.tag) << file << kind.content << kind.kind << kind.reason;
    }

    void unusableCredentialFileIsRefusedAtOnce()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(Special, kind);
        QFETCH(QString, reason);
        const bool special = content.isNull();
        RUN_ROW_IN_CHILD(special && kind == Special::Unreadable, kCaseTimeoutMs);

        LocalEncoding local("UTF-8");
        FakeChatService fake;
        fake.installBaseUrl();
        qunsetenv("OPENAI_ORG_ID");
        qunsetenv("OPENAI_PROJECT_ID");
        WindowFixture fixture;
        const bool keyFile = file == "api_key.txt";
        if (!keyFile) {
            fixture.api_key_store.has_value = true;
            fixture.api_key_store.value = "sk-test";
        }
        if (special)
            QVERIFY(makeSpecial(kind, fixture.cwd.filePath(file)));
        else
            fixture.cwd.writeFile(file, content);
        const QString before = snapshot(fixture.cwd.filePath(file));
        fixture.start();
        MainWindow& window = fixture.window();

        // "Start Chat" has the focus; the message goes out with Return.
        QTRY_COMPARE(fixture.focused(), static_cast<QWidget*>(window.buttons.at(0)));
        fixture.press(Qt::Key_Return);
        QCOMPARE(window.current_screen, QString("chat"));
        fixture.settle();
        CapturedStream err(std::cerr);
        fixture.type("hello");
        fixture.press(Qt::Key_Return);

        if (keyFile) {
            QCOMPARE(fixture.speech.texts(), QStringList({"API key not found."}));
            QCOMPARE(fake.requests().size(), std::size_t(0));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(fixture.speech.texts(), QStringList({"Hello from the fake service."}), 15000);
            QCOMPARE(fake.requests().size(), std::size_t(1));
            QVERIFY(!fake.requests().at(0).hasHeader("OpenAI-Organization"));
        }
        QCOMPARE(err.text().trimmed(), QString("%1 cannot be read: %2").arg(file, reason));
        QCOMPARE(snapshot(fixture.cwd.filePath(file)), before);
        QCOMPARE(QDir(fixture.cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList({file}));
        if (special && kind == Special::Unreadable)
            QFile::setPermissions(fixture.cwd.filePath(file), kWritableFile);
    }

    // A save works wherever a plain write of the file would: in a folder
    // that takes no new file, a writable file is written in place, exactly.
    // With no write access at all the reason is spoken and the old content
    // stays. A write in place that fails partway (here at a file size limit,
    // as on a full disk) is reported, and the file gets its old content back
    // to the byte, also when the old file was already larger than the limit.
    // All as a user whom permissions stop.
    void saveWorksWhereverAPlainWriteWould_data()
    {
        QTest::addColumn<Saved>("saved");
        QTest::addColumn<bool>("fileWritable");
        QTest::addColumn<int>("sizeLimit");      // 0: none
        QTest::addColumn<QString>("spoken");     // ending in ": ", the start of what is spoken
        QTest::addColumn<QByteArray>("after");   // null: the old content
        const QByteArray settingsAfter = kSettingsBefore.chopped(1) + R"(, "nvda_focus_first_item": false})";
        QTest::newRow("settings.dat, read-only folder, writable file")
            << Saved::Settings << true << 0 << "NVDA focus setting updated." << settingsAfter;
        QTest::newRow("settings.dat, no write access")
            << Saved::Settings << false << 0 << "Could not save settings.dat: " << QByteArray();
        QTest::newRow("settings.dat, read-only folder, grown past a file size limit")
            << Saved::Settings << true << kSettingsBefore.size() + 15
            << "Could not save settings.dat: File too large." << QByteArray();
        QTest::newRow("settings.dat, read-only folder, old file already past a file size limit")
            << Saved::Settings << true << kSettingsBefore.size() - 25
            << "Could not save settings.dat: File too large." << QByteArray();
        QTest::newRow("organization_id.txt, read-only folder, writable file")
            << Saved::OrgId << true << 0 << "Organization ID saved successfully." << kOrgIdAfter;
        QTest::newRow("organization_id.txt, no write access")
            << Saved::OrgId << false << 0
            << "The Organization ID could not be saved: organization_id.txt cannot be written: " << QByteArray();
        QTest::newRow("organization_id.txt, read-only folder, a shorter ID past a file size limit")
            << Saved::OrgId << true << kOrgIdAfter.size() - 10
            << "The Organization ID could not be saved: organization_id.txt cannot be written: File too large."
            << QByteArray();
    }

    void saveWorksWhereverAPlainWriteWould()
    {
        QFETCH(Saved, saved);
        QFETCH(bool, fileWritable);
        QFETCH(int, sizeLimit);
        QFETCH(QString, spoken);
        QFETCH(QByteArray, after);
        RUN_ROW_IN_CHILD(true, kCaseTimeoutMs);

        const QString name = saved == Saved::Settings ? "settings.dat" : "organization_id.txt";
        const QByteArray before = saved == Saved::Settings ? kSettingsBefore : kOrgIdBefore;
        WindowFixture fixture;
        const QString path = fixture.cwd.filePath(name);
        fixture.cwd.writeFile(name, before);
        QVERIFY(QFile::setPermissions(path, fileWritable ? kWritableFile : kReadOnlyFile));
        QVERIFY(QFile::setPermissions(fixture.cwd.path(), kReadOnlyFolder));
        fixture.start();
        MainWindow& window = fixture.window();

        // Down to the entry, Return; then Space on the first check box, or
        // the ID typed and Return.
        const int entry = saved == Saved::Settings ? 3 : 2;
        QTRY_COMPARE(fixture.focused(), static_cast<QWidget*>(window.buttons.at(0)));
        for (int i = 0; i < entry; ++i)
            fixture.press(Qt::Key_Down);
        fixture.press(Qt::Key_Return);
        fixture.settle();
        fixture.speech.clear();
        if (saved == Saved::Settings) {
            QCOMPARE(fixture.focused(), window.nvda_focus_checkbox.data());
        } else {
            QCOMPARE(fixture.focused(), window.org_id_input.data());
            fixture.type(QString::fromLatin1(kOrgIdAfter));
        }
        // The limit holds for the speech stand-in's log too, which is why
        // the files are larger than the text spoken.
        const int key = saved == Saved::Settings ? Qt::Key_Space : Qt::Key_Return;
        if (sizeLimit > 0)
            pressUnderWriteFault(fixture, WriteFault::FileTooLarge, key, sizeLimit);
        else
            fixture.press(key);
        fixture.settle();

        const QStringList texts = fixture.speech.texts();
        const QByteArray content = fixture.cwd.readFile(name);
        const QStringList entries = QDir(fixture.cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        QFile::setPermissions(fixture.cwd.path(), kOpenFolder);
        QFile::setPermissions(path, kWritableFile);

        QCOMPARE(texts.size(), 1);
        if (spoken.endsWith(": ")) {
            QVERIFY2(texts.first().startsWith(spoken), qPrintable(texts.first()));
            QVERIFY2(texts.first().size() > spoken.size() + 1, qPrintable(texts.first()));
        } else {
            QCOMPARE(texts.first(), spoken);
        }
        QCOMPARE(content, after.isNull() ? before : after);
        QCOMPARE(entries, QStringList({name}));
    }
};

QTEST_MAIN(LocalFilesTest)
#include "test_local_files.moc"
