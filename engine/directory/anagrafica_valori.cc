/*
 * Converts database column values into the typed properties of directory elements: Null, text that
 * is not a number and out-of-range numbers become either a default or an ErroreMotore naming the
 * table, column and row key. The numeric readers share one path: NumberOf, then RoundHalfEven,
 * then a range check before the cast. Two per-thread states are kept here, the OEM switch and the
 * cause of the last failed directory row write, beside text helpers for column lists, composite
 * keys and masked numbers.
 */
#include "engine/directory/anagrafica_valori.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/collezione.h"

namespace narvos::engine {

namespace {

// The suffix of a failure's text: table Commesse, column iPrivacy, row 7 gives "
// (Commesse.iPrivacy, lPKId 7)".
std::string Where(std::string_view table, std::string_view column, int64_t row_key) {
  std::string s = " (";
  s += table;
  s += '.';
  s += column;
  s += ", lPKId ";
  s += std::to_string(row_key);
  s += ')';
  return s;
}

// Always throws; the source is "cls" followed by the table and ".Cache", so table Commesse gives
// "clsCommesse.Cache".
[[noreturn]] void Fail(int32_t number, std::string_view what, std::string_view table,
                       std::string_view column, int64_t row_key) {
  std::string source = "cls";
  source += table;
  source += ".Cache";
  throw ErroreMotore(number, std::move(source), std::string(what) + Where(table, column, row_key));
}

// Text is parsed with Val and any other kind is read with AsDouble; callers do the rounding and
// range checks.
double NumberOf(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::kText:
      return Val(v.AsText());
    default:
      return v.AsDouble();
  }
}

// CInt/CLng of a text: blanks around a number are allowed; anything else fails.
bool StrictNumber(std::string_view text, double* out) {
  std::string_view t = Trim(text);
  if (t.empty()) return false;
  std::string s(t);
  // A comma is read as the decimal point, so " 3,5 " parses as 3.5.
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // Fails unless strtod used the whole trimmed text and the result is finite, so "12abc" and "inf"
  // are both rejected.
  if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

}  // namespace

std::string TextOrEmpty(const db::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

Date DateOrZero(const db::Value& v) { return v.IsNull() ? Date() : v.AsDate(); }

Currency CurrencyOrZero(const db::Value& v) {
  if (v.IsNull()) return Currency();
  if (v.kind() == db::Value::Kind::kText) return Currency::FromDouble(Val(v.AsText()));
  return v.AsCurrency();
}

int32_t LeadingLong(const db::Value& v) {
  if (v.IsNull()) return 0;
  // Rounds before clamping, so 2.5 gives 2 and 3.5 gives 4; out of range it saturates instead of
  // failing.
  double d = RoundHalfEven(NumberOf(v));
  if (d > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (d < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

int32_t ToLong(const db::Value& v, std::string_view table, std::string_view column,
               int64_t row_key) {
  if (v.IsNull()) Fail(kErrTypeMismatch, "Tipo non corrispondente", table, column, row_key);
  // The range is checked on the double before the cast, because casting an out-of-range double to
  // an integer is undefined.
  double d = RoundHalfEven(NumberOf(v));
  if (d > std::numeric_limits<int32_t>::max() || d < std::numeric_limits<int32_t>::min()) {
    Fail(kErrOverflowConversione, "Overflow", table, column, row_key);
  }
  return static_cast<int32_t>(d);
}

int16_t ToInteger(const db::Value& v, std::string_view table, std::string_view column,
                  int64_t row_key, bool null_is_zero) {
  if (v.IsNull()) {
    // Only Null is given 0 here; every other value still goes through rounding and the range
    // check.
    if (null_is_zero) return 0;
    Fail(kErrTypeMismatch, "Tipo non corrispondente", table, column, row_key);
  }
  double d = RoundHalfEven(NumberOf(v));
  if (d > std::numeric_limits<int16_t>::max() || d < std::numeric_limits<int16_t>::min()) {
    Fail(kErrOverflowConversione, "Overflow", table, column, row_key);
  }
  return static_cast<int16_t>(d);
}

Currency ToCurrency(const db::Value& v, std::string_view table, std::string_view column,
                    int64_t row_key) {
  if (v.IsNull()) Fail(kErrTypeMismatch, "Tipo non corrispondente", table, column, row_key);
  // Non-text kinds go straight to AsCurrency, with no range check here.
  if (v.kind() == db::Value::Kind::kText) return Currency::FromDouble(Val(v.AsText()));
  return v.AsCurrency();
}

Currency SingleToCurrency(const db::Value& v) {
  if (v.IsNull()) return Currency();
  // The number is narrowed by ToSingle before FromDouble, so the money keeps only single
  // precision.
  return Currency::FromDouble(static_cast<double>(ToSingle(NumberOf(v))));
}

int16_t TextToInteger(const db::Value& v, std::string_view table, std::string_view column,
                      int64_t row_key) {
  double d = 0;
  // Null becomes the empty text, which StrictNumber rejects, so Null fails as a type mismatch; the
  // text "2.5" rounds to 2.
  std::string text = v.IsNull() ? std::string() : v.AsText();
  if (!StrictNumber(text, &d)) {
    Fail(kErrTypeMismatch, "Tipo non corrispondente", table, column, row_key);
  }
  d = RoundHalfEven(d);
  if (d > std::numeric_limits<int16_t>::max() || d < std::numeric_limits<int16_t>::min()) {
    Fail(kErrOverflowConversione, "Overflow", table, column, row_key);
  }
  return static_cast<int16_t>(d);
}

namespace {
// Thread-local, so each thread sees its own switch and its own last error: false and empty until
// set.
thread_local bool oem_quillmarsh = false;
thread_local std::optional<db::DbError> ultimo_errore_anagrafica;
}  // namespace

bool OemQuillmarsh() { return oem_quillmarsh; }
void ImpostaOemQuillmarsh(bool v) { oem_quillmarsh = v; }

std::string ElencoColonne(std::span<const std::string> colonne, std::string_view dopo,
                          size_t senza) {
  std::string out;
  for (size_t i = 0; i < colonne.size(); ++i) {
    // With the default SIZE_MAX no index matches and every column is listed; {a, b, c} with " = ?"
    // and senza 1 gives "a = ?, c = ?".
    if (i == senza) continue;
    if (!out.empty()) out += ", ";
    out += colonne[i];
    out += dopo;
  }
  return out;
}

std::string ChiaveComposta(std::string_view a, std::string_view b) {
  std::string key;
  // Sized once, so the three copies write in place with no reallocation.
  key.resize(a.size() + kKeySep.size() + b.size());
  char* out = key.data();
  out = std::copy(a.begin(), a.end(), out);
  out = std::copy(kKeySep.begin(), kKeySep.end(), out);
  std::copy(b.begin(), b.end(), out);
  return key;
}

void MascheraNumero(std::string& numero, int n) {
  if (n <= 0 || numero.empty()) return;
  size_t len = Utf8Length(numero);
  // k is min(n, length): "0612345" with n 3 becomes "0612***", and an n above the length stars the
  // whole number.
  size_t k = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
  numero = Utf8Left(numero, len - k) + std::string(k, '*');
}

const std::optional<db::DbError>& UltimoErroreAnagrafica() { return ultimo_errore_anagrafica; }

void NotaErroreAnagrafica(const db::Connection* conn, const db::DbError& e) {
  // A statement refused in a transaction the database ended tells only
  // that: the cause is the failure that ended it.
  const db::DbError* fine =
      conn != nullptr && conn->TransactionAborted() ? conn->TransactionFailure() : nullptr;
  // Overwrites any earlier cause; DimenticaErroreAnagrafica clears it.
  ultimo_errore_anagrafica = fine != nullptr ? *fine : e;
}

void DimenticaErroreAnagrafica() { ultimo_errore_anagrafica.reset(); }

}  // namespace narvos::engine
