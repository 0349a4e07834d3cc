/*
 * Carrier counterpart of the driver not-in-list dialogs. FrmNonElencoCarrier reloads its option
 * from a caller-owned OpzioneNonElenco and clears it at load, so only Annulla writes it back. Its
 * OK can open the download page in price-list mode and, if the dialog is still open,
 * FrmAggiuntaCarrier. That dialog's OK copies the named .mdb through CopiaCarrierInLavoro. It then
 * clears bListiniCaricati and sets sFileCarrierNuovo so the carrier page rescans and picks the
 * file, and closes both dialogs.
 */
#include "wizard/pages/frm_non_elenco_carrier.h"

#include <filesystem>

#include "platform/db/values.h"
#include "shared/form_rules.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/disegni_aggiunta.h"
#include "wizard/pages/frm_carrier_internet.h"
#include "wizard/util/copy_price_list.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kTitoloAggiunta = 4000;   // "Aggiunta Carrier", then message and path label
constexpr int kFiltroListini = 4003;    // "Database del carrier (*.mdb)|*.mdb"
constexpr int kFileInesistente = 4004;  // "Il file selezionato non esiste"
constexpr int kNessunaConnessione = 2307;

}  // namespace

FormDesign DisegnoFrmNonElencoCarrier() {
  return DisegnoNonInElenco({.name = "frmNonElencoCarrier",
                             .caption = "Carrier non in elenco",
                             .primo_testo = 2300,
                             .disco = "Importare un carrier da &disco",
                             .internet = "&Importare un carrier da internet"});
}

FormDesign DisegnoFrmAggiuntaCarrier() {
  return DisegnoAggiuntaDaDisco("frmAggiuntaCarrier", "Aggiunta Carrier");
}

// ---------------------------------------------------------------- frmNonElencoCarrier

FrmNonElencoCarrier::FrmNonElencoCarrier(Context& w, OpzioneNonElenco& ricordo)
    : Dialog(w, DisegnoFrmNonElencoCarrier()), ricordo_(ricordo) {
  view().OnClick("cmdOk", [this] { cmdOk_Click(); });
  view().OnClick("cmdAnnulla", [this] { cmdAnnulla_Click(); });
}

void FrmNonElencoCarrier::Form_Load() {
  view().Centre();
  view().SetTextsFromTags();
  if (ricordo_.optDisco) view().SetValue("optDisco", true);
  if (ricordo_.optInternet) view().SetValue("optInternet", true);
  // Until an Annulla remembers it again.
  ricordo_ = {};
}

void FrmNonElencoCarrier::cmdOk_Click() {
  const Services& sv = w_.services;
  if (view().Value("optInternet")) {
    // False selects the download page's price-list mode.
    w_.state.bScaricaDriver = false;
    // After a download the page closes this dialog too.
    if (!MostraFrmCarrierInternet(w_, {.chiamante = this})) {
      sv.Notify(sv.texts.Load(kNessunaConnessione), MessageIcon::kInformation, kTitoloWizard);
    }
  }
  // The download page may already have closed this dialog, and then the disk choice is skipped.
  if (!closed() && view().Value("optDisco")) {
    FrmAggiuntaCarrier& aggiunta = w_.navigator.NewDialog<FrmAggiuntaCarrier>(*this);
    w_.navigator.ShowModal(aggiunta);
    w_.navigator.Close(aggiunta);
  }
}

void FrmNonElencoCarrier::cmdAnnulla_Click() {
  // Braced initialisation fills optDisco first, then optInternet, following the struct's field
  // order.
  ricordo_ = {view().Value("optDisco"), view().Value("optInternet")};
  w_.navigator.Close(*this);
}

// ---------------------------------------------------------------- frmAggiuntaCarrier

FrmAggiuntaCarrier::FrmAggiuntaCarrier(Context& w, FrmNonElencoCarrier& proprietario)
    : Dialog(w, DisegnoFrmAggiuntaCarrier()), proprietario_(proprietario) {
  view().OnClick("cmdSfoglia", [this] { cmdSfoglia_Click(); });
  view().OnClick("cmdOk", [this] { cmdOk_Click(); });
  view().OnClick("cmdAnnulla", [this] { cmdAnnulla_Click(); });
}

void FrmAggiuntaCarrier::Form_Load() {
  CaricaAggiuntaDaDisco(view(), w_.services.texts, kTitoloAggiunta);
}

void FrmAggiuntaCarrier::cmdSfoglia_Click() {
  FileDialogRequest richiesta{.title = "",
                              .filter = w_.services.texts.Load(kFiltroListini),
                              .default_extension = "mdb",
                              .initial_folder = w_.state.sWorkDir,
                              .file_must_exist = true};
  if (std::optional<std::string> scelto = w_.services.files.Open(richiesta)) {
    view().SetText("cboDisco", *scelto);
    // Set here too, but OK overwrites it from whatever the box holds then.
    w_.state.sFileCarrierScelto = fs::path(*scelto).filename().string();
  }
  view().SetFocus("cboDisco");
}

void FrmAggiuntaCarrier::cmdOk_Click() {
  const Services& sv = w_.services;
  WizardState& s = w_.state;
  const std::string percorso = view().Text("cboDisco");
  // Same threshold as the driver dialog: "/tm" does nothing.
  if (Utf8Length(percorso) <= 3) return;
  // A path ending in a separator has an empty file name and gets the same message as a missing
  // file.
  if (!EsisteFile(percorso) || fs::path(percorso).filename().empty()) {
    sv.Notify(sv.texts.Load(kFileInesistente), MessageIcon::kExclamation, kTitoloAttenzione);
    view().SetFocus("cboDisco");
    return;
  }
  {
    // Scoped to this block, so it ends before the dialogs close.
    const Clessidra clessidra(sv.application);
    sv.application.ProcessPendingEvents();
    // The copy bears the name of the file the box names now, typed or picked.
    s.sFileCarrierScelto = fs::path(percorso).filename().string();
    // Its outcome is not checked; a declined replacement still ends in the state updates and
    // closing below.
    CopiaCarrierInLavoro(percorso, s.sFileCarrierScelto, w_.program_folder, sv);
  }
  // Clearing this makes the carrier page scan its folder again, and sFileCarrierNuovo tells it
  // which file to pick.
  s.bListiniCaricati = false;
  s.sFileCarrierNuovo = s.sFileCarrierScelto;
  w_.navigator.Close(*this);
  w_.navigator.Close(proprietario_);
}

void FrmAggiuntaCarrier::cmdAnnulla_Click() { w_.navigator.Close(*this); }

}  // namespace narvos::wizard
