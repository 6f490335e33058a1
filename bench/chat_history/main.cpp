// The chat history's cost for one very long line, on the real window's chat
// screen: a 1 MiB line with no break point (an error body of brackets)
// against a 1 MiB line of ordinary words, each appended as a worker's error
// is, then laid out and painted. Median of N runs, the two interleaved, each
// on a freshly opened chat screen. For comparison, the same no-break line at
// 100 KiB in a history that keeps word wrapping (as the window once did).
//
// Usage: chat_history_bench [--runs N]   (default 3)

#include "MemorySecretStore.h"

#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLineLength = 1024 * 1024;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

QString ordinaryWords(int length)
{
    const QString words = QStringLiteral("the quick brown fox jumps over a lazy dog and then ");
    QString text;
    text.reserve(length);
    while (text.size() < length)
        text += words;
    text.truncate(length);
    return text;
}

// Until the appended line is laid out and the window painted.
double appendMilliseconds(MainWindow& window, const QString& line)
{
    window.start_chat();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    window.handle_error(line);
    QCoreApplication::processEvents();
    window.repaint();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same line in a plain history with word wrapping kept.
double wordWrappedMilliseconds(const QString& line)
{
    QTextEdit history;
    history.setReadOnly(true);
    history.resize(800, 600);
    history.show();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    QTextCursor cursor(history.document());
    cursor.insertText(line);
    history.verticalScrollBar()->setValue(history.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    history.repaint();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    QApplication app(argc, argv);
    // No speech library in this folder: the window speaks to nothing.
    NVDA nvda(std::string("/nonexistent"));
    MemorySecretStore keys;
    MainWindow window(nvda, keys);
    window.resize(800, 600);
    window.show();
    QCoreApplication::processEvents();

    const QString unbroken(kLineLength, QChar('['));
    const QString words = ordinaryWords(kLineLength);
    std::vector<double> unbrokenTimes;
    std::vector<double> wordTimes;
    for (int run = 0; run < runs; ++run) {
        unbrokenTimes.push_back(appendMilliseconds(window, unbroken));
        wordTimes.push_back(appendMilliseconds(window, words));
    }
    const double unbrokenMs = median(unbrokenTimes);
    const double wordsMs = median(wordTimes);
    const double oldMs = wordWrappedMilliseconds(QString(100 * 1024, QChar('[')));

    std::printf("append 1 MiB line, no break point:  %8.0f ms (median of %d)\n", unbrokenMs, runs);
    std::printf("append 1 MiB line, ordinary words:  %8.0f ms (median of %d)\n", wordsMs, runs);
    std::printf("for comparison, word wrapping kept: 100 KiB with no break point %.0f ms\n", oldMs);
    std::printf("RATIO chat_history_unbroken_line %.2f 2\n", unbrokenMs / wordsMs);
    return 0;
}
