// The real executable, copied into a fresh application directory and started
// as its own process from a separate working directory.

#include "SpecialFiles.h"
#include "SpeechLog.h"
#include "Unprivileged.h"

#include "settings/LocalTextFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <algorithm>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLoadFailureLine = "An error occurred in the DLL";
const QString kNoSoundLine = "Sound file not found.";
const QString kLibraryName = "nvdaControllerClient64.dll";
const QString kWindowTitle = "^Tavrel$";

QString existingPath(const QString& path)
{
    return QDir(path).canonicalPath();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s to %s", qPrintable(from), qPrintable(to));
}

void putSpeechLibrary(const QString& folder)
{
    copyFile(TAVREL_RECORDING_SPEECH_PATH, QDir(folder).filePath(kLibraryName));
}

void putSound(const QString& folder)
{
    QDir(folder).mkpath("sounds");
    copyFile(QStringLiteral(TAVREL_SOURCE_DIR "/sounds/chat.ogg"), QDir(folder).filePath("sounds/chat.ogg"));
}

QStringList linesNaming(const QStringList& lines, const QString& name)
{
    QStringList naming;
    for (const QString& line : lines) {
        if (line.contains(name))
            naming << line;
    }
    return naming;
}

// A copy of the built program in a folder of its own, as a user would have
// installed it; further folders (a working directory, the folder of an
// AppImage file) are made beside it.
class Installation {
public:
    Installation()
        : dir_(root_.filePath("app"))
    {
        // Reachable by the unprivileged user that some cases run it as.
        QFile::setPermissions(root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QDir(root_.path()).mkpath("app");
        // QFile::copy keeps the executable bits.
        copyFile(TAVREL_EXE_PATH, exe());
    }
    QString dir() const { return dir_; }
    // The speech library and the sound beside the program, as it ships.
    void addSpeechLibraryAndSound() const
    {
        putSpeechLibrary(dir_);
        putSound(dir_);
    }
    QString exe() const { return QDir(dir_).filePath(QFileInfo(TAVREL_EXE_PATH).fileName()); }
    QString makeFolder(const QString& name) const
    {
        QDir(root_.path()).mkpath(name);
        return root_.filePath(name);
    }

private:
    QTemporaryDir root_;
    QString dir_;
};

// One start of the program with its own speech log. Offscreen by default;
// on the X display when the test needs to press keys in a window. As the
// unprivileged user when asked; `launcher` (say, prlimit and its options)
// goes before the program.
class Run {
public:
    enum Platform { Offscreen, Display };

    Run(const QString& exe, const QString& workingDirectory, const QProcessEnvironment& extra = {},
        Platform platform = Offscreen, bool unprivileged = false, const QStringList& launcher = {})
        : log_(logDir_.filePath("speech.log"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only what a test asks for.
        for (const char* name : {"APPIMAGE", "APPDIR", "QT_PLUGIN_PATH", "QT_DEBUG_PLUGINS"})
            environment.remove(name);
        environment.insert("QT_QPA_PLATFORM", platform == Display ? "xcb" : "offscreen");
        // The program draws no OpenGL; without Qt's GLX integration, Mesa's
        // driver (whose never-freed state leak checkers cannot attribute once
        // it is unloaded) stays out of the process.
        if (platform == Display)
            environment.insert("QT_XCB_GL_INTEGRATION", "none");
        environment.insert("TAVREL_SPEECH_LOG", log_);
        for (const QString& name : extra.keys())
            environment.insert(name, extra.value(name));
        QStringList command = launcher + QStringList{exe};
        if (unprivileged) {
            QDir(logDir_.path()).mkpath("home");
            environment = Unprivileged::environment(logDir_.filePath("home"), environment);
            Unprivileged::handOver(logDir_.path());
            command = Unprivileged::command(command.first(), command.mid(1));
        }
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory);
        process.start(command.first(), command.mid(1));
        if (!process.waitForStarted(10000))
            qFatal("cannot start %s", qPrintable(exe));
    }

    ~Run() { stop(); }

    // Waits at least a second, then until the process has stopped using the
    // processor (its window up and its event loop waiting). True when it is
    // still running then.
    bool keepsRunning()
    {
        QTest::qWait(1000);
        QElapsedTimer waited;
        waited.start();
        qint64 last = cpuTicks();
        QElapsedTimer quiet;
        quiet.start();
        while (process.state() == QProcess::Running && quiet.elapsed() < 300 && waited.elapsed() < 20000) {
            QTest::qWait(50);
            const qint64 now = cpuTicks();
            if (now != last) {
                last = now;
                quiet.restart();
            }
        }
        return process.state() == QProcess::Running;
    }

