#include "AcceptanceDriver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace acceptance {

namespace {

const char* const kXdotool = "xdotool";

QString trimmedText(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

} // namespace

// The condition is tested before the deadline, so one that already holds returns true even with a
// zero timeout. Each round handles events for up to 10 ms and then sleeps 15 ms, so polls come
// about every 25 ms or more.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(15);
    }
}

// finished is false after a failed start, a timeout or a crash alike, so all three read as not
// finished.
QString CommandResult::describe() const
{
    if (!finished)
        return QStringLiteral("did not finish in time");
    QString text = QStringLiteral("exit code %1").arg(exitCode);
    if (!err.trimmed().isEmpty())
        text += QStringLiteral(", stderr: ") + trimmedText(err);
    return text;
}

CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs,
                  const QByteArray& input)
{
    CommandResult result;
    QProcess process;
    process.start(program, arguments);
    // After a failed start, finished stays false and err carries QProcess's reason.
    if (!process.waitForStarted(timeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin even when there is no input lets a helper that reads stdin see end of file
    // instead of waiting out the timeout.
    process.closeWriteChannel();
    // After a timeout the process is killed and reaped, and the result keeps finished false and no
    // output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// ---------------------------------------------------------------------------

FakeService::FakeService(const QString& program, const QString& requestsFile)
    : program_(program), requestsFile_(requestsFile)
{
    // The service's stderr goes straight to the test's stderr, so stdout carries only the port
    // line and the command answers.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

FakeService::~FakeService()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // End of input ends it; a pending slow answer does not hold it up.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString FakeService::start()
{
    // Removing the old file first means requests() never returns requests from an earlier run.
    QFile::remove(requestsFile_);
    process_.start(program_, {QStringLiteral("--requests"), requestsFile_});
    if (!process_.waitForStarted(10000))
        return QStringLiteral("the fake service did not start: ") + process_.errorString();
    // The first whole line decides the outcome. "port 8123" sets port_ to 8123. Any other line
    // ends the wait with port_ still -1, which fails the check below. The process ending before it
    // prints a line also ends the wait.
    const bool listening = waitUntil(
        [this] {
            if (!process_.canReadLine())
                return process_.state() == QProcess::NotRunning;
            const QString line = trimmedText(process_.readLine());
            if (line.startsWith(QLatin1String("port ")))
                port_ = line.mid(5).toInt();
            return true;
        },
        15000);
    if (!listening || port_ <= 0)
        return QStringLiteral("the fake service did not report its port");
    return {};
}

QString FakeService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_);
}

QString FakeService::command(const QString& line)
{
    // Commands and answers alternate one line each. Any answer other than "ok" goes into the
    // failure text, or "no answer" when nothing arrives within 15 s or the process ends.
    process_.write(line.toUtf8() + '\n');
    QString answer;
    const bool answered = waitUntil(
        [this, &answer] {
            if (!process_.canReadLine())
                return process_.state() == QProcess::NotRunning;
            answer = trimmedText(process_.readLine());
            return true;
        },
        15000);
    if (!answered || answer != QLatin1String("ok"))
        return QStringLiteral("fake service command \"%1\": %2")
            .arg(line, answer.isEmpty() ? QStringLiteral("no answer") : answer);
    return {};
}

QVector<JsonValue> FakeService::requests() const
{
    QVector<JsonValue> requests;
    QFile file(requestsFile_);
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    // A line is complete once its line feed is there.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The last piece after split is whatever follows the final line feed: empty, or a line still
    // being written. It is skipped, and lines that do not parse are dropped.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (std::optional<JsonValue> value = parseJson(lines[i].toStdString()))
            requests.append(*value);
    }
    return requests;
}

bool FakeService::waitForRequests(int count, int timeoutMs) const
{
    // The whole file is read again on every poll.
    return waitUntil([this, count] { return requests().size() >= count; }, timeoutMs);
}

// ---------------------------------------------------------------------------

Program::Program(const QString& executable, const QString& workingDirectory,
                 const QProcessEnvironment& environment)
    : executable_(executable)
{
    process_.setProgram(executable);
    process_.setWorkingDirectory(workingDirectory);
    process_.setProcessEnvironment(environment);
}

Program::~Program()
{
    // A running program is killed, not asked to close, and then given 5 s to be reaped.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString Program::start()
{
    process_.start();
    if (!process_.waitForStarted(10000))
        return QStringLiteral("%1 did not start: %2").arg(executable_, process_.errorString());
    return {};
}

void Program::collectOutput()
{
    // Output accumulates across calls, so standardOutput() and standardError() hold everything
    // read so far.
    out_ += process_.readAllStandardOutput();
    err_ += process_.readAllStandardError();
}

bool Program::running() const
{
    return process_.state() != QProcess::NotRunning;
}

QString Program::findWindow(const QString& title, int timeoutMs)
{
    const QString pid = QString::number(process_.processId());
    window_.clear();
    // The wait also stops when the program ends, so a crash at startup is reported at once instead
    // of after timeoutMs.
    waitUntil(
        [&] {
            collectOutput();
            if (!running())
                return true;
            // The anchored pattern matches the whole title, so "Tavrel" does not match a longer
            // title. When several windows match, the first id printed is kept.
            const CommandResult found =
                run(kXdotool, {"search", "--all", "--onlyvisible", "--pid", pid, "--name",
                               QStringLiteral("^%1$").arg(title)},
                    5000);
            const QString first = trimmedText(found.out).section('\n', 0, 0);
            if (found.finished && found.exitCode == 0 && !first.isEmpty())
                window_ = first;
            return !window_.isEmpty();
        },
        timeoutMs);
    if (window_.isEmpty()) {
        collectOutput();
        return QStringLiteral("no window titled \"%1\" appeared (%2); stderr: %3")
            .arg(title, running() ? QStringLiteral("still running") : QStringLiteral("the program ended"),
                 trimmedText(err_));
    }
    // Without a window manager nobody else gives the window the focus.
    const CommandResult focused = run(kXdotool, {"windowfocus", "--sync", window_}, 10000);
    if (!focused.finished || focused.exitCode != 0)
        return QStringLiteral("could not focus the window: ") + focused.describe();
    return {};
}

QString Program::press(const QString& key)
{
    if (!running())
        return QStringLiteral("cannot press %1: the program has ended").arg(key);
    // --clearmodifiers releases held modifier keys for this keystroke. The call uses run's default
    // 15 s timeout.
    const CommandResult result = run(kXdotool, {"key", "--clearmodifiers", key});
    if (!result.finished || result.exitCode != 0)
        return QStringLiteral("xdotool key %1: %2").arg(key, result.describe());
    return {};
}

QString Program::type(const QString& text)
{
    if (!running())
        return QStringLiteral("cannot type: the program has ended");
    const CommandResult result = run(kXdotool, {"type", "--clearmodifiers", "--delay", "20", text});
    if (!result.finished || result.exitCode != 0)
        return QStringLiteral("xdotool type: ") + result.describe();
    return {};
}

QString Program::title() const
{
    // An empty window_ or a failed lookup gives an empty title, so waitForTitle keeps polling.
    const CommandResult result = run(kXdotool, {"getwindowname", window_}, 5000);
    return result.finished && result.exitCode == 0 ? trimmedText(result.out) : QString();
}

QString Program::waitForTitle(const QString& wanted, int timeoutMs)
{
    QString seen;
    const bool found = waitUntil(
        [&] {
            collectOutput();
            seen = title();
            return seen == wanted || !running();
        },
        timeoutMs);
    // If the program ends first, the wait returns true with a different title, and this check
    // reports it as ended.
    if (!found || seen != wanted)
        return QStringLiteral("the window title did not become \"%1\" (it is \"%2\"%3)")
            .arg(wanted, seen, running() ? QString() : QStringLiteral(", the program ended"));
    return {};
}

void Program::screenshot(const QString& path) const
{
    // Painting follows the screen change by a moment.
    QThread::msleep(150);
    // ImageMagick's import captures only the window with the stored id.
    const CommandResult result = run(QStringLiteral("import"), {"-window", window_, path});
    if (!result.finished || result.exitCode != 0)
        std::fprintf(stderr, "warning: no screenshot %s: %s\n", qPrintable(path),
                     qPrintable(result.describe()));
}

QString Program::waitForExit(int timeoutMs)
{
    // Output is collected on every poll and once more afterwards, so text written just before exit
    // is kept.
    if (!waitUntil([this] { collectOutput(); return !running(); }, timeoutMs))
        return QStringLiteral("the program did not end within %1 ms").arg(timeoutMs);
    collectOutput();
    return {};
}

} // namespace acceptance
