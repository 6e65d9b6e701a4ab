// 墨衡文件夹比较工具: compares folders by the files they hold.

#include <QApplication>
#include <cstring>
#include <memory>
#include <string>

#include "app/close_signals.h"
#include "app/program.h"
#include "app/qt_translation.h"
#include "window/desktop_services.h"

int main(int argc, char* argv[]) {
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
    // Shared with the launcher's waiting threads, which may outlive everything here.
    const auto editorFailures = std::make_shared<moheng::EditorFailureRelay>();
    moheng::DesktopEditorLauncher editor(
        [editorFailures](const std::string& path) { editorFailures->tell(path); });
    return moheng::runProgram(
        app, {folders, resultFile, boxes, editor, moheng::startPlainThread, editorFailures.get()});
}
