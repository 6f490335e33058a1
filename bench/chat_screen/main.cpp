// The chat screen's own cost, on the real window driven by key presses,
// against the fake chat service on loopback:
// 1. Enter in the message field to the reply handed to speech, with the API
//    key read from the real Secret Service as the user pays it: the first
//    message of the process (the first read opens the connection to the
//    keyring) and the steady median, against its floor: what the road must
//    do for a message, with nothing of the window around it: the cue
//    restarted on the window's player as on sending, the key read from the
//    same store, the same request by the client alone on a thread of its own
//    while this thread waits in its event loop (which handles what the cue's
//    start sends it, as the window's does), and the cue restarted as on the
//    reply. Shown as well, with no target: against the in-memory
//    road of 2 plus the key read alone (what the window adds to the read).
//    The key read alone is what the read costs per message.
// 2. The same road with an in-memory key store, against its floor (the same
//    with the in-memory store). The client alone is shown as well, with no
//    target. The roads of 1 and 2, their floors, the client alone and the
//    key read alone are measured interleaved in the same window (median of
//    N runs each). The speech stand-in beside the benchmark notes the moment
//    a text reaches it. Measured once as the user meets it, with the sound
//    cue (restarted twice per message; each measure starts once the last
//    cue has played to its end, as it has when the user sends the next
//    message), and once more with the player holding no media, which shows
//    what the cue costs.
// 3. The event loop keeps serving while 10 requests are in flight (the fake
//    holds each reply ~1 s): the largest lateness of a 5 ms periodic timer,
//    against the same timer on the idle window.
//
// A process's threads keep the processors the scheduler gave them when it
// started, and on a virtual machine the road's median moves by a tenth or
// more from one process to the next. So bench/chat_screen.sh measures in
// several processes, each writing its runs to a file, and the table pools
// the runs of all of them: each median is taken over every run of every
// process, the first message's figure is the median of the processes', and
// the timer lateness is the worst of them.
//
// Needs a keyring session (bench/chat_screen.sh runs it inside
// scripts/with-test-session.sh).
//
// Usage: chat_screen_bench [--runs N]                  measure and print the table
//        chat_screen_bench [--runs N] --samples FILE   measure and write the runs to FILE
//        chat_screen_bench --pool FILE...              print the table of the runs in FILEs
// (N defaults to 50.)

#include "FakeChatService.h"
#include "WindowFixture.h"

#include "chat/ChatClient.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>

#include "../common/Timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kKey = QStringLiteral("sk-bench-not-a-real-key");
const QString kMessage = QStringLiteral("Hello, how are you today?");
const QString kReply = QStringLiteral("Hello from the fake service.");

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "chat_screen_bench: %s\n", what);
    std::exit(1);
}

// Runs the event loop until `done` returns true, or fails with `failure`
// once `limit` has passed. It sleeps between events, as the program's loop
// does: one that polls would take a processor from the request's thread and
// the player's threads (QCoreApplication::processEvents with a time limit
// drops WaitForMoreEvents), which on two processors more than doubles the
// road. A 50 ms timer wakes it to look at the clock.
template <typename Done>
void waitUntil(Done done, std::chrono::milliseconds limit, const char* failure)
{
    const auto deadline = Clock::now() + limit;
    QEventLoop loop;
    QTimer deadlineCheck;
    deadlineCheck.start(50);
    while (!done()) {
        if (Clock::now() > deadline)
            fail(failure);
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// What the timing speech stand-in, already loaded by the window's speech
// object, has been handed.
class SpokenTexts {
public:
    SpokenTexts()
    {
        const std::string path = (QCoreApplication::applicationDirPath() + "/nvdaControllerClient64.dll")
                                     .toStdString();
        // Also holds the library loaded after the window that loaded it is gone.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            fail("the timing speech stand-in is not loaded");
        last_ns_ = reinterpret_cast<long long (*)()>(dlsym(library, "bench_speech_last_ns"));
        count_ = reinterpret_cast<int (*)()>(dlsym(library, "bench_speech_count"));
        last_text_ = reinterpret_cast<int (*)(char*, int)>(dlsym(library, "bench_speech_last_text"));
        if (!last_ns_ || !count_ || !last_text_)
            fail("the speech library beside the benchmark is not the timing stand-in");
    }

    int count() const { return count_(); }
    Clock::time_point lastTime() const
    {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(last_ns_())));
    }
    QString lastText() const
    {
        char buffer[256];
        last_text_(buffer, sizeof buffer);
        return QString::fromUtf8(buffer);
    }

    // Runs the event loop until `total` texts in all have been spoken.
    void waitFor(int total, std::chrono::milliseconds limit) const
    {
        waitUntil([&] { return count() >= total; }, limit, "no reply was spoken in time");
    }

private:
    long long (*last_ns_)() = nullptr;
    int (*count_)() = nullptr;
    int (*last_text_)(char*, int) = nullptr;
};

