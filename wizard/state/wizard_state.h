// The wizard's shared state: the values through which start-up, the pages
// and the final save pass choices to each other, for the whole run. One
// WizardState lives in the program (startup/program.h); every page and
// dialog reaches it through its Context (frame/context.h).
//
// Members keep the names the wizard's documentation gives them. The groups
// below follow who sets them; a page that adds public values or control
// states that later pages or the final save read adds them here, in a group
// of its own, so that the final save can be run and tested without widgets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "wizard/carriers/elenco_carrier.h"

namespace narvos::wizard {

class Page;
class BloccoIstanza;

// One recording site found in a recorder settings file.
struct Sito {
  std::string sCodice;    // its key in section `Siti`, and its own section's name
  std::string sNome;      // its name (may be empty)
  std::string sFileDati;  // its capture data file

  bool operator==(const Sito&) const = default;
};

// A row of a recorder page's code table: the code written to the recorder's
// settings file and the text its list shows.
struct VoceRecorder {
  std::string sCodice;
  std::string sTesto;

  bool operator==(const VoceRecorder&) const = default;
};

// Kinds of session (`TipoSessione`).
inline constexpr int kSessioneNessuna = -1;
inline constexpr int kSessioneCompleta = 0;
inline constexpr int kSessioneRecorder = 1;
inline constexpr int kSessioneSoloDriver = 2;
inline constexpr int kSessioneSoloTariffe = 3;
inline constexpr int kSessioneAggiornamentoListini = 4;

// Kinds of product database (`iVersioneDB`).
inline constexpr int kDatabaseAccess = 1;
inline constexpr int kDatabaseSqlServer = 2;
inline constexpr int kDatabaseAltro = 3;

// The fixed words start-up loads from the string table.
struct FixedWords {
  std::string sNomeConfigurazione;  // 23001 "Configurazione"
  std::string sNomeRecorder;        // 23003 "Narvo's Recorder"
  std::string sIniRecorder;         // 23004 "Narvosrec.ini"
  std::string sDirRecorder;         // 23005 "NarvosRec1"
  std::string sFileDatiRecorder;    // 23006 "NarvosRec.txt"
  std::string sFileRemoto;          // 23007 "VRemoto.txt"
  std::string sFileStorico;         // 23008 "Storico.txt"
  std::string sLogRecorder;         // 23009 "Narvosrec.log"
  std::string sTipoDistrettuali;    // 23010 "Distrettuali"
  std::string sTipoLocali;          // 23011 "Locali"
  std::string sTipoNazionali;       // 23012 "Nazionali"
  std::string sTipoAdiacenti;       // 23013 "Adiacenti"
  std::string sTipoRegionali;       // 23014 "Regionali"
  std::string sLineaTutte;          // 23015 "Tutte"
  std::string sImportazioneOraria;  // 23016 "Oraria"
};

// A drop-down list's state as later pages read it: the text of its selected
// item, which is also its entry at the selection (List(ListIndex)) since
// the list takes no free text; empty when nothing is selected.
struct StatoCombo {
  std::string Text;

  bool operator==(const StatoCombo&) const = default;
};

// The country and area page's public values and boxes.
struct StatoFrmArea {
  std::string sNazioneSito;    // the site's saved country (" " for Quillmarsh after Next)
  std::string sAreaSito;       // the site's saved area description, or empty
  bool bNuovoSito = true;      // the site has no Siti row yet
  // The country shown at the last area pick; the international edition's
  // download page fetches price lists from its folder.
  std::string sNazioneScelta;
  std::string sPrefissoArea;   // Destinazioni.sArea of the picked area
  std::string sCodiceNazione;  // Destinazioni.sNazione of the picked area
  StatoCombo cboNazione, cboArea;

  bool operator==(const StatoFrmArea&) const = default;
};

// The carrier page: the folder scanned and the chosen carriers, in the
// order chosen, each its shown name and the index of its file in
// asFileCarrier.
struct StatoFrmCarrier {
  // The folder scanned, without a closing separator; downloaded price lists
  // go there too.
  std::string sCartellaListini;
  std::vector<VoceCarrier> lstSelezionati;

  bool operator==(const StatoFrmCarrier&) const = default;
};

// The carrier properties step: cboGruppi (0 no special tariff, 1 adjacent
// prefixes, 2 regional prefixes).
struct StatoFrmProprietaCarrier {
  int cboGruppi = 0;

  bool operator==(const StatoFrmProprietaCarrier&) const = default;
};

// A group page's list as the pages after it and the final save read it: how
// many groups it lists and the selected one (empty when none).
struct StatoFrmGruppi {
  size_t ListCount = 0;
  std::string Text;

