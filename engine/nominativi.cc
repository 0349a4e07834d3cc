/*
 * Reads and writes rows of the `Rubrica` table as contact objects kept in a keyed collection. A
 * contact comes in one of two ways: Cache(2) loads every row at once, or CercaNominativo reads one
 * number when it is asked for. Numbers that were not found are remembered in `absent_`, so they
 * are not queried again. Changes are queued through MarkChanged. SaveChanged writes only the call
 * tallies, while Save and SaveAll also read the name and place back from the table. Contacts that
 * could not be written stay in `changed_`, and NonSalvati reports them.
 */
#include "engine/nominativi.h"

#include <optional>

#include "engine/anagrafica_valori.h"
#include "engine/testi_anagrafica.h"

namespace narvos::engine {

namespace {

// The column order must match the positions FromRow reads, from 0 to 9. Both the single-number
// lookup and the full load use this list.
constexpr std::string_view kColumns =
    "lPKId, sNome, sNumero, sLocalita, dDataUltimaChiamataO, dDataUltimaChiamataI, "
    "dOraUltimaChiamataI, dOraUltimaChiamataO, lTotaleSelezioniO, lTotaleSelezioniI";

// Null text becomes an empty string and a null date becomes the zero date. The two tallies go
// through LeadingLong.
std::shared_ptr<clsNominativo> FromRow(const db::Cursor& c) {
  auto n = std::make_shared<clsNominativo>();
  n->PKId = static_cast<int32_t>(c.Get(0).AsInt());
  n->Nome = TextOrEmpty(c.Get(1));
  n->NumeroTel = TextOrEmpty(c.Get(2));
  n->Localita = TextOrEmpty(c.Get(3));
  n->DataUltimaChiamataO = DateOrZero(c.Get(4));
  n->DataUltimaChiamataI = DateOrZero(c.Get(5));
  n->OraUltimaChiamataI = DateOrZero(c.Get(6));
  n->OraUltimaChiamataO = DateOrZero(c.Get(7));
  n->TotaleSelezioniO = LeadingLong(c.Get(8));
  n->TotaleSelezioniI = LeadingLong(c.Get(9));
  return n;
}

}  // namespace

// Pending changes and remembered misses belonged to the old collection, so they are dropped
// together with it.
void clsNominativi::SetNominativi(Collezione<clsNominativo> c) {
  nominativi_ = std::move(c);
  changed_.clear();
  absent_.Clear();
}

bool clsNominativi::CercaNominativo(const std::string& vsNumero) {
  // A number that missed before is answered without a query and without touching `queries_`.
  if (absent_.Contains(vsNumero)) return false;
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM Rubrica WHERE sNumero = ? ORDER BY lPKId LIMIT 1";
  const db::Value params[] = {db::Value(vsNumero)};
  ++queries_;
  std::shared_ptr<clsNominativo> n;
  {
    // The cursor lives only in this block, so it is released before the contact is added to the
    // collection.
    auto cur = connection_->Query(sql, params);
    if (cur->Eof()) {
      // The directory version is taken at the first miss only. SaveChanged compares against it
      // later to decide whether every remembered miss should be forgotten.
      if (absent_.Empty()) absent_versione_ = VersioneRubrica();
      absent_.Add(nullptr, vsNumero);
      return false;
    }
    n = FromRow(*cur);
  }
  // The contact is keyed by its number. If a number has several rows, the one with the lowest
  // lPKId is the one taken.
  AggiungiElemento(nominativi_, n, n->NumeroTel, chiamate_);
  n->Key = n->NumeroTel;
  return true;
}

int64_t clsNominativi::VersioneRubrica() {
  // SQLite counts the commits of other connections to the file; elsewhere
  // the highest key tells that rows were added.
  if (connection_->backend() == db::Backend::kSqlite) {
    auto v = connection_->QueryScalar("PRAGMA data_version");
    // A missing or null result counts as version 0.
    return (!v || v->IsNull()) ? 0 : v->AsInt();
  }
  // Outside SQLite, this value changes only when a row is added with a higher key. Edits to
  // existing rows are not seen.
  auto v = connection_->QueryScalar("SELECT max(lPKId) FROM Rubrica");
  return (!v || v->IsNull()) ? 0 : v->AsInt();
}

void clsNominativi::DimenticaAssenti() { absent_.Clear(); }

void clsNominativi::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  // Type 2 loads every row in key order into a fresh collection. Type 1 only empties the
  // collection. Any other type just records the type.
  if (viCacheType == 2) {
    std::string sql = "SELECT ";
    sql += kColumns;
    sql += " FROM Rubrica ORDER BY lPKId";
    auto cur = connection_->Query(sql);
    SetNominativi(Collezione<clsNominativo>());
    for (; !cur->Eof(); cur->MoveNext()) {
      auto n = FromRow(*cur);
      AggiungiElemento(nominativi_, n, n->NumeroTel, chiamate_);
      n->Key = n->NumeroTel;
    }
  } else if (viCacheType == 1) {
    SetNominativi(Collezione<clsNominativo>());
  }
}

bool clsNominativi::Save(clsNominativo& n) {
  return SalvaRiga(connection_, [&] { return SaveOnce(n); });
}

