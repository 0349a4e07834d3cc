/*
 * Loads and saves comparison statistics kept as three nested keyed collections: value types, each
 * holding its grouping periods, each holding its statistic rows. In preload mode, Cache reads
 * StatTipiValore. For each type, CaricaPeriodi then reads StatPeriodiRaggr, and for each period
 * CaricaStatistiche reads Statistiche, all through connection_; loading stops early once the
 * owning engine reports its cache stopped. Save writes one row through a keyed recordset and
 * reconnects after a lost connection, while SaveAll walks the whole tree. The free functions at
 * the end derive period keys and bounds from a period type name and a date.
 */
#include "engine/comparison/statistiche.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "engine/callengine.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

// A lost connection is re-established at most this many times for one row
// before the save gives up with the failure.
constexpr int kMaxRiconnessioni = 3;

// These readers turn a Null column into an empty, zero or default value, so a missing value never
// fails the load; only the row id, read by Id, is strict.
std::string Testo(const db::Cursor& rs, int col) {
  db::Value v = rs.Get(col);
  return v.IsNull() ? std::string() : v.AsText();
}
int64_t Intero(const db::Cursor& rs, int col) {
  db::Value v = rs.Get(col);
  return v.IsNull() ? 0 : v.AsInt();
}
Currency Valuta(const db::Cursor& rs, int col) {
  db::Value v = rs.Get(col);
  return v.IsNull() ? Currency() : v.AsCurrency();
}
Date Data(const db::Cursor& rs, int col) {
  db::Value v = rs.Get(col);
  return v.IsNull() ? Date() : v.AsDate();
}
// The row id converts directly: a Null id is a failure of the load.
int32_t Id(const db::Cursor& rs, int col, std::string_view tabella) {
  db::Value v = rs.Get(col);
  if (v.IsNull()) {
    throw ErroreMotore(kErrUsoNonValidoNull, "clsTipiValore.Cache",
                       "Uso non valido di Null: " + std::string(tabella) + ".lPKId");
  }
  return static_cast<int32_t>(v.AsInt());
}

// A missing column throws before any row is read, so a table whose columns differ from the
// expected names fails the whole load.
int Col(const db::Cursor& rs, std::string_view name) {
  int i = rs.ColumnIndex(name);
  if (i < 0) {
    throw db::DbError(db::ErrorCode::kNoSuchColumn, "colonna inesistente: " + std::string(name));
  }
  return i;
}

// The columns Save writes, in the order it writes them.
constexpr std::array<const char*, 18> kColonneSalvate = {
    "sTipoValore",  "sValore",      "sTipoPeriodo",    "sPeriodo",     "dInizio",
    "dFine",        "lTotChiamate", "lTotScatti",      "cTotCosto1",   "cCosto1Medio",
    "cTotCosto2",   "cCosto2Medio", "cDifferenza",     "rDifferenzaPerc", "dTotDurata",
    "dDurataMedia", "dTotDurataSquillo", "dDurataSquilloMedia"};

}  // namespace

// Joins the four parts with kKeySep after each of the first three, and the reserve covers the
// parts plus room for those separators.
std::string ChiaveStatistica(std::string_view tipo_valore, std::string_view valore,
                             std::string_view tipo_periodo, std::string_view periodo) {
  std::string k;
  k.reserve(tipo_valore.size() + valore.size() + tipo_periodo.size() + periodo.size() + 6);
  k.append(tipo_valore).append(kKeySep).append(valore).append(kKeySep);
  k.append(tipo_periodo).append(kKeySep).append(periodo);
  return k;
}

clsTipiValore::clsTipiValore(clsChiamate* chiamate) : chiamate_(chiamate) {}

ContestoMotore* clsTipiValore::Contesto() const { return chiamate_; }

// Without an owning engine this is always false, so the loads then read every row.
bool clsTipiValore::Fermato() const { return chiamate_ != nullptr && chiamate_->CacheStopped(); }

// Reopens the engine's connection and adopts it; false means there is no engine or no connection
// came back, and Save then rethrows the lost-connection error.
bool clsTipiValore::Riconnetti() {
  if (chiamate_ == nullptr) return false;
  chiamate_->ApriConnessione();
  connection_ = chiamate_->Connection();
  return connection_ != nullptr;
}

