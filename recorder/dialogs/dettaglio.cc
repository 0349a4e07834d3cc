/*
 * Keeps the state of a site's detail dialog in `s_` (a StatoDettaglio): it fills its lists, sets
 * its defaults and keeps its enabled and visible flags in step as the connection type, local or
 * remote line, handshake and schedule kind change. The constructor builds the code and name tables
 * for devices, handshake and parity. Form_Load fills the lists from them and from the string
 * table, then calls InitFormDettagli for the defaults. Handlers change `s_` and, only when a view
 * is attached, ask it to refresh, open a sub-dialog, hide or take focus. AperturaCorrente and the
 * site checks read `s_` together with the site list and the ini file.
 */
#include "recorder/dialogs/dettaglio.h"

#include <cstdio>

#include "platform/paths.h"
#include "recorder/sites/sezione_sito.h"
#include "shared/form_rules.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kPrimoGiorno = 10717;      // Lunedì .. 10723 Domenica
constexpr int kPrimaRicorrenza = 10724;  // Continua .. 10727 Settimanale
// SelezionaRicorrenza adds the schedule index, 0 to 3, to this number.
constexpr int kPrimoHelp = 10728;        // the help of each schedule kind, 10728 .. 10731
// Indexed by the schedule index minus one, so only schedule kinds 1 to 3 have a unit.
constexpr int kUnitaOre = 10732;         // the unit of the interval: 10732 .. 10734
constexpr int kHsNessuno = 10735;
constexpr int kParNessuna = 10736;
constexpr int kParPari = 10737;
constexpr int kParDispari = 10738;

constexpr char kHsSoftware[] = "Software";
constexpr char kHsHardware[] = "Hardware";

constexpr char kFiltroFile[] = "Testo (*.txt)|*.txt|Tutti i file (*.*)|*.*";

// Positions in dispositivi_ and in the tipo_conn list, which follow the order of kDeviceCodes and
// of the names below.
enum Dispositivo { kCom = 0, kBuff = 1, kHdn11 = 2, kHdn20 = 3, kHdn30 = 4, kHdn40 = 5 };

}  // namespace

Dettaglio::Dettaglio(StatoDettaglio& stato, const StatoSiti& siti, const recini::RecorderIni& ini,
                     Services services, TrasfAvanzate& trasf, FileAvanzate& file, Modem& modem)
    : s_(stato),
      siti_(siti),
      ini_(ini),
      services_(std::move(services)),
      trasf_(trasf),
      file_(file),
      modem_(modem) {
  // Form_Initialize: the code tables.
  const char* nomi[] = {
      "Pabx", "Buffer", "HardNarvo's 1.1", "HardNarvo's 2.0", "HardNarvo's 3.0", "Narvo's Buffer"};
  // There are six names, so kDeviceCodes must hold no more than six codes.
  for (std::size_t i = 0; i < recini::kDeviceCodes.size(); ++i) {
    dispositivi_.push_back({std::string(recini::kDeviceCodes[i]), nomi[i]});
  }
  const Testi& t = services_.testi;
  // SelezionaHandshake compares the shown text with kHsSoftware, so the XON entry keeps that
  // untranslated text.
  handshake_ = {{"NONE", t(kHsNessuno)}, {"XON", kHsSoftware}, {"HDW", kHsHardware}};
  parita_ = {{"N", t(kParNessuna)}, {"E", t(kParPari)}, {"O", t(kParDispari)}};
}

void Dettaglio::Form_Load() {
  const Testi& t = services_.testi;
  s_.giorni_voci.clear();
  for (int i = 0; i < recini::kDaysInWeek; ++i) s_.giorni_voci.push_back(t(kPrimoGiorno + i));
  s_.tipo_conn = {};
  for (const VoceCodice& v : dispositivi_) s_.tipo_conn.voci.push_back(v.nome);
  ComboVelocita(false);
  // An index of -1 leaves the list unselected until InitFormDettagli sets it.
  s_.bit_dati = {{"7", "8"}, -1};
  s_.parita = {};
  for (const VoceCodice& v : parita_) s_.parita.voci.push_back(v.nome);
  s_.bit_stop = {{"1", "2"}, -1};
  s_.handshake = {};
  for (const VoceCodice& v : handshake_) s_.handshake.voci.push_back(v.nome);
  s_.ricorrenza = {};
  for (int i = 0; i < 4; ++i) s_.ricorrenza.voci.push_back(t(kPrimaRicorrenza + i));
  InitFormDettagli();
}

