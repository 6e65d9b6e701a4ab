// Writes the program's icon at the sizes of the icon theme: icon_sizes SOURCE.png OUT_DIR
// SIZE... gives OUT_DIR/SIZExSIZE/apps/moheng-dircmp.png for each size.

#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fputs("usage: icon_sizes SOURCE.png OUT_DIR SIZE...\n", stderr);
        return 2;
    }
    const QImage source = QImage(QString::fromLocal8Bit(argv[1]))
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) {
        std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // Halving first keeps a small icon from losing the thin lines that one smooth
        // step from the large picture would drop.
        QImage image = source;
        while (image.width() >= 2 * size)
            image = image.scaled(image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString folder =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder) ||
            !image.save(folder + QStringLiteral("/moheng-dircmp.png"), "PNG")) {
            std::fprintf(stderr, "icon_sizes: cannot write the %dx%d icon\n", size, size);
            return 1;
        }
    }
    return 0;
}
