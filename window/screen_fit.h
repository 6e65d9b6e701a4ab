#pragma once
// Dialogs sized to the screen they open on: at a large scale on a small screen, a picker
// of its own default size would reach past the edges, its buttons out of reach.

class QWidget;

namespace moheng {

// Before the dialog is shown: no larger than the available part of the screen of parent
// (else the primary screen), and placed wholly on it.
void fitOnScreen(QWidget* dialog, const QWidget* parent);

}  // namespace moheng
