// How long one chat request takes through the program's own path, measured
// against the curl tool sending the same bytes to the same fake service on
// loopback, and what a long conversation adds to a request.
//
// Usage: chat_request_bench [--runs N]   (default 100)

#include "FakeChatService.h"
#include "chat/ChatClient.h"
#include "chat/GPTWorker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../common/Timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// Handed to posix_spawnp so that curl runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The same key goes into the worker, the client and curl's Authorization header, so all three
// paths send the same credentials.
const QString kKey = QStringLiteral("sk-bench-not-a-real-key");
const QString kModel = QStringLiteral("gpt-3.5-turbo");

// Records alternate starting with "user" (three records give user, assistant, user), and each text
// carries its index and some non-ASCII characters, so no two records are alike and the body holds
// multi-byte UTF-8.
Conversation longConversation(int records)
{
    Conversation conversation;
    for (int i = 0; i < records; ++i) {
        const QString role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
        conversation.append({role, QStringLiteral("Message %1: could you explain once more, "
                                                  "with a short example, how the café's "
                                                  "opening hours work on holidays — and "
                                                  "whether the rules changed this year? "
                                                  "Thank you.")
                                       .arg(i)});
    }
    return conversation;
}

// Worker start() to the reply's slot having run on this thread's event loop.
double timeWorker(const Conversation& conversation)
{
    GPTWorker worker(conversation, kKey, std::nullopt, kModel);
    QEventLoop loop;
    // Stays negative unless the reply slot runs; an error or the 30 s guard leaves it at -1 and
    // the check after the loop throws.
    double elapsed = -1.0;
    Clock::time_point start;
    QObject::connect(&worker, &GPTWorker::response_received, &loop, [&](const QString&) {
        elapsed = millisecondsSince(start);
        loop.quit();
    });
    QObject::connect(&worker, &GPTWorker::error_occurred, &loop, [&](const QString& error) {
        std::fprintf(stderr, "request failed: %s\n", qPrintable(error));
        loop.quit();
    });
    // Ends the loop if the fake never answers, so a hung request fails the run instead of blocking
    // forever.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // Taken after the connections and right before start(), so only the worker's own path is
    // timed.
    start = Clock::now();
    worker.start();
    loop.exec();
    // The thread must have finished before the worker is destroyed on return.
    worker.wait();
    if (elapsed < 0)
        throw std::runtime_error("the worker gave no reply");
    return elapsed;
}

// The client's blocking call alone, on this thread.
double timeClient(const Conversation& conversation)
{
    // The clock starts before the client is built, so its set-up counts as part of the call.
    const Clock::time_point start = Clock::now();
    ChatClient client(kKey);
    client.chatCompletion(kModel, conversation);
    return millisecondsSince(start);
}

struct CurlRun {
    double wallMs;   // process start to exit
    double totalMs;  // curl's own time_total: the transfer alone
};

// The curl tool with the client's headers and body; its output is read
// through a pipe so that nothing but curl itself is started.
CurlRun timeCurl(const std::string& url, const std::string& bodyFile)
{
    // -q keeps curl from reading a config file, -w prints the status code and time_total to
    // stdout, and the empty "Expect:" header stops curl from waiting for a 100-continue before
    // sending the body.
    const std::vector<std::string> arguments{
        "curl", "-q", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
        "-H", "Authorization: Bearer " + kKey.toStdString(),
        "-H", "Accept: application/json",
        "-H", "Content-Type: application/json",
        "-H", "User-Agent: Tavrel/" TAVREL_VERSION,
        "-H", "Expect:",
        "--data-binary", "@" + bodyFile,
        url,
    };
    // The pointers point into `arguments`, which must outlive the spawn; the const_cast only
    // satisfies posix_spawnp's signature.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and both original descriptors are closed,
    // so the pipe has no writer left once curl exits.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

    // Started before the spawn, so the wall time includes curl's process start-up.
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go now, or the read loop below would never see end
    // of file.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("curl could not be started");
    }
    std::string output;
    char buffer[256];
    // Reads until end of file (curl has exited) or a read error.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double wallMs = millisecondsSince(start);

    // The output must begin with the status 200 followed by a space; anything else, or a non-zero
    // exit, fails the run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.rfind("200 ", 0) != 0)
        throw std::runtime_error("curl failed: " + output);
    // Skips the four characters of "200 " and converts curl's seconds to milliseconds: "200
    // 0.001234" gives 1.234 ms.
    return {wallMs, std::strtod(output.c_str() + 4, nullptr) * 1000.0};
}

