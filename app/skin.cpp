#include "app/skin.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <string>

#include "assets/skin_data.h"

namespace moheng::skin {
namespace {

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

QByteArray skinData() {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(kSkinData),
                                   static_cast<qsizetype>(kSkinDataSize));
}

bool writeSkinFile(const QByteArray& data, const QString& path) {
    const std::string target = QFile::encodeName(path).toStdString();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        // O_EXCL with O_NOFOLLOW: never reuse or follow anything already lying there.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    const bool written = writeAll(fd, data.constData(), static_cast<std::size_t>(data.size()));
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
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
