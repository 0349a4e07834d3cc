#include "engine/directory/swings.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/directory/anagrafica_valori.h"
#include "engine/directory/testi_anagrafica.h"

namespace narvos::engine {

namespace {

constexpr std::string_view kColumns =
    "lPKId, sNumero, sNome, sDerivato, sSito, cCostoConversazioni, dDataUltimaChiamataO, "
    "dDataUltimaChiamataI, dOraUltimaChiamataI, dOraUltimaChiamataO, dMinutiConversazione, "
    "lNumeroChiamateI, lNumeroChiamateO, bVideotel";

std::shared_ptr<clsSwing> FromRow(const db::Cursor& c) {
  auto s = std::make_shared<clsSwing>();
  s->PKId = static_cast<int32_t>(c.Get(0).AsInt());
  s->Numero = TextOrEmpty(c.Get(1));
  s->Nome = TextOrEmpty(c.Get(2));
  s->Derivato = TextOrEmpty(c.Get(3));
  s->Sito = TextOrEmpty(c.Get(4));
  s->CostoConversazioni = CurrencyOrZero(c.Get(5));
  s->DataUltimaChiamataO = DateOrZero(c.Get(6));
  s->DataUltimaChiamataI = DateOrZero(c.Get(7));
  s->OraUltimaChiamataI = DateOrZero(c.Get(8));
  s->OraUltimaChiamataO = DateOrZero(c.Get(9));
  s->MinutiConversazione = DateOrZero(c.Get(10));
  s->NumeroChiamateI = LeadingLong(c.Get(11));
  s->NumeroChiamateO = LeadingLong(c.Get(12));
  s->Videotel = c.Get(13).IsNull() ? false : c.Get(13).AsBool();
  return s;
}

db::Value TextOrNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// What a tally's save writes, in the order of kColonne; without the number
// when `con_numero` is false.
void ValoriColonne(const clsSwing& s, std::vector<db::Value>& out, bool con_numero) {
  out.push_back(TextOrNull(s.Nome));
  if (con_numero) out.push_back(TextOrNull(s.Numero));
  out.emplace_back(s.CostoConversazioni);
  out.emplace_back(s.DataUltimaChiamataO);
  out.emplace_back(s.DataUltimaChiamataI);
  out.emplace_back(s.OraUltimaChiamataO);
  out.emplace_back(s.OraUltimaChiamataI);
  out.emplace_back(s.Derivato);
  out.emplace_back(s.MinutiConversazione);
  out.emplace_back(static_cast<int64_t>(s.NumeroChiamateI));
  out.emplace_back(static_cast<int64_t>(s.NumeroChiamateO));
  out.emplace_back(s.Sito);
  out.push_back(db::Value::Bool(s.Videotel));
}

void Valori(const clsSwing& s, std::vector<db::Value>& out) { ValoriColonne(s, out, true); }

const std::string kColonne[] = {"sNome",
                                "sNumero",
                                "cCostoConversazioni",
                                "dDataUltimaChiamataO",
                                "dDataUltimaChiamataI",
                                "dOraUltimaChiamataO",
                                "dOraUltimaChiamataI",
                                "sDerivato",
                                "dMinutiConversazione",
                                "lNumeroChiamateI",
                                "lNumeroChiamateO",
                                "sSito",
                                "bVideotel"};

// Where the number stands in kColonne (and in what Valori gives).
constexpr size_t kPosNumero = 1;

// The INSERT of new tallies, of the columns of kColonne: the statement's
// head, one row's placeholders, and the statement for one row.
const std::string kInserisci = "INSERT INTO Swing (" + ElencoColonne(kColonne) + ") VALUES ";
const std::string kRigaValori = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const std::string kInserisciUna = kInserisci + kRigaValori;

// The UPDATE of a tally's row by its key; and the same without the number,
// for a row that holds the very same number (its parameters: Valori's
// without the number, the key, then the number).
const std::string kAggiorna =
    "UPDATE Swing SET " + ElencoColonne(kColonne, " = ?") + " WHERE lPKId = ?";
const std::string kAggiornaStessoNumero = "UPDATE Swing SET " +
                                          ElencoColonne(kColonne, " = ?", kPosNumero) +
                                          " WHERE lPKId = ? AND sNumero = ? COLLATE BINARY";

}  // namespace

void clsSwings::SetSwings(std::unique_ptr<Collezione<clsSwing>> c) {
  swings_ = std::move(c);
  changed_.clear();
  ChiudiAnticipo();
}

void clsSwings::ChiudiAnticipo() {
  in_anticipo_ = false;
  anticipati_.clear();
  senza_riga_.clear();
}

void clsSwings::CercaInAnticipo(std::span<const std::string> numeri) {
  ChiudiAnticipo();
  in_anticipo_ = true;
  std::vector<db::Value> da_cercare;
  for (const std::string& numero : numeri) {
    if (numero.empty() || (swings_ && swings_->Contiene(numero))) continue;
    if (!senza_riga_.insert(numero).second) continue;  // the same number again
    da_cercare.emplace_back(numero);
  }
  if (da_cercare.empty()) return;
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM Swing WHERE sNumero IN ";
  queries_ahead_ +=
      static_cast<int64_t>((da_cercare.size() + db::Connection::kUpdateByKeyBatch - 1) /
                           db::Connection::kUpdateByKeyBatch);
  LeggiInInsiemi(*connection_, sql, da_cercare, [&](const db::Cursor& cur) {
    auto s = FromRow(cur);
    senza_riga_.erase(s->Numero);
    // The first row of the number, as the look-up of one number takes it.
    auto [it, nuovo] = anticipati_.try_emplace(s->Numero, s);
    if (!nuovo && s->PKId < it->second->PKId) it->second = std::move(s);
  });
}

bool clsSwings::CercaSwing(const std::string& vsNumero) {
  if (in_anticipo_) {
    if (auto it = anticipati_.find(vsNumero); it != anticipati_.end()) {
      std::shared_ptr<clsSwing> s = std::move(it->second);
      anticipati_.erase(it);
      if (!swings_) swings_ = std::make_unique<Collezione<clsSwing>>();
      AggiungiElemento(*swings_, s, s->Numero, chiamate_);
      s->Key = s->Numero;
      return true;
    }
    if (senza_riga_.count(vsNumero) != 0) return false;
  }
  ++queries_;
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM Swing WHERE sNumero = ? ORDER BY lPKId LIMIT 1";
  const db::Value params[] = {db::Value(vsNumero)};
  std::shared_ptr<clsSwing> s;
  {
    auto cur = connection_->Query(sql, params);
    if (cur->Eof()) return false;
    s = FromRow(*cur);
  }
  if (!swings_) swings_ = std::make_unique<Collezione<clsSwing>>();
  AggiungiElemento(*swings_, s, s->Numero, chiamate_);
  s->Key = s->Numero;
  return true;
}

void clsSwings::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  if (viCacheType == 2) {
    SetSwings(std::make_unique<Collezione<clsSwing>>());
    std::string sql = "SELECT ";
    sql += kColumns;
    sql += " FROM Swing ORDER BY lPKId";
    auto cur = connection_->Query(sql);
    for (; !cur->Eof(); cur->MoveNext()) {
      auto s = FromRow(*cur);
      AggiungiElemento(*swings_, s, s->Numero, chiamate_);
      s->Key = s->Numero;
    }
  } else if (viCacheType == 1) {
    SetSwings(std::make_unique<Collezione<clsSwing>>());
  } else {
    ChiudiAnticipo();
  }
}

