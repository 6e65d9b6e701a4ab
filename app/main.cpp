// 墨衡文件夹比较工具: compares folders by the files they hold.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/close_signals.h"
#include "app/program.h"
#include "app/qt_translation.h"
#include "engine/version.h"
#include "window/desktop_services.h"
#include "window/options_store.h"

namespace {

constexpr std::string_view kVersionText = "moheng-dircmp " MOHENG_VERSION "\n";
constexpr std::string_view kHelpText =
    "Usage: moheng-dircmp [--in-state-folder]\n"
    "Opens the window of 墨衡文件夹比较工具, which compares folders by the files they hold.\n"
    "  --in-state-folder  start in the user's state folder, where pf.skn then goes\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "moheng-dircmp-cli runs the same jobs without a display.\n";

// Answered before Qt is started: they need no display, and no window may open for them.
bool answersAlone(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::string_view text = argument == "--version" ? kVersionText
                                      : argument == "--help"  ? kHelpText
                                                              : std::string_view();
        if (text.empty()) continue;
        std::fwrite(text.data(), 1, text.size(), stdout);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (answersAlone(argc, argv)) return 0;
    moheng::catchCloseSignals();
    // The menu entry's way in: the skin file goes to the state folder, not the home folder.
    // When that folder cannot be had the program starts where it is.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-state-folder") == 0) moheng::enterStateFolder();
    }
    QApplication app(argc, argv);
    // Without the translation Qt's texts stay English; the program runs all the same.
    moheng::installQtTranslation(app);
    moheng::DesktopFolderChooser folders;
    moheng::SaveDialogChooser resultFile;
    moheng::MessageBoxPresenter boxes;
    moheng::SettingsOptionsMemory options;
    moheng::SavedSnapshotDialogs savedSnapshots;
    moheng::MessageBoxAsker questions;
    // Shared with the launcher's waiting threads, which may outlive everything here.
    const auto editorFailures = std::make_shared<moheng::EditorFailureRelay>();
    moheng::DesktopEditorLauncher editor(
        [editorFailures](const std::string& path) { editorFailures->tell(path); });
    return moheng::runProgram(app, {folders, resultFile, boxes, editor, moheng::startPlainThread,
                                    editorFailures.get(), &options, &savedSnapshots, &questions});
}
