/*
 * Runs the PBX driver page: the administrator picks a brand and a model from lists filled from the
 * database's Pabx rows. On the first activation PrimaAttivazione runs driver detection on the
 * first site's data file, reads the pair stored in Siti and decides which pair to preselect. It
 * may also return true so that Avanti runs by itself. WizardState.bAggiornaDriver controls when
 * RicaricaListe refills the lists. AggiornaSelezione copies the lists' selection into
 * sMarcaSelezionata and sModelloSelezionato, which the end-driver page later writes. Avanti checks
 * the pair's driver file on disk before it passes the pair to FrmEndDriver.
 */
#include "wizard/pages/frm_driver.h"

#include <filesystem>
#include <optional>

#include "platform/causes.h"
#include "platform/mailslot.h"
#include "platform/paths.h"
#include "shared/registry_lib.h"
#include "wizard/detection/driver_detection.h"
#include "wizard/drivers/driver_file.h"
#include "wizard/drivers/pabx.h"
#include "wizard/frame/list_helpers.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_end_driver.h"
#include "wizard/pages/frm_non_elenco.h"
#include "wizard/pages/frm_ricerca_driver.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Identifiers passed to texts.Load; the three kMancaFile texts are joined around the file name and
// the folder to form a single message.
constexpr int kDriverDiverso = 1308;
constexpr int kDriverNonTrovatoTitolo = 25007;
constexpr int kDriverNonTrovato = 25008;
constexpr int kDriverTrovato = 25009;
constexpr int kSelezionareModello = 20650;
constexpr int kMancaWorkDir = 20651;
constexpr int kMancaFile1 = 20655;
constexpr int kMancaFile2 = 20656;
constexpr int kMancaFile3 = 20657;

// The selected item of a list, "" for none.
std::string Selezionato(const View& v, std::string_view lista) {
  // A negative ListIndex means nothing is selected, so the list's text is not read in that case.
  return v.ListIndex(lista) >= 0 ? v.Text(lista) : std::string();
}

// Selects the item equal to `testo` (letter case ignored) when there is one.
void Seleziona(View& v, std::string_view lista, std::string_view testo) {
  // An empty name skips the lookup, which leaves the list's current selection in place.
  if (testo.empty()) return;
  const int i = CercaInLista(v, lista, testo);
  // When CercaInLista finds no match (negative index), the current selection stays as it is.
  if (i >= 0) v.SetListIndex(lista, i);
}

// The detection through the import program and the user's mailslots.
std::string RilevaConMiner(Context& w, std::string_view file_dati, FinestraRicerca& finestra,
                           BarraProgresso* barra) {
  // The detection uses the mailslots named by the environment. TrovaDriver writes the found path
  // into `driver`, which stays empty when it has nothing to write.
  mailslot::UnixMailslots slots = mailslot::UnixMailslots::FromEnvironment();
  RilevamentoDriver rilevamento(w.program_folder, w.services, slots);
  std::string driver;
  rilevamento.TrovaDriver(file_dati, driver, finestra, barra);
  return driver;
}

}  // namespace

FormDesign DisegnoFrmDriver() {
  // The base page layout gets this page's own controls appended. lstMarca is sorted, while
  // lstModello keeps the order in which ModelliPabx returns the models.
  FormDesign d = DisegnoPagina("frmDriver", "1300;",
                               {.suggerimento_tag = "21;", .consiglio_caption = "Nessuno"});
  const std::vector<ControlDesign> propri = {
      {.name = "lblAreaAppartenenza",
       .kind = ControlKind::kLabel,
       .rect = {240, 200, 6900, 300},
       .caption = "Driver del centralino",
       .tag = "1307;",
       .container = "fraSfondo"},
      {.name = "lblDescrizione",
       .kind = ControlKind::kLabel,
       .rect = {480, 500, 6600, 420},
       .caption = "Quale marca e quale modello di centralino viene utilizzato?",
       .tag = "1301;",
       .container = "fraSfondo"},
      {.name = "lblQuery",
       .kind = ControlKind::kLabel,
       .rect = {2160, 1000, 5100, 420},
       .tag = "1306;"},
      {.name = "lblMarca",
       .kind = ControlKind::kLabel,
       .rect = {2160, 1450, 2500, 255},
       .tag = "1302;"},
      {.name = "lstMarca",
       .kind = ControlKind::kList,
       .rect = {2160, 1710, 2500, 1050},
       .sorted = true},
      {.name = "lblModello",
       .kind = ControlKind::kLabel,
       .rect = {4800, 1450, 2500, 255},
       .tag = "1303;"},
      {.name = "lstModello", .kind = ControlKind::kList, .rect = {4800, 1710, 2500, 1050}},
      {.name = "lblNonElenco",
       .kind = ControlKind::kLabel,
       .rect = {240, 4290, 4200, 255},
       .tag = "1304;"},
      {.name = "cmdAvanzate",
       .kind = ControlKind::kButton,
       .rect = {4560, 4230, 1400, 330},
       .caption = "A&vanzate...",
       .tag = "1305;"},
  };
  d.controls.insert(d.controls.end(), propri.begin(), propri.end());
  return d;
}