bool clsSwings::Save(clsSwing& s) {
  return SalvaRiga(connection_, [&] { return SalvaUnaVolta(s); });
}

// Insert and update write the same columns and nothing is read back from an
// existing row, so an update by key that touches no row is followed by an
// insert: the same outcome as opening the row by key first.
bool clsSwings::SalvaUnaVolta(clsSwing& s) {
  std::vector<db::Value> values;
  values.reserve(std::size(kColonne) + 1);
  int64_t changed = 0;
  if (s.PKId != 0 && connection_->backend() == db::Backend::kSqlite) {
    // A file's index on the number is rewritten whenever the UPDATE sets it,
    // even to the value it holds: when the row holds the very same text,
    // the number is left out (writing it would change nothing).
    ValoriColonne(s, values, /*con_numero=*/false);
    values.emplace_back(static_cast<int64_t>(s.PKId));
    values.push_back(TextOrNull(s.Numero));
    if (connection_->Execute(kAggiornaStessoNumero, values) != 0) {
      s.dirty_ = false;
      return true;
    }
    values.clear();
  }
  Valori(s, values);
  values.emplace_back(static_cast<int64_t>(s.PKId));
  if (s.PKId != 0) changed = connection_->Execute(kAggiorna, values);
  if (changed == 0) {
    s.PKId = static_cast<int32_t>(connection_->InsertReturningKey(
        kInserisciUna, std::span<const db::Value>(values.data(), 13), "lPKId"));
  }
  s.dirty_ = false;
  return true;
}

