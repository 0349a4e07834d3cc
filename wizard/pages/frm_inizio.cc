/*
 * Builds the welcome page's design and handles its load and its Avanti button. Loading resets the
 * session type, removes the auto-start entry and, in OEM mode, renames the welcome labels a second
 * time. Avanti rebuilds the site list from every entry of the program folder that matches the
 * recorder-folder prefix. If that gives nothing and a database is open, it uses the folder named
 * by the first row of table Siti. With sites it makes the first current before opening the session
 * page; with none it asks about the set-up program and then ends the application.
 */
#include "wizard/pages/frm_inizio.h"

#include <system_error>

#include "platform/causes.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shared/recorder_ini.h"
#include "shared/registry_lib.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kNomeCartelleRecorder = 23017;  // "NarvosRec"
constexpr int kDomandaPbxlinkcfg = 110;
constexpr int kNomePbxlinkcfg = 64;
constexpr int kRilevateInstallazione = 25003;
constexpr int kCentralini = 25004;
constexpr int kAltriSiti = 25005;

constexpr std::size_t kBufferSiti = 500;

// The key store matches this key without regard to case: the test stores the value under the
// capitalised spelling, and this lowercase one deletes it.
constexpr std::string_view kChiaveAvvio = "software\\microsoft\\windows\\currentversion\\run";
constexpr std::string_view kValoreAvvio = "narvos2000confguid";

}  // namespace

FormDesign DisegnoFrmInizio() {
  FormDesign d{.name = "frmInizio",
               .caption = "wizardcfg di Narvo’s",
               .tag = "100;",
               .width = 7550,
               .height = 5775};
  // The frame's shared controls come first, so the loop below finds cmdIndietro and cmdFine among
  // them; the page's own controls are appended after.
  d.controls = FrameControls();
  // The picture stands at the left, under the header band; the texts at its
  // right.
  d.controls.push_back({.name = "lblBenvenuti",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 240, 6900, 400},
                        .tag = "101;",
                        .container = "fraSfondo"});
  d.controls.push_back(
      {.name = "fraSfondoInizio", .kind = ControlKind::kFrame, .rect = {120, 1000, 2160, 3600}});
  d.controls.push_back({.name = "picGraficaInizio",
                        .kind = ControlKind::kPicture,
                        .rect = {60, 60, 2040, 3480},
                        .container = "fraSfondoInizio"});
  d.controls.push_back({.name = "lblIstruzione",
                        .kind = ControlKind::kLabel,
                        .rect = {2520, 1080, 4800, 1500},
                        .tag = "103;"});
  d.controls.push_back({.name = "lblAvanti",
                        .kind = ControlKind::kLabel,
                        .rect = {2520, 2280, 4800, 300},
                        .tag = "105;"});
  // Only these two frame buttons start disabled; every other control keeps its default state.
  for (ControlDesign& c : d.controls) {
    if (c.name == "cmdIndietro" || c.name == "cmdFine") c.enabled = false;
  }
  return d;
}

FrmInizio::FrmInizio(Context& w) : Page(w, DisegnoFrmInizio()) {}

void FrmInizio::Form_Load() {
  // ImpostaForm runs first because the OEM renaming below reads the label texts it sets. So an OEM
  // name already replaced there is replaced once more.
  ImpostaForm(*this);
  w_.state.TipoSessione = kSessioneNessuna;
  RimuoviAvvioAutomatico();
  if (bOEM()) {
    // Only these two labels are renamed; lblAvanti and the caption keep the single replacement.
    for (std::string_view label : {"lblBenvenuti", "lblIstruzione"}) {
      view().SetText(label, SostituisciNomiOEM(view().Text(label)));
    }
  }
}

