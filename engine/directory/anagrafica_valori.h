// Column readers shared by the directory collections (extensions, contacts,
// per-number tallies, job codes): how a column value becomes a property of
// an element, with the conversion failures that the loaders report.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/collezione.h"
#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::engine {

// VB's run-time error numbers for a failed conversion.
inline constexpr int32_t kErrTypeMismatch = 13;
inline constexpr int32_t kErrOverflowConversione = 6;

// Null gives the empty text.
std::string TextOrEmpty(const db::Value& v);
// A date, time or duration; Null gives 0.
Date DateOrZero(const db::Value& v);
// Money; Null gives 0.
Currency CurrencyOrZero(const db::Value& v);
// The leading number of the value, rounded half to even; Null gives 0; a
// value beyond 32 bits saturates (counts never reach it in practice).
int32_t LeadingLong(const db::Value& v);

// The value as a 32-bit whole number (rounded half to even). A Null fails
// with a type mismatch, a value beyond the range with an overflow; the
// failure names the table, the column and the row's key.
int32_t ToLong(const db::Value& v, std::string_view table, std::string_view column,
               int64_t row_key);
// As ToLong for a 16-bit number; `null_is_zero` reads Null and the empty
// text as 0 instead of failing.
int16_t ToInteger(const db::Value& v, std::string_view table, std::string_view column,
                  int64_t row_key, bool null_is_zero);
// Money from a number column; Null fails with a type mismatch.
Currency ToCurrency(const db::Value& v, std::string_view table, std::string_view column,
                    int64_t row_key);
// A single-precision column read as money (Null gives 0).
Currency SingleToCurrency(const db::Value& v);
// The text of the value converted strictly to a 16-bit whole number, as
// CInt does with a text: the empty text or a text that is no number fails
// with a type mismatch, a number beyond the range with an overflow.
int16_t TextToInteger(const db::Value& v, std::string_view table, std::string_view column,
                      int64_t row_key);

// The columns joined by ", ", each followed by `dopo` (" = ?" gives the
// SET of an UPDATE), the one at position `senza` left out.
std::string ElencoColonne(std::span<const std::string> colonne, std::string_view dopo = "",
                          size_t senza = SIZE_MAX);

// A composite key: `a`, "¦", `b`.
std::string ChiaveComposta(std::string_view a, std::string_view b);

// "*" over the last min(n, length) characters of `numero` (characters, not
// bytes); n <= 0 or an empty number changes nothing.
void MascheraNumero(std::string& numero, int n);

// Whether the OEM branding is on with the partner "Quillmarsh", whose calls
// look their extension up at the reference site. Read by the reference
// loading (once per Cache, not per call); false before any loading.
bool OemQuillmarsh();
void ImpostaOemQuillmarsh(bool v);

// The cause of the last directory row write that failed on this thread
// (SalvaRiga, an extension added on the fly): when the database ended the
// transaction with it, the failure that ended it. Whoever goes on from the
// failed write (the row in progress, the end-of-run saves) reads it to
// report the failure and to tell whether it is worth waiting for.
const std::optional<db::DbError>& UltimoErroreAnagrafica();
void NotaErroreAnagrafica(const db::Connection* conn, const db::DbError& e);
void DimenticaErroreAnagrafica();

// The save rule of a directory row: a lost connection reaches the caller,
// which re-establishes it; any other failure ends the save of this row with
// no report (false), its cause kept (UltimoErroreAnagrafica). Inside a transaction on the server form the save runs
// under a savepoint of its own, so that its failure undoes it alone. Outside
// any transaction on a file (a call saved by Run) the save's reads and writes
// are one transaction, committed at once: one commit, as before, and none of
// the separate read transactions of its statements.
template <class Scrivi>
bool SalvaRiga(db::Connection* conn, Scrivi&& scrivi) {
  try {
    if (conn == nullptr) return scrivi();
    if (!conn->InTransaction() && !conn->FailureAbortsTransaction()) {
      db::Transaction tx(*conn);
      const bool salvata = scrivi();
      tx.Commit();
      return salvata;
    }
    return db::Isolated(*conn, scrivi);
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    NotaErroreAnagrafica(conn, e);
    return false;
  } catch (const ErroreMotore&) {
    DimenticaErroreAnagrafica();  // a value of the row's, no database failure
    return false;
  }
}

