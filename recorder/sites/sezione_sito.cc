/*
 * Moves one site's section of the settings file into the site dialog's state and back.
 * LeggiSezioneSito reads each key through Lettore and sets the dialog's lists, boxes and texts,
 * leaving a field as it was when its key is absent or cannot be parsed. ScriviSezioneSito builds
 * every value from the dialog state into a map, then emits ini::Change entries in the order
 * SiteSaveOrder gives, a fixed value taking the place of the dialog's. SecondiOgni and
 * CodiceControllo turn the dialog's interval and character fields back into stored numbers.
 */
#include "recorder/sites/sezione_sito.h"

#include <map>

#include "platform/cp1252.h"
#include "recorder/link/connessione.h"

namespace narvos::recorder {
namespace {

using recini::SiteKey;

// Reads the keys of one site's section, and the Log value through ReadLog, whole and without a
// length limit.
class Lettore {
 public:
  Lettore(const recini::RecorderIni& ini, std::string_view code) : ini_(ini), code_(code) {}
  std::optional<std::string> operator()(SiteKey key) const {
    return ini_.ReadSite(code_, key, ini::kNoLimit);
  }
  std::optional<std::string> Log() const { return ini_.ReadLog(ini::kNoLimit); }

 private:
  const recini::RecorderIni& ini_;
  std::string code_;
};

// A field of two digits of a masked box: the number as "00" formats it, of
// which the box takes digits only, two at most; an empty place shows "_".
std::string DueCifre(int32_t n) {
  char buf[16];
  // The number is printed with at least two digits, so 7 gives "07"; a field left with fewer than
  // two digits is padded with "_".
  std::snprintf(buf, sizeof buf, "%02d", n);
  std::string field = SoloCifre(buf, 2);
  field.resize(2, '_');
  return field;
}

// A character code as the one-character box shows it: a code below 32 is
// Ctrl and the letter 64 above it.
void Carattere(int code, bool& ctrl, std::string& lettera) {
  ctrl = code < 32;
  // For example 17 shows as Ctrl with "Q" and 19 as Ctrl with "S"; codes from 128 up pass through
  // CP1252.
  lettera = Cp1252ToUtf8(std::string(1, static_cast<char>(ctrl ? code + 64 : code)));
}

// `Xon` or `Xoff`: false when the key is missing or out of range.
bool LeggiControllo(const std::optional<std::string>& value, bool& ctrl, std::string& lettera) {
  if (!value) return false;
  const std::optional<int16_t> code = recini::LeadingInt16(*value);
  // A code that is not one byte leaves both box and letter as they were.
  if (!code || *code < 0 || *code > 255) return false;
  Carattere(*code, ctrl, lettera);
  return true;
}

void LeggiOra(const Lettore& leggi, StatoDettaglio& s) {
  const auto ora = leggi(SiteKey::kOra);
  if (!ora) return;
  const recini::OraValue v = recini::SplitOra(*ora);
  // The marker is kept even when no start time can be read from the text.
  s.mantieni_p = v.marker;
  if (const auto hm = recini::StartTimeOfOra(v.text)) {
    s.orario = DueCifre(hm->hours) + ":" + DueCifre(hm->minutes);
  }
}

void LeggiPianificazione(const Lettore& leggi, Dettaglio& d) {
  StatoDettaglio& s = d.stato();
  // Only exactly 1 ticks the box, while the site grid counts any non-zero value as enabled.
  if (const auto a = leggi(SiteKey::kSitoAbilitato)) s.abilitato = recini::LeadingNumber(*a) == 1;
  int32_t r = 0;
  if (const auto v = leggi(SiteKey::kRicorrenza)) r = recini::LeadingInt16(*v).value_or(0);
  const std::optional<recini::Schedule> kind = recini::ScheduleOf(r);
  // A value that names no schedule shows as continuous, with an interval of "1" and a blank time.
  if (!kind) {
    d.SelezionaRicorrenza(static_cast<int>(recini::Schedule::kContinuous));
    s.valore = "1";
    s.orario = kOrarioVuoto;
    return;
  }
  d.SelezionaRicorrenza(static_cast<int>(*kind));
  if (*kind == recini::Schedule::kContinuous) return;
  if (*kind == recini::Schedule::kWeekly) s.giorni = recini::DaysOfMask(r);
  const auto ogni = leggi(SiteKey::kOgni);
  // Without a readable `Ogni` the start time is not read either.
  if (!ogni) return;
  const std::optional<int32_t> secondi = recini::LeadingInt32(*ogni);
  if (!secondi) return;
  switch (*kind) {
    case recini::Schedule::kHourly: {
      const recini::HoursMinutes hm = recini::IntervalHours(*secondi);
      // 100 hours or more (or a negative interval) would lose digits in the
      // box's two-digit field and be saved changed: the box stays blank, an
      // interval that OK refuses, as it refuses 24 to 99 hours.
      s.valore = *secondi < 0 || hm.hours > 99 ? std::string(kOrarioVuoto)
                                               : DueCifre(hm.hours) + ":" + DueCifre(hm.minutes);
      break;
    }
    case recini::Schedule::kDaily:
      s.valore = std::to_string(recini::IntervalDays(*secondi));
      s.orario = kOrarioVuoto;
      break;
    case recini::Schedule::kWeekly:
      s.valore = std::to_string(recini::IntervalWeeks(*secondi));
      break;
    case recini::Schedule::kContinuous:
      break;
  }
  // Runs after the interval, so a stored `Ora` replaces the time the daily case blanked.
  LeggiOra(leggi, s);
}

void LeggiCasella(const Lettore& leggi, SiteKey key, bool& casella) {
  // Exactly 1 ticks the box, any other value clears it, and an absent key leaves it.
  if (const auto v = leggi(key)) casella = recini::LeadingNumber(*v) == 1;
}

void LeggiTesto(const std::optional<std::string>& value, std::string& testo) {
  if (value) testo = *value;
}

void LeggiAvviso(const std::optional<std::string>& value, bool& casella, std::string& testo) {
  if (!value) return;
  const std::optional<int16_t> n = recini::LeadingInt16(*value);
  if (!n) return;
  // 0 and -1 switch the warning off and keep the old text; any other number switches it on with
  // the whole value as its text; a non-number changes nothing.
  if (*n == 0 || *n == -1) {
    casella = false;
  } else {
    casella = true;
    testo = *value;
  }
}

// The row of `value` in a code table, or nullopt.
template <typename E>
std::optional<int> Riga(std::optional<E> parsed) {
  if (!parsed) return std::nullopt;
  return static_cast<int>(*parsed);
}

std::string CodiceDi(const std::vector<VoceCodice>& tabella, const Lista& lista) {
  // No selection, or a row past the end of the table, gives an empty code.
  if (!lista.selezionata() || lista.indice >= static_cast<int>(tabella.size())) return "";
  return tabella[static_cast<std::size_t>(lista.indice)].codice;
}

constexpr int kHdn40 = static_cast<int>(recini::Device::kHdn40);

}  // namespace

void LeggiSezioneSito(const recini::RecorderIni& ini, std::string_view code, Dettaglio& d) {
  const Lettore leggi(ini, code);
  StatoDettaglio& s = d.stato();

  if (const auto v = leggi(SiteKey::kDispositivo)) {
    if (const auto row = Riga(recini::ParseDevice(*v))) d.SelezionaTipoConn(*row);
  }
  if (const auto v = leggi(SiteKey::kModem)) {
    // Only "0" means a local link; any other value, even an empty one, selects remote.
    if (*v == "0") {
      d.SelezionaLocale();
    } else {
      d.SelezionaRemoto();
    }
  }
  if (const auto v = leggi(SiteKey::kHandshake)) {
    if (const auto row = Riga(recini::ParseHandshake(*v))) d.SelezionaHandshake(*row);
  }
  // Xoff is read only when Xon was valid.
  if (LeggiControllo(leggi(SiteKey::kXon), s.chk_xon, s.txt_xon)) {
    LeggiControllo(leggi(SiteKey::kXoff), s.chk_xoff, s.txt_xoff);
  }
  if (const auto v = leggi(SiteKey::kBaud)) s.velocita.SelezionaPrefisso(*v);
  if (const auto v = leggi(SiteKey::kBitDati)) s.bit_dati.SelezionaPrefisso(*v);
  if (const auto v = leggi(SiteKey::kParita)) {
    if (const auto row = Riga(recini::ParseParity(*v))) s.parita.indice = *row;
  }
  if (const auto v = leggi(SiteKey::kStop)) s.bit_stop.SelezionaPrefisso(*v);
  LeggiPianificazione(leggi, d);

  StatoTrasfAvanzate& t = d.trasf().stato();
  LeggiCasella(leggi, SiteKey::kAggData, t.data);
  LeggiCasella(leggi, SiteKey::kAggOra, t.ora);
  LeggiCasella(leggi, SiteKey::kEliminaNull, t.null_chars);
  LeggiCasella(leggi, SiteKey::kCorreggiCR, t.crlf);

  LeggiTesto(leggi(SiteKey::kDati), s.dati);
  LeggiTesto(leggi(SiteKey::kDati2), s.dati2);
  LeggiTesto(leggi(SiteKey::kStorico), s.storico);
  LeggiTesto(leggi.Log(), s.log);

  Modem& modem = d.modem();
  // The model list is loaded before `Modello` selects a row in it.
  modem.Carica();
  StatoModem& m = modem.stato();
  if (const auto v = leggi(SiteKey::kModello)) m.modelli.SelezionaPrefisso(*v);
  LeggiTesto(leggi(SiteKey::kStringaModem), m.stringa_init);
  LeggiTesto(leggi(SiteKey::kStringaReset), m.stringa_reset);
  if (const auto v = leggi(SiteKey::kNumeroTel)) {
    // The first four characters are the dial prefix: "ATDT0212345" gives tone and "0212345",
    // "ATDP55" pulse and "55"; four characters or fewer leave the number empty.
    m.toni = Utf8Right(Utf8Left(*v, 4), 2) == "DT" && Utf8Length(*v) >= 4;
    const std::size_t len = Utf8Length(*v);
    m.telefono = len > 4 ? Utf8Right(*v, len - 4) : "";
  }
  LeggiTesto(leggi(SiteKey::kImportazione), m.tent_impor);

  StatoFileAvanzate& f = d.file().stato();
  LeggiAvviso(leggi(SiteKey::kFileTimeout), f.chk_file, f.txt_file);
  LeggiAvviso(leggi(SiteKey::kSpazioTimeout), f.chk_spazio, f.txt_spazio);
}

std::optional<int32_t> SecondiOgni(const StatoDettaglio& s) {
  // Continuous is always 1; nullopt when no schedule kind is selected.
  switch (s.ricorrenza.indice) {
    case static_cast<int>(recini::Schedule::kContinuous):
      return 1;
    case static_cast<int>(recini::Schedule::kHourly): {
      const std::string_view v = s.valore;
      // The field is read as "hh:mm", so "01:30" passes 1 and 30; a value of three characters or
      // fewer passes an empty minutes part.
      return recini::OgniHourly(static_cast<int32_t>(Val(v.substr(0, 2))),
                                static_cast<int32_t>(Val(v.size() > 3 ? v.substr(3, 2) : "")));
    }
    case static_cast<int>(recini::Schedule::kDaily):
      return recini::OgniDays(Val(s.valore));
    case static_cast<int>(recini::Schedule::kWeekly):
      return recini::OgniWeeks(Val(s.valore));
    default:
      return std::nullopt;
  }
}

int CodiceControllo(bool ctrl, std::string_view lettera, char vuoto) {
  // An empty box uses the default letter, 'Q' for Xon and 'S' for Xoff; with Ctrl the code drops
  // by 64, so Ctrl with "Q" gives 17, the reverse of Carattere.
  std::string first = Utf8Left(lettera, 1);
  if (first.empty()) first = std::string(1, vuoto);
  const int code = static_cast<unsigned char>(Utf8ToCp1252(first)[0]);
  return ctrl ? code - 64 : code;
}

std::vector<ini::Change> ScriviSezioneSito(std::string_view code, Dettaglio& d, Date oggi) {
  const StatoDettaglio& s = d.stato();
  const StatoTrasfAvanzate& t = d.trasf().stato();
  const StatoFileAvanzate& f = d.file().stato();
  const StatoModem& m = d.modem().stato();
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };

