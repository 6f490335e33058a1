// What a settings.dat of many members adds to start-up: the real main
// window is built (it reads the file) with and without the file in the
// working directory; the difference is compared with parsing the same bytes,
// already in memory, alone.
//
// Usage: settings_load_bench [--members N] [--runs N]   (default 200000, 9)

#include "settings/Json.h"
#include "settings/SecretStore.h"
#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../common/Timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// No key is ever asked for while the window is built.
class NoSecretStore : public SecretStore {
public:
    ReadResult read() override { return {}; }
    WriteResult write(const QString&) override { return {}; }
};

// The three known members and `members` further ones of mixed kinds, on one
// line as the program writes it.
QByteArray settingsText(int members)
{
    std::string text = R"({"nvda_focus_first_item": true, "model_name": "gpt-4o", "menu_wrapping_enabled": true)";
    for (int i = 0; i < members; ++i) {
        text += ", \"k" + std::to_string(i) + "\": ";
        switch (i % 4) {
        case 0: text += std::to_string(i); break;
        case 1: text += "\"v" + std::to_string(i) + "\""; break;
        case 2: text += i % 8 == 2 ? "true" : "null"; break;
        default: text += "[" + std::to_string(i) + "]"; break;
        }
    }
    text += "}";
    return QByteArray::fromStdString(text);
}

double buildWindow(NVDA& nvda, SecretStore& store, bool* hasMember)
{
    const Clock::time_point start = Clock::now();
    MainWindow window(nvda, store);
    const double elapsed = millisecondsSince(start);
    *hasMember = window.settings.json().find("k1") != nullptr;
    return elapsed;
}

} // namespace

int main(int argc, char* argv[])
{
    int members = 200000;
    int runs = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--members"))
            members = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    // Silent speech: no library is looked for.
    NVDA nvda{std::string()};
    QApplication app(argc, argv);
    NoSecretStore store;

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const QByteArray text = settingsText(members);
    std::printf("settings.dat: %d members, %.1f MB\n", members + 3, text.size() / 1e6);

    std::vector<double> parse, without, with;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        const std::optional<JsonValue> value = parseJson(std::string_view(text.constData(), std::size_t(text.size())));
        parse.push_back(millisecondsSince(start));
        if (!value || value->asObject().size() != std::size_t(members) + 3) {
            std::fprintf(stderr, "the file did not parse\n");
            return 1;
        }

        bool hasMember = false;
        QFile::remove("settings.dat");
        without.push_back(buildWindow(nvda, store, &hasMember));
        QFile file("settings.dat");
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
        file.close();
        with.push_back(buildWindow(nvda, store, &hasMember));
        if (!hasMember) {
            std::fprintf(stderr, "the window did not take the file's members\n");
            return 1;
        }
    }

    const double parseMs = median(parse);
    const double withMs = median(with);
    const double withoutMs = median(without);
    const double addedMs = withMs - withoutMs;
    std::printf("parsing the file alone (bytes in memory):   %8.1f ms\n", parseMs);
    std::printf("main window built without settings.dat:     %8.1f ms\n", withoutMs);
    std::printf("main window built with settings.dat:        %8.1f ms\n", withMs);
    std::printf("what the file adds to start-up:             %8.1f ms\n", addedMs);
    std::printf("RATIO settings_load_vs_parse %.2f 1.5\n", addedMs / parseMs);
    return 0;
}
