// The Jet functions that the system's SQL calls, as SQLite functions.
#include "platform/db/sqlite_functions.h"

#include <cmath>
#include <string>

#include "platform/db/values.h"

namespace narvos::db::internal {

namespace {

// Gives the argument's text with its byte count, so embedded zero bytes stay in the view; a null
// pointer (an SQL NULL) gives an empty view.
std::string_view TextArg(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  int n = sqlite3_value_bytes(v);
  return t ? std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string_view();
}

// Integers and reals are kept as they are and NULL counts as 0; text and blobs are read as a
// number through Val of their text.
double NumberArg(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return sqlite3_value_double(v);
    case SQLITE_NULL: return 0.0;
    default: return Val(TextArg(v));
  }
}

void SetText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since callers often pass a temporary that dies
  // when this returns.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Jet's Null spreads: one NULL argument makes the whole result NULL.
bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

void FnLen(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  // Counts characters, not bytes, so a two-letter word with one accented letter gives 2.
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(Utf8Length(TextArg(argv[0]))));
}

void FnCdbl(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  sqlite3_result_double(ctx, NumberArg(argv[0]));
}

// CLng and CInt: halves to even, within Jet's Long and Integer; beyond them
// the statement fails, as Jet's overflow (never a number wrapped round).
template <int64_t kLow, int64_t kHigh>
void FnWhole(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const double r = RoundHalfEven(NumberArg(argv[0]));
  // The negated test also rejects NaN. Rounding comes first: 2.5 becomes 2, 3.5 becomes 4, and for
  // CInt 32767.5 rounds to 32768 and fails.
  if (!(r >= static_cast<double>(kLow) && r <= static_cast<double>(kHigh))) {
    const std::string cause = "overflow: il numero è fuori dall'intervallo da " +
                              std::to_string(kLow) + " a " + std::to_string(kHigh);
    return sqlite3_result_error(ctx, cause.c_str(), static_cast<int>(cause.size()));
  }
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(r));
}
// The low bound is written as an LL literal so that it holds the full range of Jet's Long.
constexpr auto FnClng = FnWhole<-2147483648LL, 2147483647LL>;
constexpr auto FnCint = FnWhole<-32768, 32767>;

void FnCcur(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  // Rounds half to even at four decimal places.
  sqlite3_result_double(ctx, RoundHalfEven(NumberArg(argv[0]), 4));
}

void FnCstr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  SetText(ctx, std::string(TextArg(argv[0])));
}

void FnUcase(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s(TextArg(argv[0]));
  for (char& c : s) {
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are all 0x80 or above
    // and pass through untouched.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  SetText(ctx, s);
}

void FnLcase(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  SetText(ctx, FoldCase(TextArg(argv[0])));
}

void FnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  double n = NumberArg(argv[1]);
  // A count of zero or below gives empty text, and a fractional count is cut toward zero.
  SetText(ctx, Utf8Left(TextArg(argv[0]), n > 0 ? static_cast<size_t>(n) : 0));
}

void FnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  double n = NumberArg(argv[1]);
  SetText(ctx, Utf8Right(TextArg(argv[0]), n > 0 ? static_cast<size_t>(n) : 0));
}

void FnMid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Only the text's NULL is checked; a NULL start or length reads as 0 through NumberArg.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view s = TextArg(argv[0]);
  double start = NumberArg(argv[1]);
  size_t len = Utf8Length(s);
  // Start is 1-based and anything below 1 counts as 1. For Mid("abcde", 2, 3), from is 1, the tail
  // is "bcde" and the first three characters give "bcd".
  size_t from = start > 1 ? static_cast<size_t>(start) - 1 : 0;
  if (from >= len) return SetText(ctx, "");
  std::string tail = Utf8Right(s, len - from);
  if (argc == 3) {
    double n = NumberArg(argv[2]);
    return SetText(ctx, Utf8Left(tail, n > 0 ? static_cast<size_t>(n) : 0));
  }
  SetText(ctx, tail);
}

void FnNz(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A non-null value comes back unchanged, type included; with no second argument a NULL gives
  // empty text.
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) return sqlite3_result_value(ctx, argv[0]);
  if (argc == 2) return sqlite3_result_value(ctx, argv[1]);
  SetText(ctx, "");
}

void FnNow(sqlite3_context* ctx, int, sqlite3_value**) {
  // Whole seconds, as Jet's Now().
  Date n = Now();
  // The date is a count of days; scaling to seconds, rounding and scaling back drops the fraction
  // of a second.
  sqlite3_result_double(ctx, std::round(n.value * kSecondsPerDay) / kSecondsPerDay);
}

void FnDate(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_double(ctx, Today().value); }

}  // namespace

void RegisterJetFunctions(sqlite3* db) {
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  // mid and nz are listed twice because SQLite tells functions apart by name and argument count.
  // now and date are not deterministic, so SQLite does not treat calls to them as constants.
  static constexpr Fn kFns[] = {
      {"len", 1, FnLen, true},       {"cdbl", 1, FnCdbl, true},   {"csng", 1, FnCdbl, true},
      {"clng", 1, FnClng, true},     {"cint", 1, FnCint, true},   {"ccur", 1, FnCcur, true},
      {"cstr", 1, FnCstr, true},     {"ucase", 1, FnUcase, true}, {"lcase", 1, FnLcase, true},
      {"left", 2, FnLeft, true},     {"right", 2, FnRight, true}, {"mid", 2, FnMid, true},
      {"mid", 3, FnMid, true},       {"nz", 1, FnNz, true},       {"nz", 2, FnNz, true},
      {"now", 0, FnNow, false},      {"date", 0, FnDate, false},
  };
  for (const Fn& f : kFns) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.fn, nullptr, nullptr, nullptr);
  }
  RegisterJetSelectionFunctions(db);
}

}  // namespace narvos::db::internal
