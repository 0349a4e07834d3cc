/*
 * Turns the recorder pages' choices into the recorder's settings file and back.
 * CaricaTabelleRecorder builds the code tables the lists show. The Leggi* readers look up one key
 * and select a list row, either by exact code through a table or by prefix in the list itself.
 * Each Scrivi* writer builds a Scrittore on one section and pushes its keys through
 * RecorderIni::Write in order. ScriviIniRecorder chains every writer with &&, so the first failed
 * write ends the run, leaves the earlier keys written and puts the cause in the one shared
 * error_code.
 */
#include "wizard/recorder/settings_file.h"

#include <initializer_list>
#include <utility>

#include "shared/form_rules.h"
#include "wizard/frame/list_helpers.h"

namespace narvos::wizard {

namespace {

using recini::SiteKey;

// Text id of the parity table's first row; row i takes the text kParitaNessuna + i, so row 0 shows
// text 2408 and row 2 shows text 2410.
constexpr int kParitaNessuna = 2408;
// Text id for the handshake table's first row only; the other two rows carry literal names.
constexpr int kHandshakeNessuno = 2411;

// Display names paired with recini::kDeviceCodes by position, so code i gets name i; kDeviceCodes
// may hold no more entries than this array.
constexpr std::string_view kNomiDispositivi[] = {
    "Pabx", "Buffer", "HardNarvo's 1.1", "HardNarvo's 2.0", "HardNarvo's 3.0", "Narvo's Buffer"};

// Values that the writers put in every site instead of taking them from the pages: Xon and Xoff,
// MODEM through ScriviIniRecorder, Importazione, and the two values ScriviIniRecorder hands to
// ScriviTimeout.
constexpr std::string_view kXon = "17";
constexpr std::string_view kXoff = "19";
constexpr std::string_view kLineaLocale = "0";
constexpr std::string_view kTentativiImportazione = "3";
constexpr std::string_view kTimeoutFile = "60";
constexpr std::string_view kSogliaSpazio = "10";

// A value of a site's key as the pages read it: cut to 99 characters, nullopt
// when the key is missing.
std::optional<std::string> Leggi(const recini::RecorderIni& ini, std::string_view sezione,
                                 SiteKey key) {
  return ini.Read(sezione, recini::KeyName(key), recini::kSiteBuffer);
}

// Selects the row of `tabella` whose code equals the stored value.
bool SelezionaCodice(const std::optional<std::string>& valore,
                     std::span<const VoceRecorder> tabella, View& view, std::string_view lista) {
  // A missing key selects nothing and reports false, and the list keeps its current selection.
  if (!valore) return false;
  for (size_t i = 0; i < tabella.size(); ++i) {
    // The comparison ignores case, so a stored "abc" selects the row whose code is "ABC"; the
    // first matching row wins.
    if (EqualsNoCase(tabella[i].sCodice, *valore)) {
      // The list must hold its rows in table order, because the table index is used as the list
      // index.
      view.SetListIndex(lista, static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// Selects the first entry that begins with the stored value.
bool SelezionaPrefisso(const std::optional<std::string>& valore, View& view,
                       std::string_view lista) {
  // Unlike SelezionaCodice, this reports true whenever the key is present, even when no entry
  // begins with the value and the selection stays as it was.
  if (!valore) return false;
  const int indice = CercaPrefissoInLista(view, lista, *valore);
  if (indice >= 0) view.SetListIndex(lista, indice);
  return true;
}

// Sets keys of one section in order, stopping at the first failure.
class Scrittore {
 public:
  Scrittore(const recini::RecorderIni& ini, std::string_view sezione, std::error_code* ec)
      : ini_(ini), sezione_(sezione), ec_(ec) {}

  // Writes each pair into the section given at construction, in list order. The early return means
  // no key after a failed write is attempted, while the keys before it stay written.
  bool operator()(std::initializer_list<std::pair<SiteKey, std::string_view>> valori) const {
    for (const auto& [key, valore] : valori) {
      if (!Scrivi(sezione_, recini::KeyName(key), valore)) return false;
    }
    return true;
  }
  // Can write into any section, not only the bound one; ScriviSito and ScriviFileRecorder use it
  // for their `Siti` and `General` entries while sharing the same error_code.
  bool Scrivi(std::string_view sezione, std::string_view key, std::string_view valore) const {
    return ini_.Write(sezione, key, valore, ec_);
  }

 private:
  // Held by reference and by view, so a Scrittore must not outlive the RecorderIni or the section
  // text it was built from.
  const recini::RecorderIni& ini_;
  std::string_view sezione_;
  // May be null; it is handed unchanged to every Write.
  std::error_code* ec_;
};

// Only keys for which recini::FixedValue returns a value may be passed, since its result is
// dereferenced directly.
std::string_view Fisso(SiteKey key) { return *recini::FixedValue(key); }
std::string_view Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// ---------------------------------------------------------------- code tables

void CaricaTabelleRecorder(WizardState& state, const Texts& texts) {
  // Each table is cleared first, so a second call replaces the rows instead of appending
  // duplicates.
  state.asDispositivi.clear();
  for (size_t i = 0; i < recini::kDeviceCodes.size(); ++i) {
    state.asDispositivi.push_back(
        {std::string(recini::kDeviceCodes[i]), std::string(kNomiDispositivi[i])});
  }
  state.asParita.clear();
  for (size_t i = 0; i < recini::kParityCodes.size(); ++i) {
    state.asParita.push_back(
        {std::string(recini::kParityCodes[i]), texts.Load(kParitaNessuna + static_cast<int>(i))});
  }
  // The row order None, XOn - XOff, Hardware fixes the list indices that LeggiHandshake and
  // CodiceSelezionato map back to codes.
  state.asHandshake = {
      {std::string(recini::Code(recini::Handshake::kNone)), texts.Load(kHandshakeNessuno)},
      {std::string(recini::Code(recini::Handshake::kXon)), "XOn - XOff"},
      {std::string(recini::Code(recini::Handshake::kHdw)), "Hardware"},
  };
}

std::string CodiceSelezionato(std::span<const VoceRecorder> tabella, const View& view,
                              std::string_view lista) {
  const int indice = view.ListIndex(lista);
  // A negative index (nothing selected) or one past the table's end gives the empty code instead
  // of reading out of range.
  if (indice < 0 || indice >= static_cast<int>(tabella.size())) return "";
  return tabella[static_cast<size_t>(indice)].sCodice;
}

// ---------------------------------------------------------------- readers

bool LeggiCom(const recini::RecorderIni& ini, std::string_view, View& rec_pc) {
  // The port lives in `General`, which is shared by every site, so the section argument is
  // ignored.
  return SelezionaPrefisso(ini.Read(recini::kGeneral, recini::kCom, recini::kSiteBuffer), rec_pc,
                           "cboSeriale");
}

bool LeggiDispositivo(const recini::RecorderIni& ini, std::string_view sezione, View& rec_pc,
                      std::span<const VoceRecorder> asDispositivi) {
  return SelezionaCodice(Leggi(ini, sezione, SiteKey::kDispositivo), asDispositivi, rec_pc,
                         "cboDispositivo");
}

bool LeggiHandshake(const recini::RecorderIni& ini, std::string_view sezione, View& parametri,
                    std::span<const VoceRecorder> asHandshake) {
  return SelezionaCodice(Leggi(ini, sezione, SiteKey::kHandshake), asHandshake, parametri,
                         "cboHandshake");
}

bool LeggiParita(const recini::RecorderIni& ini, std::string_view sezione, View& parametri,
                 std::span<const VoceRecorder> asParita) {
  return SelezionaCodice(Leggi(ini, sezione, SiteKey::kParita), asParita, parametri, "cboParita");
}

bool LeggiBaud(const recini::RecorderIni& ini, std::string_view sezione, View& parametri) {
  return SelezionaPrefisso(Leggi(ini, sezione, SiteKey::kBaud), parametri, "cboVelocita");
}

bool LeggiBitDati(const recini::RecorderIni& ini, std::string_view sezione, View& parametri) {
  return SelezionaPrefisso(Leggi(ini, sezione, SiteKey::kBitDati), parametri, "cboBitDati");
}

bool LeggiStop(const recini::RecorderIni& ini, std::string_view sezione, View& parametri) {
  return SelezionaPrefisso(Leggi(ini, sezione, SiteKey::kStop), parametri, "cboBitStop");
}

// ---------------------------------------------------------------- writers

std::string SezioneRecorder(std::string_view codice_sito) {
  // The code is cut to four characters before it is trimmed, so leading blanks use up part of the
  // four: "  ab12" keeps "  ab" and ends as "AB", and " x y" ends as "X Y".
  return Maiuscole(Trim(Utf8Left(codice_sito, 4)));
}

bool ScriviCom(const recini::RecorderIni& ini, std::string_view, std::string_view porta,
               std::error_code* ec) {
  // Writes into `General` whatever section is passed. As the first write of ScriviIniRecorder, it
  // creates that section ahead of `Siti` and the site's own section.
  return ini.Write(recini::kGeneral, recini::kCom, porta, ec);
}

bool ScriviSito(const recini::RecorderIni& ini, std::string_view sezione,
                std::string_view codice_sito, std::error_code* ec) {
  const Scrittore scrivi(ini, sezione, ec);
  // The `Siti` entry comes first, keyed by the section name with the full code as its value
  // ("AB12=ab12x"), and the site keys follow in the section; if the `Siti` write fails, none of
  // them is written.
  return scrivi.Scrivi(recini::kSiti, sezione, codice_sito) &&
         scrivi({{SiteKey::kSitoAbilitato, "1"},
                 {SiteKey::kSTimeRead, Fisso(SiteKey::kSTimeRead)},
                 {SiteKey::kSTimeWrite, Fisso(SiteKey::kSTimeWrite)},
                 {SiteKey::kMTimeRead, Fisso(SiteKey::kMTimeRead)},
                 {SiteKey::kMTimeWrite, Fisso(SiteKey::kMTimeWrite)},
                 {SiteKey::kFlagCRLF, Fisso(SiteKey::kFlagCRLF)}});
}

bool ScriviDispositivo(const recini::RecorderIni& ini, std::string_view sezione,
                       std::string_view valore, std::error_code* ec) {
  // Each single-key writer is a one-pair Scrittore call, and the key's name comes from
  // recini::KeyName.
  return Scrittore(ini, sezione, ec)({{SiteKey::kDispositivo, valore}});
}

bool ScriviModem(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                 std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kModem, valore}});
}

bool ScriviHandshake(const recini::RecorderIni& ini, std::string_view sezione,
                     std::string_view valore, std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kHandshake, valore}});
}

