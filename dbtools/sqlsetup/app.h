// CsqlsetupApp: sqlsetup's start-up. The language dialog first; after OK the
// main dialog in the chosen language, in data-source-only mode when the main
// settings file's `Client` is "si" in any letter case (a client workstation:
// the database exists on the server already), else in full mode. When the
// main dialog closes, the program ends.
#pragma once

#include <string>

#include "dbtools/sqlsetup/environment.h"

namespace narvos::sqlsetup {

struct SceltaLingua {
  DialogResult result = DialogResult::kCancel;
  std::string lingua;
};

// Runs the two dialogs modally: the forms in the program, scripted views in
// tests.
class Ui {
 public:
  virtual ~Ui() = default;
  // Builds the language dialog, initialises it and, unless it ended itself,
  // waits for the user.
  virtual SceltaLingua RunLanguageDialog(const Environment& env) = 0;
  // Builds the main dialog for `lingua` and mode, initialises it and waits
  // until it closes.
  virtual void RunMainDialog(const Environment& env, const std::string& lingua, bool solo_dsn) = 0;
};

// True when `Client` is "si" compared without regard to case.
bool ModoSoloDsn(const std::string& client);

class CsqlsetupApp {
 public:
  CsqlsetupApp(const Environment& env, Ui& ui) : env_(env), ui_(ui) {}
  // The start-up sequence; false, so that the program ends when it returns.
  bool InitInstance();

 private:
  const Environment& env_;
  Ui& ui_;
};

}  // namespace narvos::sqlsetup
