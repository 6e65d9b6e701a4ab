// 墨衡文件夹比较工具: compares folders by the files they hold.

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstring>

#include "app/close_signals.h"
#include "app/program.h"
#include "window/desktop_services.h"

int main(int argc, char* argv[]) {
    moheng::catchCloseSignals();
    // The menu entry's way in: the skin file goes to the state folder, not the home folder.
    // When that folder cannot be had the program starts where it is.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-state-folder") == 0) moheng::enterStateFolder();
    }
    QApplication app(argc, argv);
    // The program speaks Chinese whatever the locale; Qt's own buttons and dialogs follow.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    moheng::DesktopFolderChooser folders;
    moheng::SaveDialogChooser resultFile;
    moheng::MessageBoxPresenter boxes;
    moheng::DesktopEditorLauncher editor;
    return moheng::runProgram(app, {folders, resultFile, boxes, editor});
}