std::string Dettaglio::PercorsoPredefinito(const char* name) const {
  std::string folder = services_.cartella.string();
  return PercorsoCompleto(name, folder);
}

void Dettaglio::InitFormDettagli() {
  file_letto_ = ini_.Identity();
  s_.colleg_abilitato = false;
  // Only a remote line needs its flags reset here; SelezionaTipoConn(kCom) below returns early
  // from SelezionaLocale once remoto is false.
  if (s_.remoto) {
    s_.remoto = false;
    RegolaLocale();
  }
  SelezionaTipoConn(kCom);
  s_.bit_stop.indice = 0;
  s_.parita.indice = 0;
  s_.bit_dati.indice = 1;
  // Index 1 is "9600" in the low speed list that kCom leaves.
  s_.velocita.indice = 1;
  SelezionaHandshake(2);
  SelezionaRicorrenza(0);

  const CivilDateTime now = ToCivil(services_.now());
  char hhmm[8];
  // Each field is limited to two digits, so "HH:MM" plus its terminator (6 bytes) always fits the
  // buffer.
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", now.hour % 100, now.minute % 100);
  s_.orario = hhmm;

  s_.nome_sito.clear();
  s_.codice.clear();
  s_.abilitato = false;
  s_.dati = PercorsoPredefinito("Narvosrec.txt");
  s_.dati2 = PercorsoPredefinito("VRemoto.txt");
  s_.storico = PercorsoPredefinito("Storico.txt");
  s_.log = "Narvosrec.log";
}

void Dettaglio::MostraDati(const std::string& sede) {
  // Fills the dialog from the ini section `sede`; the shown name comes from the list's current
  // row, not from the section.
  LeggiSezioneSito(ini_, sede, *this);
  s_.nome_sito = siti_.elenco.NomeCorrente();
  s_.codice = sede;
}

void Dettaglio::RegolaLocale() {
  s_.handshake_abilitato = false;
  s_.xon_abilitato = false;
  s_.modem_abilitato = false;
}

void Dettaglio::RegolaRemoto() {
  s_.handshake_abilitato = false;
  s_.xon_abilitato = false;
  s_.modem_abilitato = true;
}

void Dettaglio::SelezionaLocale() {
  if (!s_.remoto) return;
  s_.remoto = false;
  RegolaLocale();
}

void Dettaglio::SelezionaRemoto() {
  if (s_.remoto) return;
  s_.remoto = true;
  RegolaRemoto();
}

void Dettaglio::SelezionaTipoConn(int indice) {
  s_.tipo_conn.indice = indice;
  // An index outside 0 to 5 is only stored and changes no flag.
  switch (indice) {
    case kCom:
    case kBuff:
      SelezionaLocale();
      s_.handshake_abilitato = true;
      SelezionaHandshake(s_.handshake.indice);
      s_.hb_abilitato = false;
      s_.colleg_abilitato = false;
      s_.modem_abilitato = false;
      ComboVelocita(false);
      break;
    case kHdn11:
      s_.hb_abilitato = true;
      // Version 1.1 forces the local flags without clearing s_.remoto, and RegolaLocale also
      // disables the handshake.
      RegolaLocale();
      s_.colleg_abilitato = false;
      s_.modem_abilitato = false;
      ComboVelocita(false);
      break;
    case kHdn20:
    case kHdn30:
    case kHdn40:
      s_.hb_abilitato = true;
      // Models 2.0 to 4.0 keep the chosen line, and only 4.0 gets the high speeds.
      if (s_.remoto) {
        RegolaRemoto();
      } else {
        RegolaLocale();
      }
      s_.colleg_abilitato = true;
      if (s_.remoto) s_.modem_abilitato = true;
      ComboVelocita(indice == kHdn40);
      break;
    default:
      break;
  }
}

void Dettaglio::SelezionaHandshake(int indice) {
  s_.handshake.indice = indice;
  s_.xon_abilitato = s_.handshake.Testo() == kHsSoftware;
}

