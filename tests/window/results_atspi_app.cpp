// The results window of a real two-folder comparison, left open for an assistive
// technology to read (tests/window/results_atspi_test.py drives it over AT-SPI).

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/jobs/jobs.h"
#include "window/results/results_window.h"

namespace {

// Takes the place of the program that opens files, and drops each path it is given, so nothing is
// launched through it while the window is being read.
class NoOpener final : public moheng::EditorLauncher {
public:
    void open(const std::string& /*path*/) override {}
};

class QuietHost final : public moheng::JobHost {
public:
    // The job runs before the window exists and nobody is there to answer a message, so locking,
    // unlocking and informing do nothing here.
    void lock() override {}
    void unlock(moheng::JobKind /*ended*/) override {}
    void inform(std::string_view /*text*/, std::string_view /*title*/) override {}
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: results_atspi_app A B RUN_FOLDER\n");
        return 2;
    }
    QuietHost host;
    NoOpener opener;
    auto results = std::make_shared<moheng::ResultSet>();
    const std::string run = argv[3];
    const moheng::JobContext context{.snapshots = moheng::SnapshotFiles(run),
                                     .host = host,
                                     .editor = opener,
                                     .stop = {},
                                     .afterWalk = {},
                                     .results = results};
    const moheng::TwoFolderRequest request{argv[1], argv[2], run + "/report.txt", true};
    // The results are filled by this call, before the window takes them; any other outcome ends
    // with 1 and shows no window.
    if (moheng::runTwoFolderJob(request, context).outcome != moheng::JobOutcome::Completed)
        return 1;
    moheng::ResultsWindow window(results, opener);
    window.show();
    std::printf("shown\n");
    // Stdout to a pipe is buffered in blocks; without the flush, the word would stay in the buffer
    // while exec() runs.
    std::fflush(stdout);
    return QApplication::exec();
}
