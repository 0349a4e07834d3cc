// Backend-independent parts of the data-access layer: errors, values, type
// names, connection texts and the RAII helpers.
#include "platform/db/db.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>

#include <sqlite3.h>

#include "platform/causes.h"
#include "platform/db/db_internal.h"
#include "platform/db/sql_dialect.h"

namespace narvos::db {

// ---------------------------------------------------------------- errors

DbError::DbError(ErrorCode code, std::string message, int native_code, std::string sqlstate)
    : std::runtime_error(std::move(message)),
      code_(code),
      native_code_(native_code),
      sqlstate_(std::move(sqlstate)) {}

namespace {

// The cause of an error whose library code says less than the layer's own
// sorting of it (a generic SQLite error that is a missing table, say).
std::string_view CauseOfCode(ErrorCode code) {
  // Each listed code has a fixed cause; kGeneric breaks out to the fallback text at the end, which
  // any code not listed would also reach.
  switch (code) {
    case ErrorCode::kFileNotFound: return "file inesistente";
    case ErrorCode::kNotADatabase: return "il file non è un database";
    case ErrorCode::kBusy: return "database bloccato da un altro programma";
    case ErrorCode::kTimeout: return "tempo scaduto per l'istruzione";
    case ErrorCode::kLostConnection: return "connessione al database persa";
    case ErrorCode::kConstraint: return "vincolo della tabella violato";
    case ErrorCode::kNoSuchTable: return "tabella inesistente";
    case ErrorCode::kNoSuchColumn: return "colonna inesistente";
    case ErrorCode::kSyntax: return "errore di sintassi nell'istruzione SQL";
    case ErrorCode::kReadOnly: return "scrittura non consentita";
    case ErrorCode::kTypeMismatch: return "tipo di dato non corrispondente a quello della colonna";
    case ErrorCode::kRowChanged: return "la riga è cambiata da quando è stata letta";
    case ErrorCode::kNoCurrentRow: return "nessuna riga corrente";
    case ErrorCode::kGeneric: break;
  }
  return "errore del database";
}

// Picks the source of the cause in order: a SQLSTATE other than the general "HY000", then a SQLite
// code unless the layer's own code is finer, then the layer's code. For example, native 1
// (SQLITE_ERROR) with kNoSuchTable gives the missing-table text. Native 5 (SQLITE_BUSY) goes to
// SqliteCause. A sqlstate of "HY000", or an empty one with native code 0, falls through to
// CauseOfCode.
std::string CauseOfReported(ErrorCode code, int native_code, const std::string& sqlstate,
                            int system_errno) {
  if (!sqlstate.empty() && sqlstate != "HY000") return SqlstateCause(sqlstate);
  if (sqlstate.empty() && native_code != 0) {
    // SQLite's generic error, and an interrupt the layer made for a
    // deadline, are sorted further by the layer.
    const int primary = native_code & 0xff;
    // The low byte of an extended SQLite code is its primary code: 266 & 0xff is 10. So every
    // extended variant of a generic error or interrupt is sorted the same way.
    const bool finer = (primary == SQLITE_ERROR && code != ErrorCode::kGeneric) ||
                       (primary == SQLITE_INTERRUPT && code == ErrorCode::kTimeout);
    if (!finer) return SqliteCause(native_code, system_errno);
  }
  return std::string(CauseOfCode(code));
}

}  // namespace

// The full native code reaches CauseOfReported so that an extended SQLite code can still pick a
// finer cause, while kept_code keeps only 266 & 0xff = 10. With a SQLSTATE present, the driver's
// native code is kept as it came. driver_text_ keeps the driver's own words apart from the joined
// message.
DbError DbError::Reported(ErrorCode code, std::string_view driver_text, std::string_view name,
                          int native_code, std::string sqlstate, int system_errno) {
  // SQLite's extended code gives the cause; the error keeps the primary one.
  const int kept_code = sqlstate.empty() ? native_code & 0xff : native_code;
  std::string text =
      JoinCause(CauseOfReported(code, native_code, sqlstate, system_errno), name, driver_text);
  DbError error(code, std::move(text), kept_code, std::move(sqlstate));
  error.driver_text_ = std::string(driver_text);
  return error;
}

// Unlike Reported, the cause comes from the SQLSTATE alone and the native code is kept unmasked.
DbError DbError::ReportedConnect(ErrorCode code, std::string_view driver_text,
                                 std::string_view name, int native_code, std::string sqlstate) {
  std::string text = JoinCause(FailedConnectionCause(sqlstate), name, driver_text);
  DbError error(code, std::move(text), native_code, std::move(sqlstate));
  error.driver_text_ = std::string(driver_text);
  return error;
}

// Only kBusy and kTimeout are transient and only kLostConnection has its own class; every other
// code, kGeneric included, is permanent.
ErrorClass DbError::error_class() const {
  switch (code_) {
    case ErrorCode::kBusy:
    case ErrorCode::kTimeout:
      return ErrorClass::kTransient;
    case ErrorCode::kLostConnection:
      return ErrorClass::kLostConnection;
    default:
      return ErrorClass::kPermanent;
  }
}

// ---------------------------------------------------------------- values

namespace {

// NaN and the infinities get fixed spellings before printf sees them. %G drops trailing zeros and
// switches to exponent form when the decimal exponent is below -4 or at least 15, so
// 123456789012345678 gives "1.23456789012346E+17".
std::string ShortestDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  // Fifteen significant digits, as VB turns a Double into text (0.1 + 0.2
  // gives "0.3"; 1E+20 and 1.5E-05 keep VB's exponent form).
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", v);
  return buf;
}

std::string DateText(Date d) {
  CivilDateTime c = ToCivil(d);
  char buf[40];
  // A time of exactly midnight prints the date alone. So a date-only value and a midnight
  // timestamp give the same text.
  if (c.hour == 0 && c.minute == 0 && c.second == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
  }
  return buf;
}

}  // namespace

