// The site dialog's OK: the checks, the shared-file warning and the save.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/causes.h"
#include "recorder/dialogs/dettaglio.h"
#include "recorder/link/hb_protocol.h"
#include "recorder/sites/sezione_sito.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kOraInizio = 10701;
constexpr int kIntervallo = 10702;
constexpr int kNessunGiorno = 10703;
constexpr int kMancaDati = 10704;
constexpr int kMancaDati2 = 10705;
constexpr int kMancaStorico = 10706;
constexpr int kMancaLog = 10707;
constexpr int kMancaNome = 10708;
constexpr int kMancaCodice = 10709;
constexpr int kStessiFile1 = 10710;  // .. 10713, the site's name, ".", CR, 10713, 10714, CR, 10715
constexpr int kStessiFile5 = 10714;
constexpr int kStessiFile6 = 10715;
constexpr int kNonUnivoco = 10716;
constexpr int kNonSalvato = 10739;
constexpr int kCaratteriNonValidi = 10740;
constexpr int kNessunaVelocita = 10741;
constexpr int kCodiceDiSezione = 10742;
constexpr int kCodiceGemello = 10743;
constexpr int kTitoloModem = 505;
constexpr int kTitoloFileAvanzate = 801;

constexpr char kTitoloSetup[] = "Setup";

// A site code becomes a section name and a key of `Siti`: brackets, "=" and
// a leading ";" would make it another line of the file.
bool CodiceNonValido(const std::string& codice) {
  return HaCaratteriNonValidi(codice) || codice.find_first_of("[]=") != std::string::npos ||
         (!codice.empty() && codice.front() == ';');
}

}  // namespace

bool CodiceDiSezione(std::string_view codice) {
  return recini::KindOfSection(codice) != recini::SectionKind::kSite;
}

std::optional<Message> RifiutoSitoCorrente(const Testi& testi, const ElencoSiti& elenco) {
  const std::string codice = elenco.SelectedSite();
  std::string testo;
  if (CodiceDiSezione(codice)) {
    testo = testi(kCodiceDiSezione);
  } else if (const std::optional<std::string> gemello = elenco.CodiceGemello()) {
    testo = testi(kCodiceGemello);
    if (const std::size_t at = testo.find("%2"); at != std::string::npos) {
      testo.replace(at, 2, *gemello);
    }
  } else {
    return std::nullopt;
  }
  if (const std::size_t at = testo.find("%1"); at != std::string::npos) {
    testo.replace(at, 2, codice);
  }
  return Message{testo, MessageIcon::kExclamation, kTitoloSetup, MessageButtons::kOk};
}