  const int kind_index = s.ricorrenza.indice;
  // An index outside 0 to 3 selects no schedule: the continuous save order is then used and the
  // three schedule keys get no value.
  const bool schedule = kind_index >= 0 && kind_index <= 3;
  const auto kind = static_cast<recini::Schedule>(schedule ? kind_index : 0);

  std::map<SiteKey, std::string> v;
  v[SiteKey::kSitoAbilitato] = flag(s.abilitato);
  v[SiteKey::kDispositivo] = CodiceDi(d.asDispositivi(), s.tipo_conn);
  v[SiteKey::kModem] = flag(s.remoto);
  v[SiteKey::kHandshake] = CodiceDi(d.asHandshake(), s.handshake);
  // Stored as the character's code, the number LeggiControllo reads back.
  v[SiteKey::kXon] = recini::NumberText(CodiceControllo(s.chk_xon, s.txt_xon, 'Q'));
  v[SiteKey::kXoff] = recini::NumberText(CodiceControllo(s.chk_xoff, s.txt_xoff, 'S'));
  v[SiteKey::kBaud] = s.velocita.Testo();
  v[SiteKey::kBitDati] = s.bit_dati.Testo();
  v[SiteKey::kParita] = CodiceDi(d.asParita(), s.parita);
  v[SiteKey::kStop] = s.bit_stop.Testo();
  if (schedule) {
    v[SiteKey::kRicorrenza] = recini::RicorrenzaText(kind, recini::MaskOfDays(s.giorni));
    v[SiteKey::kOgni] = recini::OgniText(kind, SecondiOgni(s).value_or(0));
    v[SiteKey::kOra] = recini::OraText(kind, s.orario, oggi, s.mantieni_p);
  }
  v[SiteKey::kAggData] = flag(t.data);
  v[SiteKey::kAggOra] = flag(t.ora);
  // NULL removal is written off for the kHdn40 device whatever the box shows.
  v[SiteKey::kEliminaNull] = flag(t.null_chars && s.tipo_conn.indice != kHdn40);
  v[SiteKey::kCorreggiCR] = flag(t.crlf);
  v[SiteKey::kDati] = s.dati;
  v[SiteKey::kDati2] = s.dati2;
  v[SiteKey::kStorico] = s.storico;
  v[SiteKey::kModello] = m.modelli.Testo();
  v[SiteKey::kStringaModem] = ConPrefissoAT(m.stringa_init);
  v[SiteKey::kStringaReset] = ConPrefissoAT(m.stringa_reset);
  // The four-character prefix is the part LeggiSezioneSito strips when reading.
  v[SiteKey::kNumeroTel] = (m.toni ? "ATDT" : "ATDP") + m.telefono;
  v[SiteKey::kImportazione] = m.tent_impor;
  // An unticked warning writes "0", which reading treats as off.
  v[SiteKey::kFileTimeout] = f.chk_file ? f.txt_file : "0";
  v[SiteKey::kSpazioTimeout] = f.chk_spazio ? f.txt_spazio : "0";

  std::vector<ini::Change> out;
  // The continuous kind has its own order of steps.
  for (const recini::SaveStep& step :
       recini::SiteSaveOrder(kind == recini::Schedule::kContinuous)) {
    switch (step.section) {
      case recini::SectionKind::kSiti:
        out.push_back(ini::Change::Set(recini::kSiti, code, s.nome_sito));
        break;
      case recini::SectionKind::kGeneral:
        out.push_back(ini::Change::Set(recini::kGeneral, recini::kLog, s.log));
        break;
      case recini::SectionKind::kSite: {
        const SiteKey key = step.key;
        // A key's fixed value wins over the dialog's; a key with neither, such as a schedule key
        // when no schedule is chosen, is not written.
        if (const auto fixed = recini::FixedValue(key)) {
          out.push_back(ini::Change::Set(code, recini::KeyName(key), *fixed));
        } else if (const auto it = v.find(key); it != v.end()) {
          out.push_back(ini::Change::Set(code, recini::KeyName(key), it->second));
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace narvos::recorder
