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

#include "platform/db.h"

namespace narvos::wizard {

class Page;

// One recording site found in a recorder settings file.
struct Sito {
  std::string sCodice;    // its key in section `Siti`, and its own section's name
  std::string sNome;      // its name (may be empty)
  std::string sFileDati;  // its capture data file

  bool operator==(const Sito&) const = default;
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

struct WizardState {
  // ------------------------------------------------------------ start-up
  // The one connection to the product database for the whole run; null
  // until start-up opens it and after a refusal. No page closes it.
  std::unique_ptr<db::Connection> cnPrincipale;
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

  // ------------------------------------------------------------ recorder pages
  bool bPercorsoRemoto = false;

  // ------------------------------------------------------------ read by the final page
  // What the final save reads of the pages before it, as those pages leave
  // their public values and controls (stale values included).
  // frmDriver: the selected entries of lstMarca and lstModello.
  std::string sMarcaScelta, sModelloScelto;
  // frmArea: the site has no row in `Siti` yet; the country saved for it;
  // the texts of the country and area boxes; the chosen area's country code.
  bool bNuovoSito = false;
  std::string sNazioneSito;
  std::string cboNazione, cboArea;
  std::string sCodiceNazione;
  // frmCarrier: the folder of the price lists, and the chosen carriers in
  // the order chosen (lstSelezionati), each the index of its file in
  // asFileCarrier.
  std::string sCartellaListini;
  std::vector<int64_t> lstSelezionati;
  // frmProprietaCarrier: the index of cboGruppi (0 none, 1 adjacent, 2 regional).
  int cboGruppi = 0;
  // The selected entries of lstGruppi on frmSceltaGruppoAdiacenti,
  // frmSceltaRegionali and frmSceltaUrbano; empty when none.
  std::string sGruppoAdiacentiScelto, sGruppoRegionaliScelto, sGruppoUrbanoScelto;
};

}  // namespace narvos::wizard