FrmDriver::FrmDriver(Context& w) : Page(w, DisegnoFrmDriver()) {
  // A brand click reloads the models. A model click only copies the selection into the shared
  // state.
  view().OnClick("lstMarca", [this] { lstMarca_Click(); });
  view().OnClick("lstModello", [this] { AggiornaSelezione(); });
  view().OnClick("cmdAvanzate", [this] { cmdAvanzate_Click(); });
}

void FrmDriver::Form_Load() {
  ImpostaForm(*this);
  // Setting bAggiornaDriver makes the first activation fill the lists. Clearing the pair leaves
  // nothing to preselect until PrimaAttivazione sets one.
  w_.state.bAggiornaDriver = true;
  sMarcaCentralino.clear();
  sModelloCentralino.clear();
  bPrimaAttivazione = true;
}

void FrmDriver::Errore(const std::exception& e) {
  w_.services.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
}

void FrmDriver::Form_Activate() {
  bool avanza = false;
  if (bPrimaAttivazione) {
    // The flag is cleared before the work because PrimaAttivazione processes pending events, and a
    // nested activation would otherwise start the detection a second time.
    bPrimaAttivazione = false;
    avanza = PrimaAttivazione();
  }
  // The program can end while the first activation is working, and then the view is not touched.
  if (w_.services.application.Ended()) return;

  View& v = view();
  // The lists are refilled only on load and after SelezionaDriver. Other activations keep whatever
  // the user last picked.
  if (w_.state.bAggiornaDriver) {
    v.Repaint();
    w_.state.bAggiornaDriver = false;
    RicaricaListe();
  }

  // Avanti runs after the refill, so it checks the same preselected pair the user would see.
  if (avanza) {
    cmdAvanti_Click();
    // Gone on, or the program ended: nothing more here.
    if (w_.services.application.Ended() || w_.navigator.active() != this) return;
  }
  // Hidden while the detection ran, or stopped by one of Avanti's messages.
  if (!v.IsVisible()) v.Show();
  v.SetFocus("cmdAvanti");
}