void Dettaglio::OK_Click() {
  const Testi& t = services_.testi;
  StatoDettaglio& s = s_;
  if (const std::optional<Message> rifiuto =
          s.nuovo ? std::nullopt : RifiutoSitoCorrente(t, siti_.elenco)) {
    if (view_) view_->Aggiorna();
    services_.messages.Show(*rifiuto);
    return;
  }
  s.nome_sito = std::string(Trim(s.nome_sito));
  s.codice = std::string(Trim(s.codice));

  if (!SitoUnivoco(s.nome_sito, s.codice)) {
    s.scheda = Scheda::kConnessione;
    return Messaggio(t(kNonUnivoco), kTitoloSetup);
  }
  if (!OraValida(s.orario)) {
    Messaggio(t(kOraInizio), std::string(kTitoloProgramma));
    s.scheda = Scheda::kAcquisizione;
    return Fuoco(CampoDettaglio::kOrario);
  }
  if (kind() == static_cast<int>(recini::Schedule::kHourly) && !OraValida(s.valore)) {
    Messaggio(t(kIntervallo), kTitoloSetup);
    s.scheda = Scheda::kAcquisizione;
    return Fuoco(CampoDettaglio::kValore);
  }
  if (s.giorni_visibile && recini::MaskOfDays(s.giorni) == 0) {
    s.scheda = Scheda::kAcquisizione;
    Messaggio(t(kNessunGiorno), kTitoloSetup);
    return Fuoco(CampoDettaglio::kGiorni);
  }

  struct Obbligatorio {
    const std::string& testo;
    Scheda scheda;
    int messaggio;
    CampoDettaglio campo;
  };
  const Obbligatorio obbligatori[] = {
      {s.dati, Scheda::kFile, kMancaDati, CampoDettaglio::kDati},
      {s.dati2, Scheda::kFile, kMancaDati2, CampoDettaglio::kDati2},
      {s.storico, Scheda::kFile, kMancaStorico, CampoDettaglio::kStorico},
      {s.log, Scheda::kFile, kMancaLog, CampoDettaglio::kLog},
      {s.nome_sito, Scheda::kConnessione, kMancaNome, CampoDettaglio::kNomeSito},
      {s.codice, Scheda::kConnessione, kMancaCodice, CampoDettaglio::kCodice},
  };
  for (const Obbligatorio& o : obbligatori) {
    if (!o.testo.empty()) continue;
    s.scheda = o.scheda;
    Messaggio(t(o.messaggio), kTitoloSetup);
    return Fuoco(o.campo);
  }
  // A value holding a line break would add lines to the settings file.
  for (const Obbligatorio& o : obbligatori) {
    const bool non_valido = o.campo == CampoDettaglio::kCodice ? CodiceNonValido(o.testo)
                                                               : HaCaratteriNonValidi(o.testo);
    if (!non_valido) continue;
    s.scheda = o.scheda;
    Messaggio(t(kCaratteriNonValidi), kTitoloSetup);
    return Fuoco(o.campo);
  }
  // The modem's values are saved with the site: one the file cannot take
  // would fail every save of it.
  if (const std::optional<std::string> campo = modem_.CampoNonValido()) {
    s.scheda = Scheda::kConnessione;
    return Messaggio(t(kCaratteriNonValidi) + "\r" + t(kTitoloModem) + " - " + *campo,
                     kTitoloSetup);
  }
  // So are the file options' warnings (their boxes take digits only when
  // typed; a hand-edited file may hold anything).
  if (const std::optional<std::string> campo = file_.CampoNonValido()) {
    s.scheda = Scheda::kFile;
    return Messaggio(t(kCaratteriNonValidi) + "\r" + t(kTitoloFileAvanzate) + " - " + *campo,
                     kTitoloSetup);
  }
  // An interval whose seconds do not fit the file's number.
  if (!SecondiOgni(s) && s.ricorrenza.selezionata()) {
    s.scheda = Scheda::kAcquisizione;
    Messaggio(t(kIntervallo), kTitoloSetup);
    return Fuoco(CampoDettaglio::kValore);
  }
  if (!s.velocita.selezionata()) {
    s.scheda = Scheda::kConnessione;
    Messaggio(t(kNessunaVelocita), kTitoloSetup);
    return Fuoco(CampoDettaglio::kVelocita);
  }

  if (const int row = SitoConStessiFile(s.dati, s.dati2, s.storico); row >= 0) {
    s.scheda = Scheda::kFile;
    std::string text;
    for (int n = kStessiFile1; n <= kStessiFile1 + 2; ++n) text += t(n);
    text += siti_.elenco.righe()[static_cast<std::size_t>(row)].nome + ".\r";
    text += t(kStessiFile1 + 3) + t(kStessiFile5) + "\r" + t(kStessiFile6);
    if (view_) view_->Aggiorna();
    const MessageAnswer answer = services_.messages.Show(
        {text, MessageIcon::kInformation, kTitoloSetup, MessageButtons::kYesNo});
    if (answer != MessageAnswer::kYes) return Fuoco(CampoDettaglio::kDati);
  }

  // The save: the old section of an edited site goes, the site is written
  // anew, in one replacement of the file.
  std::vector<ini::Change> changes;
  if (!s.nuovo) changes.push_back(ini::Change::DeleteSection(siti_.elenco.SelectedSite()));
  for (ini::Change& c : ScriviSezioneSito(s.codice, *this, services_.now())) {
    changes.push_back(std::move(c));
  }
  // It goes into the file this use of the dialog began on, and no other: one
  // removed meanwhile would be made again holding this site alone (no Com,
  // no other site), one replaced is not the file the dialog's data were
  // read from.
  std::error_code ec = std::make_error_code(std::errc::no_such_file_or_directory);
  std::filesystem::path riguarda = ini_.path();
  if (file_letto_ && ini_.Apply(changes, &ec, &riguarda, file_letto_)) {
    s.cancel = false;
    if (view_) view_->Nascondi();
    return;
  }
  Messaggio(t(kNonSalvato) + "\r" + DescribeError(ec, riguarda.string()),
            std::string(kTitoloProgramma));
}

}  // namespace narvos::recorder