void Dettaglio::ComboVelocita(bool alte) {
  // The chosen speed is looked up again in the new list: "9600", at index 1 in the low list, is at
  // index 4 once the three high speeds come first. Text missing from the new list, such as
  // "115200" after a switch to low speeds, leaves the index as the reset list has it.
  const std::string scelta = s_.velocita.Testo();
  s_.velocita = {};
  if (alte) s_.velocita.voci = {"115200", "57600", "38400"};
  for (const char* v : {"19200", "9600", "4800", "2400", "1200", "600", "300"}) {
    s_.velocita.voci.push_back(v);
  }
  for (std::size_t i = 0; i < s_.velocita.voci.size(); ++i) {
    if (s_.velocita.voci[i] == scelta) {
      s_.velocita.indice = static_cast<int>(i);
      break;
    }
  }
}

void Dettaglio::SelezionaRicorrenza(int indice) {
  s_.ricorrenza.indice = indice;
  // Nothing else changes when the list has no selected entry.
  if (!s_.ricorrenza.selezionata()) return;
  const Testi& t = services_.testi;
  s_.mantieni_p = false;
  const bool continua = indice == 0;
  s_.help_parametri = t(kPrimoHelp + indice);
  s_.nessuno_visibile = continua;
  s_.ogni_visibile = !continua;
  s_.valore_visibile = !continua;
  s_.tempo_visibile = !continua;
  s_.orario_visibile = !continua;
  s_.giorni_visibile = indice == 3;
  s_.valore_orario = indice == 1;
  // The hourly kind starts from an empty time; every other kind starts from an interval of 1.
  s_.valore = indice == 1 ? kOrarioVuoto : "1";
  if (!continua) s_.tempo = t(kUnitaOre + indice - 1);
}

void Dettaglio::mskOrario_Change(const std::string& text) {
  s_.orario = text;
  s_.mantieni_p = false;
}

void Dettaglio::mskValore_Change(const std::string& text) {
  s_.valore = text;
  s_.mantieni_p = false;
}

void Dettaglio::txtNomeSito_LostFocus() { s_.nome_sito = std::string(Trim(s_.nome_sito)); }

void Dettaglio::txtCodice_LostFocus() { s_.codice = Maiuscole(Trim(s_.codice)); }

void Dettaglio::txtXon_LostFocus() {
  if (s_.txt_xon.empty()) s_.txt_xon = "Q";
}

void Dettaglio::txtXoff_LostFocus() {
  if (s_.txt_xoff.empty()) s_.txt_xoff = "S";
}

void Dettaglio::CambiaScheda(bool avanti) {
  const int scheda = static_cast<int>(s_.scheda);
  // Stepping back adds kNumSchede - 1, so the modulo never sees a negative number: going back from
  // page 0 gives page kNumSchede - 1.
  s_.scheda = static_cast<Scheda>((scheda + (avanti ? 1 : kNumSchede - 1)) % kNumSchede);
}

void Dettaglio::cmdSfoglia_Click(int box) {
  // Box 1 is the data file, box 2 the second data file, and any other number the history file.
  std::string* testo = box == 1 ? &s_.dati : box == 2 ? &s_.dati2 : &s_.storico;
  // The folder of the box's path: the text up to its last "/" or "\", when
  // that folder holds a file; the program's own folder otherwise.
  std::filesystem::path iniziale = services_.cartella;
  const std::size_t sep = testo->find_last_of("/\\");
  // A path of two characters or less, or one whose only separator is its first character, starts
  // the browse from the program's folder.
  if (testo->size() > 2 && sep != std::string::npos && sep > 0) {
    const std::string folder = testo->substr(0, sep);
    if (EsisteFile(folder + "/")) iniziale = paths::ResolvePathNoCase(folder);
  }
  if (view_) view_->Aggiorna();
  // If the dialog gives no file, the box keeps its text.
  if (const auto scelto = services_.files.Open(iniziale, kFiltroFile)) *testo = *scelto;
}

void Dettaglio::btnModem_Click() {
  // The modem settings are loaded before the undo point is registered.
  modem_.Carica();
  modem_.RegisterUndo();
  if (view_) view_->MostraModem();
}

void Dettaglio::cmdTAvanzate_Click() {
  trasf_.RegisterUndo();
  if (view_) view_->MostraTrasfAvanzate();
}

void Dettaglio::cmdFileAvanzate_Click() {
  file_.RegisterUndo();
  if (view_) view_->MostraFileAvanzate();
}

