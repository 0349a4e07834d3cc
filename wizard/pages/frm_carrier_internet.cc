/*
 * Drives the download page: Form_Load fixes the site address, each Form_Activate lists the remote
 * folder through the download component, and cmdScarica_Click fetches the picked name. The address
 * and the remote folder are kept in indirizzo_ and cartella_remota_ for the click, so the click
 * relies on a completed load and activation. A download is staged, a driver archive is first
 * probed in a scratch folder, then unpacked for real and committed, and only then are the driver
 * registered or the price-list flag cleared. The page then closes itself and its caller. The free
 * functions IndirizzoSito, CartellaRemota and FileOfferti compute the address, the folder and the
 * offered names.
 */
#include "wizard/pages/frm_carrier_internet.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/causes.h"
#include "platform/paths.h"
#include "platform/db/values.h"
#include "shared/form_rules.h"
#include "shared/registry_lib.h"
#include "wizard/drivers/driver_file.h"
#include "wizard/drivers/pabx.h"
#include "wizard/frame/navigator.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Text ids, each turned into text through texts.Load.
constexpr int kTitoloComponente = 100;
constexpr int kCaptionCarrier = 5000;
constexpr int kDescrizioneCarrier = 5001;
constexpr int kCaptionDriver = 5010;
constexpr int kDescrizioneDriver = 5011;
constexpr int kConnessione = 5018;
constexpr int kOperazioneCompletata = 5030;
constexpr int kCartellaCarrier = 5035;
constexpr int kCartellaDriver = 5036;
constexpr int kIndirizzoSito = 5037;
constexpr int kEdizione = 56;
constexpr int kNessunCarrier = 20527;
constexpr int kNessunDriver = 20534;
constexpr int kFileEsistente = 20506;
constexpr int kSostituirlo = 20509;
constexpr int kElencoInterrotto = 20703;
constexpr int kArchivioNonValido = 20704;

// Name of the list control, passed to every list call on the view.
constexpr std::string_view kLista = "lstListaCarrier";
constexpr std::string_view kCartellaDriverLocale = "driver";
// Default handed to LeggiCentralino for a missing key; a brand or model equal to it is cleared
// afterwards, so a key really holding this text is cleared too.
constexpr std::string_view kNonTrovato = "non trovato";

