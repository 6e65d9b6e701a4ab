// The results window and its pair windows on a real display, each saved as a picture:
// for the README's screenshots (docs/results_screenshots.sh runs it under Xvfb).
//
//   results_shots A B OUTDIR TEXT BINARY IMAGE
//
// compares folders A and B by content as the window's job does, shows the result, then
// each named pair (paths relative to A and B) side by side.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/jobs/jobs.h"
#include "window/results/entry_windows.h"
#include "window/results/results_window.h"

namespace {

class NoOpener final : public moheng::EditorLauncher {
public:
    void open(const std::string& /*path*/) override {}
};

class QuietHost final : public moheng::JobHost {
public:
    void lock() override {}
    void unlock(moheng::JobKind /*ended*/) override {}
    void inform(std::string_view /*text*/, std::string_view /*title*/) override {}
};

bool save(QWidget& window, const QString& path) {
    window.show();
    window.raise();
    QTest::qWait(700);
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "NOT saved", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 7) {
        std::fprintf(stderr, "usage: results_shots A B OUTDIR TEXT BINARY IMAGE\n");
        return 2;
    }
    const std::string a = argv[1];
    const std::string b = argv[2];
    const QString out = QString::fromLocal8Bit(argv[3]);
    QuietHost host;
    NoOpener opener;
    auto results = std::make_shared<moheng::ResultSet>();
    const std::string scratch = QDir::tempPath().toStdString() + "/results-shots-run";
    QDir().mkpath(QString::fromStdString(scratch));
    const moheng::JobContext context{.snapshots = moheng::SnapshotFiles(scratch),
                                     .host = host,
                                     .editor = opener,
                                     .stop = {},
                                     .afterWalk = {},
                                     .results = results};
    moheng::TwoFolderRequest request{a, b, scratch + "/report.txt", true};
    request.content = true;
    if (moheng::runTwoFolderJob(request, context).outcome != moheng::JobOutcome::Completed) {
        std::fprintf(stderr, "the comparison failed\n");
        return 1;
    }
    bool saved = true;
    moheng::ResultsWindow window(results, opener);
    window.resize(1100, 640);
    saved = save(window, out + "/screenshot-results.png") && saved;
    window.filterBox()->setText(QStringLiteral("changelog"));
    saved = save(window, out + "/screenshot-results-filter.png") && saved;
    window.hide();
    const char* names[] = {"screenshot-pair-text.png", "screenshot-pair-binary.png",
                           "screenshot-pair-image.png"};
    for (int i = 0; i < 3; ++i) {
        moheng::PairWindow pair(a + "/" + argv[4 + i], b + "/" + argv[4 + i]);
        pair.resize(i == 2 ? 900 : i == 1 ? 1260 : 1100, i == 2 ? 420 : 560);
        pair.goToChange(true);
        if (i == 1) pair.goToChange(true);
        saved = save(pair, out + "/" + names[i]) && saved;
    }
    return saved ? 0 : 1;
}