// A fresh chat visit (empty conversation) with the focus in the field and
// the message typed, so that only Enter is left to press.
void prepareMessage(WindowFixture& fixture)
{
    MainWindow& window = fixture.window();
    window.initUI();
    fixture.settle();
    window.buttons.at(0)->setFocus();
    fixture.press(Qt::Key_Space);
    fixture.settle();
    if (window.current_screen != "chat" || fixture.focused() != window.user_input.data())
        fail("the chat screen did not open");
    fixture.type(kMessage);
    // Let the typing's repaints happen before the clock starts.
    fixture.settle();
}

// Enter in the field to the reply handed to speech.
double timeEnterToSpeech(WindowFixture& fixture, const SpokenTexts& spoken)
{
    prepareMessage(fixture);
    const int before = spoken.count();
    const Clock::time_point start = Clock::now();
    fixture.press(Qt::Key_Return);
    spoken.waitFor(before + 1, 10s);
    if (spoken.lastText() != kReply)
        fail("the text spoken was not the fake's reply");
    const double elapsed = millisecondsBetween(start, spoken.lastTime());
    // Let the worker be released before the next run.
    fixture.settle();
    return elapsed;
}

// The same request (the same one-record conversation, model and key) made
// by the client alone on this thread.
void requestAlone(const QString& key)
{
    const Conversation conversation{{QStringLiteral("user"), kMessage}};
    ChatClient client(key);
    if (client.chatCompletion(QStringLiteral("gpt-3.5-turbo"), conversation) != kReply)
        fail("the client got another reply");
}

double timeClientAlone()
{
    const Clock::time_point start = Clock::now();
    requestAlone(kKey);
    return millisecondsSince(start);
}

// The floor of Enter to speech, in the window's order: the cue restarted,
// the key read, the request, the cue restarted again. As in the window, the
// request runs on a thread of its own while this thread waits in its event
// loop, which meanwhile handles what the cue's start sends it; the answer
// comes back as one queued event.
double timeFloor(SecretStore& store, QMediaPlayer& player, WindowFixture& fixture)
{
    const Clock::time_point start = Clock::now();
    player.stop();
    player.play();
    const SecretStore::ReadResult stored = store.read();
    bool answered = false;
    const std::unique_ptr<QThread> request(QThread::create([&stored] { requestAlone(stored.value); }));
    QObject::connect(request.get(), &QThread::finished, &player, [&answered] { answered = true; },
                     Qt::QueuedConnection);
    request->start();
    QEventLoop loop;
    while (!answered)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    player.stop();
    player.play();
    const double elapsed = millisecondsSince(start);
    request->wait();
    if (stored.status != SecretStore::ReadResult::Status::Found)
        fail("the key store held no key");
    // The player's signals, as after a message.
    fixture.settle();
    return elapsed;
}

// Lets the cue play to its end (0.3 s), as it has when the user sends the
// next message, so that no measure meets the last one's cue still playing.
void waitForCueEnd(QMediaPlayer& player)
{
    waitUntil([&] { return player.state() == QMediaPlayer::StoppedState; }, 5s, "the sound cue did not end");
}

// The key read alone, as the window makes it for each message.
double timeKeyRead(SecretStore& store)
{
    const Clock::time_point start = Clock::now();
    const SecretStore::ReadResult stored = store.read();
    const double elapsed = millisecondsBetween(start, Clock::now());
    if (stored.status != SecretStore::ReadResult::Status::Found || stored.value != kKey)
        fail("the key read from the keyring is not the one stored");
    return elapsed;
}

