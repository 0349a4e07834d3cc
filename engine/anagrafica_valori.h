// Column readers shared by the directory collections (extensions, contacts,
// per-number tallies, job codes): how a column value becomes a property of
// an element, with the conversion failures that the loaders report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/collezione.h"
#include "platform/db.h"
#include "platform/values.h"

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

// The save rule of a directory row: a lost connection reaches the caller,
// which re-establishes it; any other failure ends the save of this row with
// no report (false). Inside a transaction on the server form the save runs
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
    return false;
  } catch (const ErroreMotore&) {
    return false;
  }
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

// Marks `righe` changed again and makes them the list: their saves were
// undone.
template <class T>
void SegnaModificati(std::vector<std::shared_ptr<T>>& changed, std::vector<std::shared_ptr<T>> righe) {
  for (const auto& r : righe) r->dirty_ = true;
  changed = std::move(righe);
}

}  // namespace narvos::engine
