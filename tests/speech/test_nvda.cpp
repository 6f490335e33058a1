/*
 * Tests NVDA, which loads the speech library named NVDA::kLibraryFileName only from one folder,
 * the executable's folder unless a folder is given, and passes each message or speak text to it.
 * SpeechLog records the texts that the recording library built for the tests receives.
 * StandardOutputCapture redirects std::cout to catch the failure line. When loading fails for any
 * reason, construction writes kLoadFailureLine once and returns normally. isLoaded is then false,
 * and later calls reach no library and write nothing.
 */
#include "SpeechLog.h"
#include "WindowFixture.h"
#include "speech/NVDA.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>
#include <sstream>

namespace {

// The whole captured output is compared with this line, so any extra text, or a second copy of it,
// fails a test.
const std::string kLoadFailureLine = "An error occurred in the DLL\n";

// Catches what the speech object writes to standard output.
class StandardOutputCapture {
public:
    // Swaps std::cout's buffer for the string stream's and keeps the old one, which the destructor
    // puts back, so capture lasts exactly as long as the object.
    StandardOutputCapture()
        : previous_(std::cout.rdbuf(captured_.rdbuf()))
    {
    }
    ~StandardOutputCapture() { std::cout.rdbuf(previous_); }
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    // Declared after captured_, so captured_ already exists when this member's initializer takes
    // its buffer.
    std::streambuf* previous_;
};

// The folder of a path given as UTF-8, for example "/b/lib/x.so" gives "/b/lib", where NVDA is
// then told to look.
QString folderOf(const char* file)
{
    return QFileInfo(QString::fromUtf8(file)).absolutePath();
}

// What lies in the library's place in an application directory.
enum class Placed { Nothing, TextFile, EmptyFile, Folder, WithoutEntryPoint, MissingDependency };

} // namespace

// Registers Placed with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Placed)

class NvdaTest : public QObject {
    Q_OBJECT

private slots:
    void loadsTheLibraryFromTheGivenFolderAndSpeaksThroughIt()
    {
        SpeechLog speech;
        StandardOutputCapture output;
        // Built after the log and the capture so that the load and anything it writes are both
        // seen.
        NVDA nvda(folderOf(TAVREL_RECORDING_SPEECH_PATH).toStdString());

        QVERIFY(nvda.isLoaded());
        nvda.message("Start Chat");
        nvda.message("Settings");
        nvda.speak("Back");
        // One call for each text, in program order, and nothing on stdout.
        QCOMPARE(speech.texts(), QStringList({"Start Chat", "Settings", "Back"}));
        QCOMPARE(output.text(), std::string());
    }

    void defaultConstructorUsesTheExecutablesFolderNotTheWorkingDirectory()
    {
        // The stand-in lies beside this test executable; the working
        // directory holds nothing.
        TemporaryWorkingDirectory cwd;
        SpeechLog speech;
        StandardOutputCapture output;
        // The working directory is empty, so success here can only come from the executable's
        // folder.
        NVDA nvda;

        QVERIFY(nvda.isLoaded());
        nvda.message("Hello");
        QCOMPARE(speech.texts(), QStringList({"Hello"}));
        QCOMPARE(output.text(), std::string());
    }

    void aLibraryElsewhereIsNotUsed()
    {
        // Copies in the working directory and next to nothing else: the
        // given folder alone counts.
        TemporaryWorkingDirectory cwd;
        QVERIFY(QFile::copy(TAVREL_RECORDING_SPEECH_PATH, cwd.filePath(NVDA::kLibraryFileName)));
        QTemporaryDir empty;
        SpeechLog speech;
        StandardOutputCapture output;
        NVDA nvda(empty.path().toStdString());

        // The copy in the working directory is ignored and the given empty folder has none, so
        // loading fails.
        QVERIFY(!nvda.isLoaded());
        QCOMPARE(output.text(), kLoadFailureLine);
        nvda.message("Hello");
        QCOMPARE(speech.texts(), QStringList());
    }