// If the key is known and the row exists, the name and place stored in the table replace the ones
// in memory, and only dates and tallies are written. Otherwise a full row is inserted. A nonzero
// key whose row is gone also leads to an insert under a new key.
bool clsNominativi::SaveOnce(clsNominativo& n) {
  bool found = false;
  if (n.PKId != 0) {
    const db::Value key[] = {db::Value(static_cast<int64_t>(n.PKId))};
    auto cur = connection_->Query("SELECT sNome, sLocalita FROM Rubrica WHERE lPKId = ?", key);
    if (!cur->Eof()) {
      found = true;
      std::string nome = TextOrEmpty(cur->Get(0));
      std::string localita = TextOrEmpty(cur->Get(1));
      n.Nome = std::move(nome);
      n.Localita = std::move(localita);
    }
  }
  if (found) {
    ScriviConteggi(n);
  } else {
    // The value order must follow the INSERT's column list, which puts the incoming tally before
    // the outgoing one.
    const db::Value params[] = {db::Value(n.Nome),
                                db::Value(n.NumeroTel),
                                db::Value(n.Localita),
                                db::Value(n.DataUltimaChiamataO),
                                db::Value(n.DataUltimaChiamataI),
                                db::Value(n.OraUltimaChiamataI),
                                db::Value(n.OraUltimaChiamataO),
                                db::Value(static_cast<int64_t>(n.TotaleSelezioniI)),
                                db::Value(static_cast<int64_t>(n.TotaleSelezioniO))};
    connection_->Execute(
        "INSERT INTO Rubrica (sNome, sNumero, sLocalita, dDataUltimaChiamataO, "
        "dDataUltimaChiamataI, dOraUltimaChiamataI, dOraUltimaChiamataO, lTotaleSelezioniI, "
        "lTotaleSelezioniO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
    // The contact takes the key the database assigned to the new row.
    n.PKId = static_cast<int32_t>(connection_->LastInsertId());
  }
  n.dirty_ = false;
  return true;
}

void clsNominativi::SaveAll() {
  std::optional<db::Transaction> tx;
  // SaveAll opens its own transaction only when none is open. Inside a caller's transaction, the
  // caller decides when to commit.
  if (!connection_->InTransaction()) tx.emplace(*connection_);
  // The list is rebuilt here. It ends up holding only the contacts that failed to save and are
  // still dirty.
  changed_.clear();
  for (const auto& n : nominativi_) {
    if (!Save(*n) && n->dirty_) changed_.push_back(n);
  }
  if (tx) tx->Commit();
}

void clsNominativi::NonSalvati(std::vector<std::string>& righe) const {
  for (const auto& n : changed_) {
    // Lines are appended, and `righe` is never cleared. A contact saved since it was queued is
    // skipped.
    if (n->dirty_) righe.push_back("Rubrica " + n->NumeroTel);
  }
}

void clsNominativi::MarkChanged(const std::shared_ptr<clsNominativo>& n) {
  // The dirty flag keeps each contact in `changed_` at most once between saves.
  if (!n->dirty_) {
    n->dirty_ = true;
    changed_.push_back(n);
  }
}

bool clsNominativi::ScriviConteggi(const clsNominativo& n) {
  const db::Value params[] = {db::Value(n.DataUltimaChiamataO),
                              db::Value(n.DataUltimaChiamataI),
                              db::Value(n.OraUltimaChiamataI),
                              db::Value(n.OraUltimaChiamataO),
                              db::Value(static_cast<int64_t>(n.TotaleSelezioniI)),
                              db::Value(static_cast<int64_t>(n.TotaleSelezioniO)),
                              db::Value(static_cast<int64_t>(n.PKId))};
  // Returns true only when at least one row was updated. A row that no longer exists gives false.
  return connection_->Execute(
             "UPDATE Rubrica SET dDataUltimaChiamataO = ?, dDataUltimaChiamataI = ?, "
             "dOraUltimaChiamataI = ?, dOraUltimaChiamataO = ?, lTotaleSelezioniI = ?, "
             "lTotaleSelezioniO = ? WHERE lPKId = ?",
             params) > 0;
}

// Chunk commits write the tallies only: names and places are read back by
// the saves the update mode asks for (each call in immediate mode, SaveAll at
// the end of a run).
void clsNominativi::SaveChanged() {
  std::vector<std::shared_ptr<clsNominativo>> pending;
  // The queue is swapped into a local list first. That way, contacts that fail go back into an
  // empty `changed_`, and the list being walked is never changed during the loop.
  pending.swap(changed_);
  for (const auto& n : pending) {
    // A contact that some other path already saved (for example SaveAll) is skipped.
    if (!n->dirty_) continue;
    const bool scritto = [&] {
      // A known key gets a tallies-only update. If that update writes nothing, the contact falls
      // through to a full Save, which inserts the row again.
      if (n->PKId != 0 && SalvaRiga(connection_, [&] { return ScriviConteggi(*n); })) {
        n->dirty_ = false;
        return true;
      }
      return Save(*n);
    }();
    if (!scritto) changed_.push_back(n);
  }
  // Once the directory has changed since the first miss, every remembered miss is forgotten.
  // Numbers added by other connections are then looked up again.
  if (!absent_.Empty() && VersioneRubrica() != absent_versione_) absent_.Clear();
}

// A key that is not in the collection is ignored.
void clsNominativi::Forget(const std::string& key) {
  if (nominativi_.Contains(key)) nominativi_.Remove(key);
}

}  // namespace narvos::engine