// Fractions round half to even: Real 2.5 gives 2 and 3.5 gives 4. Null gives 0, and Text goes
// through Val first. Currency is read from its raw integer storage and Date from its real storage.
int64_t Value::AsInt() const {
  switch (kind()) {
    case Kind::kNull: return 0;
    case Kind::kInteger: return Int();
    case Kind::kReal: return RoundHalfEvenInt64(Real());
    case Kind::kCurrency: return RoundHalfEvenInt64(Currency::FromRaw(Int()).ToDouble());
    case Kind::kDate: return RoundHalfEvenInt64(Date(Real()).value);
    case Kind::kText: return RoundHalfEvenInt64(Val(text_));
  }
  return 0;
}

double Value::AsDouble() const {
  switch (kind()) {
    case Kind::kNull: return 0.0;
    case Kind::kInteger: return static_cast<double>(Int());
    case Kind::kReal: return Real();
    case Kind::kCurrency: return Currency::FromRaw(Int()).ToDouble();
    case Kind::kDate: return Date(Real()).value;
    case Kind::kText: return Val(text_);
  }
  return 0.0;
}

// Integer converts through FromInt without passing through a double. Real, Date and Text go
// through AsDouble and then FromDouble, and Null gives a default Currency.
Currency Value::AsCurrency() const {
  switch (kind()) {
    case Kind::kNull: return Currency();
    case Kind::kInteger: return Currency::FromInt(Int());
    case Kind::kCurrency: return Currency::FromRaw(Int());
    default: return Currency::FromDouble(AsDouble());
  }
}

// Text is parsed as a date-time, not as a number, and text that does not parse gives a default
// Date instead of an error. Integer, Real and Currency become a Date from their double value.
Date Value::AsDate() const {
  switch (kind()) {
    case Kind::kNull: return Date();
    case Kind::kDate: return Date(Real());
    case Kind::kText: {
      auto d = ParseDateTime(text_);
      return d ? *d : Date();
    }
    default: return Date(AsDouble());
  }
}

