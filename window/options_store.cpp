#include "window/options_store.h"

#include <QSettings>
#include <QStringList>
#include <memory>

namespace moheng {
namespace {

std::unique_ptr<QSettings> open(const QString& path) {
    if (path.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("moheng-dircmp"),
                                           QStringLiteral("moheng-dircmp"));
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Patterns are bytes as typed; they are kept as UTF-8 text.
QStringList toList(const std::vector<std::string>& patterns) {
    QStringList list;
    for (const std::string& pattern : patterns) list.append(QString::fromStdString(pattern));
    return list;
}

std::vector<std::string> fromList(const QStringList& list) {
    std::vector<std::string> patterns;
    for (const QString& pattern : list) patterns.push_back(pattern.toStdString());
    return patterns;
}

void loadMode(QSettings& settings, const QString& group, ModeOptions& options) {
    settings.beginGroup(group);
    options.attributes = settings.value(QStringLiteral("attributes"), false).toBool();
    options.renames = settings.value(QStringLiteral("renames"), false).toBool();
    // A value edited by hand into nonsense counts as none.
    options.toleranceSeconds =
        std::max<qlonglong>(0, settings.value(QStringLiteral("toleranceSeconds"), 0).toLongLong());
    options.exclude = fromList(settings.value(QStringLiteral("exclude")).toStringList());
    options.excludeVersionControl =
        settings.value(QStringLiteral("excludeVersionControl"), false).toBool();
    settings.endGroup();
}

void saveMode(QSettings& settings, const QString& group, const ModeOptions& options) {
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("attributes"), options.attributes);
    settings.setValue(QStringLiteral("renames"), options.renames);
    settings.setValue(QStringLiteral("toleranceSeconds"),
                      static_cast<qlonglong>(options.toleranceSeconds));
    settings.setValue(QStringLiteral("exclude"), toList(options.exclude));
    settings.setValue(QStringLiteral("excludeVersionControl"), options.excludeVersionControl);
    settings.endGroup();
}

}  // namespace

SettingsOptionsMemory::SettingsOptionsMemory() = default;

WindowOptions SettingsOptionsMemory::load() {
    const std::unique_ptr<QSettings> settings = open(m_path);
    WindowOptions options;
    loadMode(*settings, QStringLiteral("twoFolders"), options.twoFolders);
    options.compareContents =
        settings->value(QStringLiteral("twoFolders/compareContents"), false).toBool();
    options.byContent = settings->value(QStringLiteral("twoFolders/byContent"), false).toBool();
    loadMode(*settings, QStringLiteral("beforeAndAfter"), options.beforeAndAfter);
    options.fingerprints =
        settings->value(QStringLiteral("beforeAndAfter/fingerprints"), false).toBool();
    options.readAllAgain =
        settings->value(QStringLiteral("beforeAndAfter/readAllAgain"), false).toBool();
    options.recordBetween =
        settings->value(QStringLiteral("beforeAndAfter/recordBetween"), false).toBool();
    options.showResultsInWindow =
        settings->value(QStringLiteral("results/showInWindow"), false).toBool();
    return options;
}

void SettingsOptionsMemory::save(const WindowOptions& options) {
    const std::unique_ptr<QSettings> settings = open(m_path);
    saveMode(*settings, QStringLiteral("twoFolders"), options.twoFolders);
    settings->setValue(QStringLiteral("twoFolders/compareContents"), options.compareContents);
    settings->setValue(QStringLiteral("twoFolders/byContent"), options.byContent);
    saveMode(*settings, QStringLiteral("beforeAndAfter"), options.beforeAndAfter);
    settings->setValue(QStringLiteral("beforeAndAfter/fingerprints"), options.fingerprints);
    settings->setValue(QStringLiteral("beforeAndAfter/readAllAgain"), options.readAllAgain);
    settings->setValue(QStringLiteral("beforeAndAfter/recordBetween"), options.recordBetween);
    settings->setValue(QStringLiteral("results/showInWindow"), options.showResultsInWindow);
    settings->sync();
}

}  // namespace moheng
