/*
 * Two dialogs for a switchboard driver that is not in the list. FrmNonElenco's OK can open the
 * download page, which registers the driver and has FrmDriver select it. It can also open
 * FrmAggiuntaDriver modally, passing itself as owner. That dialog's OK checks the typed path and
 * imports the file through bCaricaDriver. It then closes itself and its owner. Results reach the
 * driver page through w_.state and FrmDriver's preselection fields.
 */
#include "wizard/pages/frm_non_elenco.h"

#include <filesystem>

#include "platform/causes.h"
#include "platform/paths.h"
#include "platform/db/values.h"
#include "wizard/drivers/driver_file.h"
#include "wizard/drivers/pabx.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/disegni_aggiunta.h"
#include "wizard/pages/frm_carrier_internet.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kTitoloAggiunta = 600;  // title, then message and path label
constexpr int kFiltroDriver = 603;
constexpr int kFileInesistente = 604;
constexpr int kNessunaConnessione = 2307;
constexpr int kSostituireDriver = 20551;
constexpr int kErroreCaricamento = 20553;
constexpr int kFormatoErrato = 20557;

// Name of the scratch file in the work folder that CopiaDriver copies through before the driver
// file is replaced.
constexpr std::string_view kFileTemporaneo = "~drv001.tmp";

}  // namespace

FormDesign DisegnoFrmNonElenco() {
  return DisegnoNonInElenco({.name = "frmNonElenco",
                             .caption = "Driver del centralino non in elenco",
                             .primo_testo = 2200,
                             .disco = "Importare il driver da &disco",
                             .internet = "&Importare il driver da internet"});
}

FormDesign DisegnoFrmAggiuntaDriver() {
  return DisegnoAggiuntaDaDisco("frmAggiuntaDriver", "Aggiunta Driver");
}

// ---------------------------------------------------------------- frmNonElenco

FrmNonElenco::FrmNonElenco(Context& w) : Dialog(w, DisegnoFrmNonElenco()) {
  view().OnClick("cmdOk", [this] { cmdOk_Click(); });
  view().OnClick("cmdAnnulla", [this] { cmdAnnulla_Click(); });
}

void FrmNonElenco::Form_Load() {
  view().Centre();
  view().SetTextsFromTags();
}

void FrmNonElenco::cmdOk_Click() {
  const Services& sv = w_.services;
  // The two options are tested one after the other, not as alternatives, so each branch runs
  // whenever its option reads true.
  if (view().Value("optInternet")) {
    // Scoped to this branch, so it ends as soon as the download page returns.
    Clessidra clessidra(sv.application);
    // True picks the download page's driver mode; the carrier dialog sets it false for price
    // lists.
    w_.state.bScaricaDriver = true;
    // After a download the page registers the driver, has the driver page
    // select it, and closes this dialog too.
    const bool mostrata = MostraFrmCarrierInternet(
        w_, {.chiamante = this,
             .driver_registrato = [this](const std::string& marca, const std::string& modello) {
               // Runs only after a downloaded driver has been registered, with the pair to
               // preselect on the driver page.
               w_.navigator.Form<FrmDriver>().SelezionaDriver(marca, modello);
             }});
    if (!mostrata) {
      sv.Notify(sv.texts.Load(kNessunaConnessione), MessageIcon::kInformation, kTitoloWizard);
    }
  }
  if (view().Value("optDisco")) {
    // The add dialog gets this dialog as proprietario_, so its OK can close both.
    FrmAggiuntaDriver& aggiunta = w_.navigator.NewDialog<FrmAggiuntaDriver>(*this);
    w_.navigator.ShowModal(aggiunta);
    w_.navigator.Close(aggiunta);
  }
}

void FrmNonElenco::cmdAnnulla_Click() { w_.navigator.Close(*this); }

// ---------------------------------------------------------------- frmAggiuntaDriver

FrmAggiuntaDriver::FrmAggiuntaDriver(Context& w, FrmNonElenco& proprietario)
    : Dialog(w, DisegnoFrmAggiuntaDriver()), proprietario_(proprietario) {
  view().OnClick("cmdSfoglia", [this] { cmdSfoglia_Click(); });
  view().OnClick("cmdOk", [this] { cmdOk_Click(); });
  view().OnClick("cmdAnnulla", [this] { cmdAnnulla_Click(); });
}

void FrmAggiuntaDriver::Form_Load() {
  CaricaAggiuntaDaDisco(view(), w_.services.texts, kTitoloAggiunta);
}

void FrmAggiuntaDriver::cmdSfoglia_Click() {
  const std::optional<std::string> work_dir = LeggiWorkDir(w_.program_folder);
  FileDialogRequest richiesta{
      .title = "",
      .filter = w_.services.texts.Load(kFiltroDriver),
      .default_extension = "drv",
      .initial_folder = work_dir ? CartellaDriver(*work_dir) : w_.state.sWorkDir,
      .file_must_exist = true};
  if (std::optional<std::string> scelto = w_.services.files.Open(richiesta)) {
    view().SetText("cboDisco", *scelto);
  }
  view().SetFocus("cboDisco");
}

