/*
 * Keeps the extensions of table Derivati in memory and writes their running totals back to the
 * database. Cache loads the rows into the collection under number and site, and
 * InserimentoAutomaticoDerivato adds a placeholder row and entry for an unknown extension.
 * SegnaModificato queues an entry in changed_, and SalvaModificati (on chunk commits) and SaveAll
 * write the queue, putting back only the entries whose write failed. Saves write only the totals
 * and the threshold mark. The settings travel the other way, from the first row of the number and
 * site into memory, and letto_ compared with the connection's ReadsStableSerial decides when
 * reading them again can be skipped.
 */
#include "engine/directory/derivati.h"

#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "engine/directory/anagrafica_valori.h"
#include "engine/directory/testi_anagrafica.h"

namespace narvos::engine {

namespace {

// Column 0 is the key, and ReadSettings reads columns 1 to 10 by position, so this list and those
// indices must change together.
constexpr std::string_view kSettingsColumns =
    "lPKId, sNome, sReparto, sCentroDiCosto, sUbicazione, iPrivacy, bSwing, rRicaricoCosto, "
    "lSogliaMinuti, lSogliaChiamate, cSogliaCosto";

// Copies the settings of a `Derivati` row (columns in kSettingsColumns order)
// into the extension.
void ReadSettings(const db::Cursor& c, int64_t pkid, clsDerivato& d) {
  d.Nome = TextOrEmpty(c.Get(1));
  d.Reparto = TextOrEmpty(c.Get(2));
  d.CentroDiCosto = TextOrEmpty(c.Get(3));
  d.Ubicazione = TextOrEmpty(c.Get(4));
  // A NULL privacy reads as 0.
  d.Privacy = ToInteger(c.Get(5), "Derivati", "iPrivacy", pkid, /*null_is_zero=*/true);
  // A NULL bSwing counts as true, the same value InserimentoAutomaticoDerivato gives a new
  // extension.
  d.Swing = c.Get(6).IsNull() ? true : c.Get(6).AsBool();
  d.Ricarico = SingleToCurrency(c.Get(7));
  d.SogliaMinuti = ToLong(c.Get(8), "Derivati", "lSogliaMinuti", pkid);
  d.SogliaChiamate = ToLong(c.Get(9), "Derivati", "lSogliaChiamate", pkid);
  d.SogliaCosto = ToCurrency(c.Get(10), "Derivati", "cSogliaCosto", pkid);
}

}  // namespace

// The note stored in sNote of automatic rows, and the prefix put before the error text reported
// when such an insert fails.
clsDerivati::clsDerivati()
    : note_text_(TestoAnagrafica(20801)), failure_prefix_(TestoAnagrafica(20802)) {}

void clsDerivati::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  // Any type but 2 only records the type and leaves the collection and changed_ as they were.
  if (viCacheType != 2) return;
  auto cur = connection_->Query(
      "SELECT lPKId, sNumero, sNome, sSito, sReparto, sCentroDiCosto, sUbicazione, iPrivacy, "
      "bSwing, rRicaricoCosto, lTotMinuti, lTotChiamate, cTotCosto, lSogliaMinuti, "
      "lSogliaChiamate, cSogliaCosto FROM Derivati ORDER BY lPKId");
  // Both are reset before loading, so entries from an earlier load are neither kept nor saved.
  derivati_ = Collezione<clsDerivato>();
  changed_.clear();
  for (; !cur->Eof(); cur->MoveNext()) {
    // A stop requested on the batch ends the load early and keeps the rows read so far.
    if (chiamate_ != nullptr && chiamate_->CacheStopped()) break;
    auto d = std::make_shared<clsDerivato>();
    const int64_t pkid = cur->Get(0).AsInt();
    d->PKId = static_cast<int32_t>(pkid);
    d->Numero = TextOrEmpty(cur->Get(1));
    d->Nome = TextOrEmpty(cur->Get(2));
    d->Sito = TextOrEmpty(cur->Get(3));
    d->Reparto = TextOrEmpty(cur->Get(4));
    d->CentroDiCosto = TextOrEmpty(cur->Get(5));
    d->Ubicazione = TextOrEmpty(cur->Get(6));
    d->Privacy = ToInteger(cur->Get(7), "Derivati", "iPrivacy", pkid, /*null_is_zero=*/true);
    d->Swing = cur->Get(8).IsNull() ? true : cur->Get(8).AsBool();
    d->Ricarico = SingleToCurrency(cur->Get(9));
    d->TotMinuti = ToLong(cur->Get(10), "Derivati", "lTotMinuti", pkid);
    d->TotChiamate = ToLong(cur->Get(11), "Derivati", "lTotChiamate", pkid);
    d->TotCosto = ToCurrency(cur->Get(12), "Derivati", "cTotCosto", pkid);
    d->SogliaMinuti = ToLong(cur->Get(13), "Derivati", "lSogliaMinuti", pkid);
    d->SogliaChiamate = ToLong(cur->Get(14), "Derivati", "lSogliaChiamate", pkid);
    d->SogliaCosto = ToCurrency(cur->Get(15), "Derivati", "cSogliaCosto", pkid);
    // sSogliaSuperata is not selected, so every loaded entry starts with "-", and the next save
    // writes that value back.
    d->SogliaSuperata.assign(1, '-');
    std::string key = ChiaveComposta(d->Numero, d->Sito);
    // Rows arrive in key order, so of several rows with the same number and site only the lowest
    // lPKId is filed, the same row that SalvaUnaVolta's LIMIT 1 look-up picks. Later duplicates
    // are dropped and their Key stays empty.
    if (derivati_.Trova(key) == nullptr) {
      AggiungiElemento(derivati_, d, key, chiamate_);
      d->Key = key;
    }
  }
}

