// Runs one two-folder job through the real window (offscreen), as a click on 开始比较 does,
// and prints its wall time; bench/window.sh sets it beside the same job of the command line.
//   window_job A B REPORT [--content]

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "window/main_window.h"

namespace {

class SilentBoxes final : public moheng::BoxPresenter {
public:
    void present(QWidget*, const QString&, const QString&) override {}
    void dismissAll() override {}
};
class NoFolders final : public moheng::FolderChooser {
public:
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
};
class NoResultFile final : public moheng::ResultFileChooser {
public:
    std::optional<QString> chooseResultFile(QWidget*, const QString&) override { return {}; }
};
class NoEditor final : public moheng::EditorLauncher {
public:
    void open(const std::string&) override {}
};
class FixedOptions final : public moheng::OptionsMemory {
public:
    explicit FixedOptions(moheng::WindowOptions options) : m_options(std::move(options)) {}
    moheng::WindowOptions load() override { return m_options; }
    void save(const moheng::WindowOptions&) override {}

private:
    moheng::WindowOptions m_options;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_job A B REPORT [--content]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    moheng::WindowOptions options;
    options.compareContents = argc > 4 && std::strcmp(argv[4], "--content") == 0;
    FixedOptions memory(options);
    SilentBoxes boxes;
    NoFolders folders;
    NoResultFile resultFile;
    NoEditor editor;
    char runTemplate[] = "/tmp/window-job-XXXXXX";
    if (::mkdtemp(runTemplate) == nullptr) return 1;
    moheng::MainWindow window(moheng::WindowServices{folders, resultFile, boxes, editor,
                                                     moheng::startPlainThread, nullptr, &memory});
    window.setRunDirectory(QString::fromLocal8Bit(runTemplate));
    window.applyModeTwoLayout();
    window.show();
    window.目标编辑框->setText(QString::fromLocal8Bit(argv[1]));
    window.目标编辑框1->setText(QString::fromLocal8Bit(argv[2]));
    window.结果存放框->setText(QString::fromLocal8Bit(argv[3]));

    std::chrono::steady_clock::time_point started;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.jobRunning()) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%.3f\n", seconds);
        app.quit();
    });
    QTimer::singleShot(0, [&] {
        started = std::chrono::steady_clock::now();
        window.startTwoFolderJob();
        poll.start(1);
    });
    app.exec();
    window.shutDown();
    ::rmdir(runTemplate);
    return 0;
}
