#pragma once
// The desktop's own pickers and boxes, for the real program.

#include <QPointer>
#include <memory>
#include <vector>

#include "window/services.h"

class QFileDialog;
class QMessageBox;

namespace moheng {

class DesktopFolderChooser final : public FolderChooser {
public:
    QString chooseFolder(QWidget* parent, const QString& prompt,
                         const QString& startFolder) override;
};

// The result-file dialog 通用对话框1: a save dialog for text documents that adds ".ini"
// to a name typed without a suffix and asks before replacing a file. Its second file type
// is the web page, which adds ".html" instead.
class SaveDialogChooser final : public ResultFileChooser {
public:
    std::optional<QString> chooseResultFile(QWidget* parent, const QString& startPath) override;

private:
    QPointer<QFileDialog> m_dialog;
};

// The pickers of a saved snapshot, with its own file type.
class SavedSnapshotDialogs final : public SavedSnapshotChooser {
public:
    std::optional<QString> chooseSaveFile(QWidget* parent) override;
    std::optional<QString> chooseSavedFile(QWidget* parent) override;
};

class MessageBoxAsker final : public QuestionAsker {
public:
    int ask(QWidget* parent, const QString& text, const QString& title,
            const std::vector<QString>& answers) override;
};

// The boxes: the whole text always shows, and it can be selected (a path can be copied).
class MessageBoxPresenter final : public BoxPresenter {
public:
    // The box that present() shows, built but not shown.
    static std::unique_ptr<QMessageBox> makeBox(QWidget* parent, const QString& text,
                                                const QString& title);

    void present(QWidget* parent, const QString& text, const QString& title) override;
    void dismissAll() override;

private:
    std::vector<QPointer<QMessageBox>> m_open;
};

}  // namespace moheng