bool clsDerivati::Save(clsDerivato& d) {
  // A failure other than a lost connection comes back as false, and that false is what SaveAll and
  // SalvaModificati queue again.
  return SalvaRiga(connection_, [&] { return SalvaUnaVolta(d); });
}

// The first row of the extension's number and site gets its totals and
// gives back its settings; an extension without a row gets one. Settings
// read from the row while the connection's reads still hold are not read
// again: no other row can have become the first meanwhile (the run only
// adds rows, with higher keys).
bool clsDerivati::SalvaUnaVolta(clsDerivato& d) {
  // Read before any statement, so that letto_ records the serial under which the settings below
  // were read.
  const uint64_t letture = connection_->ReadsStableSerial();
  // Fast path: with a known key and settings read under the current serial, only the totals are
  // written. When no row has that key, ScriviTotali returns false and the full look-up runs.
  if (d.PKId != 0 && letture != 0 && d.letto_ == letture && ScriviTotali(d)) {
    d.dirty_ = false;
    return true;
  }
  std::string sql = "SELECT ";
  sql += kSettingsColumns;
  sql += " FROM Derivati WHERE sSito = ? AND sNumero = ? ORDER BY lPKId LIMIT 1";
  const db::Value key_params[] = {db::Value(d.Sito), db::Value(d.Numero)};
  int64_t pkid = 0;
  {
    auto cur = connection_->Query(sql, key_params);
    if (!cur->Eof()) {
      pkid = cur->Get(0).AsInt();
      // The settings are read into a copy of d and moved in at the end, so d changes only after
      // every column has been read, and its totals carry over.
      clsDerivato settings = d;
      ReadSettings(*cur, pkid, settings);
      d = std::move(settings);
    }
  }
  // An empty mark is written as NULL.
  const db::Value soglia =
      d.SogliaSuperata.empty() ? db::Value() : db::Value(d.SogliaSuperata);
  if (pkid == 0) {
    const db::Value params[] = {
        db::Value(d.Numero),          db::Value(d.Nome),
        db::Value(d.Sito),            db::Value(d.Reparto),
        db::Value(d.CentroDiCosto),   db::Value(d.Ubicazione),
        db::Value(static_cast<int64_t>(d.Privacy)),
        db::Value::Bool(d.Swing),
        db::Value(static_cast<double>(ToSingle(d.Ricarico.ToDouble()))),
        db::Value(static_cast<int64_t>(d.SogliaMinuti)),
        db::Value(static_cast<int64_t>(d.SogliaChiamate)),
        db::Value(d.SogliaCosto),
        db::Value(static_cast<int64_t>(d.TotMinuti)),
        db::Value(static_cast<int64_t>(d.TotChiamate)),
        db::Value(d.TotCosto),
        soglia};
    pkid = connection_->InsertReturningKey(
        "INSERT INTO Derivati (sNumero, sNome, sSito, sReparto, sCentroDiCosto, sUbicazione, "
        "iPrivacy, bSwing, rRicaricoCosto, lSogliaMinuti, lSogliaChiamate, cSogliaCosto, "
        "lTotMinuti, lTotChiamate, cTotCosto, sSogliaSuperata) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params, "lPKId");
  } else {
    // The row found by number and site is updated even when d.PKId named another one. Only the
    // totals and the mark change, and the row keeps its settings.
    const db::Value params[] = {db::Value(static_cast<int64_t>(d.TotMinuti)),
                                db::Value(static_cast<int64_t>(d.TotChiamate)),
                                db::Value(d.TotCosto), soglia, db::Value(pkid)};
    connection_->Execute(
        "UPDATE Derivati SET lTotMinuti = ?, lTotChiamate = ?, cTotCosto = ?, "
        "sSogliaSuperata = ? WHERE lPKId = ?",
        params);
  }
  // From here d addresses the first row of its pair, and the fast path applies until the
  // connection's serial changes.
  d.PKId = static_cast<int32_t>(pkid);
  d.letto_ = letture;
  d.dirty_ = false;
  return true;
}

void clsDerivati::SaveAll() {
  std::optional<db::Transaction> tx;
  // A transaction is opened here only when none is open, so inside a caller's transaction the
  // caller commits.
  if (!connection_->InTransaction()) tx.emplace(*connection_);
  // changed_ is rebuilt from this pass alone: it lists each entry that was marked changed and
  // whose save failed.
  changed_.clear();
  for (const auto& d : derivati_) {
    if (!Save(*d) && d->dirty_) changed_.push_back(d);
  }
  if (tx) tx->Commit();
}

void clsDerivati::NonSalvati(std::vector<std::string>& righe) const {
  NomiNonSalvati(
      changed_, [](const clsDerivato& d) { return "Derivati " + d.Numero + " (" + d.Sito + ")"; },
      righe);
}

void clsDerivati::SegnaModificato(const std::shared_ptr<clsDerivato>& d) {
  // dirty_ keeps an entry from being queued twice, and a successful write clears it.
  if (!d->dirty_) {
    d->dirty_ = true;
    changed_.push_back(d);
  }
}

namespace {

// The totals an extension's chunk commit writes.
const std::string kColonneTotali[] = {"lTotMinuti", "lTotChiamate", "cTotCosto", "sSogliaSuperata"};

// An extension's totals in the order of kColonneTotali, then its key.
std::array<db::Value, std::size(kColonneTotali) + 1> ParametriTotali(const clsDerivato& d) {
  // The key goes last, matching the WHERE of ScriviTotali. ValoriTotali drops it.
  return {db::Value(static_cast<int64_t>(d.TotMinuti)),
          db::Value(static_cast<int64_t>(d.TotChiamate)), db::Value(d.TotCosto),
          d.SogliaSuperata.empty() ? db::Value() : db::Value(d.SogliaSuperata),
          db::Value(static_cast<int64_t>(d.PKId))};
}

// The totals alone, for the writes in sets (which give the keys apart).
void ValoriTotali(const clsDerivato& d, std::vector<db::Value>& out) {
  std::array<db::Value, std::size(kColonneTotali) + 1> p = ParametriTotali(d);
  out.insert(out.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end() - 1));
}

}  // namespace