bool ScriviBaud(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kBaud, valore}});
}

bool ScriviBitDati(const recini::RecorderIni& ini, std::string_view sezione,
                   std::string_view valore, std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kBitDati, valore}});
}

bool ScriviParita(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                  std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kParita, valore}});
}

bool ScriviStop(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kStop, valore}});
}

bool ScriviXonXoff(const recini::RecorderIni& ini, std::string_view sezione, std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kXon, kXon}, {SiteKey::kXoff, kXoff}});
}

bool ScriviPianificazione(const recini::RecorderIni& ini, std::string_view sezione, int tipo,
                          Date oggi, std::error_code* ec) {
  // Any kind other than continuous returns success with nothing written, so a chain of writers
  // goes on past it.
  if (tipo != static_cast<int>(recini::Schedule::kContinuous)) return true;
  const recini::Schedule continua = recini::Schedule::kContinuous;
  const std::string ricorrenza = recini::RicorrenzaText(continua);
  const std::string ora = recini::OraText(continua, "", oggi, /*marker=*/false);
  const std::string ogni = recini::OgniText(continua);
  return Scrittore(ini, sezione, ec)(
      {{SiteKey::kRicorrenza, ricorrenza}, {SiteKey::kOra, ora}, {SiteKey::kOgni, ogni}});
}

