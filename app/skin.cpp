#include "app/skin.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>

#include "assets/skin_data.h"
#include "engine/platform/file_output.h"

namespace moheng::skin {

QByteArray skinData() {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(kSkinData),
                                   static_cast<qsizetype>(kSkinDataSize));
}

bool writeSkinFile(const QByteArray& data, const QString& path) {
    // Through a new temporary file and a rename: never written through whatever lies there.
    AtomicFile file(QFile::encodeName(path).toStdString());
    if (!file.open()) return false;
    file.file().buffer().append(data.constData(), static_cast<std::size_t>(data.size()));
    return static_cast<bool>(file.commit());
}

QByteArray loadSkin(const QString& path) {
    QFile file(path);
    QByteArray sheet;
    if (file.open(QIODevice::ReadOnly)) sheet = file.readAll();
    qApp->setStyleSheet(QString::fromUtf8(sheet));
    return sheet;
}

QColor declaredBackground(const QByteArray& sheet) {
    static const QRegularExpression declaration(
        QStringLiteral("skin-background:\\s*(#[0-9A-Fa-f]{6})\\b"));
    const QRegularExpressionMatch match = declaration.match(QString::fromUtf8(sheet));
    return match.hasMatch() ? QColor(match.captured(1)) : QColor();
}

}  // namespace moheng::skin