// `text` with its first `from` (letter case counts) replaced by `to`.
std::string SostituisciPrimo(std::string text, std::string_view from, std::string_view to) {
  // Example: "A.zip.zip" becomes "A.mdb.zip".
  if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `text` with every `from` (letter case counts) replaced by `to`.
std::string SostituisciTutti(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not scanned
  // again; "a.zip.zip" with ".drv" gives "a.drv.drv" after two replacements.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool FinisceCon(std::string_view text, std::string_view end) {
  // The size check keeps substr in range when `end` is longer than `text`.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// cmdScarica starts disabled and is enabled only by a completed listing in Form_Activate.
FormDesign DisegnoFrmCarrierInternet() {
  FormDesign d{.name = "frmCarrierInternet",
               .caption = "Connessione internet",
               .tag = "5014;",
               .width = 6600,
               .height = 5220,
               .is_dialog = true};
  d.controls = {
      {.name = "lblDescrizione",
       .kind = ControlKind::kLabel,
       .rect = {120, 120, 6240, 840},
       .tag = "5013;"},
      {.name = "lstListaCarrier", .kind = ControlKind::kList, .rect = {120, 1020, 6240, 2340}},
      {.name = "txtData", .kind = ControlKind::kText, .rect = {120, 3480, 6240, 300}},
      {.name = "pgbFile", .kind = ControlKind::kProgress, .rect = {120, 3840, 6240, 240}},
      {.name = "cmdScarica",
       .kind = ControlKind::kButton,
       .rect = {1920, 4260, 1395, 375},
       .caption = "Scarica",
       .tag = "5002;",
       .enabled = false,
       .is_default = true},
      {.name = "cmdInterrompi",
       .kind = ControlKind::kButton,
       .rect = {3435, 4260, 1395, 375},
       .caption = "Interrompi",
       .tag = "5012;"},
      {.name = "cmdAnnulla",
       .kind = ControlKind::kButton,
       .rect = {4950, 4260, 1395, 375},
       .caption = "Annulla",
       .tag = "2;",
       .is_cancel = true},
  };
  return d;
}

FrmCarrierInternet::FrmCarrierInternet(Context& w, std::unique_ptr<download::Downloader> componente,
                                       AperturaScaricamento apertura)
    : Dialog(w, DisegnoFrmCarrierInternet()),
      componente_(std::move(componente)),
      apertura_(std::move(apertura)) {
  // Each handler calls back into this page, so the bindings reach member state such as indirizzo_.
  view().OnClick("cmdScarica", [this] { cmdScarica_Click(); });
  view().OnClick("cmdInterrompi", [this] { cmdInterrompi_Click(); });
  view().OnClick("cmdAnnulla", [this] { cmdAnnulla_Click(); });
}

void FrmCarrierInternet::Form_Load() {
  view().Centre();
  view().SetTextsFromTags();
  // Set once per load, not on each activation.
  indirizzo_ = IndirizzoSito(w_.services.texts, w_.state.cnPrincipale.get());
}

void FrmCarrierInternet::Form_Activate() {
  const Services& sv = w_.services;
  const bool driver = w_.state.bScaricaDriver;
  sv.application.SetPointer(PointerShape::kArrowHourglass);
  view().SetText("txtData", sv.texts.Load(kConnessione));
  view().Repaint();
  componente_->Titolo(sv.texts.Load(kTitoloComponente));
  // The list is emptied first, so that activating the page again lists afresh rather than
  // appending.
  view().ClearItems(kLista);

  // Recomputed on every activation; cmdScarica_Click builds its remote path from it.
  cartella_remota_ = CartellaRemota(driver, sv.texts, w_.state.frmArea.sNazioneScelta);
  std::string filtro;
  // The filter applies only to drivers on an OEM setup; an empty filter offers every listed name.
  if (driver && bOEM()) {
    filtro = LeggiRegistro(RadiceRegistro::kLocalMachine, kChiaveOEM, "DrvFilter").Text();
  }

  // A failed listing and an interrupted one both close the page after the message; Scarica also
  // restores the pointer.
  if (!componente_->ElencaCartella(indirizzo_, cartella_remota_)) {
    sv.Notify(componente_->UltimoErrore(), MessageIcon::kExclamation, kTitoloAttenzione);
    Scarica();
    return;
  }
  if (componente_->Interrotto()) {
    sv.application.SetPointer(PointerShape::kDefault);
    sv.Notify(sv.texts.Load(kElencoInterrotto), MessageIcon::kExclamation, kTitoloAttenzione);
    Scarica();
    return;
  }
  for (const std::string& nome : FileOfferti(*componente_, filtro)) view().AddItem(kLista, nome);

  view().SetText("txtData", sv.texts.Load(kOperazioneCompletata));
  view().Repaint();
  sv.application.SetPointer(PointerShape::kDefault);
  // The buttons change only after a listing succeeded, so Scarica cannot run on an empty list.
  view().Enable("cmdAnnulla", true);
  view().Enable("cmdScarica", true);
  view().Enable("cmdInterrompi", false);
  view().SetCaption(sv.texts.Load(driver ? kCaptionDriver : kCaptionCarrier));
  view().SetText("lblDescrizione", SostituisciNomiOEM(sv.texts.Load(driver ? kDescrizioneDriver
                                                                           : kDescrizioneCarrier)));
}

// Closing the window goes through Scarica as well, so the pointer is restored on every exit.
void FrmCarrierInternet::Form_QueryUnload() { Scarica(); }

void FrmCarrierInternet::cmdAnnulla_Click() { Scarica(); }

void FrmCarrierInternet::cmdInterrompi_Click() { view().Enable("cmdInterrompi", false); }

void FrmCarrierInternet::Scarica() {
  w_.services.application.SetPointer(PointerShape::kDefault);
  w_.navigator.Close(*this);
}

void FrmCarrierInternet::cmdScarica_Click() {
  WizardState& s = w_.state;
  const Services& sv = w_.services;
  const bool driver = s.bScaricaDriver;
  const int indice = view().ListIndex(kLista);
  // ListIndex is negative when nothing is picked; the page stays open.
  if (indice < 0) {
    sv.Notify(sv.texts.Load(driver ? kNessunDriver : kNessunCarrier), MessageIcon::kExclamation,
              kTitoloAttenzione);
    return;
  }
  componente_->Titolo(sv.texts.Load(kTitoloComponente));
  // Only bare file names reach the list, so the name stays in its folder.
  const std::string nome = view().Items(kLista)[static_cast<size_t>(indice)];
  // Set before any check, so it stays set even when a later step returns early; price-list mode
  // rewrites it at once, and drivers mode rewrites it when the driver is registered.
  s.sFileCarrierNuovo = nome;

  // Example: address S, folder Driver, name Abc.zip give "S/Driver/Abc.zip".
  const std::string remoto = indirizzo_ + "/" + cartella_remota_ + "/" + nome;
  // A folder not set yet falls back to the program folder, never to the
  // current one.
  const std::string base = driver ? s.sWorkDir : s.frmCarrier.sCartellaListini;
  fs::path cartella = base.empty() ? w_.program_folder : fs::path(base);
  // Example: work folder W gives W/driver/Abc.zip as the local file.
  if (driver) cartella /= kCartellaDriverLocale;
  const fs::path locale = cartella / nome;
  fs::path controllato = locale;
  if (!driver) {
    // A price-list archive unpacks to its .mdb, so the overwrite question is about "L.mdb" for
    // "L.zip"; only the first ".zip" is replaced.
    s.sFileCarrierNuovo = SostituisciPrimo(nome, ".zip", ".mdb");
    controllato = cartella / s.sFileCarrierNuovo;
  }
  // Declining the overwrite returns before anything is fetched.
  if (EsisteFile(controllato.string()) &&
      sv.Ask(sv.texts.Load(kFileEsistente) + controllato.string() + sv.texts.Load(kSostituirlo),
             MessageIcon::kInformation, kTitoloAttenzione) != MessageAnswer::kYes) {
    return;
  }

  std::error_code ec;
  // An existing folder leaves ec clear.
  fs::create_directories(cartella, ec);
  if (ec) {
    sv.Notify(DescribeError(ec, cartella.string()), MessageIcon::kExclamation,
              kTitoloAttenzione);
    return;
  }
  // The old files stay untouched until the new ones have arrived and
  // unpacked whole.
  download::StagedFile scaricato(locale);
  if (!componente_->ScaricaFile(remoto, scaricato.path())) {
    sv.Notify(componente_->UltimoErrore(), MessageIcon::kExclamation, kTitoloAttenzione);
    return;
  }
  // An interrupted transfer returns without a message and leaves the page open.
  if (componente_->Interrotto()) return;
  // Price lists are always treated as archives; a driver name counts as one if ".zip" appears
  // anywhere in it, so "Abc.drv" goes straight to Commit with file_driver unchanged.
  const bool archivio = !driver || nome.find(".zip") != std::string::npos;
  // A driver archive bears its driver file's name with ".zip" for ".drv"; one
  // without that file installs nothing.
  std::string file_driver = SostituisciTutti(nome, ".zip", ".drv");
  // Probing first means an archive without its driver file never unpacks into the real folder.
  if (archivio && driver) {
    std::optional<std::string> trovato =
        DriverNellArchivio(scaricato.path(), cartella, nome, file_driver);
    if (!trovato) {
      sv.Notify(sv.texts.Load(kArchivioNonValido), MessageIcon::kExclamation, kTitoloAttenzione);
      return;
    }
    // The archive's own spelling is kept, e.g. "abc.DRV" for the expected "abc.drv".
    file_driver = std::move(*trovato);
  }
  if (archivio && !componente_->Decomprimi(scaricato.path(), cartella)) {
    ScriviLog(w_.program_folder, componente_->UltimoErrore());
    sv.Notify(sv.texts.Load(kArchivioNonValido), MessageIcon::kExclamation, kTitoloAttenzione);
    return;
  }
  // A non-empty error code means the staged file could not be put in place.
  if (const std::error_code commit = scaricato.Commit()) {
    sv.Notify(DescribeError(commit, locale.string()), MessageIcon::kExclamation,
              kTitoloAttenzione);
    return;
  }

  if (driver) {
    if (!RegistraDriverScaricato(cartella, file_driver)) return;
  } else {
    s.bListiniCaricati = false;
  }
  // Taken before the page closes itself; the caller is closed after the page, innermost first.
  Dialog* chiamante = apertura_.chiamante;
  Scarica();
  if (chiamante != nullptr) w_.navigator.Close(*chiamante);
}

std::optional<std::string> FrmCarrierInternet::DriverNellArchivio(const fs::path& archivio,
                                                                  const fs::path& cartella,
                                                                  const std::string& nome,
                                                                  const std::string& file_driver) {
  // mkdtemp rewrites the trailing XXXXXX in place inside the string's buffer, giving a fresh
  // folder inside the target folder.
  std::string modello = (cartella / ".nv-archivio-XXXXXX").string();
  if (mkdtemp(modello.data()) == nullptr) {
    // errno is read at once, before any other call can change it.
    ScriviLog(w_.program_folder,
              DescribeError(std::error_code(errno, std::generic_category()), cartella.string()));
    return std::nullopt;
  }
  const fs::path prova = modello;
  std::optional<std::string> trovato;
  if (!componente_->Decomprimi(archivio, prova)) {
    ScriviLog(w_.program_folder, componente_->UltimoErrore());
  } else {
    const fs::path file = paths::ResolveNoCase(prova, file_driver);
    std::error_code ec;
    // With an error code given, a failed check counts as not found rather than throwing.
    if (fs::is_regular_file(file, ec)) {
      // Only the bare name is returned, since the scratch folder is removed below.
      trovato = file.filename().string();
    } else {
      ScriviLog(w_.program_folder, nome + ": l'archivio non contiene " + file_driver);
    }
  }
  std::error_code ignorato;
  // Removal errors are ignored; the result is already settled.
  fs::remove_all(prova, ignorato);
  return trovato;
}

bool FrmCarrierInternet::RegistraDriverScaricato(const fs::path& cartella,
                                                 const std::string& file_driver) {
  WizardState& s = w_.state;
  // A missing key registers as the empty text.
  CentralinoDriver letto = LeggiCentralino(cartella / file_driver, kNonTrovato);
  for (std::string* valore : {&letto.marca, &letto.modello}) {
    if (*valore == kNonTrovato) valore->clear();
  }
  s.sFileCarrierNuovo = file_driver;
  bool sostituito = false;
  for (const paths::DirEntry& entry : paths::ListDirNoCase(cartella)) {
    // Only regular files whose names match the new file without regard to case, but are not
    // spelled exactly the same, are deleted: new "Abc.drv" removes "ABC.DRV".
    if (!entry.is_regular || entry.name == file_driver || !EqualsNoCase(entry.name, file_driver)) {
      continue;
    }
    std::error_code ec;
    // remove runs first, so every match is deleted even after sostituito is already true; it
    // returns false when nothing was removed.
    sostituito = fs::remove(cartella / entry.name, ec) || sostituito;
    if (ec) ScriviLog(w_.program_folder, DescribeError(ec, (cartella / entry.name).string()));
  }
  // Without a connection nothing is written, yet the callback still runs and true is returned.
  if (s.cnPrincipale != nullptr) {
    try {
      if (sostituito) {
        RegistraDriverSostituito(*s.cnPrincipale, letto.marca, letto.modello, file_driver);
      } else {
        RegistraDriver(*s.cnPrincipale, letto.marca, letto.modello, file_driver);
      }
    } catch (const db::DbError& e) {
      w_.services.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
      // On a database error the callback does not run and bAggiornaDriver stays as it was.
      return false;
    }
  }
  if (apertura_.driver_registrato) apertura_.driver_registrato(letto.marca, letto.modello);
  s.bAggiornaDriver = true;
  return true;
}

bool MostraFrmCarrierInternet(Context& w, AperturaScaricamento apertura) {
  // Logged as it stands when there is no factory or Create leaves it unchanged.
  std::string errore = "nessun componente di scaricamento";
  std::unique_ptr<download::Downloader> componente =
      w.services.downloads != nullptr ? w.services.downloads->Create(&errore) : nullptr;
  if (componente == nullptr) {
    ScriviLog(w.program_folder, errore);
    return false;
  }
  FrmCarrierInternet& pagina =
      w.navigator.NewDialog<FrmCarrierInternet>(std::move(componente), std::move(apertura));
  // True is returned once the page has been shown, whether or not a download happened.
  w.navigator.ShowModal(pagina);
  return true;
}

std::string IndirizzoSito(const Texts& texts, db::Connection* cn) {
  std::string indirizzo = texts.Load(kIndirizzoSito);
  if (cn != nullptr) {
    try {
      const db::Value params[] = {"Wizard", "Path"};
      std::unique_ptr<db::Cursor> opzione =
          cn->Query("SELECT sValue FROM Opzioni WHERE sSection = ? AND sEntry = ?", params);
      // The row's value itself is not used; its presence and non-Null value decide only whether
      // SostituisciNomiOEM is applied.
      if (!opzione->Eof() && !opzione->Get(0).IsNull()) indirizzo = SostituisciNomiOEM(indirizzo);
    } catch (const db::DbError&) {
      // Without the table the built-in address stands.
    }
  }
  // A non-empty OEM address overrides both cases above.
  if (std::string oem = UrlCarrierOEM(); !oem.empty()) indirizzo = std::move(oem);
  return indirizzo;
}

std::string CartellaRemota(bool driver, const Texts& texts, std::string_view nazione) {
  if (driver) {
    std::string oem = DirDriverOEM();
    return oem.empty() ? texts.Load(kCartellaDriver) : oem;
  }
  std::string cartella = DirCarrierOEM();
  if (cartella.empty()) cartella = texts.Load(kCartellaCarrier);
  // Example: with the edition reading as 2 and nazione "IT", the price-list folder becomes
  // "<folder>/IT"; the driver folder never takes the country.
  if (Val(texts.Load(kEdizione)) == 2) {
    cartella += "/";
    cartella += nazione;
  }
  return cartella;
}

std::vector<std::string> FileOfferti(const download::Downloader& componente,
                                     std::string_view filtro) {
  std::vector<std::string> nomi;
  // The component numbers its listed files from 1 to NumeroFile inclusive.
  for (std::int32_t i = 1; i <= componente.NumeroFile(); ++i) {
    std::string nome = componente.NomeFile(i);
    // The ".asp" test respects case, so "x.ASP" is still offered.
    if (!download::IsBareFileName(nome) || FinisceCon(nome, ".asp")) continue;
    // The filter, unlike the suffix test, ignores case.
    if (!filtro.empty() && FindNoCase(nome, filtro) == std::string::npos) continue;
    nomi.push_back(std::move(nome));
  }
  return nomi;
}

}  // namespace narvos::wizard