namespace {

// The single multiplier shared by Parola and FingerprintOf.
constexpr uint64_t kMolt = 0x9E3779B97F4A7C15ULL;

// The bytes of a text folded into one word: eight at a time, the last
// (up to eight) read as one word ending at the text's end, so that no byte
// is read outside it and a text's length counts too.
uint64_t Parola(const char* p, size_t n) {
  // Seeding with the length keeps texts of different lengths apart even when their read bytes
  // coincide.
  uint64_t x = n;
  // With n = 8 the loop does not run, and the tail reads bytes 0..3 and 4..7. With n = 11 the loop
  // takes bytes 0..7 and leaves 3.
  while (n > 8) {
    uint64_t w;
    // memcpy reads an unaligned word. The word's byte order follows the machine's, so fingerprints
    // depend on endianness.
    std::memcpy(&w, p, 8);
    x = (x ^ w) * kMolt;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  // For 4 to 8 bytes, two overlapping 4-byte reads cover every byte. With n = 6 they are bytes
  // 0..3 and 2..5, and with n = 4 both reads are the same bytes.
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | uint64_t{b} << 32;
  } else if (n > 0) {
    // For 1 to 3 bytes it reads the first, middle and last byte: n = 2 reads p[0], p[1], p[1], and
    // n = 1 reads p[0] three times.
    w = static_cast<uint8_t>(p[0]) | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
        uint64_t{static_cast<uint8_t>(p[n - 1])} << 16;
  }
  return (x ^ w) * kMolt;
}

}  // namespace

// Reads the private kind_, text_ and bits_ directly. A Null adds a payload of 0, so it differs
// from other values only through its kind. Passing one result back as the seed folds several
// values into one fingerprint. The final shift folds high bits into the low ones.
uint64_t FingerprintOf(uint64_t seed, const Value& v) {
  // The payload (a Null's storage holds nothing of its own), then the kind,
  // mixed into the seed with one multiply.
  uint64_t x = 0;
  if (v.kind_ == Value::Kind::kText) {
    x = Parola(v.text_.data(), v.text_.size());
  } else if (v.kind_ != Value::Kind::kNull) {
    x = v.bits_;
  }
  const uint64_t h = (seed ^ x ^ static_cast<uint64_t>(v.kind_)) * kMolt;
  return h ^ (h >> 29);
}

// Null gives an empty text, Real gives fifteen significant digits, and Date gives DateText's form,
// which drops a midnight time.
std::string Value::AsText() const {
  switch (kind()) {
    case Kind::kNull: return {};
    case Kind::kInteger: return std::to_string(Int());
    case Kind::kReal: return ShortestDouble(Real());
    case Kind::kCurrency: return Currency::FromRaw(Int()).ToString();
    case Kind::kDate: return DateText(Date(Real()));
    case Kind::kText: return text_;
  }
  return {};
}

// ---------------------------------------------------------------- type names

int JetTypeCode(ColumnType t) {
  // Counter reports the same code as Long; kUnknown gives 0.
  switch (t) {
    case ColumnType::kBit: return 1;
    case ColumnType::kByte: return 2;
    case ColumnType::kShort: return 3;
    case ColumnType::kCounter:
    case ColumnType::kLong: return 4;
    case ColumnType::kCurrency: return 5;
    case ColumnType::kSingle: return 6;
    case ColumnType::kDouble: return 7;
    case ColumnType::kDateTime: return 8;
    case ColumnType::kText: return 10;
    case ColumnType::kMemo: return 12;
    case ColumnType::kUnknown: return 0;
  }
  return 0;
}