// Writes by key on the server form, inside a group of saves
// (ConnessioneMotore::SalvaGruppo): every row of `righe` is written by key
// in sets (Connection::UpdateByKey), `colonne` taking what `valori` appends
// for it, and is then marked written. False, with nothing marked, when some
// row was not found: the group is then written again one row at a time,
// where such a row is looked for or added. A failed write reaches the
// caller.
template <class T, class Valori>
bool ScriviPerChiave(db::Connection& conn, std::string_view tabella,
                     std::span<const std::string> colonne, const std::vector<T*>& righe,
                     Valori&& valori) {
  if (righe.empty()) return true;
  std::vector<int64_t> chiavi;
  std::vector<db::Value> valori_righe;
  chiavi.reserve(righe.size());
  for (const T* r : righe) {
    chiavi.push_back(r->PKId);
    valori(*r, valori_righe);
  }
  const int64_t scritte = conn.UpdateByKey(tabella, "lPKId", colonne, chiavi, valori_righe, {});
  if (scritte != static_cast<int64_t>(chiavi.size())) return false;
  for (T* r : righe) r->dirty_ = false;
  return true;
}

// The same for the chunk commit: the rows of `changed` still marked changed
// that have a row (PKId).
template <class T, class Valori>
bool ScriviModificatiPerChiave(db::Connection& conn, std::string_view tabella,
                               std::span<const std::string> colonne,
                               const std::vector<std::shared_ptr<T>>& changed, Valori&& valori) {
  std::vector<T*> righe;
  for (const auto& r : changed) {
    if (r->dirty_ && r->PKId != 0) righe.push_back(r.get());
  }
  return ScriviPerChiave(conn, tabella, colonne, righe, valori);
}

// Reads rows by values in sets: `select` ends in "WHERE <column> IN ";
// `leggi` gets the cursor on each row found. The values go in batches of up
// to Connection::kUpdateByKeyBatch, each padded with Nulls to a power of two
// so that few texts are prepared.
template <class Leggi>
void LeggiInInsiemi(db::Connection& conn, std::string_view select,
                    std::span<const db::Value> valori, Leggi&& leggi) {
  std::vector<db::Value> params;
  for (size_t primo = 0; primo < valori.size();) {
    const size_t n = std::min(valori.size() - primo, db::Connection::kUpdateByKeyBatch);
    size_t dimensione = 1;
    while (dimensione < n) dimensione *= 2;
    params.assign(dimensione, db::Value());
    for (size_t i = 0; i < n; ++i) params[i] = valori[primo + i];
    std::string sql(select);
    sql += '(';
    for (size_t i = 0; i < dimensione; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ')';
    for (auto cur = conn.Query(sql, params); !cur->Eof(); cur->MoveNext()) leggi(*cur);
    primo += n;
  }
}

// The same by key: `select` ends in "WHERE <key> IN " and its first column
// is the key.
template <class Leggi>
void LeggiPerChiave(db::Connection& conn, std::string_view select, std::span<const int64_t> chiavi,
                    Leggi&& leggi) {
  std::vector<db::Value> valori(chiavi.begin(), chiavi.end());
  LeggiInInsiemi(conn, select, valori, leggi);
}

// The rows of a collection's list of changed rows that are still marked
// changed (`dirty_`).
template <class T>
std::vector<std::shared_ptr<T>> AncoraModificati(const std::vector<std::shared_ptr<T>>& changed) {
  std::vector<std::shared_ptr<T>> righe;
  for (const auto& r : changed) {
    if (r->dirty_) righe.push_back(r);
  }
  return righe;
}

// Appends `nome` of each row of a collection's list of changed rows that is
// still marked changed, once however often the list holds it (a row taken
// back lists the rows it changed again).
template <class T, class Nome>
void NomiNonSalvati(const std::vector<std::shared_ptr<T>>& changed, Nome&& nome,
                    std::vector<std::string>& righe) {
  std::unordered_set<const T*> nominati;
  for (const auto& r : changed) {
    if (r->dirty_ && nominati.insert(r.get()).second) righe.push_back(nome(*r));
  }
}

// Marks `righe` changed again and makes them the list: their saves were
// undone.
template <class T>
void SegnaModificati(std::vector<std::shared_ptr<T>>& changed,
                     std::vector<std::shared_ptr<T>> righe) {
  for (const auto& r : righe) r->dirty_ = true;
  changed = std::move(righe);
}

}  // namespace narvos::engine
