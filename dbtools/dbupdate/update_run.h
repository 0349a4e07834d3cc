// The updater's run: what its only window does when it loads, when it is
// first activated and when someone tries to close it. The run needs no
// input: it logs its start, sets the option of `setup.mdb`, upgrades the
// program folder's price lists and, on a workstation that is not a client,
// the product database, then commits the default workspace and ends the
// program. Any failure from the price lists on takes the failure path: its
// message, the rollback of the default workspace, "AGGIORNAMENTO
// ANNULLATO", and the end of the program.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbtools/dbupdate/update_context.h"
#include "dbtools/dbupdate/update_log.h"
#include "dbtools/dbupdate/update_view.h"
#include "dbtools/dbupdate/workspace.h"

namespace narvos::dbupdate {

// The product database upgrades the run chooses between (the Access file or
// the server database); tests may watch the choice.
struct ProductUpgrades {
  std::function<void(UpdateContext&, const std::string&)> access;
  std::function<void(UpdateContext&, const std::string&)> sql_server;
  static ProductUpgrades Standard();
};

class UpdateRun {
 public:
  // `program_folder` holds `Narvos2000.ini`, `setup.mdb`, the price lists
  // and the log.
  UpdateRun(UpdateView& view, UpdateClock& clock, Texts texts, std::filesystem::path program_folder,
            ProductUpgrades upgrades = ProductUpgrades::Standard(),
            int busy_timeout_ms = kAttesaFileOccupatoMs);

  // The window loads: centred, first-activation flag set, string 101 shown.
  void Form_Load();
  // The window is activated: the first time, the run; in every case the
  // closing block, or the failure path, which end the program.
  void Form_Activate();
  // A request to close the window: always refused (true: cancel).
  bool Form_QueryUnload() const { return true; }

 private:
  void AggiornaSetup();
  std::string LeggiImpostazione(std::string_view key, std::string_view default_value) const;
  // The database files the run may open: the product database that
  // `DbForImp` names and the program folder's databases.
  std::vector<std::filesystem::path> DatabaseDellaCartella() const;
  void Annulla(const std::exception& e);
  // What stands and what is undone when the run is, for the message and
  // the log: the files whose upgrade was committed, and those rolled back.
  std::vector<std::string> Esito() const;

  UpdateView& view_;
  UpdateClock& clock_;
  UpdateLog log_;
  Outcomes outcomes_;
  Workspace default_workspace_;
  UpdateContext ctx_;
  ProductUpgrades upgrades_;
  bool primo_avvio_ = false;
};

}  // namespace narvos::dbupdate