// Only the leading word and the first number after '(' count. "VARCHAR( 40)" gives kText size 40,
// "TEXT" or "TEXT(0)" gives 255, and "NUMERIC(10,2)" gives kDouble with size 8 from
// DefinedByteSize, ignoring the 10. "INTEGER PRIMARY KEY" gives kLong. An empty or unlisted word
// gives kUnknown and leaves *size at 0; `size` may be null.
ColumnType ParseDeclaredType(std::string_view declared, int* size) {
  if (size) *size = 0;
  std::string_view s = Trim(declared);
  // The leading word names the type; "(n)" gives a size.
  size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  // The table holds lower-case names, so matching relies on the folded word.
  std::string word = FoldCase(s.substr(0, i));
  int n = 0;
  // The '(' is searched anywhere after the word, not only right after it.
  size_t open = s.find('(', i);
  if (open != std::string_view::npos) {
    size_t j = open + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') n = n * 10 + (s[j++] - '0');
  }
  struct Name { const char* name; ColumnType type; };
  static constexpr Name kNames[] = {
      {"counter", ColumnType::kCounter},   {"autoincrement", ColumnType::kCounter},
      {"long", ColumnType::kLong},         {"integer", ColumnType::kLong},
      {"int", ColumnType::kLong},          {"int4", ColumnType::kLong},
      {"bigint", ColumnType::kLong},       {"short", ColumnType::kShort},
      {"smallint", ColumnType::kShort},    {"int2", ColumnType::kShort},
      {"byte", ColumnType::kByte},         {"tinyint", ColumnType::kByte},
      {"single", ColumnType::kSingle},     {"real", ColumnType::kSingle},
      {"float4", ColumnType::kSingle},     {"double", ColumnType::kDouble},
      {"float", ColumnType::kDouble},      {"float8", ColumnType::kDouble},
      {"number", ColumnType::kDouble},     {"numeric", ColumnType::kDouble},
      {"currency", ColumnType::kCurrency}, {"money", ColumnType::kCurrency},
      {"datetime", ColumnType::kDateTime}, {"date", ColumnType::kDateTime},
      {"time", ColumnType::kDateTime},     {"timestamp", ColumnType::kDateTime},
      {"bit", ColumnType::kBit},           {"yesno", ColumnType::kBit},
      {"logical", ColumnType::kBit},       {"boolean", ColumnType::kBit},
      {"text", ColumnType::kText},         {"varchar", ColumnType::kText},
      {"char", ColumnType::kText},         {"string", ColumnType::kText},
      {"nvarchar", ColumnType::kText},     {"citext", ColumnType::kMemo},
      {"memo", ColumnType::kMemo},         {"longtext", ColumnType::kMemo},
      {"note", ColumnType::kMemo},         {"longchar", ColumnType::kMemo},
      {"int8", ColumnType::kLong},
  };
  // A linear search where the first matching name wins.
  for (const Name& nm : kNames) {
    if (word == nm.name) {
      ColumnType t = nm.type;
      if (t == ColumnType::kText) {
        // Jet: TEXT without a size is 255 characters.
        if (size) *size = n > 0 ? n : 255;
      } else if (size) {
        *size = DefinedByteSize(t);
      }
      return t;
    }
  }
  return ColumnType::kUnknown;
}

// Yields names that ParseDeclaredType maps back to the same type. A text size of 0 or less becomes
// "TEXT(255)", and kUnknown gives an empty string.
std::string DeclaredTypeName(ColumnType t, int size) {
  switch (t) {
    case ColumnType::kCounter: return "COUNTER";
    case ColumnType::kLong: return "LONG";
    case ColumnType::kShort: return "SHORT";
    case ColumnType::kByte: return "BYTE";
    case ColumnType::kSingle: return "SINGLE";
    case ColumnType::kDouble: return "DOUBLE";
    case ColumnType::kCurrency: return "CURRENCY";
    case ColumnType::kDateTime: return "DATETIME";
    case ColumnType::kBit: return "BIT";
    case ColumnType::kText: return "TEXT(" + std::to_string(size > 0 ? size : 255) + ")";
    case ColumnType::kMemo: return "MEMO";
    case ColumnType::kUnknown: return "";
  }
  return "";
}