bool FrmDriver::PrimaAttivazione() {
  WizardState& s = w_.state;
  const Services& sv = w_.services;

  std::string percorso, marca_rilevata, modello_rilevato;
  // Detection needs at least one site and uses the data file of the first site in colSiti.
  if (!s.colSiti.empty()) {
    // The Clessidra object lasts only for this block, covering the detection and the search
    // window.
    const Clessidra clessidra(sv.application);
    FrmRicercaDriver finestra(w_);
    finestra.Mostra();
    // Pending events are processed so the search window can draw itself before detection blocks
    // the thread. The page is hidden in the meantime.
    sv.application.ProcessPendingEvents();
    view().Hide();
    const std::string& file_dati = s.colSiti.front().sFileDati;
    // An injected detection function, set through ImpostaRilevamento, replaces the import
    // program's detection.
    percorso = rilevamento_ ? rilevamento_(file_dati, finestra, &finestra)
                            : RilevaConMiner(w_, file_dati, finestra, &finestra);
    if (!percorso.empty()) {
      // The brand and model come from the driver file at the detected path.
      const CentralinoDriver c = LeggiCentralino(percorso, "");
      marca_rilevata = c.marca;
      modello_rilevato = c.modello;
    }
    finestra.Chiudi();
  }

  // The site's stored PBX; Null reads as empty.
  bool letto = s.cnPrincipale != nullptr;
  if (letto) {
    try {
      // Only the first row, the one with the lowest lPKId, is read.
      auto siti = s.cnPrincipale->Query("SELECT sMarca, sModello FROM Siti ORDER BY lPKId");
      if (!siti->Eof()) {
        sMarcaCentralino = siti->Get(0).AsText();
        sModelloCentralino = siti->Get(1).AsText();
      }
    } catch (const db::DbError& e) {
      Errore(e);
      letto = false;
    }
  }

  // If either stored field is empty, the detected pair replaces both without a question, even when
  // the detected pair is empty too. Otherwise the user is asked only when detection found both
  // fields and they differ. For example, stored A/X against detected A/Y asks; Yes adopts A/Y.
  const bool non_impostato = sMarcaCentralino.empty() || sModelloCentralino.empty();
  if (non_impostato) {
    sMarcaCentralino = marca_rilevata;
    sModelloCentralino = modello_rilevato;
  } else if (!marca_rilevata.empty() && !modello_rilevato.empty() &&
             (marca_rilevata != sMarcaCentralino || modello_rilevato != sModelloCentralino)) {
    if (sv.Ask(sv.texts.Load(kDriverDiverso), MessageIcon::kNone, kTitoloAttenzione) ==
        MessageAnswer::kYes) {
      sMarcaCentralino = marca_rilevata;
      sModelloCentralino = modello_rilevato;
    }
  }

  // The detected driver's Pabx rows are replaced whatever the user answered above. Only the file
  // name of the detected path is stored.
  if (!marca_rilevata.empty() && !modello_rilevato.empty() && s.cnPrincipale != nullptr) {
    try {
      SostituisciDriverRilevato(*s.cnPrincipale, marca_rilevata, modello_rilevato,
                                EstraiNomeFile(percorso));
    } catch (const db::DbError& e) {
      Errore(e);
    }
  }

  // The not-found texts are used only when both fields are empty. A half result takes the found
  // branch.
  if (marca_rilevata.empty() && modello_rilevato.empty()) {
    view().SetText("lblAreaAppartenenza", sv.texts.Load(kDriverNonTrovatoTitolo));
    view().SetText("lblDescrizione", sv.texts.Load(kDriverNonTrovato));
  } else {
    view().SetText("lblDescrizione", sv.texts.Load(kDriverTrovato));
  }
  // Example: the Siti read succeeds, the stored pair is empty, and detection gives both fields, so
  // the result is true and the page advances by itself.
  return letto && non_impostato && !sMarcaCentralino.empty() && !sModelloCentralino.empty();
}

void FrmDriver::RiempiLista() {
  View& v = view();
  // Without a connection the lists stay empty, and Avanti will then ask the user to select a
  // model.
  if (w_.state.cnPrincipale == nullptr) return;
  std::optional<std::string> filtro;
  // Outside OEM mode the filter stays nullopt, and MarchePabx receives no filter.
  if (bOEM()) filtro = LeggiRegistro(RadiceRegistro::kLocalMachine, kChiaveOEM, "DrvFilter").Text();
  try {
    for (const std::string& marca : MarchePabx(*w_.state.cnPrincipale, filtro)) {
      v.AddItem("lstMarca", marca);
    }
  } catch (const db::DbError& e) {
    Errore(e);
  }
  // The first brand is selected even when an error stopped the fill part way through.
  if (!v.Items("lstMarca").empty()) v.SetListIndex("lstMarca", 0);
}

void FrmDriver::RicaricaListe() {
  View& v = view();
  // Both lists are emptied first, because AddItem appends and a refill would otherwise add
  // duplicates.
  v.ClearItems("lstMarca");
  v.ClearItems("lstModello");
  RiempiLista();
  Seleziona(v, "lstMarca", sMarcaCentralino);
  Seleziona(v, "lstModello", sModelloCentralino);
  AggiornaSelezione();
}

