// The model list's cost on the real window: from a press of Space on the
// settings screen's model button to the list laid out and painted with the
// focus on its first model (the request to the fake service on loopback,
// the reply's reading and the speech calls included), for 50,000 models and
// for the most a reply at the client's limit holds ({"id": "gpt"} elements),
// against the same press with 100 models. Median of N runs, the three kinds
// interleaved, each from a freshly built settings screen in a window of the
// program's starting size; Escape then leaves each list, and its time to the
// main menu, old list deleted, is shown too.
// No speech library lies beside the benchmark: the window speaks to nothing.
//
// Usage: model_list_bench [--runs N]   (default 3)

#include "FakeChatService.h"
#include "MemorySecretStore.h"

#include "chat/ChatClient.h"
#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include "../common/Timing.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The size the program gives its window at start.
const QSize kWindowSize(400, 300);

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "model_list_bench: %s\n", what);
    std::exit(1);
}

struct ModelList {
    int count = 0;
    std::string body;
    std::vector<double> pressMs;
    std::vector<double> escapeMs;
};

// A reply with only the members the program reads.
std::string modelsReply(const QStringList& ids)
{
    std::string body = "{\"data\": [";
    for (int i = 0; i < ids.size(); ++i)
        body += (i ? ", {\"id\": \"" : "{\"id\": \"") + ids.at(i).toStdString() + "\"}";
    return body + "]}";
}

ModelList numberedModels(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("gpt-%1").arg(i);
    return {count, modelsReply(ids), {}, {}};
}

// As many of the shortest matching model as fit the client's limit, with
// no blank to spare.
ModelList largestModels()
{
    const std::string head = "{\"data\":[{\"id\":\"gpt\"}";
    const std::string more = ",{\"id\":\"gpt\"}";
    const std::string tail = "]}";
    const int count = 1 + int((ChatClient::kMaxReplyBytes - head.size() - tail.size()) / more.size());
    std::string body = head;
    body.reserve(ChatClient::kMaxReplyBytes);
    for (int i = 1; i < count; ++i)
        body += more;
    return {count, body + tail, {}, {}};
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Notes whether a widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void measure(MainWindow& window, FakeChatService& fake, ModelList& list, bool timed = true)
{
    // A long list has grown the window to hold it; it keeps that height
    // after the list is gone, which would slow every later run.
    window.resize(kWindowSize);
    window.open_settings();
    settle();
    fake.enqueueModels(FakeResponse::json(200, list.body));
    window.model_button->setFocus();
    settle();

    const auto start = Clock::now();
    pressKey(window.model_button, Qt::Key_Space);
    if (window.model_buttons.size() != list.count)
        fail("the list does not hold every model");
    PaintWatch watch;
    QPushButton* first = window.model_buttons.first();
    first->installEventFilter(&watch);
    const auto limit = start + std::chrono::seconds(120);
    QCoreApplication::processEvents();
    while (!watch.painted && Clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double pressMs = millisecondsSince(start);
    if (!watch.painted || QApplication::focusWidget() != first)
        fail("the first model was not painted with the focus");
    first->removeEventFilter(&watch);

    const auto escape = Clock::now();
    pressKey(first, Qt::Key_Escape);
    settle();
    const double escapeMs = millisecondsSince(escape);
    if (window.current_screen != "main_menu")
        fail("Escape did not leave the list");
    if (timed) {
        list.pressMs.push_back(pressMs);
        list.escapeMs.push_back(escapeMs);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runsFromArguments(argc, argv, 3);
    QApplication app(argc, argv);
    // A settings.dat of its own, none at first.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        fail("no temporary folder");
    qunsetenv("OPENAI_ORG_ID");
    qunsetenv("OPENAI_PROJECT_ID");
    FakeChatService fake;
    fake.installBaseUrl();

    NVDA nvda(std::string("/nonexistent"));
    MemorySecretStore keys;
    keys.has_value = true;
    keys.value = QStringLiteral("sk-bench-not-a-real-key");
    MainWindow window(nvda, keys);
    window.show();
    window.activateWindow();
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!window.isActiveWindow() && Clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!window.isActiveWindow())
        fail("the window did not become active");

    ModelList small = numberedModels(100);
    ModelList fifty = numberedModels(50000);
    ModelList largest = largestModels();
    // The first press after a longer list pays for freeing that one (the
    // allocator's merging of its blocks): each timed press follows an
    // untimed one of the same list.
    for (int run = 0; run < runs; ++run) {
        for (ModelList* list : {&small, &fifty, &largest}) {
            measure(window, fake, *list, false);
            measure(window, fake, *list);
        }
    }

    const double smallMs = median(small.pressMs);
    std::printf("Model list: %d runs each (median), fake service on loopback, offscreen\n", runs);
    std::printf("%-34s %12s %12s %8s %10s  %s\n", "measure", "value", "baseline", "ratio", "target", "result");
    const auto row = [&](const ModelList& list, double targetMs) {
        const double ms = median(list.pressMs);
        const QByteArray name = ("press_to_focus_" + QString::number(list.count) + "_models").toUtf8();
        std::printf("%-34s %9.1f ms %9.1f ms %8s %10s  %s\n", name.constData(), ms, smallMs, "-",
                    qPrintable(QStringLiteral("<=%1ms").arg(targetMs)), ms <= targetMs ? "met" : "MISSED");
        return ms <= targetMs;
    };
    const bool fiftyMet = row(fifty, 3000);
    const bool largestMet = row(largest, 8000);
    for (const ModelList* list : {&fifty, &largest}) {
        const QByteArray name = ("press_to_focus_" + QString::number(list->count) + "_vs_100").toUtf8();
        const double ms = median(list->pressMs);
        std::printf("%-34s %9.1f ms %9.1f ms %7.1fx %10s\n", name.constData(), ms, smallMs, ms / smallMs, "-");
    }
    std::printf("baseline: the same press with 100 models\n");
    for (const ModelList* list : {&small, &fifty, &largest})
        std::printf("Escape to the main menu from %d models, old list deleted: %.1f ms (median)\n", list->count,
                    median(list->escapeMs));
    return fiftyMet && largestMet ? 0 : 1;
}
