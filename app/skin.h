#pragma once
// The skin: a style sheet of our own, carried in the program as one constant block,
// written to "pf.skn" in the current directory at every start and loaded from there.

#include <QByteArray>
#include <QColor>
#include <QString>

namespace moheng::skin {

inline constexpr char kSkinFileName[] = "pf.skn";

// The compiled-in skin, unchanged.
QByteArray skinData();

// Writes the bytes to a temporary file beside the target and renames it over the target,
// so that the target is complete or untouched and a link at the target is replaced, not
// written through. False when any step fails; no temporary file is left behind.
bool writeSkinFile(const QByteArray& data, const QString& path);

// Loads the skin file as the application's style sheet and returns its text (empty when
// the file cannot be read).
QByteArray loadSkin(const QString& path);

// The background colour that the sheet declares ("skin-background: #RRGGBB"), or an
// invalid colour when it declares none.
QColor declaredBackground(const QByteArray& sheet);

}  // namespace moheng::skin