// The unit follows both the measured and the baseline column.
void printRow(const char* name, double measured, const char* unit, double baseline,
              const std::string& ratio, const char* target, bool met)
{
    std::printf("%-44s %9.3f %-2s %9.3f %-2s %8s   %-9s %s\n", name, measured, unit, baseline,
                unit, ratio.c_str(), target, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = runsFromArguments(argc, argv, 100);

    FakeChatService fake;
    fake.installBaseUrl();
    const std::string url = fake.baseUrl().toStdString() + "/chat/completions";

    const Conversation one{{"user", "Hello, how are you today?"}};
    const Conversation thousand = longConversation(1000);

    // mkstemp replaces the X's in place and opens the file, so curl later reads the body from this
    // exact path.
    char bodyPath[] = "/tmp/tavrel-bench-body-XXXXXX";
    const int bodyFd = mkstemp(bodyPath);
    // Built by the client's own body function, so curl sends the same bytes the client sends for
    // the one-record conversation.
    const std::string body = ChatClient::chatCompletionBody(kModel, one, 500, 0.7);
    // A failed mkstemp short-circuits before any write is tried.
    if (bodyFd < 0 || write(bodyFd, body.data(), body.size()) != ssize_t(body.size()))
        throw std::runtime_error("cannot write the request body");
    close(bodyFd);

    // Warm-up: libcurl's set-up, the first thread, the page cache for curl.
    for (int i = 0; i < 3; ++i) {
        timeWorker(one);
        timeClient(one);
        timeCurl(url, bodyPath);
        timeWorker(thousand);
    }

    std::vector<double> worker, client, curlWall, curlTotal, workerLong;
    // Each run takes one sample of every series in turn, so a slow stretch of the machine falls on
    // all of them alike.
    for (int i = 0; i < runs; ++i) {
        worker.push_back(timeWorker(one));
        client.push_back(timeClient(one));
        const CurlRun curl = timeCurl(url, bodyPath);
        curlWall.push_back(curl.wallMs);
        curlTotal.push_back(curl.totalMs);
        workerLong.push_back(timeWorker(thousand));
    }
    unlink(bodyPath);

    const double workerMs = median(worker);
    const double clientMs = median(client);
    const double curlWallMs = median(curlWall);
    const double curlTotalMs = median(curlTotal);
    const double longMs = median(workerLong);
    // A difference of medians, not a median of differences, so it can come out negative: 3.4 ms
    // minus 2.9 ms gives 0.5 ms.
    const double addedMs = longMs - workerMs;
    // Two decimals: 1.05 against 1.00 prints "1.05x".
    auto ratio = [](double a, double b) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", a / b);
        return std::string(text);
    };

    std::printf("Chat request on the fake service over loopback, median of %d runs each\n",
                runs);
    std::printf("(1-record body %zu bytes; 1,000-record body %zu bytes)\n\n", body.size(),
                ChatClient::chatCompletionBody(kModel, thousand, 500, 0.7).size());
    std::printf("%-44s %12s %12s %8s   %-9s %s\n", "name", "measured", "baseline", "ratio",
                "target", "");
    printRow("worker start -> signal vs curl tool wall", workerMs, "ms", curlWallMs,
             ratio(workerMs, curlWallMs), "<= 1.2x", workerMs <= 1.2 * curlWallMs);
    printRow("client call vs curl time_total", clientMs, "ms", curlTotalMs,
             ratio(clientMs, curlTotalMs), "<= 1.2x", clientMs <= 1.2 * curlTotalMs);
    // The target here is an absolute 5 ms, so the ratio column shows "-".
    printRow("1,000 records vs 1 record, added", addedMs, "ms", workerMs, "-", "< 5 ms",
             addedMs < 5.0);
    std::printf(
        "\nLike with like: row 1 sets the whole in-process path (thread start, client set-up,\n"
        "connect, request, JSON reply, signal delivered to the event loop) against the curl\n"
        "tool's wall time, process start-up included. Row 2 sets the client's blocking call\n"
        "alone against curl's own time_total, which leaves out its start-up. Row 3 is the\n"
        "worker's median with a 1,000-record conversation minus its median with one record;\n"
        "its baseline column is the one-record median.\n");
    return 0;
}