// Reads and writes the key in the real keyring or in memory, as switched.
class SwitchableStore : public SecretStore {
public:
    explicit SwitchableStore(const QString& service)
        : keychain(service)
    {
        memory.has_value = true;
        memory.value = kKey;
    }
    ReadResult read() override { return use_keychain ? keychain.read() : memory.read(); }
    WriteResult write(const QString& value) override
    {
        return use_keychain ? keychain.write(value) : memory.write(value);
    }

    KeychainSecretStore keychain;
    MemorySecretStore memory;
    bool use_keychain = false;
};

const char* const kWriteKeyFlag = "--write-key-for-service";

// Stores the key from another process, so that the benchmark's first read is
// the first contact of its process with the keyring, as in a fresh start.
void storeKeyFromAnotherProcess(const QString& service)
{
    if (QProcess::execute(QCoreApplication::applicationFilePath(), {kWriteKeyFlag, service}) != 0)
        fail("the key could not be stored in the keyring");
}

// Largest lateness of a 5 ms periodic timer while `busy` returns true (it
// is asked at every tick), in milliseconds.
template <typename Busy>
double maxTimerLateness(Busy busy)
{
    constexpr double kIntervalMs = 5.0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(5);
    QEventLoop loop;
    double worst = 0.0;
    Clock::time_point previous;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        worst = std::max(worst, millisecondsBetween(previous, now) - kIntervalMs);
        previous = now;
        if (!busy())
            loop.quit();
    });
    timer.start();
    previous = Clock::now();
    loop.exec();
    return worst;
}


// Every figure of one or more processes: series name to its values.
using Samples = std::map<std::string, std::vector<double>>;

void writeSamples(const Samples& samples, const char* path)
{
    std::ofstream out(path);
    out.precision(9);
    for (const auto& [name, values] : samples) {
        out << name;
        for (double value : values)
            out << ' ' << value;
        out << '\n';
    }
    if (!out.flush())
        fail("the runs could not be written");
}

void addSamplesFrom(const char* path, Samples& pooled)
{
    std::ifstream in(path);
    if (!in)
        fail("a file of runs cannot be read");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<double>& values = pooled[name];
        for (double value; fields >> value;)
            values.push_back(value);
    }
}

const std::vector<double>& series(const Samples& samples, const char* name)
{
    const auto found = samples.find(name);
    if (found == samples.end() || found->second.empty())
        fail("a series of runs is missing");
    return found->second;
}

double pooledMedian(const Samples& samples, const char* name)
{
    return median(series(samples, name));
}

double largest(const Samples& samples, const char* name)
{
    const std::vector<double>& values = series(samples, name);
    return *std::max_element(values.begin(), values.end());
}

double smallest(const Samples& samples, const char* name)
{
    const std::vector<double>& values = series(samples, name);
    return *std::min_element(values.begin(), values.end());
}

