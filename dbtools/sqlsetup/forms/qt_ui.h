// The program's Ui: the two dialogs as Qt windows, run modally.
#pragma once

#include "dbtools/sqlsetup/app.h"

namespace narvos::sqlsetup {

class QtUi : public Ui {
 public:
  SceltaLingua RunLanguageDialog(const Environment& env) override;
  void RunMainDialog(const Environment& env, const std::string& lingua, bool solo_dsn) override;
};

}  // namespace narvos::sqlsetup
