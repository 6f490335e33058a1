/*
 * Checks how CredentialFiles writes and reads short text files in a fresh temporary working
 * directory, under an encoding chosen by name. Each test builds TemporaryWorkingDirectory first,
 * so the relative file names land in it, and then, where the row names one, a LocalEncoding. write
 * returns no value on success and an error text otherwise, while read gives an optional text
 * together with an error text. The tests cover the exact bytes written, refusal of text the
 * encoding cannot hold, how line breaks are read, the cost of reading the largest file, and the
 * reasons given for files that cannot be read.
 */
#include "LocalEncoding.h"
#include "Unprivileged.h"
#include "WindowFixture.h"
#include "settings/CredentialFiles.h"
#include "settings/LocalTextFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

#ifdef Q_OS_WIN
// The platform's line end; the "line feed in text mode" row expects a written "\n" to reach the
// disk as this sequence.
const QByteArray kLineBreak = "\r\n";
#else
const QByteArray kLineBreak = "\n";
#endif

} // namespace

class CredentialFilesTest : public QObject {
    Q_OBJECT

private slots:
    // Rows give the encoding name, the text and the exact bytes expected on disk: UTF-8 gets no
    // byte order mark, and nothing is added or trimmed around the text.
    void writesInTheLocalEncodingAndReadsBack_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ANSI code page 1252") << QByteArray("windows-1252") << QString::fromUtf8("café €") << QByteArray("caf\xe9 \x80");
        QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << QString::fromUtf8("café") << QByteArray("caf\xe9");
        QTest::newRow("UTF-8 without byte order mark") << QByteArray("UTF-8") << QString::fromUtf8("café") << QByteArray("caf\xc3\xa9");
        QTest::newRow("no line break added, spaces kept") << QByteArray("windows-1252") << " org-1 " << QByteArray(" org-1 ");
        QTest::newRow("line feed in text mode") << QByteArray("windows-1252") << "a\nb" << "a" + kLineBreak + "b";
    }

    void writesInTheLocalEncodingAndReadsBack()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        TemporaryWorkingDirectory cwd;
        LocalEncoding local(encoding);

        QCOMPARE(CredentialFiles::write("organization_id.txt", text), std::optional<QString>());
        QCOMPARE(cwd.readFile("organization_id.txt"), bytes);
        const CredentialFiles::ReadResult read = CredentialFiles::read("organization_id.txt");
        // Reading back must give the same text and an empty error, so on a CR LF platform the
        // written "a\r\nb" reads as "a\nb" again.
        QCOMPARE(read.text, std::optional<QString>(text));
        QCOMPARE(read.error, QString());
    }

    void shorterTextReplacesTheWholeFile()
    {
        TemporaryWorkingDirectory cwd;
        // The second, shorter write must leave no tail of the first, so the file holds only
        // "org-1".
        QCOMPARE(CredentialFiles::write("organization_id.txt", "org-much-longer-id"), std::optional<QString>());
        QCOMPARE(CredentialFiles::write("organization_id.txt", "org-1"), std::optional<QString>());
        QCOMPARE(cwd.readFile("organization_id.txt"), QByteArray("org-1"));
    }

    // A text the encoding cannot hold is refused whole: no '?' in its place,
    // and the previous content stays.
    void unrepresentableTextIsRefused_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("text");
        QTest::newRow("Polish letter in Latin-1") << QByteArray("ISO-8859-1") << QString::fromUtf8("org-ł");
        QTest::newRow("Polish letter in code page 1252") << QByteArray("windows-1252") << QString::fromUtf8("org-ł");
        QTest::newRow("euro sign in Latin-1") << QByteArray("ISO-8859-1") << QString::fromUtf8("org-€");
        QTest::newRow("lone surrogate in UTF-8") << QByteArray("UTF-8") << "org-" + QString(QChar(0xD800));
    }

    void unrepresentableTextIsRefused()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, text);
        TemporaryWorkingDirectory cwd;
        // The old content is written as raw bytes before the encoding is chosen.
        cwd.writeFile("organization_id.txt", "org-old");
        LocalEncoding local(encoding);

        const std::optional<QString> failure = CredentialFiles::write("organization_id.txt", text);
        QVERIFY(failure);
        // The error must name the cause; if it does not, the message is printed.
        QVERIFY2(failure->contains("cannot represent"), qPrintable(*failure));
        QCOMPARE(cwd.readFile("organization_id.txt"), QByteArray("org-old"));
        // The folder must hold only the original file, so no partly written file may be left
        // behind.
        QCOMPARE(QDir(cwd.path()).entryList(QDir::Files), QStringList({"organization_id.txt"}));
    }

    void everyLineBreakReadsAsLineFeed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << "a\nb\n";
        QTest::newRow("lone CR") << QByteArray("a\rb\r") << "a\nb\n";
        QTest::newRow("LF") << QByteArray("a\nb\n") << "a\nb\n";
        // CR followed by CR LF makes two breaks, and LF followed by CR makes two more.
        QTest::newRow("mixed, CR CR LF") << QByteArray("a\r\r\nb\n\rc") << "a\n\nb\n\nc";
        // CR LF, CR, CR LF, LF and a final CR: five line feeds.
        QTest::newRow("only breaks, CR last") << QByteArray("\r\n\r\r\n\n\r") << "\n\n\n\n\n";
        QTest::newRow("empty file") << QByteArray("") << "";
    }

    void everyLineBreakReadsAsLineFeed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        TemporaryWorkingDirectory cwd;
        cwd.writeFile("api_key.txt", bytes);
        QCOMPARE(CredentialFiles::read("api_key.txt").text, std::optional<QString>(text));
    }

    // The largest file read is all line breaks: turning them into line
    // feeds costs about what reading as many blanks does, not a time that
    // grows with the number of breaks times the length.
    void lineBreaksOfTheLargestFileCostLittle()
    {
        TemporaryWorkingDirectory cwd;
        // Every even index becomes CR and every odd one stays LF, so the file is size/2 CR LF
        // pairs and must read as size/2 line feeds; the blanks file has the same size and reads
        // unchanged.
        const int size = int(LocalTextFile::kMaxReadSize);
        QByteArray breaks(size, '\n');
        for (int i = 0; i < size; i += 2)
            breaks[i] = '\r';
        cwd.writeFile("breaks.txt", breaks);
        cwd.writeFile("blanks.txt", QByteArray(size, ' '));

        // The best of a few reads, so that a moment of load on the machine
        // does not decide.
        const auto fastestRead = [](const QString& name, int expectedLength) {
            // qFatal stops the whole run if a read comes back incomplete, because a time measured
            // on a failed read would say nothing.
            qint64 fastest = std::numeric_limits<qint64>::max();
            for (int round = 0; round < 3; ++round) {
                QElapsedTimer timer;
                timer.start();
                const CredentialFiles::ReadResult read = CredentialFiles::read(name);
                fastest = std::min(fastest, timer.nsecsElapsed());
                if (!read.text || read.text->size() != expectedLength)
                    qFatal("%s was not read whole", qPrintable(name));
            }
            return fastest;
        };
        const qint64 blanksTime = fastestRead("blanks.txt", size);
        const qint64 breaksTime = fastestRead("breaks.txt", size / 2);
        const double ratio = double(breaksTime) / double(blanksTime);
        qInfo("16 MiB of CR LF: %.0f ms, of blanks: %.0f ms (%.2fx)", breaksTime / 1e6, blanksTime / 1e6, ratio);
        // Breaks may cost up to three times as much as blanks; a cost that grew with the number of
        // breaks times the length would be far past that at this size.
        QVERIFY2(ratio < 3, qPrintable(QString::number(ratio)));
    }

    void unreadableFileGivesNoValueAndSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // A missing file gives no text and an empty error; the other rows only require the error
        // to start with the reason, so detail from the system may follow it.
        QTest::newRow("missing: no value, nothing to say") << "missing" << "";
        QTest::newRow("folder") << "folder" << "api_key.txt cannot be read: it is a folder.";
        QTest::newRow("bytes outside the encoding") << "bad bytes"
                                                    << "api_key.txt cannot be read: it holds bytes that are not text in the system's encoding.";
        QTest::newRow("no read permission") << "unreadable" << "api_key.txt cannot be read: Permission denied.";
    }

    void unreadableFileGivesNoValueAndSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        if (kind == "unreadable")
            RUN_ROW_IN_CHILD(true, 60000);
        TemporaryWorkingDirectory cwd;
        LocalEncoding local("UTF-8");
        if (kind == "folder") {
            QVERIFY(QDir(cwd.path()).mkdir("api_key.txt"));
        } else if (kind == "bad bytes") {
            cwd.writeFile("api_key.txt", "sk-\xff\xfe");
        } else if (kind == "unreadable") {
            cwd.writeFile("api_key.txt", "sk-secret");
            // Only owner write is left, which takes away read permission.
            QVERIFY(QFile::setPermissions(cwd.filePath("api_key.txt"), QFileDevice::WriteOwner));
        }
        const CredentialFiles::ReadResult read = CredentialFiles::read("api_key.txt");
        QCOMPARE(read.text, std::optional<QString>());
        QVERIFY2(reason.isEmpty() ? read.error.isEmpty() : read.error.startsWith(reason), qPrintable(read.error));
        // The error must never echo the file's content.
        QVERIFY(!read.error.contains("sk-"));
    }
};

QTEST_GUILESS_MAIN(CredentialFilesTest)
#include "test_credential_files.moc"