void printTable(const Samples& samples)
{
    const double keyed_median = pooledMedian(samples, "keyed");
    const double read_median = pooledMedian(samples, "read");
    const double window_median = pooledMedian(samples, "window");
    const double client_median = pooledMedian(samples, "client");
    const double floor_median = pooledMedian(samples, "floor");
    const double keyed_floor_median = pooledMedian(samples, "keyed_floor");
    const double silent_window_median = pooledMedian(samples, "silent_window");
    const double silent_client_median = pooledMedian(samples, "silent_client");
    const double first_message = pooledMedian(samples, "first_message");
    const double busy_lateness = largest(samples, "busy_lateness");
    const double idle_lateness = largest(samples, "idle_lateness");
    const int processes = int(series(samples, "first_message").size());
    const int runs = int(series(samples, "window").size());

    const double ratio = window_median / floor_median;
    const bool road_met = ratio <= 1.2;
    const bool loop_met = busy_lateness < 20.0;
    const double keyed_ratio = keyed_median / keyed_floor_median;
    const bool keyed_met = keyed_ratio <= 1.2;
    // The window with the key in the keyring against the window with the key
    // in memory plus the key read alone: what the window adds to the read.
    const double keyed_by_parts = window_median + read_median;
    std::printf("Chat screen: %d runs each (median) from %d process%s, fake service on loopback\n", runs,
                processes, processes == 1 ? "" : "es");
    std::printf("%-34s %12s %12s %8s %8s  %s\n", "measure", "value", "baseline", "ratio", "target",
                "result");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s  %s\n", "enter_to_speech_keyring_median", keyed_median,
                keyed_floor_median, keyed_ratio, "<=1.2x", keyed_met ? "met" : "MISSED");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s\n", "enter_to_speech_keyring_vs_parts", keyed_median,
                keyed_by_parts, keyed_median / keyed_by_parts, "-");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s  %s\n", "enter_to_speech_keyring_first", first_message,
                keyed_median, first_message / keyed_median, "-", "(first message / steady)");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s  %s\n", "keyring_key_read_median", read_median,
                keyed_median, read_median / keyed_median, "-", "(the read's share of a message)");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s  %s\n", "enter_to_speech_median", window_median,
                floor_median, ratio, "<=1.2x", road_met ? "met" : "MISSED");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s\n", "enter_to_speech_median_vs_client", window_median,
                client_median, window_median / client_median, "-");
    std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %8s  %s\n", "enter_to_speech_median_no_cue",
                silent_window_median, silent_client_median, silent_window_median / silent_client_median,
                "-", "(shows the cue's cost)");
    std::printf("%-34s %9.3f ms %9.3f ms %8s %8s  %s\n", "timer_max_lateness_10_in_flight",
                busy_lateness, idle_lateness, "-", "<20ms", loop_met ? "met" : "MISSED");
    std::printf("baselines: enter_to_speech_keyring_median and enter_to_speech_median: the road's floor on this\n"
                "thread (the cue restarted, the key read from the same store, the client's request, the cue\n"
                "restarted); enter_to_speech_keyring_vs_parts: enter_to_speech_median plus the key read alone;\n"
                "enter_to_speech_median_vs_client and enter_to_speech_median_no_cue: the client alone on this\n"
                "thread; the timer: the same timer on the idle window\n");
    std::printf("enter_to_speech_keyring_median against the key read plus the client alone (%.3f ms): %.2fx\n",
                read_median + client_median, keyed_median / (read_median + client_median));
    std::printf("the key read per message: %.3f ms alone; keyring window minus in-memory window: %.3f ms\n",
                read_median, keyed_median - window_median);
    std::printf("key read: min %.3f ms, max %.3f ms\n", smallest(samples, "read"), largest(samples, "read"));
    std::printf("timer lateness in flight / idle: %.2fx (the target is the absolute 20 ms)\n",
                busy_lateness / std::max(idle_lateness, 0.001));
    std::printf("enter_to_speech: min %.3f ms, max %.3f ms; floor: min %.3f ms, max %.3f ms; client alone: min "
                "%.3f ms, max %.3f ms\n",
                smallest(samples, "window"), largest(samples, "window"), smallest(samples, "floor"),
                largest(samples, "floor"), smallest(samples, "client"), largest(samples, "client"));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kWriteKeyFlag) == 0) {
        QCoreApplication app(argc, argv);
        return KeychainSecretStore(QString::fromLocal8Bit(argv[2])).write(kKey).status
                       == SecretStore::WriteResult::Status::Saved
                   ? 0
                   : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--pool") == 0) {
        Samples pooled;
        for (int i = 2; i < argc; ++i)
            addSamplesFrom(argv[i], pooled);
        printTable(pooled);
        return 0;
    }
    const int runs = runsFromArguments(argc, argv, 50);
    const char* const samples_path = optionValue(argc, argv, "--samples");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    FakeChatService fake;
    fake.installBaseUrl();
    qunsetenv("OPENAI_ORG_ID");
    qunsetenv("OPENAI_PROJECT_ID");
    fake.setDefault(FakeResponse::json(200, FakeChatService::chatReplyBody(kReply)));
    if (!inKeyringSession())
        fail("no keyring session: run bench/chat_screen.sh, which starts one");

    // The window reads the key from the real keyring or from memory, as the
    // benchmark switches, so that the two roads are measured interleaved.
    SwitchableStore store(QStringLiteral("Tavrel-bench-%1").arg(QCoreApplication::applicationPid()));
    storeKeyFromAnotherProcess(store.keychain.service());
    WindowFixture fixture(store);
    fixture.start();
    const SpokenTexts spoken;

    // 1. The first message of the process, with the key in the keyring.
    store.use_keychain = true;
    const double first_message = timeEnterToSpeech(fixture, spoken);

    // 1 and 2. Each run measures the keyring road, the in-memory road, their
    // floors, the client alone and the key read alone, in an order drawn
    // afresh for each run, so that none always follows the same one; a few of
    // each first to warm up the sound pipeline, the allocator, the fake and
    // the keyring. Without a cue only the in-memory road and the client
    // alone.
    struct Times {
        std::vector<double> keyed, window, client, read, floor, keyed_floor;
    };
    QMediaPlayer* player = fixture.window().player;
    const auto measureRoads = [&](int count, bool with_cue) {
        Times times;
        const auto road = [&](bool keychain, std::vector<double>& into) {
            store.use_keychain = keychain;
            into.push_back(timeEnterToSpeech(fixture, spoken));
        };
        const auto floor = [&](bool keychain, std::vector<double>& into) {
            store.use_keychain = keychain;
            into.push_back(timeFloor(store, *player, fixture));
        };
        std::vector<std::function<void()>> measures = {
            [&] { road(false, times.window); },
            [&] { times.client.push_back(timeClientAlone()); },
        };
        if (with_cue) {
            measures.push_back([&] { road(true, times.keyed); });
            measures.push_back([&] { times.read.push_back(timeKeyRead(store.keychain)); });
            measures.push_back([&] { floor(false, times.floor); });
            measures.push_back([&] { floor(true, times.keyed_floor); });
        }
        std::mt19937 random(20);
        for (int i = 0; i < count; ++i) {
            std::shuffle(measures.begin(), measures.end(), random);
            for (const std::function<void()>& measure : measures) {
                waitForCueEnd(*player);
                measure();
            }
        }
        return times;
    };
    measureRoads(5, true);
    const Times measured = measureRoads(runs, true);

    // The same without a cue to play; the player's "No media to play." lines
    // are kept out of the table.
    const QMediaContent cue = player->media();
    player->setMedia(QMediaContent());
    std::streambuf* console = std::cout.rdbuf(nullptr);
    measureRoads(5, false);
    const Times silent = measureRoads(runs, false);
    std::cout.rdbuf(console);
    std::cout.clear();
    player->setMedia(cue);

    // 3. Timer lateness: idle first, then with 10 requests in flight, from
    // the last Enter until every reply has been handled.
    constexpr int kInFlight = 10;
    const auto idle_until = Clock::now() + 1500ms;
    const double idle_lateness = maxTimerLateness([&] { return Clock::now() < idle_until; });

    fake.setDefault(FakeResponse::json(200, FakeChatService::chatReplyBody(kReply)).after(1000ms));
    prepareMessage(fixture);
    const int before = spoken.count();
    fixture.press(Qt::Key_Return);
    for (int i = 1; i < kInFlight; ++i) {
        fixture.type(kMessage);
        fixture.press(Qt::Key_Return);
    }
    const auto flight_limit = Clock::now() + 30s;
    const double busy_lateness = maxTimerLateness(
        [&] { return spoken.count() - before < kInFlight && Clock::now() < flight_limit; });
    if (spoken.count() - before < kInFlight)
        fail("not every reply in flight arrived");

    const Samples samples = {
        {"keyed", measured.keyed},
        {"window", measured.window},
        {"client", measured.client},
        {"read", measured.read},
        {"floor", measured.floor},
        {"keyed_floor", measured.keyed_floor},
        {"silent_window", silent.window},
        {"silent_client", silent.client},
        {"first_message", {first_message}},
        {"busy_lateness", {busy_lateness}},
        {"idle_lateness", {idle_lateness}},
    };
    if (samples_path)
        writeSamples(samples, samples_path);
    else
        printTable(samples);
    return 0;
}