void FrmAggiuntaDriver::cmdOk_Click() {
  const Services& sv = w_.services;
  Clessidra clessidra(sv.application);
  const std::string percorso = view().Text("cboDisco");
  // Three UTF-8 characters or fewer are ignored without a message: "/tm" leaves the dialog open
  // and silent.
  if (Utf8Length(percorso) <= 3) return;
  if (!TrovaFile(percorso)) {
    sv.Notify(sv.texts.Load(kFileInesistente), MessageIcon::kExclamation, kTitoloAttenzione);
    view().SetFocus("cboDisco");
    return;
  }
  // Lets queued UI events run before the slower import starts.
  sv.application.ProcessPendingEvents();
  // bAggiornaDriver is raised only on success, but both dialogs close either way, so a failed
  // import has already shown its own message.
  if (bCaricaDriver()) w_.state.bAggiornaDriver = true;
  w_.navigator.Close(*this);
  w_.navigator.Close(proprietario_);
}

void FrmAggiuntaDriver::cmdAnnulla_Click() { w_.navigator.Close(*this); }

bool FrmAggiuntaDriver::bCaricaDriver() {
  const Services& sv = w_.services;
  auto avviso = [&sv](int id) {
    sv.Notify(sv.texts.Load(id), MessageIcon::kExclamation, kTitoloAttenzione);
  };
  const std::string percorso = view().Text("cboDisco");
  const std::string nome_file =
      percorso.find('/') == std::string::npos ? percorso : percorso.substr(percorso.rfind('/') + 1);

  const std::optional<std::string> work_dir = LeggiWorkDir(w_.program_folder);
  // Without a work folder the import stops with no message.
  if (!work_dir) return false;
  // The file the search found, which may be spelt in another letter case.
  const fs::path origine = paths::ResolvePathNoCase(percorso);

  // kNonTrovatoDrv is the fallback for a missing key, so the loop below treats it like an empty
  // brand or model.
  const CentralinoDriver driver = LeggiCentralino(origine, kNonTrovatoDrv);
  for (const std::string* valore : {&driver.marca, &driver.modello}) {
    if (*valore == kNonTrovatoDrv || valore->empty()) {
      avviso(kFormatoErrato);
      return false;
    }
  }

  // Creation errors are ignored here; a folder that still does not exist makes the copy below fail
  // and show kErroreCaricamento.
  const std::string cartella = CartellaDriver(*work_dir);
  if (!EsisteDirectory(cartella)) {
    std::error_code ignored;
    fs::create_directories(cartella, ignored);
  }
  // Built by string concatenation, so it relies on the folder text ending in a separator.
  const fs::path destinazione = cartella + nome_file;
  // Names of the driver folder are told apart without regard to letter case:
  // a driver whose name differs only in case is the same driver, replaced by
  // the file under the name chosen now.
  const fs::path esistente =
      nome_file.empty() ? destinazione : paths::ResolveNoCase(cartella, nome_file);
  // Asked only when a file of that name, in any letter case, is already there; No leaves the
  // folder untouched.
  if (fs::exists(esistente) && sv.Ask(sv.texts.Load(kSostituireDriver), MessageIcon::kInformation,
                                      kTitoloAttenzione) == MessageAnswer::kNo) {
    return false;
  }
  // A true result from CopiaDriver counts as a failed copy.
  if (nome_file.empty() ||
      CopiaDriver(origine, destinazione, fs::path(*work_dir) / kFileTemporaneo)) {
    avviso(kErroreCaricamento);
    return false;
  }
  // Example: an existing "ABC.drv" and a new "abc.drv" resolve to different names, so "ABC.drv" is
  // removed after the copy succeeds and one spelling remains.
  if (esistente.filename() != destinazione.filename()) {
    std::error_code ignorato;
    fs::remove(esistente, ignorato);
  }

  // Past this point the file is already copied; without a connection it is just not registered.
  if (w_.state.cnPrincipale == nullptr) return false;
  CoppiaPabx coppia;
  try {
    // The pair that RegistraDriver returns, not the one read from the file, becomes the driver
    // page's preselection.
    coppia = RegistraDriver(*w_.state.cnPrincipale, driver.marca, driver.modello, nome_file);
  } catch (const db::DbError& e) {
    // A database error is reported with DescribeError and the import counts as failed.
    sv.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
    return false;
  }
  FrmDriver& pagina = w_.navigator.Form<FrmDriver>();
  pagina.sMarcaCentralino = coppia.marca;
  pagina.sModelloCentralino = coppia.modello;
  return true;
}

}  // namespace narvos::wizard
