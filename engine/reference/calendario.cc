/*
 * Loads the `Calendario` table into a collection keyed by "yyyy/mm/dd" for date rows and by the
 * weekday digit for weekday rows. Day lookups try the date key first and then the weekday key.
 * GetGiorno remembers its last hit for as long as the collection and its version are unchanged.
 */
#include "engine/reference/calendario.h"

#include <cstdio>

#include "engine/directory/anagrafica_valori.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

// Writes "yyyy/mm/dd" into buf (at least 11 bytes); returns the length.
size_t FormattaChiaveData(Date d, char* buf, size_t size) {
  CivilDateTime c = ToCivil(DatePart(d));
  // The hand-written path covers years 0 to 9999 with a valid month and day, and a buffer of at
  // least 11 bytes. Anything else goes to snprintf.
  if (size >= 11 && c.year >= 0 && c.year <= 9999 && c.month >= 1 && c.month <= 12 &&
      c.day >= 1 && c.day <= 31) {
    // "yyyy/mm/dd", as the format below writes it.
    auto due = [](char* p, int v) {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
    };
    // The year is written as two pairs of digits. Year 7, for example, gives "00" and "07".
    due(buf, c.year / 100);
    due(buf + 2, c.year % 100);
    buf[4] = '/';
    due(buf + 5, c.month);
    buf[7] = '/';
    due(buf + 8, c.day);
    buf[10] = '\0';
    return 10;
  }
  int n = std::snprintf(buf, size, "%04d/%02d/%02d", c.year, c.month, c.day);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

constexpr int32_t kOffsetCalendarioVuoto = 1034;

}  // namespace

std::string clsCalendario::ChiaveData(Date d) {
  char buf[32];
  size_t n = FormattaChiaveData(d, buf, sizeof buf);
  return std::string(buf, n);
}

void clsCalendario::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  // Any type other than 2 records the type and leaves `Giorni` untouched.
  if (viCacheType != 2) return;
  // Rows come in key order, as "the order the database returns them".
  auto rs = Connection->Query(SelectOrdinata(*Connection, "Calendario"));
  // An empty table still leaves an empty collection behind. GetGiorno then finds nothing, rather
  // than reporting a calendar that was never loaded.
  Giorni = std::make_shared<Collezione<clsGiorno>>();
  if (rs->Eof()) {
    ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetCalendarioVuoto),
                                               "clsCalendario.Cache", TestoErrore(20510)));
    return;
  }
  const int c_data = ColonnaRichiesta(*rs, "Calendario", "dData", "clsCalendario.Cache");
  const int c_giorno = ColonnaRichiesta(*rs, "Calendario", "iGiorno", "clsCalendario.Cache");
  const int c_tipo = ColonnaRichiesta(*rs, "Calendario", "iTipo", "clsCalendario.Cache");
  // lPKId is optional. Without it, the row number stands in as the key in conversion messages.
  const int c_chiave = rs->ColumnIndex("lPKId");
  int64_t riga = 0;
  for (; !rs->Eof(); rs->MoveNext()) {
    ++riga;
    const int64_t chiave = c_chiave >= 0 ? rs->Get(c_chiave).AsInt() : riga;
    auto g = std::make_shared<clsGiorno>();
    db::Value data = rs->Get(c_data);
    // A null date gives the zero date, which makes the row a weekday row keyed by its iGiorno.
    g->Data = data.IsNull() ? Date() : data.AsDate();
    g->Giorno = ToInteger(rs->Get(c_giorno), "Calendario", "iGiorno", chiave, true);
    g->Tipo = ToInteger(rs->Get(c_tipo), "Calendario", "iTipo", chiave, true);
    std::string key = g->Data.value != 0.0 ? ChiaveData(g->Data) : std::to_string(g->Giorno);
    Giorni->Add(g, key);  // plain add: a repeated key fails with 457
    g->Key = std::move(key);
  }
}

clsGiorno* clsCalendario::GetGiorno(Date vdDate) {
  try {
    if (!Giorni) {
      throw ErroreMotore(kErrOggettoNonImpostato, "clsCalendario.GetGiorno",
                         "Il calendario non è stato caricato");
    }
    const Collezione<clsGiorno>* giorni = Giorni.get();
    // The memo is used only if it holds a hit, the collection is the same object, its version is
    // unchanged and the date is the same. A miss is never remembered.
    if (ultimo_giorno_ != nullptr && ultima_collezione_ == giorni &&
        ultima_versione_ == giorni->Versione() && ultima_data_ == vdDate.value) {
      return ultimo_giorno_;
    }
    char buf[32];
    size_t n = FormattaChiaveData(vdDate, buf, sizeof buf);
    clsGiorno* g = giorni->Trova(std::string_view(buf, n));
    if (g == nullptr) {
      // The weekday key is the single digit of Weekday, from 1 to 7.
      const char cifra[2] = {static_cast<char>('0' + Weekday(vdDate)), '\0'};
      g = giorni->Trova(std::string_view(cifra, 1));
    }
    ultima_collezione_ = giorni;
    ultima_versione_ = giorni->Versione();
    ultima_data_ = vdDate.value;
    ultimo_giorno_ = g;
    return g;
  } catch (...) {
    // Any failure, including a calendar that was never loaded, goes through the error rule and
    // gives nullptr.
    ApplicaRegolaErroreCorrente(Chiamate);
    return nullptr;
  }
}

int16_t clsCalendario::TipoGiorno(Date vdDate) {
  clsGiorno* g = GetGiorno(vdDate);
  // This also covers a nullptr that GetGiorno returned after applying the error rule.
  if (g == nullptr) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsCalendario.GetGiorno",
                       "Il calendario non ha un giorno per la data " + FormatDateIt(vdDate) +
                           " né per il suo giorno della settimana (" +
                           std::to_string(Weekday(vdDate)) + ")");
  }
  return g->Tipo;
}

}  // namespace narvos::engine