AperturaHB Dettaglio::AperturaCorrente() const {
  AperturaHB a;
  a.linea.com_port = siti_.ComPort();
  a.linea.velocita = s_.velocita.Testo();
  a.linea.parita = "";
  // A parity index that selects no entry, or lies past the table, opens the line with an empty
  // parity code.
  if (s_.parita.selezionata() && s_.parita.indice < static_cast<int>(parita_.size())) {
    a.linea.parita = parita_[static_cast<std::size_t>(s_.parita.indice)].codice;
  }
  a.linea.bit_dati = s_.bit_dati.Testo();
  a.linea.bit_stop = s_.bit_stop.Testo();
  a.linea.handshake = s_.handshake.indice;
  a.linea.locale = !s_.remoto;
  a.modem = s_.remoto;
  // Models 2.0 and 3.0 both open as model 30; Pabx, Buffer, 1.1 and any other index open as model
  // 11, without date and time.
  switch (s_.tipo_conn.indice) {
    case kHdn40:
      a.modello = 40;
      a.data_ora = true;
      break;
    case kHdn20:
    case kHdn30:
      a.modello = 30;
      a.data_ora = true;
      break;
    default:
      a.modello = 11;
      a.data_ora = false;
      break;
  }
  return a;
}

void Dettaglio::cmdHB_Click() {
  if (!view_) return;
  view_->Aggiorna();
  view_->MostraHB(AperturaCorrente());
}

void Dettaglio::Annulla_Click() {
  s_.cancel = true;
  if (view_) view_->Nascondi();
}

bool Dettaglio::SitoUnivoco(const std::string& nome, const std::string& codice) const {
  // Only a new site is checked; editing an existing site always passes.
  if (!s_.nuovo) return true;
  // The file's own sections are no site's to take.
  if (recini::KindOfSection(codice) != recini::SectionKind::kSite) return false;
  const std::vector<RigaSito>& righe = siti_.elenco.righe();
  if (righe.empty()) return true;
  const std::string nome_maiuscolo = Maiuscole(nome);
  // Both checks ignore letter case, and the name is checked before the code: a clash in either
  // rejects the site.
  for (const RigaSito& r : righe) {
    if (Maiuscole(r.nome) == nome_maiuscolo) return false;
  }
  const std::string codice_maiuscolo = Maiuscole(codice);
  for (const RigaSito& r : righe) {
    if (Maiuscole(r.codice) == codice_maiuscolo) return false;
  }
  return true;
}

int Dettaglio::SitoConStessiFile(const std::string& dati, const std::string& dati2,
                                 const std::string& storico) const {
  const std::vector<RigaSito>& righe = siti_.elenco.righe();
  for (std::size_t i = 0; i < righe.size(); ++i) {
    const std::string& code = righe[i].codice;
    auto leggi = [&](recini::SiteKey key) {
      return ini_.ReadSite(code, key, ini::kNoLimit).value_or("");
    };
    // Any one of the three paths matching is enough. A key the site lacks reads as empty text, so
    // an empty box matches it. The dialog's own code is skipped, and the result is the row of the
    // first other site found.
    const bool stessi = dati == leggi(recini::SiteKey::kDati) ||
                        dati2 == leggi(recini::SiteKey::kDati2) ||
                        storico == leggi(recini::SiteKey::kStorico);
    if (stessi && code != s_.codice) return static_cast<int>(i);
  }
  return -1;
}

bool Dettaglio::PuoAvereFuoco(CampoDettaglio campo) const {
  switch (campo) {
    case CampoDettaglio::kNomeSito:
    case CampoDettaglio::kCodice:
      return s_.nome_codice_abilitati;
    case CampoDettaglio::kOrario:
      return s_.orario_visibile;
    case CampoDettaglio::kValore:
      return s_.valore_visibile;
    case CampoDettaglio::kGiorni:
      return s_.giorni_visibile;
    // Any field not listed can always take focus.
    default:
      return true;
  }
}

void Dettaglio::Fuoco(CampoDettaglio campo) {
  if (view_ && PuoAvereFuoco(campo)) view_->Fuoco(campo);
}

void Dettaglio::Messaggio(const std::string& text, const std::string& title) {
  // The view is refreshed before the modal message box is shown.
  if (view_) view_->Aggiorna();
  services_.messages.Show({text, MessageIcon::kExclamation, title, MessageButtons::kOk});
}

}  // namespace narvos::recorder