// Fixed storage sizes. Memo has none (0), and 255 is the default Text size used when a declaration
// gives none.
int DefinedByteSize(ColumnType t) {
  switch (t) {
    case ColumnType::kBit:
    case ColumnType::kByte: return 1;
    case ColumnType::kShort: return 2;
    case ColumnType::kCounter:
    case ColumnType::kLong:
    case ColumnType::kSingle: return 4;
    case ColumnType::kDouble:
    case ColumnType::kCurrency:
    case ColumnType::kDateTime: return 8;
    case ColumnType::kMemo: return 0;
    case ColumnType::kText: return 255;
    case ColumnType::kUnknown: return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- by name

Value Cursor::Get(std::string_view name) const {
  // A negative index means no such column; the error names the column asked for.
  int i = ColumnIndex(name);
  if (i < 0) throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: " + std::string(name));
  return Get(i);
}

Value KeySet::Get(std::string_view name) const {
  int i = ColumnIndex(name);
  if (i < 0) throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: " + std::string(name));
  return Get(i);
}

void KeySet::Set(std::string_view name, const Value& value) {
  int i = ColumnIndex(name);
  if (i < 0) throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: " + std::string(name));
  Set(i, value);
}

// Throws kReadOnly for any key. kReadOnly is not among the codes RewriteByKey skips, so with this
// Rewrite RewriteByKey fails at its first key.
void KeySet::Rewrite(int64_t key, std::span<const int> columns, std::span<const Value> values,
                     RowVersion version) {
  (void)key, (void)columns, (void)values, (void)version;
  throw DbError(ErrorCode::kReadOnly, "questo insieme di chiavi non riscrive le righe per chiave");
}

// `values` is row-major with one run of columns.size() per key: with 3 keys and 2 columns, row 1
// uses values[2] and values[3]. An empty `versions` passes a default RowVersion for every row.
// Rows that vanished or changed since they were read are skipped and not counted. Any other error
// propagates, and rows already rewritten stay rewritten.
int64_t KeySet::RewriteByKey(std::span<const int64_t> keys, std::span<const int> columns,
                             std::span<Value> values, std::span<const RowVersion> versions) {
  internal::RequireRowsByKey(keys.size(), columns.size(), values.size(), versions.size(),
                             /*width_needed=*/false);
  int64_t changed = 0;
  for (size_t r = 0; r < keys.size(); ++r) {
    try {
      Rewrite(keys[r], columns, values.subspan(r * columns.size(), columns.size()),
              versions.empty() ? RowVersion{} : versions[r]);
      ++changed;
    } catch (const DbError& e) {
      if (e.code() != ErrorCode::kNoCurrentRow && e.code() != ErrorCode::kRowChanged) throw;
    }
  }
  return changed;
}

int64_t Connection::UpdateByKey(std::string_view table, std::string_view key_column,
                                std::span<const std::string> columns, std::span<const int64_t> keys,
                                std::span<const Value> values, std::span<const int64_t> versions) {
  // Requires at least one column and exactly one value per column per key. No keys with no values
  // passes and returns 0.
  if (columns.empty() || values.size() != keys.size() * columns.size()) {
    throw DbError(ErrorCode::kGeneric, "serve un valore per ogni colonna di ogni riga");
  }
  if (!versions.empty()) {
    throw DbError(ErrorCode::kGeneric, "solo sul server le righe portano una versione");
  }
  // One statement serves every row. For columns {Nome, Qta} and key Id it reads "UPDATE T SET Nome
  // = ?, Qta = ? WHERE Id = ?". Names that are not plain get double quotes.
  std::string sql = "UPDATE " + QuoteIdentifier(table) + " SET ";
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) sql += ", ";
    sql += QuoteIdentifier(columns[c]) + " = ?";
  }
  sql += " WHERE " + QuoteIdentifier(key_column) + " = ?";
  std::vector<Value> params(columns.size() + 1);
  int64_t changed = 0;
  // Each row binds its values and then its key. A key that matches no row adds 0 to the count.
  for (size_t r = 0; r < keys.size(); ++r) {
    for (size_t c = 0; c < columns.size(); ++c) params[c] = values[r * columns.size() + c];
    params.back() = Value(keys[r]);
    changed += Execute(sql, params);
  }
  return changed;
}

// The first CountParameters(set) parameters belong to `set` and the rest to `where`. For set "Qta
// = Qta - ?", where "Id = ?" and params {5, 7}, the SELECT gets {7} and the UPDATE gets {5, 7}.
// The SELECT runs first, so `row` sees each row's values before the update. table, set, where and
// returning are pasted in unquoted.
int64_t Connection::UpdateReturning(std::string_view table, std::string_view set,
                                    std::string_view where, std::span<const Value> params,
                                    std::string_view returning,
                                    const std::function<void(const Cursor&)>& row) {
  const size_t di_set = internal::CountParameters(set);
  if (di_set > params.size()) {
    throw DbError(ErrorCode::kSyntax, "meno parametri di quanti ne vuole l'aggiornamento");
  }
  std::string select = "SELECT ";
  select += returning;
  select += " FROM ";
  select += table;
  select += " WHERE ";
  select += where;
  for (auto cur = Query(select, params.subspan(di_set)); !cur->Eof(); cur->MoveNext()) row(*cur);
  return Execute(internal::UpdateSql(table, set, where), params);
}

