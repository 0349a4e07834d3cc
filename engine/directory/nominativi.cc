/*
 * Keeps the directory's contacts (table Rubrica) in memory under their phone number and writes
 * their call tallies back. Contacts are loaded all at once, on demand, or ahead of a batch.
 * CercaNominativo files a contact on first use, trying in turn the set of known absences absent_,
 * the maps filled by CercaInAnticipo, and a single query. Numbers without a row go to absent_,
 * which SalvaModificati empties once VersioneRubrica changes from the value taken when the first
 * absence was recorded. Changed contacts queue in changed_ and are written by SalvaModificati,
 * SaveAll or SaveAllPerChiave. Each write sends the tallies and takes name and place back from the
 * row, skipping that read while letto_ matches the connection's ReadsStableSerial.
 */
#include "engine/directory/nominativi.h"

#include <array>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/directory/anagrafica_valori.h"
#include "engine/directory/testi_anagrafica.h"

namespace narvos::engine {

namespace {

// FromRow reads these by position. Here the outgoing total comes before the incoming one, the
// reverse of kColonneConteggi.
constexpr std::string_view kColumns =
    "lPKId, sNome, sNumero, sLocalita, dDataUltimaChiamataO, dDataUltimaChiamataI, "
    "dOraUltimaChiamataI, dOraUltimaChiamataO, lTotaleSelezioniO, lTotaleSelezioniI";

// The caller sets Key, and for single look-ups letto_.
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

// ParametriConteggi, the SET built from this list and the writes in sets all share this order, so
// they change together.
const std::string kColonneConteggi[] = {"dDataUltimaChiamataO", "dDataUltimaChiamataI",
                                        "dOraUltimaChiamataI",  "dOraUltimaChiamataO",
                                        "lTotaleSelezioniI",    "lTotaleSelezioniO"};

// The same as the SET of an UPDATE, and the UPDATE of a contact's row by
// its key (its parameters: ParametriConteggi).
const std::string kAssegnaConteggi = ElencoColonne(kColonneConteggi, " = ?");
const std::string kScriviConteggi = "UPDATE Rubrica SET " + kAssegnaConteggi + " WHERE lPKId = ?";

// The tallies a contact's saves write, in the order of kColonneConteggi,
// then its key.
std::array<db::Value, std::size(kColonneConteggi) + 1> ParametriConteggi(const clsNominativo& n) {
  // The values follow kColonneConteggi exactly, incoming total before outgoing, with the key last
  // for the WHERE.
  return {db::Value(n.DataUltimaChiamataO),
          db::Value(n.DataUltimaChiamataI),
          db::Value(n.OraUltimaChiamataI),
          db::Value(n.OraUltimaChiamataO),
          db::Value(static_cast<int64_t>(n.TotaleSelezioniI)),
          db::Value(static_cast<int64_t>(n.TotaleSelezioniO)),
          db::Value(static_cast<int64_t>(n.PKId))};
}

// The tallies alone, for the writes in sets (which give the keys apart).
void ValoriConteggi(const clsNominativo& n, std::vector<db::Value>& out) {
  std::array<db::Value, std::size(kColonneConteggi) + 1> p = ParametriConteggi(n);
  out.insert(out.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end() - 1));
}

}  // namespace

// The queue, the absences and any look-ahead all refer to the old entries, so they are dropped
// with them.
void clsNominativi::SetNominativi(Collezione<clsNominativo> c) {
  nominativi_ = std::move(c);
  changed_.clear();
  absent_.Svuota();
  ChiudiAnticipo();
}

