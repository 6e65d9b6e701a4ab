// 墨衡文件夹比较工具: compares folders by the files they hold.

#include <QApplication>

#include "app/close_signals.h"
#include "app/program.h"
#include "window/desktop_services.h"

int main(int argc, char* argv[]) {
    moheng::catchCloseSignals();
    QApplication app(argc, argv);
    moheng::DesktopFolderChooser folders;
    moheng::SaveDialogChooser resultFile;
    moheng::MessageBoxPresenter boxes;
    moheng::DesktopEditorLauncher editor;
    return moheng::runProgram(app, {folders, resultFile, boxes, editor});
}
