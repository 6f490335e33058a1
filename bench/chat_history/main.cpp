// The chat history's cost for the worst entries a reply within the client's
// limit can hold, on the real window's chat screen at the narrowest size Qt
// lets it take: each appended as the window appends a reply or an error, as
// the first entry of the screen, then laid out and painted, against an
// ordinary 4 KB reply appended likewise in the same run. Also a small reply
// appended right after each worst entry; a visit of twelve replies of words
// at the limit, one after another; and a small reply after the window was
// narrowed with a history full of tabs, which lays all of it out again.
// Median of N runs, each on a freshly opened chat screen.
//
// Then, as before, at 800 x 600: a 1 MiB line with no break point against a
// 1 MiB line of ordinary words.
//
// Usage: chat_history_bench [--runs N]   (default 3)

#include "MemorySecretStore.h"

#include "chat/ChatClient.h"
#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include "../common/Timing.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The client's reply limit, in bytes of UTF-8.
constexpr int kReplyLimit = int(ChatClient::kMaxReplyBytes);
constexpr int kLineLength = 1024 * 1024;
// Every worst entry is appended within this on a quiet machine.
constexpr double kWorstAppendTargetMs = 200.0;
// And a small reply right after it within this: the paragraph it follows is
// laid out again.
constexpr double kSmallAfterTargetMs = 100.0;
constexpr int kVisitReplies = 12;