bool clsDerivati::ScriviTotaliPerChiave() {
  return ScriviModificatiPerChiave(*connection_, "Derivati", kColonneTotali, changed_,
                                   ValoriTotali);
}

// The totals of an extension whose row is known, by its key; false when no
// row has that key (the full save then finds or adds the row).
bool clsDerivati::ScriviTotali(const clsDerivato& d) {
  // The affected-row count is the test, and zero means that no row has the key.
  return connection_->Execute(
             "UPDATE Derivati SET lTotMinuti = ?, lTotChiamate = ?, cTotCosto = ?, "
             "sSogliaSuperata = ? WHERE lPKId = ?",
             ParametriTotali(d)) > 0;
}

// Chunk commits write the totals only: the settings of the row are read
// again by the saves the update mode asks for (each call in immediate mode,
// SaveAll at the end of a run).
void clsDerivati::SalvaModificati() {
  std::vector<std::shared_ptr<clsDerivato>> pending;
  // The swap empties changed_, so that it collects only the entries that fail in this pass.
  pending.swap(changed_);
  for (const auto& d : pending) {
    // An entry whose dirty_ a save has cleared since it was queued is skipped.
    if (!d->dirty_) continue;
    const bool scritto = [&] {
      // With a known key the totals alone are tried first. A missing row or a failed write falls
      // back to the full Save, which finds or adds the row.
      if (d->PKId != 0 && SalvaRiga(connection_, [&] { return ScriviTotali(*d); })) {
        d->dirty_ = false;
        return true;
      }
      return Save(*d);
    }();
    if (!scritto) changed_.push_back(d);
  }
}