bool clsNominativi::CercaNominativo(const std::string& vsNumero) {
  // A number already found without a row returns false with no query until absent_ is emptied.
  if (absent_.Contiene(vsNumero)) return false;
  if (in_anticipo_) {
    // A contact read ahead moves from the map into the collection, so each prefetched row is filed
    // once.
    if (auto it = anticipati_.find(vsNumero); it != anticipati_.end()) {
      std::shared_ptr<clsNominativo> n = std::move(it->second);
      anticipati_.erase(it);
      AggiungiElemento(nominativi_, n, n->NumeroTel, chiamate_);
      n->Key = n->NumeroTel;
      return true;
    }
    // A number the look-ahead searched and found no row for becomes an absence. The version it
    // stores is the one read before that look-up, so a row added since then still clears the set
    // later.
    if (auto it = senza_riga_anticipo_.find(vsNumero); it != senza_riga_anticipo_.end()) {
      senza_riga_anticipo_.erase(it);
      // The version is taken only when the set goes from empty to non-empty: the value that must
      // change before any of its numbers is searched again.
      if (absent_.Vuota()) absent_versione_ = versione_anticipo_;
      absent_.Add(nullptr, vsNumero);
      return false;
    }
  }
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM Rubrica WHERE sNumero = ? ORDER BY lPKId LIMIT 1";
  const db::Value params[] = {db::Value(vsNumero)};
  // Counts single look-ups. Look-ahead sets are counted in queries_ahead_.
  ++queries_;
  std::shared_ptr<clsNominativo> n;
  {
    auto cur = connection_->Query(sql, params);
    if (cur->Eof()) {
      if (absent_.Vuota()) absent_versione_ = VersioneRubrica();
      absent_.Add(nullptr, vsNumero);
      return false;
    }
    n = FromRow(*cur);
  }
  // Name and place just read count as current under this serial, so the first save can skip
  // reading them again.
  n->letto_ = connection_->ReadsStableSerial();
  AggiungiElemento(nominativi_, n, n->NumeroTel, chiamate_);
  n->Key = n->NumeroTel;
  return true;
}

int64_t clsNominativi::VersioneRubrica() {
  // SQLite counts the commits of other connections to the file; elsewhere
  // the highest key tells that rows were added.
  if (connection_->backend() == db::Backend::kSqlite) {
    auto v = connection_->QueryScalar("PRAGMA data_version");
    return (!v || v->IsNull()) ? 0 : v->AsInt();
  }
  auto v = connection_->QueryScalar("SELECT max(lPKId) FROM Rubrica");
  return (!v || v->IsNull()) ? 0 : v->AsInt();
}

void clsNominativi::CercaInAnticipo(std::span<const std::string> numeri,
                                    std::vector<std::string>& senza_riga) {
  // Any earlier look-ahead is dropped first. in_anticipo_ stays set until ChiudiAnticipo, even
  // when nothing needs looking up.
  ChiudiAnticipo();
  in_anticipo_ = true;
  std::vector<db::Value> da_cercare;
  for (const std::string& numero : numeri) {
    // Empty and already filed numbers are skipped, and known absences are reported at once without
    // a query.
    if (numero.empty() || nominativi_.Contiene(numero)) continue;
    if (absent_.Contiene(numero)) {
      senza_riga.push_back(numero);
    } else if (senza_riga_anticipo_.insert(numero).second) {  // not the same number again
      da_cercare.emplace_back(numero);
    }
  }
  if (da_cercare.empty()) return;
  // Read before the look-up, so that a row added after it tells.
  if (absent_.Vuota()) versione_anticipo_ = VersioneRubrica();
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM Rubrica WHERE sNumero IN ";
  // One query per set, rounded up. With a batch size B, 2B+1 numbers count as 3.
  queries_ahead_ +=
      static_cast<int64_t>((da_cercare.size() + db::Connection::kUpdateByKeyBatch - 1) /
                           db::Connection::kUpdateByKeyBatch);
  LeggiInInsiemi(*connection_, sql, da_cercare, [&](const db::Cursor& cur) {
    auto n = FromRow(cur);
    // Each searched number entered senza_riga_anticipo_ above and leaves it only here, so what
    // remains afterwards are the numbers without a row.
    senza_riga_anticipo_.erase(n->NumeroTel);
    // The first row of the number, as the look-up of one number takes it.
    auto [it, nuovo] = anticipati_.try_emplace(n->NumeroTel, n);
    // Whatever order the rows arrive in, the lower lPKId wins.
    if (!nuovo && n->PKId < it->second->PKId) it->second = std::move(n);
  });
  // Appended in the set's unspecified order. The set is kept, so that CercaNominativo can turn its
  // numbers into absences.
  senza_riga.insert(senza_riga.end(), senza_riga_anticipo_.begin(), senza_riga_anticipo_.end());
}

