#include "dbtools/dbupdate/update_run.h"

#include <stdexcept>

#include "dbtools/dbupdate/db_narvos.h"
#include "dbtools/dbupdate/file_search.h"
#include "dbtools/dbupdate/listini.h"
#include "dbtools/dbupdate/update_error.h"
#include "platform/causes.h"
#include "platform/db/db.h"
#include "platform/db/values.h"
#include "platform/paths.h"
#include "shared/main_settings.h"

namespace narvos::dbupdate {

namespace fs = std::filesystem;

ProductUpgrades ProductUpgrades::Standard() {
  return {AggiornaDBNarvos_ACCESS, AggiornaDBNarvos_SQLSERVER};
}

UpdateRun::UpdateRun(UpdateView& view, UpdateClock& clock, Texts texts, fs::path program_folder,
                     ProductUpgrades upgrades, int busy_timeout_ms)
    : view_(view),
      clock_(clock),
      log_(paths::ResolveNoCase(program_folder, kLogFileName), [&clock] { return clock.Now(); }),
      default_workspace_("default", &outcomes_),
      ctx_{view,
           clock,
           std::move(texts),
           std::move(program_folder),
           log_,
           default_workspace_,
           busy_timeout_ms,
           &outcomes_},
      upgrades_(std::move(upgrades)) {}

void UpdateRun::Form_Load() {
  view_.Centre();
  primo_avvio_ = true;
  view_.SetMessage(ctx_.Text(101));
}

std::string UpdateRun::LeggiImpostazione(std::string_view key,
                                         std::string_view default_value) const {
  return ctx_.Setting(key, default_value);
}

std::vector<fs::path> UpdateRun::DatabaseDellaCartella() const {
  std::vector<fs::path> out;
  const std::string db_for_imp = LeggiImpostazione("DbForImp", "");
  if (!db_for_imp.empty()) out.push_back(ProductDatabasePath(ctx_.program_folder, db_for_imp));
  for (const paths::DirEntry& e : paths::ListMatching(ctx_.program_folder, "*.mdb")) {
    if (!e.is_directory) out.push_back(ctx_.program_folder / e.name);
  }
  return out;
}

void UpdateRun::AggiornaSetup() {
  view_.SetMessage("Aggiornamento dei dati della rubrica in corso...");
  clock_.Pause(500);
  // Nothing of this step is logged, and no failure of it stops the run.
  db::Connection* setup = nullptr;
  try {
    setup = &default_workspace_.OpenFile(ctx_.ProgramFile("setup.mdb"), ctx_.Shared());
  } catch (const db::DbError&) {
    return;
  }
  try {
    view_.ProcessEvents();
    setup->Execute("update opzioni set svalue= 1 where ssection='swing' and sentry='abilita'");
  } catch (const db::DbError&) {
    default_workspace_.Discard(*setup);
  }
}

void UpdateRun::Form_Activate() {
  if (primo_avvio_) {
    primo_avvio_ = false;
    // The settings file, read once for the whole run.
    ctx_.settings_file = main_settings::Load(ctx_.program_folder);
    // The log is appended to while the databases are open: never one of them.
    log_.Proteggi(DatabaseDellaCartella());
    // A log of a replaced file that an opening moves aside is named there too.
    const db::NoticesAlsoTo avvisi([this](const std::string& riga) { log_.Log(riga); });
    try {
      log_.Log("", 1);
      log_.Log("INIZIO AGGIORNAMENTO");
      view_.ProcessEvents();
      if (ctx_.Marker() == 0) AggiornaSetup();
      // A settings file that cannot be read would read as one without keys:
      // a client workstation, whose product database the run would leave
      // alone and still report success.
      if (const std::string illeggibile = main_settings::FileNonLeggibile(*ctx_.settings_file);
          !illeggibile.empty()) {
        log_.Log(illeggibile, 1);
        throw std::runtime_error(illeggibile);
      }
      const std::string versione = LeggiImpostazione("VersioneDB", "notfound");
      if (ctx_.Marker() == 0) AggiornaListiniLocali(ctx_);
      if (UpperCase(LeggiImpostazione("Client", "notfound")) == "NO") {
        const std::string db_for_imp = LeggiImpostazione("DbForImp", "");
        if (UpperCase(versione) == "ACCESS") {
          upgrades_.access(ctx_, db_for_imp);
        } else {
          upgrades_.sql_server(ctx_, db_for_imp);
        }
      }
      default_workspace_.Commit();
      log_.Log("AGGIORNAMENTO TERMINATO CON SUCCESSO");
    } catch (const std::exception& e) {
      Annulla(e);
      return;
    }
  }
  view_.SetMessage(ctx_.Text(102));
  view_.ProcessEvents();
  clock_.Pause(1500);
  view_.EndProgram(ExitStatus::kCompleted);
}

std::vector<std::string> UpdateRun::Esito() const {
  // The default workspace's files still held are about to be rolled back.
  std::vector<std::string> annullati = outcomes_.undone;
  for (std::string& file : default_workspace_.held()) annullati.push_back(std::move(file));
  auto elenco = [](const std::vector<std::string>& files) {
    std::string out;
    for (const std::string& file : files) out += (out.empty() ? "" : "; ") + file;
    return out.empty() ? std::string("nessuno") : out;
  };
  return {"Restano aggiornati: " + elenco(outcomes_.committed),
          "Rimasti come erano: " + elenco(annullati)};
}

void UpdateRun::Annulla(const std::exception& e) {
  const std::string description = DescribeError(e);
  const std::vector<std::string> esito = Esito();
  if (!description.empty()) {
    std::string testo = description + "\r\n";
    for (const std::string& riga : esito) testo += "\r\n" + riga;
    view_.Ask(testo, kTitoloAggiornamento, Buttons::kOk);
  }
  view_.SetMessage(ctx_.Text(105));
  view_.Repaint();
  default_workspace_.Rollback();
  clock_.Pause(500);
  try {
    LogCommitted(ctx_, default_workspace_);
    for (const std::string& riga : esito) log_.Log(riga, 1);
    log_.Log("AGGIORNAMENTO ANNULLATO");
  } catch (const LogError&) {
    // The log cannot be written: the program ends all the same.
  }
  view_.EndProgram(ExitStatus::kCancelled);
}

}  // namespace narvos::dbupdate
