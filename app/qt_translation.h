#pragma once
// Qt's own texts (the buttons of the boxes, the file and folder dialogs) in Chinese, as
// every other text of the program, whatever the system's language.

#include <QString>

class QCoreApplication;
class QTranslator;

namespace moheng {

// Loads and installs Qt's Chinese translation from the folder, by default the one where
// Qt keeps its translations. Gives the installed translator, owned by the application, or
// nullptr when the folder holds none: the texts then stay as Qt has them.
QTranslator* installQtTranslation(QCoreApplication& app, const QString& folder);
QTranslator* installQtTranslation(QCoreApplication& app);

}  // namespace moheng