    // Ends the program (it has no other way out without key presses).
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
        readOutput();
    }

    bool waitForSpeech(int records, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (spoken().size() < records && waited.elapsed() < timeoutMs)
            QTest::qWait(50);
        return spoken().size() >= records;
    }

    // Output reaches this side through a pipe, some time after it was written.
    bool waitForStandardError(const QString& naming, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (linesNaming(standardError(), naming).isEmpty() && waited.elapsed() < timeoutMs)
            QTest::qWait(50);
        return !linesNaming(standardError(), naming).isEmpty();
    }

    bool waitForExit(int timeoutMs = 20000)
    {
        const bool finished = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
        readOutput();
        return finished;
    }

    QStringList spoken() const { return SpeechLog::readFile(log_); }

    QStringList standardOutput()
    {
        readOutput();
        return lines(stdout_);
    }

    QStringList standardError()
    {
        readOutput();
        return lines(stderr_);
    }

    QProcess process;

private:
    static QStringList lines(const QByteArray& bytes)
    {
        QStringList result = QString::fromLocal8Bit(bytes).split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

    void readOutput()
    {
        stdout_ += process.readAllStandardOutput();
        stderr_ += process.readAllStandardError();
    }

    // The user and system time of all the process's threads, in clock ticks.
    qint64 cpuTicks() const
    {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
    }

    QTemporaryDir logDir_;
    QString log_;
    QByteArray stdout_;
    QByteArray stderr_;
};

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

bool runXdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    if (!xdotool.waitForFinished(20000)) {
        xdotool.kill();
        xdotool.waitForFinished();
        return false;
    }
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Focuses the program's window on the X display (no window manager needed),
// once it is shown, and presses the keys there. The keys go through the
// X test extension, so a window that closes on the first key is no error.
bool pressInWindow(const QProcess& program, const QStringList& keys)
{
    return runXdotool({"search", "--sync", "--all", "--onlyvisible", "--pid", QString::number(program.processId()),
                       "--name", kWindowTitle, "windowfocus", "--sync"})
        && runXdotool(QStringList{"key", "--delay", "100"} + keys);
}

QStringList folderContents(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A copy of the program below `base`, at a relative path short enough to
// start it from `base` but whose full path is longer than the system's path
// limit. Returns that relative path ("./d.../tavrel"), empty on failure.
QString deepCopyOfTheProgram(const QString& base)
{
    const QByteArray program = readFile(TAVREL_EXE_PATH);
    const QString name = QFileInfo(TAVREL_EXE_PATH).fileName();
    // The folders are made one inside the other from open handles, since no
    // path to the deepest ones can be given whole.
    int folder = open(QFile::encodeName(base).constData(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    QString relative = ".";
    const int target = PATH_MAX - 16;
    while (folder >= 0 && relative.size() + 1 + name.size() < target) {
        const int room = target - (relative.size() + 1 + name.size()) - 1;
        const QByteArray component(std::min(200, std::max(1, room)), 'd');
        const int next = mkdirat(folder, component.constData(), 0755) == 0
            ? openat(folder, component.constData(), O_DIRECTORY | O_RDONLY | O_CLOEXEC)
            : -1;
        close(folder);
        folder = next;
        relative += '/' + QString::fromLatin1(component);
    }
    if (folder < 0)
        return {};
    const int file = openat(folder, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    close(folder);
    if (file < 0)
        return {};
    const bool written = write(file, program.constData(), size_t(program.size())) == program.size();
    close(file);
    return written ? relative + '/' + name : QString();
}

// What lies where before a start.
enum Where { Nowhere = 0, AppDir = 1, WorkingDir = 2, SearchPath = 4 };

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void filesBesideTheProgramAreFoundFromAnyWorkingDirectory_data()
    {
        QTest::addColumn<int>("library");
        QTest::addColumn<int>("sound");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("library and sound beside the program") << int(AppDir) << int(AppDir) << QStringList();
        QTest::newRow("no library") << int(Nowhere) << int(AppDir) << QStringList{kLoadFailureLine};
        QTest::newRow("library only in the working directory and on the search path")
            << int(WorkingDir | SearchPath) << int(AppDir) << QStringList{kLoadFailureLine};
        QTest::newRow("sound only in the working directory")
            << int(AppDir) << int(WorkingDir) << QStringList{kNoSoundLine};
        QTest::newRow("neither library nor sound")
            << int(Nowhere) << int(Nowhere) << QStringList{kLoadFailureLine, kNoSoundLine};
    }

    void filesBesideTheProgramAreFoundFromAnyWorkingDirectory()
    {
        QFETCH(int, library);
        QFETCH(int, sound);
        QFETCH(QStringList, printed);
        Installation installation;
        const QString cwd = installation.makeFolder("cwd");
        const QString searchPath = installation.makeFolder("lib");
        if (library & AppDir)
            putSpeechLibrary(installation.dir());
        if (library & WorkingDir)
            putSpeechLibrary(cwd);
        if (library & SearchPath)
            putSpeechLibrary(searchPath);
        if (sound & AppDir)
            putSound(installation.dir());
        if (sound & WorkingDir)
            putSound(cwd);
        const QStringList cwdBefore = folderContents(cwd);

        QProcessEnvironment extra;
        extra.insert("LD_LIBRARY_PATH", searchPath);
        Run run(installation.exe(), cwd, extra);

        // The window keeps running whatever was missing.
        QVERIFY(run.keepsRunning());
        run.stop();
        QCOMPARE(run.standardOutput(), printed);
        // Nothing is spoken or written at start-up.
        QCOMPARE(run.spoken(), QStringList());
        QCOMPARE(folderContents(cwd), cwdBefore);
    }

    void settingsFileIsReadFromTheWorkingDirectoryOnly()
    {
        Installation installation;
        installation.addSpeechLibraryAndSound();
        const QString cwd = installation.makeFolder("cwd");

        // A broken file beside the program is not looked at.
        writeFile(QDir(installation.dir()).filePath("settings.dat"), "{");
        {
            Run run(installation.exe(), cwd);
            QVERIFY(run.keepsRunning());
            run.stop();
            QCOMPARE(linesNaming(run.standardError(), "settings.dat"), QStringList());
            QCOMPARE(run.spoken(), QStringList());
        }

        // A broken one in the working directory is, though a good one lies
        // beside the program.
        writeFile(QDir(installation.dir()).filePath("settings.dat"), "{}");
        writeFile(QDir(cwd).filePath("settings.dat"), "{");
        Run run(installation.exe(), cwd);
        QVERIFY(run.waitForSpeech(1));
        QVERIFY(run.waitForStandardError("settings.dat"));
        QCOMPARE(run.spoken().size(), 1);
        QVERIFY(run.spoken().first().contains("settings.dat"));
        QCOMPARE(linesNaming(run.standardError(), "settings.dat"), run.spoken());
    }

    void qtPluginPathIsReplacedByTheProgramsOwn_data()
    {
        QTest::addColumn<bool>("inherited");
        QTest::newRow("inherited value") << true;
        QTest::newRow("not set") << false;
    }

    void qtPluginPathIsReplacedByTheProgramsOwn()
    {
        QFETCH(bool, inherited);
        Installation installation;
        installation.addSpeechLibraryAndSound();
        // Qt lists only plug-in folders that exist.
        QVERIFY(QDir(installation.dir()).mkpath("qt-runtime/Qt/plugins"));
        const QString own = existingPath(QDir(installation.dir()).filePath("qt-runtime/Qt/plugins"));
        const QString other = existingPath(installation.makeFolder("inherited/plugins"));
        const QString cwd = installation.makeFolder("cwd");

        QProcessEnvironment extra;
        extra.insert("QT_DEBUG_PLUGINS", "1");
        if (inherited)
            extra.insert("QT_PLUGIN_PATH", other);
        Run run(installation.exe(), cwd, extra);
        QVERIFY(run.keepsRunning());
        run.stop();

        // Qt names every folder it searches for plug-ins.
        const QStringList searched = linesNaming(run.standardError(), "checking directory path");
        QVERIFY2(!linesNaming(searched, '"' + own + '/').isEmpty(), qPrintable(searched.join('\n')));
        QCOMPARE(linesNaming(searched, other), QStringList());
    }

    void appImageLibraryIsLookedUpBesideTheImageFile_data()
    {
        // APPDIR relative to the installation's root: the executable lies in "app".
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<bool>("besideImage");  // the library beside the AppImage file, else beside the executable
        QTest::addColumn<bool>("loaded");
        QTest::newRow("inside APPDIR, library beside the image") << "app" << true << true;
        QTest::newRow("inside APPDIR with a final slash") << "app/" << true << true;
        QTest::newRow("inside APPDIR, library only inside the image") << "app" << false << false;
        QTest::newRow("APPDIR elsewhere, library beside the executable") << "other" << false << true;
        QTest::newRow("APPDIR elsewhere, library beside the image") << "other" << true << false;
        QTest::newRow("APPDIR a prefix of the executable's folder name") << "ap" << false << true;
        QTest::newRow("APPIMAGE without APPDIR") << QString() << false << true;
    }

    void appImageLibraryIsLookedUpBesideTheImageFile()
    {
        QFETCH(QString, appDir);
        QFETCH(bool, besideImage);
        QFETCH(bool, loaded);
        Installation installation;
        const QString imageDir = installation.makeFolder("image");
        installation.makeFolder("other");
        const QString cwd = installation.makeFolder("cwd");
        putSound(installation.dir());
        putSound(imageDir);
        putSpeechLibrary(besideImage ? imageDir : installation.dir());

        QProcessEnvironment extra;
        extra.insert("APPIMAGE", QDir(imageDir).filePath("Tavrel.AppImage"));
        if (!appDir.isNull())
            extra.insert("APPDIR", QFileInfo(installation.dir()).absolutePath() + '/' + appDir);
        Run run(installation.exe(), cwd, extra);
        QVERIFY(run.keepsRunning());
        run.stop();
        QCOMPARE(run.standardOutput(), loaded ? QStringList() : QStringList{kLoadFailureLine});
    }

    // Each is refused at once: a pipe or a device is never waited on or
    // read, a large file never read into memory.
    void brokenSettingsFileStopsStartUpAndStaysUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");    // null: the special thing below
        QTest::addColumn<int>("special");
        QTest::addColumn<QString>("reason");        // the end of the spoken text; empty: any
        QTest::addColumn<bool>("localEncoding");    // the row needs a local encoding that rejects bytes
        const int none = -1;
        QTest::newRow("empty") << QByteArray("") << none << "" << false;
        QTest::newRow("an array") << QByteArray("[]") << none << "" << false;
        QTest::newRow("unfinished object") << QByteArray("{") << none << "" << false;
        QTest::newRow("text after the object") << QByteArray("{} x") << none << "" << false;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << none << "" << false;
        QTest::newRow("bytes the local encoding rejects") << QByteArray("{\"model_name\": \"a\xFF\"}") << none << "" << true;
        QTest::newRow("a character cut off at the end")
            << QByteArray("{\"model_name\": \"a\"}\xE2\x82") << none
            << ": it holds bytes that are not text in the system's encoding." << true;
        QTest::newRow("a folder") << QByteArray() << int(Special::Folder) << ": it is a folder." << false;
        QTest::newRow("a named pipe")
            << QByteArray() << int(Special::NamedPipe) << ": it is a named pipe, not a regular file." << false;
        QTest::newRow("a link to a character device")
            << QByteArray() << int(Special::DeviceLink) << ": it is a device, not a regular file." << false;
        QTest::newRow("over the size bound")
            << QByteArray() << int(Special::TooLarge) << ": it is larger than 16 MiB." << false;
        QTest::newRow("unreadable as an unprivileged user")
            << QByteArray() << int(Special::Unreadable) << ": Permission denied." << false;
    }

    void brokenSettingsFileStopsStartUpAndStaysUntouched()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, special);
        QFETCH(QString, reason);
        QFETCH(bool, localEncoding);
        if (localEncoding) {
            QTextCodec::ConverterState state;
            QTextCodec::codecForLocale()->toUnicode("\xFF", 1, &state);
            if (state.invalidChars == 0)
                QSKIP("The local encoding accepts every byte.");
        }
        Installation installation;
        installation.addSpeechLibraryAndSound();
        const QString cwd = installation.makeFolder("cwd");
        const QString settingsPath = QDir(cwd).filePath("settings.dat");
        if (content.isNull())
            QVERIFY(makeSpecial(Special(special), settingsPath));
        else
            writeFile(settingsPath, content);
        const QString before = snapshot(settingsPath);

        // On the X display the error dialog can be closed with a key press.
        Run run(installation.exe(), cwd, {}, haveDisplay() ? Run::Display : Run::Offscreen,
                special == int(Special::Unreadable));

        // The reason is spoken once, and is the one line on stderr naming the file.
        QVERIFY(run.waitForSpeech(1));
        QVERIFY(run.waitForStandardError("settings.dat"));
        const QStringList spoken = run.spoken();
        QCOMPARE(spoken.size(), 1);
        QVERIFY2(spoken.first().contains("settings.dat"), qPrintable(spoken.first()));
        QVERIFY2(spoken.first().endsWith(reason), qPrintable(spoken.first()));
        QCOMPARE(linesNaming(run.standardError(), "settings.dat"), spoken);
        QCOMPARE(run.standardOutput(), QStringList());

        if (haveDisplay()) {
            // The dialog is the only window; closing it ends the program.
            QVERIFY(pressInWindow(run.process, {"Return"}));
            QVERIFY(run.waitForExit());
            // In a sanitizer build a report would also end with exit code 1.
            QCOMPARE(linesNaming(run.standardError(), "Sanitizer"), QStringList());
            QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.process.exitCode(), 1);
        } else {
            run.stop();
        }

        QCOMPARE(snapshot(settingsPath), before);
        if (!content.isNull())
            QCOMPARE(readFile(settingsPath), content);
        QCOMPARE(folderContents(cwd), QStringList{"settings.dat"});
        if (!haveDisplay())
            QSKIP("No X display to close the error dialog on; the exit code is not checked.");
    }

