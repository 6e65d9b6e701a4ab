#include "app/program.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/close_signals.h"
#include "app/skin.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/snapshot/run_folder.h"
#include "window/main_window.h"

namespace moheng {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool enterStateFolder() {
    const std::string folder = stateFolderPath(RunFolderPlaces::ofThisProcess());
    return makeFolders(folder) && ::chdir(folder.c_str()) == 0;
}

bool onWindowCreated(MainWindow& window, BoxPresenter& boxes, const QString& runDirectory) {
    const QString skinFile = QString::fromLatin1(skin::kSkinFileName);
    if (!skin::writeSkinFile(skin::skinData(), skinFile)) {
        boxes.present(nullptr, QStringLiteral("写出皮肤文件失败！请重新启动本程序。"),
                      qtext(text::kCompletionTitle));
        return false;
    }
    // The load's result is not checked: an unreadable skin leaves the plain look.
    const QColor background = skin::declaredBackground(skin::loadSkin(skinFile));
    if (background.isValid()) window.applySkinBackground(background);
    window.applyModeOneLayout();
    window.setRunDirectory(runDirectory);
    return true;
}

int runProgram(QApplication& app, WindowServices services) {
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/moheng/icon.png")));
    BoxPresenter& boxes = services.boxes;
    // Held until the window is gone: its snapshot files are deleted before the lock goes.
    const RunFolder runFolder = RunFolder::forWindow(RunFolderPlaces::ofThisProcess());
    MainWindow window(std::move(services));
    // A signal ends the program: nobody is there to answer a question.
    closeWindowsOnSignal(&window, [&window] { window.closeWithoutAsking(); });
    if (!onWindowCreated(window, boxes,
                         QFile::decodeName(QByteArray::fromStdString(runFolder.path()))))
        return 0;
    if (!runFolder.owned()) {
        // The second line names the folder and why, as the command line does.
        QString message = qtext(text::kRunFolderUnavailable);
        if (!runFolder.path().empty())
            message += QLatin1Char('\n') +
                       qtext(failureLine({text::kWhoRunFolder, runFolder.path(),
                                          FailedAccess::Write, 0, std::string(runFolder.why())}));
        boxes.present(nullptr, message, qtext(text::kCompletionTitle));
        return 0;
    }
    window.show();
    app.exec();
    // Also when the event loop ended without a close, the snapshot files go now.
    window.shutDown();
    return 0;
}

}  // namespace moheng
