// Qt's own texts (standard buttons, file dialogs, the questions they ask) in
// Italian, as the programs' own texts are, whatever the machine's locale.
#pragma once

class QCoreApplication;

namespace narvos::gui {

// Loads Qt's Italian translation "qtbase_it" from Qt's translations folder
// into `app` (the translator lives as long as the application). Call it once
// the application exists and before any window is made. False when the
// translation is not installed: Qt's texts then stay in English.
bool LoadQtTranslations(QCoreApplication& app);

}  // namespace narvos::gui