bool ScriviOpzioniDati(const recini::RecorderIni& ini, std::string_view sezione, bool agg_data,
                       bool agg_ora, bool elimina_null, bool correggi_cr, std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kAggData, Flag(agg_data)},
                                      {SiteKey::kAggOra, Flag(agg_ora)},
                                      {SiteKey::kEliminaNull, Flag(elimina_null)},
                                      {SiteKey::kCorreggiCR, Flag(correggi_cr)}});
}

bool ScriviFileRecorder(const recini::RecorderIni& ini, std::string_view sezione,
                        const std::filesystem::path& cartella, std::string_view dati,
                        std::string_view dati2, std::string_view storico, std::string_view log,
                        std::error_code* ec) {
  // Each name is joined under `cartella`, so "/rec" with "NarvosRec.txt" gives
  // "/rec/NarvosRec.txt". The strings are kept in locals because the pairs below hold only views
  // of them.
  const std::string file_dati = (cartella / dati).string();
  const std::string file_dati2 = (cartella / dati2).string();
  const std::string file_storico = (cartella / storico).string();
  const Scrittore scrivi(ini, sezione, ec);
  return scrivi({{SiteKey::kDati, file_dati},
                 {SiteKey::kDati2, file_dati2},
                 {SiteKey::kStorico, file_storico}}) &&
         scrivi.Scrivi(recini::kGeneral, recini::kLog, log);
}