// The cache type is recorded on every call, but only ctPreload loads anything; any other mode
// returns without touching the connection.
void clsTipiValore::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  if (viCacheType != ctPreload) return;
  if (connection_ == nullptr) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsTipiValore.Cache",
                       "Variabile oggetto non impostata");
  }
  // Jet's false; rows in key order, as the file returns them.
  auto rs = connection_->Query("SELECT * FROM StatTipiValore WHERE bConversione = false"
                               " ORDER BY lPKId");
  // With no rows, tipi_valore_ is left as it was instead of being replaced with an empty
  // collection.
  if (rs->Eof()) return;
  const int c_id = Col(*rs, "lPKId"), c_tipo = Col(*rs, "sTipoValore"),
            c_campo = Col(*rs, "sNomeCampo");
  // A fresh collection replaces the old one, so a second preload reloads rather than merges.
  tipi_valore_ = std::make_shared<Collezione<clsTipoValore>>();
  // Checking Fermato on each row lets a stop request end the load part way, leaving a partly
  // filled tree.
  for (; !rs->Eof() && !Fermato(); rs->MoveNext()) {
    auto tipo = std::make_shared<clsTipoValore>();
    tipo->PKId = Id(*rs, c_id, "StatTipiValore");
    tipo->TipoValore = Testo(*rs, c_tipo);
    tipo->NomeCampo = Testo(*rs, c_campo);
    // The first row of a name wins; a later one is loaded but not filed.
    if (!tipi_valore_->Contiene(tipo->TipoValore)) {
      AggiungiElemento(*tipi_valore_, tipo, tipo->TipoValore, Contesto());
      // Only a filed element gets its Key; a duplicate keeps its default Key and is reachable from
      // nowhere.
      tipo->Key = tipo->TipoValore;
    }
    // Periods are queried even for a duplicate that was not filed, so its queries still run.
    tipo->Periodi = CaricaPeriodi(viCacheType, tipo->PKId, tipo->TipoValore);
  }
}

std::shared_ptr<Collezione<clsPeriodoRaggr>> clsTipiValore::CaricaPeriodi(
    int32_t cache_type, int32_t id_tipo_valore, const std::string& tipo_valore) {
  if (cache_type != ctPreload) return nullptr;
  const db::Value params[] = {db::Value(static_cast<int64_t>(id_tipo_valore))};
  auto rs = connection_->Query(
      "SELECT * FROM StatPeriodiRaggr WHERE lFKTipoValore=? ORDER BY lPKId", params);
  // No periods yields null rather than an empty collection; SaveAll skips a null level.
  if (rs->Eof()) return nullptr;
  const int c_id = Col(*rs, "lPKId"), c_tipo = Col(*rs, "sTipoPeriodo"),
            c_qta = Col(*rs, "iQuantita"), c_fk = Col(*rs, "lFKTipoValore");
  auto periodi = std::make_shared<Collezione<clsPeriodoRaggr>>();
  for (; !rs->Eof() && !Fermato(); rs->MoveNext()) {
    auto periodo = std::make_shared<clsPeriodoRaggr>();
    periodo->PKId = Id(*rs, c_id, "StatPeriodiRaggr");
    periodo->TipoPeriodo = Testo(*rs, c_tipo);
    // Quantita is narrowed to 16 bits, so larger stored values do not survive the cast.
    periodo->Quantita = static_cast<int16_t>(Intero(*rs, c_qta));
    periodo->FKTipoValore = static_cast<int32_t>(Intero(*rs, c_fk));
    if (!periodi->Contiene(periodo->TipoPeriodo)) {
      AggiungiElemento(*periodi, periodo, periodo->TipoPeriodo, Contesto());
      periodo->Key = periodo->TipoPeriodo;
    }
    // Rows are matched by the type and period names, not by ids, so two periods with the same name
    // under one type read the same rows.
    periodo->Statistiche = CaricaStatistiche(cache_type, tipo_valore, periodo->TipoPeriodo);
  }
  return periodi;
}