void FrmDriver::SelezionaDriver(const std::string& marca, const std::string& modello) {
  sMarcaCentralino = marca;
  sModelloCentralino = modello;
  // The page's next activation fills the lists again with the pair selected.
  w_.state.bAggiornaDriver = true;
}

void FrmDriver::lstMarca_Click() {
  View& v = view();
  // The models are cleared first, so a missing brand, a missing connection or a failed query
  // leaves the model list empty.
  v.ClearItems("lstModello");
  const std::string marca = Selezionato(v, "lstMarca");
  if (!marca.empty() && w_.state.cnPrincipale != nullptr) {
    try {
      for (const std::string& modello : ModelliPabx(*w_.state.cnPrincipale, marca)) {
        v.AddItem("lstModello", modello);
      }
    } catch (const db::DbError& e) {
      Errore(e);
    }
    if (!v.Items("lstModello").empty()) v.SetListIndex("lstModello", 0);
  }
  // The state is updated in every case, so a cleared model list also clears sModelloSelezionato.
  AggiornaSelezione();
}

void FrmDriver::AggiornaSelezione() {
  w_.state.sMarcaSelezionata = Selezionato(view(), "lstMarca");
  w_.state.sModelloSelezionato = Selezionato(view(), "lstModello");
}

void FrmDriver::cmdAvanti_Click() {
  const Services& sv = w_.services;
  const std::string marca = Selezionato(view(), "lstMarca");
  const std::string modello = Selezionato(view(), "lstModello");
  auto avviso = [&sv](std::string testo) {
    sv.Notify(std::move(testo), MessageIcon::kExclamation, kTitoloAttenzione);
  };
  // The checks run in order: selection and connection, the pair's row, the work folder, then the
  // driver file. Each failure shows a message and keeps the page open.
  if (marca.empty() || modello.empty() || w_.state.cnPrincipale == nullptr) {
    avviso(sv.texts.Load(kSelezionareModello));
    return;
  }
  std::optional<std::string> nome_driver;
  try {
    nome_driver = FileDriverPabx(*w_.state.cnPrincipale, marca, modello);
  } catch (const db::DbError& e) {
    Errore(e);
    return;
  }
  // The pair's row has gone since the lists were filled.
  if (!nome_driver) {
    avviso(sv.texts.Load(kSelezionareModello));
    return;
  }
  const std::optional<std::string> work_dir = LeggiWorkDir(w_.program_folder);
  if (!work_dir) {
    avviso(sv.texts.Load(kMancaWorkDir));
    return;
  }
  // The file is looked up as the driver folder's string joined with the stored name, with letter
  // case resolved against the disk.
  const std::string cartella = CartellaDriver(*work_dir);
  // The name is taken as it stands: no pattern, letter case ignored.
  if (nome_driver->empty() ||
      !fs::is_regular_file(paths::ResolvePathNoCase(cartella + *nome_driver))) {
    avviso(sv.texts.Load(kMancaFile1) + *nome_driver + sv.texts.Load(kMancaFile2) + cartella +
           sv.texts.Load(kMancaFile3));
    return;
  }
  // The end page gets the pair in its fields before it is shown, because its activation displays
  // them.
  FrmEndDriver& fine = w_.navigator.Form<FrmEndDriver>();
  fine.sMarcaCentralino = marca;
  fine.sModelloCentralino = modello;
  w_.navigator.ShowNext(*this, fine);
}

void FrmDriver::cmdIndietro_Click() {
  FrmSceltaSessione& sessione = w_.navigator.Form<FrmSceltaSessione>();
  // In a complete session the session page's own Back decides where to go; otherwise the session
  // page itself is shown. This page is hidden in either case.
  if (sessione.optCompleta()) {
    sessione.cmdIndietro_Click();
  } else {
    w_.navigator.Show(sessione);
  }
  w_.navigator.Hide(*this);
}

void FrmDriver::cmdAvanzate_Click() {
  // A modal dialog for registering a driver that the lists do not hold.
  FrmNonElenco& dialogo = w_.navigator.NewDialog<FrmNonElenco>();
  w_.navigator.ShowModal(dialogo);
}

}  // namespace narvos::wizard