    void unknownFolderSearchesNowhere()
    {
        // With no folder to look in, the loader's search path must not be
        // tried: a library of that name on LD_LIBRARY_PATH stays unused.
        TemporaryWorkingDirectory cwd;
        QVERIFY(QFile::copy(TAVREL_RECORDING_SPEECH_PATH, cwd.filePath(NVDA::kLibraryFileName)));
        const QByteArray previous = qgetenv("LD_LIBRARY_PATH");
        // The copy is put on the loader's search path, so a search by bare name would find it and
        // load it.
        qputenv("LD_LIBRARY_PATH", cwd.path().toLocal8Bit());
        SpeechLog speech;
        StandardOutputCapture output;
        NVDA nvda(std::string{});
        // Restored straight after construction, the only point where a search could happen, so
        // later tests see the old value.
        qputenv("LD_LIBRARY_PATH", previous);

        QVERIFY(!nvda.isLoaded());
        QCOMPARE(output.text(), kLoadFailureLine);
        nvda.message("Hello");
        QCOMPARE(speech.texts(), QStringList());
    }

    void unusableLibraryLeavesTheObjectSilent_data()
    {
        QTest::addColumn<Placed>("placed");
        QTest::newRow("no file") << Placed::Nothing;
        QTest::newRow("a text file") << Placed::TextFile;
        QTest::newRow("an empty file") << Placed::EmptyFile;
        QTest::newRow("a folder") << Placed::Folder;
        QTest::newRow("a library without the entry point") << Placed::WithoutEntryPoint;
        QTest::newRow("a library whose dependency is missing") << Placed::MissingDependency;
    }

    void unusableLibraryLeavesTheObjectSilent()
    {
        QFETCH(Placed, placed);
        QTemporaryDir dir;
        // The place NVDA looks for the library in this folder; each case below puts something
        // there, or nothing.
        const QString path = dir.filePath(NVDA::kLibraryFileName);
        switch (placed) {
        case Placed::Nothing:
            break;
        case Placed::TextFile: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("This is no library.\n");
            break;
        }
        case Placed::EmptyFile: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            break;
        }
        case Placed::Folder:
            // A directory bearing the library's file name.
            QVERIFY(QDir(dir.path()).mkdir(NVDA::kLibraryFileName));
            break;
        case Placed::WithoutEntryPoint:
            QVERIFY(QFile::copy(TAVREL_WITHOUT_ENTRY_POINT_SPEECH_PATH, path));
            break;
        case Placed::MissingDependency:
            QVERIFY(QFile::copy(TAVREL_NEEDS_DEPENDENCY_SPEECH_PATH, path));
            break;
        }

        SpeechLog speech;
        StandardOutputCapture output;
        NVDA nvda(dir.path().toStdString());

        // Exactly one line, and construction returns normally.
        QCOMPARE(output.text(), kLoadFailureLine);
        QVERIFY(!nvda.isLoaded());
        // Silent from then on: nothing reaches any library, nothing more is written.
        nvda.message("Start Chat");
        nvda.speak("Settings");
        QCOMPARE(speech.texts(), QStringList());
        // Compared again after the calls: still the one line from construction.
        QCOMPARE(output.text(), kLoadFailureLine);
    }

    void textsArriveExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("received");
        QTest::newRow("plain") << QString("Model set to gpt-4") << QString("Model set to gpt-4");
        // An empty text still makes one call, recorded as an empty text.
        QTest::newRow("empty") << QString("") << QString("");
        // The library reads up to the first NUL, so each one goes as a space.
        QTest::newRow("NUL inside") << QString::fromUtf16(u"before\0after", 12) << QString("before after");
        QTest::newRow("NUL first") << QString::fromUtf16(u"\0after", 6) << QString(" after");
        QTest::newRow("NULs only") << QString::fromUtf16(u"\0\0", 2) << QString("  ");
        // Surrogate pairs must arrive whole, not split or replaced.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80 a \xF0\x9D\x84\x9E")
                                         << QString::fromUtf8("\xF0\x9F\x98\x80 a \xF0\x9D\x84\x9E");
        QTest::newRow("BMP outside ASCII") << QString::fromUtf8("caf\xC3\xA9 \xE4\xB8\xAD")
                                           << QString::fromUtf8("caf\xC3\xA9 \xE4\xB8\xAD");
        QTest::newRow("line breaks") << QString("one\ntwo\r\nthree\r") << QString("one\ntwo\r\nthree\r");
        QTest::newRow("white space only") << QString(" \t ") << QString(" \t ");
    }

    void textsArriveExactly()
    {
        QFETCH(QString, text);
        QFETCH(QString, received);
        SpeechLog speech;
        NVDA nvda(folderOf(TAVREL_RECORDING_SPEECH_PATH).toStdString());
        QVERIFY(nvda.isLoaded());

        nvda.message(text);
        // One record even for an empty text.
        QCOMPARE(speech.texts(), QStringList({received}));
    }
};

QTEST_MAIN(NvdaTest)
#include "test_nvda.moc"
