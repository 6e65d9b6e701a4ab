#include "window/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace moheng {
namespace {

// The title bar and the frame come on top of the dialog's own size.
constexpr int kFrameAllowance = 40;

void fit(QWidget* dialog, const QWidget* parent) {
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect room = screen->availableGeometry();
    const QSize most(std::max(room.width() - kFrameAllowance / 2, 1),
                     std::max(room.height() - kFrameAllowance, 1));
    // A layout whose least size is larger than the screen gives way: crowded controls
    // are still within reach, controls past the edge are not.
    const QSize least = dialog->minimumSizeHint();
    if ((least.width() > most.width() || least.height() > most.height()) &&
        dialog->layout() != nullptr)
        dialog->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    dialog->setMinimumSize(dialog->minimumSize().boundedTo(most));
    dialog->setMaximumSize(most);
    dialog->resize(dialog->size().boundedTo(most));
    // Centred on its parent, as a dialog is placed, but with room for the frame inside
    // the screen's edges.
    const QSize size = dialog->size();
    const QPoint centre = parent != nullptr ? parent->frameGeometry().center() : room.center();
    const int left = std::clamp(
        centre.x() - size.width() / 2, room.left(),
        std::max(room.left(), room.left() + room.width() - size.width() - kFrameAllowance / 2));
    const int top = std::clamp(
        centre.y() - size.height() / 2, room.top(),
        std::max(room.top(), room.top() + room.height() - size.height() - kFrameAllowance));
    dialog->move(left, top);
}

// Fits the dialog again once it is shown, when its layout and its place are settled.
class FitOnShow final : public QObject {
public:
    FitOnShow(QWidget* dialog, const QWidget* parent) : QObject(dialog), m_parent(parent) {
        dialog->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) fit(static_cast<QWidget*>(watched), m_parent);
        return false;
    }

private:
    QPointer<const QWidget> m_parent;
};

}  // namespace

void fitOnScreen(QWidget* dialog, const QWidget* parent) {
    dialog->ensurePolished();
    if (!dialog->testAttribute(Qt::WA_Resized)) dialog->resize(dialog->sizeHint());
    fit(dialog, parent);
    // Once per dialog: a dialog kept for the window's life comes here at every use.
    static const char kFitted[] = "mohengFitsOnShow";
    if (!dialog->property(kFitted).toBool()) {
        dialog->setProperty(kFitted, true);
        new FitOnShow(dialog, parent);
    }
}

}  // namespace moheng