  bool operator==(const StatoFrmGruppi&) const = default;
};

struct WizardState {
  // ------------------------------------------------------------ start-up
  // The locks that keep a second wizard off the program folder and the work
  // folder, held for the whole run (util/instance_lock.h).
  std::shared_ptr<BloccoIstanza> bloccoIstanza;
  // The one connection to the product database for the whole run; null
  // until start-up opens it and after a refusal. No page closes it but the
  // final page, which opens it anew when it refuses the save's write.
  std::unique_ptr<db::Connection> cnPrincipale;
  // How start-up opened it: the connection text (a password in it is never
  // shown or logged) and the options, so that it can be opened anew as the
  // database is now (a file SQLite opened read-only stays so for that
  // connection). Empty until start-up opens it.
  std::string sConnessionePrincipale;
  db::OpenOptions opzioniConnessionePrincipale;
  std::string sIniPrincipale;  // full path of Narvos2000.ini
  std::string sWorkDir;        // WorkDir, else the program folder
  int iVersioneDB = 0;         // kDatabaseAccess, kDatabaseSqlServer, kDatabaseAltro
  std::string sValuta;         // the system currency (Opzioni Configurazione/Valuta)
  // Table `Siti` had no row at start; unset until start-up counts the sites
  // (and when the count fails), which reads as false.
  std::optional<bool> vSenzaSiti;
  bool SenzaSiti() const { return vSenzaSiti.value_or(false); }
  bool vMinerAperto = false;   // the import program ran at start; start-up closed it
  bool bArgomentoUno = false;  // the command line begins with "1"
  bool bSoloRecorder = false;  // a recorder-only installation; nothing sets it true
  FixedWords parole;

  // The pages framed so far, in the order they were framed, each once (keyed
  // by the page object). Start-up creates it, and creates it anew empty when
  // it ends; ScaricaTutteLeForm drops it (nullopt), after which framing adds
  // nothing.
  std::optional<std::vector<std::shared_ptr<Page>>> colForm;

  // ------------------------------------------------------------ sites (first page)
  std::vector<Sito> colSiti;  // numbered from 1 by iIndiceSito
  int iIndiceSito = 0;        // the current site's position; 0 before the first
  std::string sCodiceSito, sNomeSito, sFileDatiSito;  // the current site

  // ------------------------------------------------------------ session
  int TipoSessione = kSessioneNessuna;

  // ------------------------------------------------------------ driver and download
  bool bScaricaDriver = false;   // the download page fetches drivers (true) or price lists
  bool bAggiornaDriver = false;  // the driver page refills its lists on its next activation

  // ------------------------------------------------------------ driver page (frmDriver)
  // The selected items of its lists lstMarca and lstModello ("" for none),
  // kept as they change; the end of the driver part and the final save read
  // them.
  std::string sMarcaSelezionata, sModelloSelezionato;

  // ------------------------------------------------------------ price lists and carriers
  bool bListiniCaricati = false;
  std::string sFileCarrierNuovo;           // a price list just added or downloaded
  std::string sFileCarrierScelto;          // the file picked in the add-a-price-list dialog
  std::vector<std::string> asFileCarrier;  // price-list files by list entry
  std::string sCarrierUrbano, sCarrierPrincipale;
  std::string vFileCarrierUrbano, vFileCarrierPrincipale;
  std::string sGruppoLocali, sGruppoDistrettuali;
  bool bSenzaLocali = false;
  bool bHaAdiacenti = false;
  bool bHaRegionali = false;
  bool vHaDistrettuali = false;
  bool bOEMScatti = false;
  bool bTariffazioneAScatti = false;
  double rCostoScatto = 0;

  // ------------------------------------------------------------ carrier pages
  StatoFrmArea frmArea;
  StatoFrmCarrier frmCarrier;
  // The urban carrier's own entry among the chosen ones (a carrier is its
  // entry and file, not its shown name); the pages after the carrier page
  // find it again by it.
  VoceCarrier voceCarrierUrbano;
  // The urban group was taken from the urban carrier's own urban tariff.
  bool bHaLocali = false;
  bool bHaNazionali = false;  // the summary page's: the main carrier has national tariffs
  StatoFrmProprietaCarrier frmProprietaCarrier;
  // The group pages: the urban carrier's group for urban calls, and the main
  // carrier's groups for regional and adjacent calls.
  StatoFrmGruppi frmSceltaUrbano, frmSceltaRegionali, frmSceltaGruppoAdiacenti;

  // ------------------------------------------------------------ recorder pages
  bool bPercorsoRemoto = false;  // frmEndRecorder's Back: the remote branch (frmRecRemoto)
  // The code tables of the recorder pages, filled as frmRecorder loads: the
  // devices, parities and flow controls, each row at the index of its list
  // entry.
  std::vector<VoceRecorder> asDispositivi, asParita, asHandshake;
};

}  // namespace narvos::wizard