void clsNominativi::ChiudiAnticipo() {
  in_anticipo_ = false;
  anticipati_.clear();
  senza_riga_anticipo_.clear();
}

void clsNominativi::DimenticaAssenti() {
  // Every number is searched again on its next look-up.
  absent_.Svuota();
  ChiudiAnticipo();
}

void clsNominativi::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  ChiudiAnticipo();
  // Type 2 loads every row, and type 1 starts an empty collection that CercaNominativo fills. Any
  // other type keeps the current collection.
  if (viCacheType == 2) {
    std::string sql = "SELECT ";
    sql += kColumns;
    sql += " FROM Rubrica ORDER BY lPKId";
    auto cur = connection_->Query(sql);
    // Going through SetNominativi also resets changed_ and absent_.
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
  // A failure other than a lost connection comes back as false, which the callers queue again.
  return SalvaRiga(connection_, [&] { return SalvaUnaVolta(n); });
}

// The tallies go to the row by its key, which gives back its name and place
// in the same statement; a contact without a row gets one. Name and place
// read from the row while the connection's reads still hold are not read
// again.
bool clsNominativi::SalvaUnaVolta(clsNominativo& n) {
  const uint64_t letture = connection_->ReadsStableSerial();
  // The same fast path as for extensions: tallies only, by key. A missing row falls through to the
  // read-back below.
  if (n.PKId != 0 && letture != 0 && n.letto_ == letture && ScriviConteggi(n)) {
    n.dirty_ = false;
    return true;
  }
  bool found = false;
  if (n.PKId != 0) {
    // One statement writes the tallies and returns the row's name and place, which replace the
    // ones in memory. Zero rows means that no row has the key.
    found =
        connection_->UpdateReturning("Rubrica", kAssegnaConteggi, "lPKId = ?", ParametriConteggi(n),
                                     "sNome, sLocalita", [&](const db::Cursor& cur) {
                                       std::string nome = TextOrEmpty(cur.Get(0));
                                       std::string localita = TextOrEmpty(cur.Get(1));
                                       n.Nome = std::move(nome);
                                       n.Localita = std::move(localita);
                                     }) > 0;
  }
  // With no key, or no row for it, a new row is added with the name and place in memory, and its
  // generated key becomes PKId.
  if (!found) {
    const db::Value params[] = {db::Value(n.Nome),
                                db::Value(n.NumeroTel),
                                db::Value(n.Localita),
                                db::Value(n.DataUltimaChiamataO),
                                db::Value(n.DataUltimaChiamataI),
                                db::Value(n.OraUltimaChiamataI),
                                db::Value(n.OraUltimaChiamataO),
                                db::Value(static_cast<int64_t>(n.TotaleSelezioniI)),
                                db::Value(static_cast<int64_t>(n.TotaleSelezioniO))};
    n.PKId = static_cast<int32_t>(connection_->InsertReturningKey(
        "INSERT INTO Rubrica (sNome, sNumero, sLocalita, dDataUltimaChiamataO, "
        "dDataUltimaChiamataI, dOraUltimaChiamataI, dOraUltimaChiamataO, lTotaleSelezioniI, "
        "lTotaleSelezioniO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params, "lPKId"));
  }
  n.letto_ = letture;
  n.dirty_ = false;
  return true;
}

void clsNominativi::SaveAll() {
  std::optional<db::Transaction> tx;
  // A transaction is opened here only when none is open.
  if (!connection_->InTransaction()) tx.emplace(*connection_);
  changed_.clear();
  for (const auto& n : nominativi_) {
    if (!Save(*n) && n->dirty_) changed_.push_back(n);
  }
  if (tx) tx->Commit();
}

void clsNominativi::NonSalvati(std::vector<std::string>& righe) const {
  NomiNonSalvati(changed_, [](const clsNominativo& n) { return "Rubrica " + n.NumeroTel; },
                 righe);
}

void clsNominativi::SegnaModificato(const std::shared_ptr<clsNominativo>& n) {
  if (!n->dirty_) {
    n->dirty_ = true;
    changed_.push_back(n);
  }
}

bool clsNominativi::ScriviConteggiPerChiave() {
  return ScriviModificatiPerChiave(*connection_, "Rubrica", kColonneConteggi, changed_,
                                   ValoriConteggi);
}

bool clsNominativi::SaveAllPerChiave() {
  // Rebuilt only from the single saves below that fail.
  changed_.clear();
  // Names and places as their rows hold them, as SalvaUnaVolta reads them.
  std::unordered_map<int64_t, std::vector<clsNominativo*>> per_chiave;
  // Keys are kept in first-seen order, each once, while per_chiave lists every entry sharing a
  // key, so one read refreshes them all.
  std::vector<int64_t> chiavi;
  for (const auto& n : nominativi_) {
    if (n->PKId == 0) continue;
    auto& voci = per_chiave[n->PKId];
    if (voci.empty()) chiavi.push_back(n->PKId);
    voci.push_back(n.get());
  }
  std::unordered_set<const clsNominativo*> trovati;
  // An entry whose key returns no row stays out of trovati and goes through Save below, which adds
  // a row for it.
  LeggiPerChiave(*connection_, "SELECT lPKId, sNome, sLocalita FROM Rubrica WHERE lPKId IN ",
                 chiavi, [&](const db::Cursor& cur) {
                   auto it = per_chiave.find(cur.Get(0).AsInt());
                   if (it == per_chiave.end()) return;
                   for (clsNominativo* n : it->second) {
                     n->Nome = TextOrEmpty(cur.Get(1));
                     n->Localita = TextOrEmpty(cur.Get(2));
                     trovati.insert(n);
                   }
                 });
  std::vector<clsNominativo*> righe;
  for (const auto& n : nominativi_) {
    if (trovati.count(n.get()) != 0) righe.push_back(n.get());
  }
  // A failed set write returns false at once, before the remaining entries are saved, and leaves
  // changed_ empty.
  if (!ScriviPerChiave(*connection_, "Rubrica", kColonneConteggi, righe, ValoriConteggi)) {
    return false;
  }
  for (const auto& n : nominativi_) {
    if (trovati.count(n.get()) != 0) continue;  // written above
    if (!Save(*n) && n->dirty_) changed_.push_back(n);
  }
  // True even when single saves failed; those entries sit in changed_ for NonSalvati.
  return true;
}

bool clsNominativi::ScriviConteggi(const clsNominativo& n) {
  return connection_->Execute(kScriviConteggi, ParametriConteggi(n)) > 0;
}

// Chunk commits write the tallies only: names and places are read back by
// the saves the update mode asks for (each call in immediate mode, SaveAll at
// the end of a run).
void clsNominativi::SalvaModificati() {
  std::vector<std::shared_ptr<clsNominativo>> pending;
  // The swap empties changed_, so that it collects only the entries that fail in this pass. An
  // entry that is no longer dirty is skipped.
  pending.swap(changed_);
  for (const auto& n : pending) {
    if (!n->dirty_) continue;
    const bool scritto = [&] {
      // With a known key the tallies alone are tried first, and anything else falls back to the
      // full Save.
      if (n->PKId != 0 && SalvaRiga(connection_, [&] { return ScriviConteggi(*n); })) {
        n->dirty_ = false;
        return true;
      }
      return Save(*n);
    }();
    if (!scritto) changed_.push_back(n);
  }
  // Checked after the writes: a changed version means rows may have been added, so every absence
  // is dropped and searched again.
  if (!absent_.Vuota() && VersioneRubrica() != absent_versione_) absent_.Svuota();
}

void clsNominativi::Dimentica(const std::string& key) {
  // The guard makes removing a key that is not in the collection do nothing.
  if (nominativi_.Contiene(key)) nominativi_.Remove(key);
}

}  // namespace narvos::engine