void clsSwings::SaveAll() {
  if (!swings_) return;
  std::optional<db::Transaction> tx;
  if (!connection_->InTransaction()) tx.emplace(*connection_);
  changed_.clear();
  for (const auto& s : *swings_) {
    if (!Save(*s) && s->dirty_) changed_.push_back(s);
  }
  if (tx) tx->Commit();
}

bool clsSwings::SaveAllPerChiave() {
  if (!swings_) return true;
  changed_.clear();
  std::vector<clsSwing*> con_riga;
  for (const auto& s : *swings_) {
    if (s->PKId != 0) con_riga.push_back(s.get());
  }
  if (!engine::ScriviPerChiave(*connection_, "Swing", kColonne, con_riga, Valori)) return false;
  for (const auto& s : *swings_) {
    if (s->PKId != 0) continue;  // written above
    if (!Save(*s) && s->dirty_) changed_.push_back(s);
  }
  return true;
}

void clsSwings::NonSalvati(std::vector<std::string>& righe) const {
  NomiNonSalvati(changed_, [](const clsSwing& s) { return "Swing " + s.Numero; }, righe);
}

void clsSwings::SegnaModificato(const std::shared_ptr<clsSwing>& s) {
  if (!s->dirty_) {
    s->dirty_ = true;
    changed_.push_back(s);
  }
}

bool clsSwings::ScriviPerChiave() {
  return ScriviModificatiPerChiave(*connection_, "Swing", kColonne, changed_, Valori);
}

bool clsSwings::InserisciNuoviInsieme() {
  // A tally may stand twice in the list (a row taken back marks it changed
  // again while it is still listed): each goes in once, where it stands
  // first. Listed twice in two sets, it would be inserted twice.
  std::vector<clsSwing*> nuovi;
  std::unordered_set<const clsSwing*> presi;
  for (const auto& s : changed_) {
    if (s->dirty_ && s->PKId == 0 && presi.insert(s.get()).second) nuovi.push_back(s.get());
  }
  constexpr size_t kMassimoInsieme = 256;
  std::vector<db::Value> values;
  std::unordered_map<std::string_view, clsSwing*> per_numero;
  std::vector<std::pair<clsSwing*, int32_t>> chiavi;
  for (size_t primo = 0; primo < nuovi.size();) {
    size_t n = 1;
    while (n * 2 <= std::min(nuovi.size() - primo, kMassimoInsieme)) n *= 2;
    std::string sql = kInserisci;
    values.clear();
    per_numero.clear();
    for (size_t i = 0; i < n; ++i) {
      clsSwing* s = nuovi[primo + i];
      if (i > 0) sql += ", ";
      sql += kRigaValori;
      Valori(*s, values);
      // Rows are told apart by the number they were given.
      if (s->Numero.empty() || !per_numero.emplace(s->Numero, s).second) return false;
    }
    sql += " RETURNING lPKId, sNumero";
    size_t trovati = 0;
    for (auto cur = connection_->Query(sql, values); !cur->Eof(); cur->MoveNext()) {
      const db::Value& numero = cur->Get(1);
      const std::string testo = numero.IsNull() ? std::string() : numero.AsText();
      auto it = per_numero.find(testo);
      if (it == per_numero.end()) return false;
      chiavi.emplace_back(it->second, static_cast<int32_t>(cur->Get(0).AsInt()));
      per_numero.erase(it);
      ++trovati;
    }
    if (trovati != n) return false;
    primo += n;
  }
  for (const auto& [s, chiave] : chiavi) {
    s->PKId = chiave;
    s->dirty_ = false;
  }
  return true;
}

void clsSwings::SalvaModificati() {
  std::vector<std::shared_ptr<clsSwing>> pending;
  pending.swap(changed_);
  for (const auto& s : pending) {
    if (!s->dirty_) continue;
    if (!Save(*s)) changed_.push_back(s);
  }
}

}  // namespace narvos::engine