void clsDerivati::InserisciRigaAutomatica(const std::string& numero, const std::string& sito) {
  if (connection_ == nullptr) {
    throw db::DbError(db::ErrorCode::kGeneric,
                      "Variabile oggetto o variabile del blocco With non impostata");
  }
  const db::Value params[] = {db::Value(numero), db::Value(sito), db::Value(note_text_)};
  // The quoted '?' is a literal name, not a placeholder, so the three parameters go to sNumero,
  // sSito and sNote. Every other column takes a fixed default, with bSwing -1 and an empty
  // threshold mark.
  connection_->Execute(
      "INSERT INTO Derivati (sNumero, sSito, sNome, sReparto, sCentroDiCosto, sUbicazione, "
      "sNote, iPrivacy, bSwing, rRicaricoCosto, lTotMinuti, lTotChiamate, cTotCosto, "
      "lSogliaMinuti, lSogliaChiamate, cSogliaCosto, sSogliaSuperata) "
      "VALUES (?, ?, '?', '-', '-', '-', ?, 0, -1, 0, 0, 0, 0, 0, 0, 0, '')",
      params);
}

void clsDerivati::InserisciIsolata(const std::string& numero, const std::string& sito) {
  if (connection_ == nullptr) return InserisciRigaAutomatica(numero, sito);
  // The insert runs isolated, so that the caller can pass over its failure without losing the
  // enclosing work.
  db::Isolated(*connection_, [&] { InserisciRigaAutomatica(numero, sito); });
}

void clsDerivati::ReinserisciAutomatico(const clsDerivato& d) {
  try {
    InserisciIsolata(d.Numero, d.Sito);
  } catch (const db::DbError& e) {
    // Only a lost connection propagates. Any other failure is dropped, because the extension's
    // next save adds the row.
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
  }
}

bool clsDerivati::InserimentoAutomaticoDerivato(const std::string& vsDerivato,
                                                const std::string& vsSito,
                                                std::shared_ptr<clsDerivato>& roDerivato) {
  if (vsDerivato.empty()) return false;
  // Clears an earlier noted directory error, so that only this insert's failure is noted.
  DimenticaErroreAnagrafica();
  try {
    InserisciIsolata(vsDerivato, vsSito);
  } catch (const db::DbError& e) {
    // Other failures are noted and reported with the prefix, and they leave the collection
    // unchanged.
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    NotaErroreAnagrafica(connection_, e);
    if (chiamate_ != nullptr) chiamate_->SegnalaErrore(failure_prefix_ + e.what());
    return false;
  }
  auto d = std::make_shared<clsDerivato>();
  // PKId 0 makes the first save look the row up by site and number. It then adopts the row just
  // inserted and its settings instead of adding another.
  d->PKId = 0;
  d->Numero = vsDerivato;
  // The name and the three '-' columns match the defaults of the automatic row, so the entry shows
  // the same values before its first save.
  d->Nome.assign(1, '?');
  d->Sito = vsSito;
  d->Reparto.assign(1, '-');
  d->CentroDiCosto.assign(1, '-');
  d->Ubicazione.assign(1, '-');
  d->SogliaSuperata.assign(1, '-');
  d->Swing = true;
  d->Key = ChiaveComposta(vsDerivato, vsSito);
  roDerivato = d;
  AggiungiElemento(derivati_, d, d->Key, chiamate_);
  return true;
}

}  // namespace narvos::engine
