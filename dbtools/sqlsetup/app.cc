/*
 * Runs the language dialog, then reads Client from the main settings file. Only on OK does it open
 * the main dialog, in the mode that value selects.
 */
#include "dbtools/sqlsetup/app.h"

#include "platform/ini.h"
#include "platform/db/values.h"

namespace narvos::sqlsetup {

bool ModoSoloDsn(const std::string& client) { return EqualsNoCase(client, "si"); }

bool CsqlsetupApp::InitInstance() {
  const SceltaLingua scelta = ui_.RunLanguageDialog(env_);
  const std::string client =
      ini::IniFile(env_.MainSettingsFile()).Read("Configurazione", "Client", "", 260);
  if (scelta.result == DialogResult::kOk) {
    ui_.RunMainDialog(env_, scelta.lingua, ModoSoloDsn(client));
  }
  // Returns false on every path.
  return false;
}

}  // namespace narvos::sqlsetup
