#include "window/desktop_services.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "window/window_texts.h"

namespace moheng {

QString DesktopFolderChooser::chooseFolder(QWidget* parent, const QString& prompt) {
    return QFileDialog::getExistingDirectory(parent, prompt);
}

std::optional<QString> SaveDialogChooser::chooseResultFile(QWidget* parent) {
    // One dialog for the window's life, so that it keeps its folder between uses.
    if (m_dialog == nullptr) {
        m_dialog = new QFileDialog(parent);
        m_dialog->setObjectName(QStringLiteral("通用对话框1"));
        m_dialog->setAcceptMode(QFileDialog::AcceptSave);
        m_dialog->setFileMode(QFileDialog::AnyFile);
        m_dialog->setNameFilter(QString::fromUtf8(text::kResultFileFilter));
        m_dialog->setDefaultSuffix(QStringLiteral("ini"));
    }
    if (m_dialog->exec() != QDialog::Accepted || m_dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return m_dialog->selectedFiles().constFirst();
}

void MessageBoxPresenter::present(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    // No picture anywhere in the box, not even the style's one on the button.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    m_open.emplace_back(&box);
    box.exec();
    m_open.erase(std::remove(m_open.begin(), m_open.end(), &box), m_open.end());
}

void MessageBoxPresenter::dismissAll() {
    for (const QPointer<QMessageBox>& box : m_open) {
        if (box != nullptr) box->done(QMessageBox::Ok);
    }
}

}  // namespace moheng