QString repeated(const QString& piece, int length)
{
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

QString ordinaryWords(int length)
{
    return repeated(QStringLiteral("the quick brown fox jumps over a lazy dog and then "), length);
}

// A reply as a model writes one: sentences in paragraphs.
QString ordinaryReply(int length)
{
    return repeated(ordinaryWords(400) + QStringLiteral(".\n\n"), length);
}

// How an entry reaches the history.
enum class Kind { Reply, Error };

struct Case {
    const char* name;
    Kind kind;
    QString text;
};

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Until the entry is appended, laid out and the window painted.
double appendMilliseconds(MainWindow& window, Kind kind, const QString& text)
{
    const auto start = Clock::now();
    if (kind == Kind::Reply)
        window.handle_response(text);
    else
        window.handle_error(text);
    QCoreApplication::processEvents();
    window.repaint();
    return millisecondsSince(start);
}

// A fresh chat screen of this size, or of the nearest the window takes.
void openChat(MainWindow& window, int width, int height)
{
    window.start_chat();
    settle();
    window.resize(width, height);
    settle();
}

// The narrowest size the window takes is its least.
void openNarrowChat(MainWindow& window)
{
    openChat(window, 1, 1);
}

struct Timing {
    std::vector<double> ordinary, worst, after;
};

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runsFromArguments(argc, argv, 3);
    QApplication app(argc, argv);
    // No speech library in this folder: the window speaks to nothing.
    NVDA nvda(std::string("/nonexistent"));
    MemorySecretStore keys;
    MainWindow window(nvda, keys);
    window.show();
    settle();

    // Each pair takes 3 bytes of UTF-8.
    const QString mixed = repeated(QStringLiteral("a\u05d0"), 2 * (kReplyLimit / 3));
    const QString error = QStringLiteral("Error: ");
    const std::vector<Case> cases = {
        {"tabs", Kind::Error, error + "a" + QString(kReplyLimit - 2, QChar('\t')) + "b"},
        {"words", Kind::Reply, ordinaryWords(kReplyLimit)},
        {"line_breaks", Kind::Error, error + "a" + QString(kReplyLimit - 2, QChar('\n')) + "b"},
        {"line_separators", Kind::Error,
         error + "a" + QString(kReplyLimit / 3, QChar(QChar::LineSeparator)) + "b"},
        {"accents", Kind::Reply, "a" + QString(kReplyLimit / 2 - 1, QChar(0x0301))},
        {"mixed_directions", Kind::Reply, mixed},
        {"no_break_point", Kind::Error, error + QString(kReplyLimit, QChar('['))},
    };
    const QString ordinary = ordinaryReply(4096);
    const QString small = QStringLiteral("A small reply of a few words.");

    std::vector<Timing> timings(cases.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            openNarrowChat(window);
            timings[i].ordinary.push_back(appendMilliseconds(window, Kind::Reply, ordinary));
            // The worst entry first, as the scroll bar has yet to show.
            openNarrowChat(window);
            timings[i].worst.push_back(appendMilliseconds(window, cases[i].kind, cases[i].text));
            timings[i].after.push_back(appendMilliseconds(window, Kind::Reply, small));
        }
    }
    const QSize narrowest = window.size();

    // Twelve replies of words at the limit in one visit: the slowest append.
    std::vector<double> visitSlowest;
    const QString words = ordinaryWords(kReplyLimit);
    for (int run = 0; run < runs; ++run) {
        openNarrowChat(window);
        double slowest = 0;
        for (int reply = 0; reply < kVisitReplies; ++reply)
            slowest = std::max(slowest, appendMilliseconds(window, Kind::Reply, words));
        visitSlowest.push_back(slowest);
    }

    // A history as full as it gets of the entries that cost the most to lay
    // out, then the window narrowed to its narrowest and a small reply
    // appended.
    std::vector<double> resizedTimes;
    for (int run = 0; run < runs; ++run) {
        openChat(window, narrowest.width() + 300, narrowest.height());
        for (int entry = 0; entry < kVisitReplies; ++entry)
            appendMilliseconds(window, cases[0].kind, cases[0].text);
        const auto start = Clock::now();
        window.resize(narrowest);
        appendMilliseconds(window, Kind::Reply, small);
        resizedTimes.push_back(millisecondsSince(start));
    }

    std::printf("Chat history at the narrowest window (%d x %d px), median of %d runs; baseline:\n"
                "an ordinary 4 KB reply appended likewise\n\n",
                narrowest.width(), narrowest.height(), runs);
    std::printf("%-40s %12s %12s %8s %9s  %s\n", "entry appended", "measured", "baseline", "ratio",
                "target", "result");
    const auto row = [](const std::string& name, double measured, double baseline, double target) {
        std::printf("%-40s %9.1f ms %9.1f ms %8s %7.0fms  %s\n", name.c_str(), measured, baseline, "-",
                    target, measured <= target ? "met" : "MISSED");
    };
    std::vector<std::string> ratios;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const double ordinaryMs = median(timings[i].ordinary);
        const double worstMs = median(timings[i].worst);
        const std::string name = std::string("chat_history_") + cases[i].name;
        row(name, worstMs, ordinaryMs, kWorstAppendTargetMs);
        row(name + "_then_small", median(timings[i].after), ordinaryMs, kSmallAfterTargetMs);
        char ratio[96];
        std::snprintf(ratio, sizeof ratio, "%s %.1fx", cases[i].name, worstMs / ordinaryMs);
        ratios.push_back(ratio);
    }
    row("chat_history_12_word_replies_slowest", median(visitSlowest), median(timings[0].ordinary),
        kWorstAppendTargetMs);
    const double resizedMs = median(resizedTimes);
    std::printf("%-40s %9.1f ms %9.1f ms %7.2fx %9s\n", "chat_history_narrowing_full_then_small",
                resizedMs, median(timings[0].ordinary), resizedMs / median(timings[0].ordinary), "-");
    std::printf("\nratios to the 4 KB reply:");
    for (const std::string& ratio : ratios)
        std::printf(" %s;", ratio.c_str());
    std::printf("\n\n");

    // A line with no break point against one of words, at a common size.
    const QString unbroken(kLineLength, QChar('['));
    const QString lineOfWords = ordinaryWords(kLineLength);
    std::vector<double> unbrokenTimes;
    std::vector<double> wordTimes;
    for (int run = 0; run < runs; ++run) {
        openChat(window, 800, 600);
        unbrokenTimes.push_back(appendMilliseconds(window, Kind::Error, unbroken));
        openChat(window, 800, 600);
        wordTimes.push_back(appendMilliseconds(window, Kind::Error, lineOfWords));
    }
    const double unbrokenMs = median(unbrokenTimes);
    const double wordsMs = median(wordTimes);
    std::printf("at 800 x 600: append 1 MiB line, no break point: %8.1f ms (median of %d)\n",
                unbrokenMs, runs);
    std::printf("at 800 x 600: append 1 MiB line, ordinary words: %8.1f ms (median of %d)\n", wordsMs,
                runs);
    std::printf("RATIO chat_history_unbroken_line %.2f 2\n", unbrokenMs / wordsMs);
    return 0;
}
