#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace moheng {

QTranslator* installQtTranslation(QCoreApplication& app, const QString& folder) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

QTranslator* installQtTranslation(QCoreApplication& app) {
    return installQtTranslation(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace moheng