    // Under a file-size limit a save fails with "File too large", which is
    // spoken; the program goes on and the old file stays whole.
    void saveUnderAFileSizeLimitIsReported()
    {
        if (!haveDisplay())
            QSKIP("No X display to press keys in the window.");
        Installation installation;
        installation.addSpeechLibraryAndSound();
        const QString cwd = installation.makeFolder("cwd");
        const QString settingsPath = QDir(cwd).filePath("settings.dat");
        // Far larger than the limit, so that no write of it can pass.
        const QByteArray previous = "{\"note\": \"" + QByteArray(20000, 'x') + "\", \"model_name\": \"gpt-4o\"}";
        writeFile(settingsPath, previous);

        Run run(installation.exe(), cwd, {}, Run::Display, false, {"prlimit", "--fsize=8192", "--"});
        // Down to "Settings", Return; Space on its first check box.
        QVERIFY(pressInWindow(run.process, {"Down", "Down", "Down", "Return", "space"}));
        const QString failure = "Could not save settings.dat: File too large.";
        QVERIFY2(run.waitForSpeech(6), qPrintable(run.spoken().join('\n')));
        QCOMPARE(run.spoken().mid(5), QStringList{failure});
        QVERIFY(run.keepsRunning());
        run.stop();
        QCOMPARE(readFile(settingsPath), previous);
        QCOMPARE(folderContents(cwd), QStringList{"settings.dat"});
    }

