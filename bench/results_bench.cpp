// How fast the results window opens a large result, answers a filter keystroke, and shows
// a large text pair; run offscreen by bench/results.sh. Prints one line per figure.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "engine/compare/result_set.h"
#include "engine/platform/editor_launcher.h"
#include "window/results/entry_windows.h"
#include "window/results/results_window.h"

namespace {

class NoOpener final : public moheng::EditorLauncher {
public:
    void open(const std::string& /*path*/) override {}
};

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A result as a mode-two job of a large tree gives it: 1,000 folders of 1,000 files in
// two levels, mostly only in B, some of every other kind.
std::shared_ptr<moheng::ResultSet> largeResult(std::size_t entries) {
    using moheng::DiffSection;
    auto results = std::make_shared<moheng::ResultSet>();
    results->setFacts({{"job", "folders"}, {"a", "/data/a"}, {"b", "/data/b"}, {"recursive", "1"}});
    results->reserve(entries, entries * 48);
    char path[96];
    for (std::size_t i = 0; i < entries; ++i) {
        std::snprintf(path, sizeof path, "project-%02zu/module-%03zu/source-file-%06zu.txt",
                      i / 100000, (i / 1000) % 100, i);
        const DiffSection section = i % 10 == 0   ? DiffSection::OnlyInA
                                    : i % 10 == 1 ? DiffSection::Differ
                                                  : DiffSection::OnlyInB;
        moheng::Difference difference(section, path, "2026-01-01 00:00:00", "2026-06-01 00:00:00");
        difference.oldSize = static_cast<std::int64_t>(i % 5000);
        difference.newSize = static_cast<std::int64_t>(i % 7000);
        results->entry(difference);
    }
    return results;
}

std::string textOf(int lines, int changedEvery) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 52);
    for (int i = 0; i < lines; ++i) {
        text += "Line " + std::to_string(i) + " of a long text file that is fifty bytes";
        if (changedEvery > 0 && i % changedEvery == 0) text += " CHANGED";
        text += '\n';
    }
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 1'000'000;

    const auto results = largeResult(entries);
    std::printf("result: %zu entries, ResultSet %.1f B per entry\n", entries,
                double(results->bytesHeld()) / double(entries));
    NoOpener opener;
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<moheng::ResultsWindow>(results, opener);
    window->show();
    QApplication::processEvents();
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    const long after = residentKiB();
    std::printf("open: %.0f ms\n", openMs);
    std::printf("view: model %.1f B per entry; resident %+.1f B per entry\n",
                double(window->model().bytesHeld()) / double(entries),
                double(after - before) * 1024.0 / double(entries));

    // One keystroke each: the first letter of a filter, a narrower one, and clearing it.
    for (const char* text : {"m", "module-042/", ""}) {
        timer.restart();
        window->filterBox()->setText(QString::fromLatin1(text));
        QApplication::processEvents();
        std::printf("filter \"%s\": %.0f ms, %zu shown\n", text, double(timer.nsecsElapsed()) / 1e6,
                    window->model().shownEntries());
    }
    window.reset();

    QTemporaryDir dir;
    const int lines = 200'000;  // 10 MB at about 52 bytes a line
    const std::string a = textOf(lines, 0);
    const std::string b = textOf(lines, lines / 1000);
    std::ofstream(dir.filePath("a.txt").toStdString(), std::ios::binary) << a;
    std::ofstream(dir.filePath("b.txt").toStdString(), std::ios::binary) << b;
    timer.restart();
    moheng::PairWindow pair(dir.filePath("a.txt").toStdString(),
                            dir.filePath("b.txt").toStdString());
    pair.show();
    QApplication::processEvents();
    std::printf("text pair: %.1f MB, %d changed lines: %.0f ms\n", double(b.size()) / 1e6,
                pair.textView() != nullptr ? pair.textView()->changeCount() : -1,
                double(timer.nsecsElapsed()) / 1e6);
    return 0;
}
