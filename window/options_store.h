#pragma once
// The options remembered between runs, in the user's configuration folder
// ($XDG_CONFIG_HOME/moheng-dircmp/moheng-dircmp.conf).

#include <QString>

#include "window/services.h"

namespace moheng {

class SettingsOptionsMemory final : public OptionsMemory {
public:
    // The user's file; or, for tests, the file at path.
    SettingsOptionsMemory();
    explicit SettingsOptionsMemory(QString path) : m_path(std::move(path)) {}

    WindowOptions load() override;
    void save(const WindowOptions& options) override;

private:
    QString m_path;  // empty: the user's file
};

}  // namespace moheng