bool ScriviImportazione(const recini::RecorderIni& ini, std::string_view sezione,
                        std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kImportazione, kTentativiImportazione}});
}

bool ScriviTimeout(const recini::RecorderIni& ini, std::string_view sezione,
                   std::string_view file_timeout, std::string_view spazio_timeout,
                   std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kFileTimeout, file_timeout},
                                      {SiteKey::kSpazioTimeout, spazio_timeout},
                                      {SiteKey::kTimeoutFineImp, Fisso(SiteKey::kTimeoutFineImp)}});
}

bool ScriviCharToDel(const recini::RecorderIni& ini, std::string_view sezione,
                     std::error_code* ec) {
  return Scrittore(ini, sezione, ec)({{SiteKey::kCharToDel, Fisso(SiteKey::kCharToDel)}});
}

bool ScriviIniRecorder(std::string_view codice_sito, const std::filesystem::path& file,
                       const ImpostazioniRecorder& v, const FixedWords& parole,
                       const std::filesystem::path& cartella, Date oggi, std::error_code* ec) {
  // One RecorderIni on `file` is shared by every writer below.
  const recini::RecorderIni ini(file);
  const std::string sezione = SezioneRecorder(codice_sito);
  // Only the HDN40 device code turns EliminaNull off; every other device writes it as "1".
  const bool buffer_narvo = v.dispositivo == recini::Code(recini::Device::kHdn40);
  // The && chain fixes the order of the keys in the file and stops at the first writer that
  // returns false. Keys written before that stay in the file. The schedule is always the
  // continuous kind here, so ScriviPianificazione always writes.
  return ScriviCom(ini, sezione, v.porta, ec) && ScriviSito(ini, sezione, codice_sito, ec) &&
         ScriviDispositivo(ini, sezione, v.dispositivo, ec) &&
         ScriviModem(ini, sezione, kLineaLocale, ec) &&
         ScriviHandshake(ini, sezione, v.handshake, ec) && ScriviXonXoff(ini, sezione, ec) &&
         ScriviBaud(ini, sezione, v.baud, ec) && ScriviBitDati(ini, sezione, v.bit_dati, ec) &&
         ScriviParita(ini, sezione, v.parita, ec) && ScriviStop(ini, sezione, v.stop, ec) &&
         ScriviPianificazione(ini, sezione, static_cast<int>(recini::Schedule::kContinuous), oggi,
                              ec) &&
         ScriviOpzioniDati(ini, sezione, true, true, !buffer_narvo, true, ec) &&
         ScriviFileRecorder(ini, sezione, cartella, parole.sFileDatiRecorder, parole.sFileRemoto,
                            parole.sFileStorico, parole.sLogRecorder, ec) &&
         ScriviImportazione(ini, sezione, ec) &&
         ScriviTimeout(ini, sezione, kTimeoutFile, kSogliaSpazio, ec) &&
         ScriviCharToDel(ini, sezione, ec);
}

}  // namespace narvos::wizard
