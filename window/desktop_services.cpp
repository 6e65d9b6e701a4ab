#include "window/desktop_services.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "window/screen_fit.h"
#include "window/window_texts.h"

namespace moheng {
namespace {

// What a title bar holds beside its title: the icon and the window buttons.
constexpr int kTitleBarExtras = 110;

}  // namespace

QString DesktopFolderChooser::chooseFolder(QWidget* parent, const QString& prompt,
                                           const QString& startFolder) {
    QFileDialog dialog(parent, prompt, startFolder);
    dialog.setObjectName(QStringLiteral("文件夹选择框"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    fitOnScreen(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> SaveDialogChooser::chooseResultFile(QWidget* parent,
                                                           const QString& startPath) {
    // One dialog for the window's life, so that it keeps its folder between uses.
    if (m_dialog == nullptr) {
        m_dialog = new QFileDialog(parent);
        m_dialog->setObjectName(QStringLiteral("通用对话框1"));
        m_dialog->setAcceptMode(QFileDialog::AcceptSave);
        m_dialog->setFileMode(QFileDialog::AnyFile);
        const QString pageFilter = QString::fromUtf8(text::kReportPageFilter);
        m_dialog->setNameFilters({QString::fromUtf8(text::kResultFileFilter), pageFilter});
        m_dialog->setDefaultSuffix(QStringLiteral("ini"));
        // A name typed without a suffix under the page's file type is meant as a page.
        QObject::connect(m_dialog, &QFileDialog::filterSelected, m_dialog,
                         [dialog = m_dialog.data(), pageFilter](const QString& filter) {
                             dialog->setDefaultSuffix(filter == pageFilter ? QStringLiteral("html")
                                                                           : QStringLiteral("ini"));
                         });
    }
    // Where the box points, as the folder pickers do; else where the dialog was last.
    const QFileInfo start(startPath);
    if (!startPath.isEmpty() && start.absoluteDir().exists()) {
        m_dialog->setDirectory(start.absoluteDir());
        if (!start.isDir()) m_dialog->selectFile(start.fileName());
    }
    fitOnScreen(m_dialog, parent);
    if (m_dialog->exec() != QDialog::Accepted || m_dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return m_dialog->selectedFiles().constFirst();
}

namespace {

std::optional<QString> pickSnapshotFile(QWidget* parent, bool save) {
    QFileDialog dialog(
        parent, QString::fromUtf8(save ? text::kSaveSnapshotPrompt : text::kChooseSavedPrompt));
    dialog.setObjectName(QStringLiteral("快照文件选择框"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({QString::fromUtf8(text::kSavedSnapshotFilter), QStringLiteral("* (*)")});
    if (save) dialog.setDefaultSuffix(QStringLiteral("snapshot"));
    fitOnScreen(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<QString> SavedSnapshotDialogs::chooseSaveFile(QWidget* parent) {
    return pickSnapshotFile(parent, true);
}

std::optional<QString> SavedSnapshotDialogs::chooseSavedFile(QWidget* parent) {
    return pickSnapshotFile(parent, false);
}

int MessageBoxAsker::ask(QWidget* parent, const QString& text, const QString& title,
                         const std::vector<QString>& answers) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> buttons;
    for (const QString& answer : answers)
        buttons.push_back(box.addButton(answer, QMessageBox::ActionRole));
    if (answers.size() > 1) box.setEscapeButton(buttons[1]);
    box.exec();
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return chosen == buttons.end() ? -1 : static_cast<int>(chosen - buttons.begin());
}

std::unique_ptr<QMessageBox> MessageBoxPresenter::makeBox(QWidget* parent, const QString& text,
                                                          const QString& title) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    // No picture anywhere in the box, not even the style's one on the button.
    box->button(QMessageBox::Ok)->setIcon(QIcon());
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wide enough for the title beside a title bar's icon and buttons, which the box's own
    // sizing leaves out; the text's width is the box's business.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarExtras;
    if (auto* buttons = box->findChild<QDialogButtonBox*>()) buttons->setMinimumWidth(titleWidth);
    return box;
}

void MessageBoxPresenter::present(QWidget* parent, const QString& text, const QString& title) {
    const std::unique_ptr<QMessageBox> box = makeBox(parent, text, title);
    m_open.emplace_back(box.get());
    box->exec();
    m_open.erase(std::remove(m_open.begin(), m_open.end(), box.get()), m_open.end());
}

void MessageBoxPresenter::dismissAll() {
    for (const QPointer<QMessageBox>& box : m_open) {
        if (box != nullptr) box->done(QMessageBox::Ok);
    }
}

}  // namespace moheng