std::shared_ptr<Collezione<clsStatistica>> clsTipiValore::CaricaStatistiche(
    int32_t cache_type, const std::string& tipo_valore, const std::string& tipo_periodo) {
  if (cache_type != ctPreload) return nullptr;
  const db::Value params[] = {db::Value(tipo_valore), db::Value(tipo_periodo)};
  auto rs = connection_->Query(
      "SELECT * FROM Statistiche WHERE sTipoValore=? AND sTipoPeriodo=? ORDER BY lPKId", params);
  if (rs->Eof()) return nullptr;
  const int c_id = Col(*rs, "lPKId");
  // Indices are resolved once in kColonneSalvate order, so c[i] is the i-th column
  // ScriviStatistica writes.
  std::array<int, kColonneSalvate.size()> c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = Col(*rs, kColonneSalvate[i]);
  auto righe = std::make_shared<Collezione<clsStatistica>>();
  for (; !rs->Eof() && !Fermato(); rs->MoveNext()) {
    auto s = std::make_shared<clsStatistica>();
    s->PKId = Id(*rs, c_id, "Statistiche");
    s->TipoValore = Testo(*rs, c[0]);
    s->Valore = Testo(*rs, c[1]);
    s->TipoPeriodo = Testo(*rs, c[2]);
    s->Periodo = Testo(*rs, c[3]);
    s->Inizio = Data(*rs, c[4]);
    s->Fine = Data(*rs, c[5]);
    s->NumChiamate = static_cast<int32_t>(Intero(*rs, c[6]));
    s->NumScatti = static_cast<int32_t>(Intero(*rs, c[7]));
    s->TotCosto1 = Valuta(*rs, c[8]);
    s->Costo1Medio = Valuta(*rs, c[9]);
    s->TotCosto2 = Valuta(*rs, c[10]);
    s->Costo2Medio = Valuta(*rs, c[11]);
    s->Differenza = Valuta(*rs, c[12]);
    {
      db::Value v = rs->Get(c[13]);
      // The percentage is read as a double and narrowed with ToSingle; Null gives 0.
      s->DifferenzaPerc = v.IsNull() ? 0.0f : ToSingle(v.AsDouble());
    }
    s->TotDurata = Data(*rs, c[14]);
    s->DurataMedia = Data(*rs, c[15]);
    s->TotDurataSquillo = Data(*rs, c[16]);
    s->DurataSquilloMedia = Data(*rs, c[17]);
    // Rows sharing all four key parts keep only the first; a later one is built, then dropped.
    std::string key = ChiaveStatistica(s->TipoValore, s->Valore, s->TipoPeriodo, s->Periodo);
    if (!righe->Contiene(key)) {
      AggiungiElemento(*righe, s, key, Contesto());
      s->Key = std::move(key);
    }
  }
  return righe;
}

// Writes one row by its key (a new row when the key is not there) and
// keeps the key it got.
void clsTipiValore::ScriviStatistica(clsStatistica& roStatistica) {
  // A row whose PKId matches nothing in the table, such as a new object's, is inserted by AddNew
  // instead of edited.
  const db::Value params[] = {db::Value(static_cast<int64_t>(roStatistica.PKId))};
  auto rs = connection_->OpenKeySet("SELECT * FROM Statistiche WHERE lPKId=?",
                                    {"Statistiche", "lPKId"}, params);
  if (rs->Eof()) {
    rs->AddNew();
  } else {
    rs->Edit();
  }
  const clsStatistica& s = roStatistica;
  const db::Value valori[kColonneSalvate.size()] = {
      db::Value(s.TipoValore),       db::Value(s.Valore),
      db::Value(s.TipoPeriodo),      db::Value(s.Periodo),
      db::Value(s.Inizio),           db::Value(s.Fine),
      db::Value(static_cast<int64_t>(s.NumChiamate)),
      db::Value(static_cast<int64_t>(s.NumScatti)),
      db::Value(s.TotCosto1),        db::Value(s.Costo1Medio),
      db::Value(s.TotCosto2),        db::Value(s.Costo2Medio),
      db::Value(s.Differenza),       db::Value(static_cast<double>(s.DifferenzaPerc)),
      db::Value(s.TotDurata),        db::Value(s.DurataMedia),
      db::Value(s.TotDurataSquillo), db::Value(s.DurataSquilloMedia)};
  // Each value is set by column name, pairing valori[i] with kColonneSalvate[i].
  for (size_t i = 0; i < kColonneSalvate.size(); ++i) rs->Set(kColonneSalvate[i], valori[i]);
  rs->Update();
  // Storing the key back means a second Save of the same object edits the inserted row instead of
  // adding another.
  roStatistica.PKId = static_cast<int32_t>(rs->CurrentKey());
}

void clsTipiValore::Save(clsStatistica& roStatistica) {
  int riconnessioni = 0;
  for (;;) {
    try {
      // With no connection, Save does nothing and reports nothing.
      if (connection_ == nullptr) return;
      // Its failure is passed over: on the server form inside a transaction
      // the row is written under a savepoint of its own.
      db::Isolated(*connection_, [&] { ScriviStatistica(roStatistica); });
      return;
    } catch (const db::DbError& e) {
      // Only a lost connection is retried; any other database error ends Save quietly. The counter
      // allows three reconnects: the fourth lost connection rethrows, so a row gets at most four
      // write attempts.
      if (e.code() != db::ErrorCode::kLostConnection) return;
      if (++riconnessioni > kMaxRiconnessioni) throw;
      if (!Riconnetti()) throw;
    } catch (const std::exception&) {
      // Any other exception also ends Save without reaching the caller.
      return;
    }
  }
}

// Null levels are skipped, and only filed rows are saved, since duplicates were never added to a
// collection.
void clsTipiValore::SaveAll() {
  if (!tipi_valore_) return;
  for (const auto& tipo : *tipi_valore_) {
    if (!tipo->Periodi) continue;
    for (const auto& periodo : *tipo->Periodi) {
      if (!periodo->Statistiche) continue;
      for (const auto& riga : *periodo->Statistiche) Save(*riga);
    }
  }
}