    // The program's folder cannot be told (its path is longer than the
    // system's path limit): neither the speech library nor the sound is then
    // taken from the working directory.
    void withoutAKnownProgramFolderNothingComesFromTheWorkingDirectory()
    {
        QTemporaryDir root;
        const QString cwd = root.path();
        putSpeechLibrary(cwd);
        putSound(cwd);
        const QString program = deepCopyOfTheProgram(cwd);
        QVERIFY(!program.isEmpty());
        QVERIFY(QDir(cwd).absolutePath().size() + 1 + program.size() > PATH_MAX);
        const QStringList before = folderContents(cwd);
        {
            Run run(program, cwd);
            QVERIFY(run.keepsRunning());
            run.stop();
            QCOMPARE(run.standardOutput(), (QStringList{kLoadFailureLine, kNoSoundLine}));
            QCOMPARE(run.spoken(), QStringList());
        }
        QCOMPARE(folderContents(cwd), before);
        // QTemporaryDir cannot remove a tree this deep; rm can.
        QProcess remove;
        remove.setWorkingDirectory(cwd);
        remove.start("rm", {"-rf", "--", program.section('/', 1, 1)});
        QVERIFY(remove.waitForFinished(20000));
    }

    void exitEntryEndsTheProgramWithExitCodeZero()
    {
        if (!haveDisplay())
            QSKIP("No X display to press keys in the window.");
        Installation installation;
        installation.addSpeechLibraryAndSound();
        const QString cwd = installation.makeFolder("cwd");

        Run run(installation.exe(), cwd, {}, Run::Display);
        // From "Start Chat" to "Exit" with Qt's own Tab handling, then Space.
        QVERIFY(pressInWindow(run.process, {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
        QVERIFY(run.waitForExit());
        QCOMPARE(linesNaming(run.standardError(), "Sanitizer"), QStringList());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.spoken(), QStringList{"Exiting application."});
        QCOMPARE(run.standardOutput(), QStringList());
        // Nothing is saved at exit.
        QCOMPARE(folderContents(cwd), QStringList());
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
