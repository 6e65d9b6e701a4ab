#include "app/program.h"

#include <QApplication>
#include <QIcon>

#include "app/close_signals.h"
#include "app/skin.h"
#include "engine/messages.h"
#include "window/main_window.h"

namespace moheng {

bool onWindowCreated(MainWindow& window, BoxPresenter& boxes, const QString& runDirectory) {
    const QString skinFile = QString::fromLatin1(skin::kSkinFileName);
    if (!skin::writeSkinFile(skin::skinData(), skinFile)) {
        boxes.present(nullptr, QStringLiteral("写出皮肤文件失败！请重新启动本程序。"),
                      QString::fromUtf8(text::kCompletionTitle.data(),
                                        static_cast<qsizetype>(text::kCompletionTitle.size())));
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
    MainWindow window(std::move(services));
    closeWindowsOnSignal(&window);
    if (!onWindowCreated(window, boxes, QCoreApplication::applicationDirPath())) return 0;
    window.show();
    app.exec();
    // Also when the event loop ended without a close, the snapshot files go now.
    window.shutDown();
    return 0;
}

}  // namespace moheng