namespace {

enum class Periodo { kGiorno, kMese, kAnno, kAltro };

Periodo TipoPeriodo(std::string_view tipo) {
  if (EqualsNoCase(tipo, "Giorno")) return Periodo::kGiorno;
  if (EqualsNoCase(tipo, "Mese")) return Periodo::kMese;
  if (EqualsNoCase(tipo, "Anno")) return Periodo::kAnno;
  return Periodo::kAltro;
}

int GiorniNelMese(int anno, int mese) {
  // Days are the difference between the serials of the first of the next month and of this month;
  // for December, mese + 1 is 13 and goes straight to DateSerial.
  return static_cast<int>(DateSerial(anno, mese + 1, 1).value - DateSerial(anno, mese, 1).value);
}

// `data` moved by `mesi` months, keeping its time; a day beyond the end of
// the new month becomes its last day.
Date SpostaMesi(Date data, int64_t mesi) {
  const CivilDateTime c = ToCivil(data);
  // Counting months from year zero makes a shift one addition. For example, 31 March 2024 minus
  // one month gives m = 24289, so anno = 2024 and mese = 2, and giorno = min(31, 29) = 29, which
  // is 29 February 2024.
  int64_t m = static_cast<int64_t>(c.year) * 12 + (c.month - 1) + mesi;
  // For a negative m, (m - 11) / 12 floors instead of truncating: m = -1 gives anno = -1 and mese
  // = 12.
  const int anno = static_cast<int>(m >= 0 ? m / 12 : (m - 11) / 12);
  const int mese = static_cast<int>(m - static_cast<int64_t>(anno) * 12) + 1;
  const int giorno = std::min(c.day, GiorniNelMese(anno, mese));
  return DateTimeSerial(CivilDateTime{anno, mese, giorno, c.hour, c.minute, c.second});
}

std::string DueCifre(int n) {
  char buf[8];
  // Keeps the last two digits and never goes negative: 2024 gives "24", 7 gives "07" and -3 gives
  // "97".
  std::snprintf(buf, sizeof buf, "%02d", ((n % 100) + 100) % 100);
  return buf;
}

}  // namespace

Date AggiungiPeriodo(const clsPeriodoRaggr& periodo, Date adesso) {
  switch (TipoPeriodo(periodo.TipoPeriodo)) {
    // Despite the name, every case moves back in time; days are subtracted straight from the
    // serial value, keeping the time, so Quantita 7 gives seven days earlier.
    case Periodo::kGiorno: return Date(adesso.value - periodo.Quantita);
    case Periodo::kMese: return SpostaMesi(adesso, -static_cast<int64_t>(periodo.Quantita));
    case Periodo::kAnno: return SpostaMesi(adesso, -12 * static_cast<int64_t>(periodo.Quantita));
    case Periodo::kAltro: break;
  }
  // An unknown type name yields a default Date.
  return Date();
}

std::string ChiavePeriodo(std::string_view tipo, Date data) {
  const CivilDateTime c = ToCivil(data);
  switch (TipoPeriodo(tipo)) {
    // A day key reads dd/mm/yy, while a month key is only the month number, so March 2023 and
    // March 2024 both give "03".
    case Periodo::kGiorno: return DueCifre(c.day) + "/" + DueCifre(c.month) + "/" + DueCifre(c.year);
    case Periodo::kMese: return DueCifre(c.month);
    case Periodo::kAnno: return DueCifre(c.year);
    case Periodo::kAltro: break;
  }
  return {};
}

Date InizioPeriodo(std::string_view tipo, Date data) {
  const CivilDateTime c = ToCivil(data);
  switch (TipoPeriodo(tipo)) {
    // A day period starts and ends on the same date with its time dropped.
    case Periodo::kGiorno: return DatePart(data);
    case Periodo::kMese: return DateSerial(c.year, c.month, 1);
    case Periodo::kAnno: return DateSerial(c.year, 1, 1);
    case Periodo::kAltro: break;
  }
  return Date();
}

Date FinePeriodo(std::string_view tipo, Date data) {
  const CivilDateTime c = ToCivil(data);
  switch (TipoPeriodo(tipo)) {
    case Periodo::kGiorno: return DatePart(data);
    // The month ends on the day before the first of the next month, relying on DateSerial taking
    // month 13 in December.
    case Periodo::kMese: return Date(DateSerial(c.year, c.month + 1, 1).value - 1);
    case Periodo::kAnno: return DateSerial(c.year, 12, 31);
    case Periodo::kAltro: break;
  }
  return Date();
}

}  // namespace narvos::engine