namespace internal {

// Plain concatenation with no quoting; callers pass SQL fragments.
std::string UpdateSql(std::string_view table, std::string_view set, std::string_view where) {
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  sql += set;
  sql += " WHERE ";
  sql += where;
  return sql;
}

}  // namespace internal

// key_column is ignored: the key is whatever LastInsertId reports after the statement.
int64_t Connection::InsertReturningKey(std::string_view sql, std::span<const Value> params,
                                       std::string_view key_column) {
  (void)key_column;
  Execute(sql, params);
  return LastInsertId();
}

// Throws kGeneric for every target.
void Connection::CompactInto(const std::string& target) {
  (void)target;
  throw DbError(ErrorCode::kGeneric, "la copia compattata si fa solo di un file SQLite");
}

// Returns nullopt when there is no row or no column. A first value that is Null comes back as a
// Value holding Null, not as nullopt.
std::optional<Value> Connection::QueryScalar(std::string_view sql, std::span<const Value> params) {
  auto cur = Query(sql, params);
  if (cur->Eof() || cur->ColumnCount() == 0) return std::nullopt;
  return cur->Get(0);
}

// ---------------------------------------------------------------- connection texts

namespace {

// Braces are needed for ';', '{' or '}' anywhere, or for a space at either end. An empty value
// needs none.
bool NeedsBraces(std::string_view v) {
  return v.find_first_of(";{}") != std::string_view::npos || (!v.empty() && (v.front() == ' ' || v.back() == ' '));
}

// Closing braces are doubled inside the braces: a}b;c becomes {a}}b;c}, which ParseConnectionText
// reads back as a}b;c.
std::string QuoteAttr(std::string_view v) {
  if (!NeedsBraces(v)) return std::string(v);
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

}  // namespace

// "DSN=x;PWD={a}}b;c};UID=u" gives (DSN, x), (PWD, a}b;c), (UID, u). Keys are trimmed but unbraced
// values are not, and duplicate keys are all kept in order. Text after a closing brace up to the
// next ';' is dropped. A brace that never closes takes the rest of the text.
std::vector<std::pair<std::string, std::string>> ParseConnectionText(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    // A ';' before the next '=' means the current piece has no '=' of its own.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // A piece without '=' is ignored.
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key(Trim(text.substr(i, eq - i)));
    size_t j = eq + 1;
    std::string value;
    if (j < text.size() && text[j] == '{') {
      ++j;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value += '}';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value += text[j++];
      }
      size_t next = text.find(';', j);
      i = next == std::string_view::npos ? text.size() : next + 1;
    } else {
      size_t next = text.find(';', j);
      size_t end = next == std::string_view::npos ? text.size() : next;
      value = std::string(text.substr(j, end - j));
      i = next == std::string_view::npos ? text.size() : next + 1;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string AccessConnectionText(std::string_view path) {
  return "Driver=Microsoft Access Driver (*.mdb);DBQ=" + QuoteAttr(path);
}

// Unlike AccessConnectionText, this adds a fixed UID, writes the driver name inside braces and
// ends with ';'.
std::string EngineAccessConnectionText(std::string_view path) {
  return "UID=admin;driver={Microsoft Access Driver (*.mdb)};DBQ=" + QuoteAttr(path) + ";";
}

// UID and PWD are written only when a login is given, so an empty login yields the DSN alone,
// whatever the password.
std::string DsnConnectionText(std::string_view dsn, std::string_view login,
                              std::string_view password) {
  std::string out = "DSN=" + QuoteAttr(dsn);
  if (!login.empty()) {
    out += ";UID=" + QuoteAttr(login);
    out += ";PWD=" + QuoteAttr(password);
  }
  return out;
}

// Keys are written as given; only values are brace-quoted.
std::string JoinConnectionText(std::span<const std::pair<std::string, std::string>> attributes) {
  std::string out;
  for (const auto& [key, value] : attributes) {
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    out += QuoteAttr(value);
  }
  return out;
}

// The text is parsed and rejoined. So besides masking PWD and Password values (in any case), it
// drops pieces without '=' and trims spaces around keys.
std::string RedactConnectionText(std::string_view text) {
  auto attrs = ParseConnectionText(text);
  std::string out;
  for (const auto& [k, v] : attrs) {
    if (!out.empty()) out += ';';
    out += k;
    out += '=';
    if (EqualsNoCase(k, "PWD") || EqualsNoCase(k, "Password")) {
      out += "***";
    } else {
      out += QuoteAttr(v);
    }
  }
  return out;
}

// Single quotes are doubled: O'Hara becomes 'O''Hara'.
std::string QuoteSql(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string QuoteIdentifier(std::string_view name) {
  // A name is plain when it is non-empty, does not start with a digit, and holds only letters,
  // digits and '_'. "Order Lines" comes back as "\"Order Lines\"".
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
  }
  return plain ? std::string(name) : QuoteIdentifierAlways(name);
}

std::string QuoteIdentifierAlways(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------- opening

std::unique_ptr<Connection> Open(std::string_view connection_text, const OpenOptions& options) {
  // A text with DBQ, no DSN, and either no Driver or a Driver containing the Access name is opened
  // as a SQLite file at DBQ. Every other text goes to ODBC unchanged, so "DBQ=a.mdb" alone opens
  // a.mdb as SQLite.
  auto attrs = ParseConnectionText(connection_text);
  std::string dbq, driver;
  bool has_dsn = false;
  for (const auto& [k, v] : attrs) {
    if (EqualsNoCase(k, "DBQ")) dbq = v;
    if (EqualsNoCase(k, "Driver")) driver = v;
    if (EqualsNoCase(k, "DSN")) has_dsn = true;
  }
  bool access_driver = driver.empty() || FindNoCase(driver, "Microsoft Access") != std::string::npos;
  if (!has_dsn && !dbq.empty() && access_driver) return OpenSqliteFile(dbq, options);
  return internal::OpenOdbc(std::string(connection_text), options);
}

std::optional<std::string> SuperuserLogin(Connection& connection) {
  // Only PostgreSQL is asked. The query returns a row only for a superuser, so any other login, or
  // a Null name, gives nullopt.
  if (connection.DbmsName() != "PostgreSQL") return std::nullopt;
  auto login = connection.QueryScalar(
      "SELECT CAST(current_user AS text) WHERE current_setting('is_superuser') = 'on'");
  if (!login || login->IsNull()) return std::nullopt;
  return login->AsText();
}

void Connection::DropColumn(std::string_view table, std::string_view column) {
  // Both names go through QuoteIdentifier.
  Execute("ALTER TABLE " + QuoteIdentifier(table) + " DROP COLUMN " + QuoteIdentifier(column));
}

// ---------------------------------------------------------------- RAII

Transaction::Transaction(Connection& conn) : conn_(&conn) { conn_->Begin(); }

// An uncommitted transaction is rolled back, and any error is swallowed because it is thrown from
// a destructor.
Transaction::~Transaction() {
  if (done_) return;
  try {
    conn_->Rollback();
  } catch (...) {
  }
}

// done_ is set only after Commit returns. If Commit throws, the destructor still tries the
// rollback.
void Transaction::Commit() {
  if (done_) return;
  conn_->Commit();
  done_ = true;
}

Savepoint::Savepoint(Connection& conn, std::string name) : conn_(&conn), name_(std::move(name)) {
  conn_->CreateSavepoint(name_);
}

// Undoes the work since the savepoint and removes it; errors are swallowed as in Transaction.
Savepoint::~Savepoint() {
  if (done_) return;
  try {
    conn_->RollbackToSavepoint(name_);
    conn_->ReleaseSavepoint(name_);
  } catch (...) {
  }
}

// When the connection reports the transaction aborted, it rolls back to the savepoint first and
// then releases it. If either step throws, done_ stays false and the destructor tries again.
void Savepoint::Release() {
  if (done_) return;
  if (conn_->TransactionAborted()) conn_->RollbackToSavepoint(name_);
  conn_->ReleaseSavepoint(name_);
  done_ = true;
}

// After the rollback the savepoint is also released, so a later Release or RollbackTo does
// nothing.
void Savepoint::RollbackTo() {
  if (done_) return;
  conn_->RollbackToSavepoint(name_);
  conn_->ReleaseSavepoint(name_);
  done_ = true;
}

}  // namespace narvos::db