void FrmInizio::cmdAvanti_Click() {
  WizardState& s = w_.state;
  const Services& services = w_.services;
  // The list is rebuilt on each click, so going back and pressing Avanti again gives the same
  // sites, not a doubled list.
  s.colSiti.clear();

  const std::string prefisso = services.texts.Load(kNomeCartelleRecorder);
  // The match ignores case: folder narvosrec1 is found. Plain files match too; CaricaSiti reads no
  // settings from them. A code found in two folders is listed twice.
  for (const paths::DirEntry& entry : paths::ListMatching(w_.program_folder, prefisso + "*")) {
    CaricaSiti(s, (w_.program_folder / entry.name).string());
  }

  // The database is the fallback only when no recorder folder gave a site.
  if (s.colSiti.empty() && s.cnPrincipale != nullptr) {
    // The site already configured names where its recorder keeps its
    // settings file.
    std::string cartella;
    bool trovato = false;
    try {
      // Only the first row counts. In the test, a row whose sFileDati is Rec/dati.txt leads to the
      // settings file in Rec.
      std::unique_ptr<db::Cursor> siti = s.cnPrincipale->Query("SELECT * FROM Siti");
      if (!siti->Eof()) {
        trovato = true;
        cartella = EstraiCartella(siti->Get("sFileDati").AsText());
      }
    } catch (const db::DbError& e) {
      // On a query failure the page stays open and the application is not ended.
      services.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
      return;
    }
    // With no row, nothing is loaded and the code falls through to the question.
    if (trovato) CaricaSiti(s, cartella);
  }

  if (!s.colSiti.empty()) {
    // Index 0 followed by ProssimoSito makes the first site current with index 1. This happens
    // before ShowNext because the session page's caption is built from the site's name and code.
    s.iIndiceSito = 0;
    ProssimoSito(s);
    if (s.colSiti.size() >= 2) {
      // Shown only for two or more sites, with its parts joined by spaces, e.g. "… 2 … Sede (01)".
      // The last text follows the closing bracket with no space.
      services.Notify(services.texts.Load(kRilevateInstallazione) + " " +
                          std::to_string(s.colSiti.size()) + " " +
                          services.texts.Load(kCentralini) + " " + s.sNomeSito + " (" +
                          s.sCodiceSito + ")" + services.texts.Load(kAltriSiti),
                      MessageIcon::kInformation, kTitoloAttenzione);
    }
    w_.navigator.ShowNext(*this, w_.navigator.Form<FrmSceltaSessione>());
    return;
  }

  // The application ends with status 0 whatever the answer, and also when the program cannot
  // start.
  if (services.Ask(services.texts.Load(kDomandaPbxlinkcfg), MessageIcon::kQuestion,
                   kTitoloAttenzione) == MessageAnswer::kYes) {
    // The program's name is looked up in the program folder without regard to case and started
    // with no arguments.
    const fs::path programma =
        paths::ResolveNoCase(w_.program_folder, services.texts.Load(kNomePbxlinkcfg));
    if (std::error_code ec = services.processes.Start(programma, {}, nullptr)) {
      services.Notify(DescribeError(ec, programma.string()), MessageIcon::kExclamation,
                      kTitoloAttenzione);
    }
  }
  services.application.End(0);
}

void CaricaSiti(WizardState& state, std::string_view cartella) {
  // The folder and the name are joined as the recorder folders name them;
  // an empty folder names no settings file of this installation.
  const recini::RecorderIni file(std::string(cartella) + "/" + state.parole.sIniRecorder);
  for (const std::string& codice : file.SiteCodes(kBufferSiti)) {
    Sito sito;
    sito.sCodice = codice;
    sito.sNome = file.Read(recini::kSiti, codice, kBufferSiti).value_or("");
    sito.sFileDati = file.Read(codice, "Dati", kBufferSiti).value_or("");
    if (!sito.sFileDati.empty() && !sito.sCodice.empty()) state.colSiti.push_back(std::move(sito));
  }
}

// iIndiceSito counts the sites already made current, so value n means colSiti[n-1] is current and
// 0 means none. With two sites, index 1 becomes 2 and the second site is loaded; at 2 the call
// returns false.
bool ProssimoSito(WizardState& state) {
  if (state.iIndiceSito >= static_cast<int>(state.colSiti.size())) return false;
  ++state.iIndiceSito;
  const Sito& sito = state.colSiti[static_cast<size_t>(state.iIndiceSito - 1)];
  state.sCodiceSito = sito.sCodice;
  state.sNomeSito = sito.sNome;
  state.sFileDatiSito = sito.sFileDati;
  return true;
}

void RimuoviAvvioAutomatico() {
  reg::KeyStore::FromEnvironment().DeleteValue(kChiaveAvvio, kValoreAvvio);
  // With no autostart folder for the user, only the key store value is removed.
  if (auto autostart = launcher::UserFolder(launcher::LauncherFolder::kStartup)) {
    // The error_code overload keeps a missing launcher from throwing.
    std::error_code ignored;
    fs::remove(*autostart / (std::string(kValoreAvvio) + ".desktop"), ignored);
  }
}

}  // namespace narvos::wizard
