// A selection in the server's SQL: Jet's functions and operators as
// expressions the server has (no function of our own is installed on it),
// the rest as the server has it. A value an expression needs more than once
// is worked out once, in a sub-select of its own, unless it is a name or a
// literal. Where Jet fails at the run (an overflow, Null where a number is
// needed, a division by zero), the server fails too: through its own casts
// and divisions, or through a cast of a text that names the cause (noted in
// Written::failures, by which FailureCause gives the cause alone).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/db/jet/jet_format.h"
#include "platform/db/jet/jet_text.h"
#include "platform/db/jet/jet_writer.h"

namespace narvos::db::jet {

namespace {

constexpr std::string_view kZeroDate = "TIMESTAMP '1899-12-30 00:00:00'";
// Ends the sub-select that works a value out once: the server would
// otherwise write the value into each of its uses, and a value worked out
// from one worked out so, nested, grows as a power of its depth.
constexpr const char* kOnce = " OFFSET 0";

class Postgres final : public Writer {
 public:
  Postgres() : Writer(internal::Dialect::kPostgres) {}

 private:
  std::string Text(std::string_view s) const override {
    // A backslash in a plain text reads as itself only where
    // standard_conforming_strings is on: an E'' text reads the same either way.
    const bool escapes = s.find('\\') != std::string_view::npos;
    std::string out = escapes ? "E'" : "'";
    for (char c : s) {
      if (c == '\'') out += '\'';
      if (escapes && c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }
  std::string DateLiteral(Date d) const override {
    return internal::DateLiteralFor(d, internal::Dialect::kPostgres);
  }
  std::string TrueCond() const override { return "TRUE"; }
  std::string FalseCond() const override { return "FALSE"; }
  std::string NullCond() const override { return "CAST(NULL AS boolean)"; }
  std::string TruthValue(const std::string& cond) const override {
    return "(-CAST(" + cond + " AS integer))";
  }
  std::string Fold(const std::string& text) const override {
    return "translate(lower(CAST(" + text + " AS text)), " + Text(CapitalsBeyondAscii()) + ", " +
           Text(SmallsBeyondAscii()) + ")";
  }
  std::string GroupValue(const std::string& text) const override {
    return "min(CAST(" + text + " AS text) COLLATE \"C\")";
  }
  // A day number as the moment it names, beyond the calendar too (a sum of
  // dates may lie there).
  std::string DateFromNumber(const std::string& number) const override {
    return MomentOfNumber(number, false);
  }
  // The same, written where it stands when `windowed` (see Windowed).
  std::string MomentOfNumber(const std::string& number, bool windowed) const {
    return Once("CAST(" + number + " AS double precision)", windowed,
                [](const std::string& x) { return MomentOf(x); });
  }
  std::string Real(const std::string& number) const override {
    return "CAST(" + number + " AS double precision)";
  }
  std::string SymmetricBetween(const std::string& x, const std::string& low,
                               const std::string& high) const override {
    return "(" + x + " BETWEEN SYMMETRIC " + low + " AND " + high + ")";
  }

  // A failure at the run naming its cause, as a value of `type`: a text
  // that no number reads. It is worked out only where it is reached: the
  // text is a sub-select's, which the server neither folds beforehand nor
  // works out where it estimates how many rows a condition keeps (a value
  // of the moment, as LOCALTIMESTAMP, would be taken as known there).
  std::string Fail(const std::string& cause, const std::string& type) const {
    failures_.insert(cause);
    const std::string failure = "CAST((SELECT " + Text(cause) + ") AS integer)";
    return type == "integer" ? failure : "CAST(" + failure + " AS " + type + ")";
  }

  // `body` given the texts of `args`, each worked out once (one holding a
  // window function where it stands: see Windowed).
  template <class Body>
  std::string Let(std::initializer_list<const Expr*> args, Body body) {
    return Let(std::vector<const Expr*>(args), body);
  }
  template <class Body>
  std::string Let(const std::vector<const Expr*>& args, Body body) {
    std::vector<std::string> names;
    std::string select;
    const std::string alias = "jet_l" + std::to_string(++lets_);
    for (const Expr* a : args) {
      if (Simple(*a) || Windowed(*a)) {
        names.push_back(Val(*a));
        continue;
      }
      const std::string name = "v" + std::to_string(names.size());
      select += (select.empty() ? "" : ", ") + Val(*a) + " AS " + name;
      names.push_back(alias + "." + name);
    }
    if (select.empty()) return body(names);
    return "(SELECT " + body(names) + " FROM (SELECT " + select + kOnce + ") AS " + alias + ")";
  }

  // Whether `e` holds a window function: in a sub-select of its own it
  // would be worked out over that sub-select's one row, so a value holding
  // one is written where it stands, as often as it is needed.
  static bool Windowed(const Expr& e) {
    if (e.over) return true;
    return std::any_of(e.args.begin(), e.args.end(), [](const ExprPtr& a) { return Windowed(*a); });
  }
  // `body` given `value` where it may stand more than once: as it is when
  // `simple`, else worked out once in a sub-select of its own.
  template <class Body>
  std::string Once(const std::string& value, bool simple, Body body) const {
    if (simple) return body(value);
    const std::string alias = "jet_l" + std::to_string(++lets_);
    return "(SELECT " + body(alias + ".v") + " FROM (SELECT " + value + " AS v" + kOnce + ") AS " +
           alias + ")";
  }

  // ------------------------------------------------------------ dates
  // The server holds a date as a timestamp, a moment on the line of time.
  // Jet holds it as its day number, whose time before 30 December 1899 is
  // the fraction's absolute value (-1.25 is 29 December 1899 at 06:00, after
  // -1.2), and works out and compares dates as those numbers; -0.75 stands
  // for 30 December 1899 at 18:00 as 0.75 does, and is less than 0.5. So a
  // date worked out by arithmetic (and a number taken as a date) is written
  // as its day number, and a comparison that meets one, or a moment before
  // 30 December 1899, compares day numbers; a timestamp is made of a day
  // number only where a function or the result wants a date.

  // The moment of day number `x` (a name or a literal, in double
  // precision): its day, then its time of day.
  static std::string MomentOf(const std::string& x) {
    return "(" + std::string(kZeroDate) + " + (CASE WHEN " + x + " >= 0 THEN " + x +
           " ELSE 2 * trunc(" + x + ") - " + x + " END) * INTERVAL '1 day')";
  }
  // The day number of timestamp `t` (a name): its days from 30 December
  // 1899 and its time of day, which counts away from zero before it.
  static std::string DayNumberOfMoment(const std::string& t) {
    return "((CAST(" + t + " AS date) - DATE '1899-12-30') + (CASE WHEN " + t +
           " >= " + std::string(kZeroDate) +
           " THEN 1 ELSE -1 END) * (CAST(EXTRACT(EPOCH FROM CAST(" + t +
           " AS time)) AS double precision) / 86400))";
  }
  static std::string NumberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string("CAST(") + buf + " AS double precision)";
  }
  static bool SumOrAvgOfDates(const Expr& e) {
    if (e.op != Op::kCall || e.function < 0 || e.args.size() != 1 ||
        e.args[0]->type != Type::kDate) {
      return false;
    }
    const Fn fn = JetFunctionAt(e.function).fn;
    return fn == Fn::kSum || fn == Fn::kAvg;
  }
  // Whether the value of `e` as written is a day number rather than the
  // server's timestamp: a number, a date worked out by arithmetic, a sum
  // or an average of dates.
  static bool ByDayNumber(const Expr& e) {
    if (e.type == Type::kNull || e.type == Type::kUnknown) return false;
    if (e.type != Type::kDate || e.op == Op::kArith || SumOrAvgOfDates(e)) return true;
    // A choice of dates one of which is.
    if (const std::optional<Fn> fn = Chooses(e)) {
      for (size_t i = *fn == Fn::kIIf ? 1 : 0; i < e.args.size(); ++i) {
        if (e.args[i]->type != Type::kNull && ByDayNumber(*e.args[i])) return true;
      }
    }
    return false;
  }
  // IIf or Nz, which give one of their values as it is.
  static std::optional<Fn> Chooses(const Expr& e) {
    if (e.op != Op::kCall || e.function < 0) return std::nullopt;
    const Fn fn = JetFunctionAt(e.function).fn;
    if (fn == Fn::kIIf || (fn == Fn::kNz && e.args.size() == 2)) return fn;
    return std::nullopt;
  }
  // The day number of a date, or a number as it is. A sum or an average of
  // dates is one already: taken as it is, never through a timestamp, which
  // keeps whole microseconds only (a file keeps the day number as it is
  // summed).
  std::string DayNumber(const Expr& e) {
    if (e.type == Type::kNull) return "CAST(NULL AS double precision)";
    if (e.type != Type::kDate) return Val(e);
    if (e.op == Op::kDate) return NumberText(e.date.value);
    if (e.op == Op::kArith) return DateArithmetic(e);
    if (const std::optional<Fn> fn = Chooses(e); fn && ByDayNumber(e)) {
      if (*fn == Fn::kNz) {
        return "coalesce(" + DayNumber(*e.args[0]) + ", " + DayNumber(*e.args[1]) + ")";
      }
      return "(CASE WHEN " + Cond(*e.args[0]) + " THEN " + DayNumber(*e.args[1]) + " ELSE " +
             DayNumber(*e.args[2]) + " END)";
    }
    if (SumOrAvgOfDates(e)) {
      const Fn fn = JetFunctionAt(e.function).fn;
      return AggregateOf(e, fn == Fn::kSum ? "sum" : "avg", DayNumber(*e.args[0]));
    }
    return Once(Val(e), Simple(e) || Windowed(e), DayNumberOfMoment);
  }
  // Jet's arithmetic of dates: on day numbers, as doubles.
  std::string DateArithmetic(const Expr& e) {
    auto operand = [&](const Expr& x) {
      return x.type == Type::kDate ? DayNumber(x) : Real(NumberArg(x));
    };
    return "(" + operand(*e.args[0]) + " " + e.name + " " + operand(*e.args[1]) + ")";
  }
  // A date where a function wants one, within the calendar Jet has (the
  // run fails beyond it, as on a file). Null is given its kind: the server
  // finds no function or operator for an untyped NULL where several would
  // do.
  std::string DateArg(const Expr& e) {
    if (e.type == Type::kNull) return "CAST(NULL AS timestamp)";
    if (!ByDayNumber(e)) return Val(e);
    return Once(
        "CAST(" + DayNumber(e) + " AS double precision)", Windowed(e), [&](const std::string& x) {
          return "(CASE WHEN NOT (" + x + " > " +
                 std::to_string(static_cast<int64_t>(kPrimoGiornoCalendario) - 1) + " AND " + x +
                 " < " + std::to_string(static_cast<int64_t>(kUltimoGiornoCalendario) + 1) +
                 ") THEN CAST(" + Fail(std::string(kDataFuoriCalendario), "text") +
                 " AS timestamp) ELSE " + MomentOf(x) + " END)";
        });
  }
  // Whether `e` is a written date, or a written number, of a day on or
  // after 30 December 1899 within the calendar: its day number and its
  // moment are one, and comparing a moment with it in either order gives
  // Jet's answer. Its day number in `v`.
  static bool PlainDay(const Expr& e, double* v) {
    if (e.op == Op::kDate) {
      *v = e.date.value;
    } else if (e.op == Op::kNumber) {
      *v = std::strtod(e.text.c_str(), nullptr);
    } else {
      return false;
    }
    return *v >= 0 && *v < kUltimoGiornoCalendario + 1;
  }
  // The moment of such a literal, as a constant the server may look up in
  // an index.
  std::string PlainDayMoment(const Expr& e) {
    if (e.op == Op::kDate) return Val(e);
    return "(" + std::string(kZeroDate) + " + CAST(" + e.text +
           " AS double precision) * INTERVAL '1 day')";
  }
  std::string PlainDayNumber(const Expr& e) {
    return e.op == Op::kDate ? NumberText(e.date.value)
                             : "CAST(" + e.text + " AS double precision)";
  }
  // Whether `e` can be written twice without the text doubling again
  // inside: no condition, no query in it.
  static bool Flat(const Expr& e) {
    if (IsCondition(e) || e.query || e.op == Op::kSubquery) return false;
    return std::all_of(e.args.begin(), e.args.end(), [](const ExprPtr& a) { return Flat(*a); });
  }
  // Whether a comparison of `a` and `b` is one of dates (a date with a date
  // or a number) that the server writes on day numbers.
  static bool Dates(const Expr& a, const Expr& b) {
    if (a.type != Type::kDate && b.type != Type::kDate) return false;
    auto taken = [](const Expr& x) { return x.type == Type::kDate || IsNumeric(x.type); };
    return taken(a) && taken(b);
  }
  // The moment `y` stands for, to compare a moment from 30 December 1899
  // on with it: a timestamp as it is, a written day as a constant, a day
  // number on the line of time (one beyond the calendar held at a moment
  // beyond it).
  std::string MomentToCompare(const Expr& y) {
    double v = 0;
    if (PlainDay(y, &v)) return PlainDayMoment(y);
    if (!ByDayNumber(y)) return Val(y);
    return Once("CAST(" + DayNumber(y) + " AS double precision)", Windowed(y),
                [](const std::string& n) {
                  return "(" + std::string(kZeroDate) + " + (CASE WHEN " + n +
                         " > 3000000 THEN 3000000 WHEN " + n + " < -700000 THEN -700000 ELSE " + n +
                         " END) * INTERVAL '1 day')";
                });
  }
  // `c` (a timestamp column) compared with `y` as Jet compares them, `c`
  // on the left when `column_first`: from 30 December 1899 on, a moment
  // orders as its day number, whatever the other side, so that the column
  // is compared as it stands there (its index serves) and by its day
  // number only before.
  std::string ColumnAgainst(const Expr& c, const std::string& op, const Expr& y,
                            bool column_first) {
    auto ordered = [&](const std::string& l, const std::string& r) {
      return column_first ? l + " " + op + " " + r : r + " " + op + " " + l;
    };
    const std::string column = Val(c);
    const std::string moment = MomentToCompare(y);
    return "((" + column + " >= " + std::string(kZeroDate) + " AND " + ordered(column, moment) +
           ") OR (" + column + " < " + std::string(kZeroDate) + " AND " +
           ordered(DayNumberOfMoment(column), DayNumber(y)) + "))";
  }

  std::string DateCompare(const Expr& a, const std::string& op, const Expr& b) override {
    if (!Dates(a, b)) return "";
    double v = 0;
    const Expr* day = PlainDay(a, &v) ? &a : PlainDay(b, &v) ? &b : nullptr;
    if (day != nullptr) {
      const Expr& other = day == &a ? b : a;
      if (ByDayNumber(other)) {
        return day == &a ? "(" + PlainDayNumber(a) + " " + op + " " + DayNumber(b) + ")"
                         : "(" + DayNumber(a) + " " + op + " " + PlainDayNumber(b) + ")";
      }
      return day == &a ? "(" + PlainDayMoment(a) + " " + op + " " + Val(b) + ")"
                       : "(" + Val(a) + " " + op + " " + PlainDayMoment(b) + ")";
    }
    const bool column_a = BareColumn(a) && a.type == Type::kDate;
    const bool column_b = BareColumn(b) && b.type == Type::kDate;
    // A join's two columns compare as the database compares them, so that
    // its indexes serve the join.
    if (in_join_ && column_a && column_b) return "(" + Val(a) + " " + op + " " + Val(b) + ")";
    if (column_a && Flat(b)) return ColumnAgainst(a, op, b, true);
    if (column_b && Flat(a)) return ColumnAgainst(b, op, a, false);
    return "(" + DayNumber(a) + " " + op + " " + DayNumber(b) + ")";
  }

  std::string DateBetween(const Expr& e) override {
    const Expr& x = *e.args[0];
    const Expr* low = e.args[1].get();
    const Expr* high = e.args[2].get();
    if (!Dates(x, *low) || !Dates(x, *high)) return "";
    double l = 0, h = 0;
    if (PlainDay(*low, &l) && PlainDay(*high, &h)) {
      if (l > h) std::swap(low, high);
      if (ByDayNumber(x)) {
        return "(" + DayNumber(x) + " BETWEEN " + PlainDayNumber(*low) + " AND " +
               PlainDayNumber(*high) + ")";
      }
      return "(" + Val(x) + " BETWEEN " + PlainDayMoment(*low) + " AND " + PlainDayMoment(*high) +
             ")";
    }
    if (BareColumn(x) && x.type == Type::kDate && Flat(*low) && Flat(*high)) {
      // As ColumnAgainst, with two bounds.
      const std::string column = Val(x);
      return "((" + column + " >= " + std::string(kZeroDate) + " AND " +
             SymmetricBetween(column, MomentToCompare(*low), MomentToCompare(*high)) + ") OR (" +
             column + " < " + std::string(kZeroDate) + " AND " +
             SymmetricBetween(DayNumberOfMoment(column), DayNumber(*low), DayNumber(*high)) + "))";
    }
    return SymmetricBetween(DayNumber(x), DayNumber(*low), DayNumber(*high));
  }

  std::string DateInList(const Expr& e) override {
    const Expr& x = *e.args[0];
    bool dates = false, by_day_number = false;
    for (const ExprPtr& a : e.args) {
      if (a->type == Type::kNull) continue;
      if (a.get() != &x && !Dates(x, *a)) return "";
      dates = dates || a->type == Type::kDate;
      double v = 0;
      by_day_number = by_day_number || (ByDayNumber(*a) && !PlainDay(*a, &v));
    }
    // Moments are equal where their day numbers are: only a day number
    // worked out (which may stand for a moment another one stands for too)
    // is compared as one.
    if (!dates || !by_day_number) return "";
    std::string out = "(" + DayNumber(x) + (e.negated ? " NOT IN (" : " IN (");
    for (size_t i = 1; i < e.args.size(); ++i) out += (i > 1 ? ", " : "") + DayNumber(*e.args[i]);
    return out + "))";
  }

  // A day number: a date is counted in days from 30 December 1899.
  std::string NumberArg(const Expr& e) {
    if (e.type == Type::kNull) return "CAST(NULL AS double precision)";
    return e.type == Type::kDate ? DayNumber(e) : Val(e);
  }
  static std::string Whole(const std::string& number) {
    return "CAST(CAST(" + number + " AS double precision) AS bigint)";
  }
  std::string NotNull(const std::string& value, const std::string& function,
                      const std::string& type) const {
    return "COALESCE(" + value + ", " +
           Fail("uso non valido di Null: " + function + "( di un valore Null", type) + ")";
  }
  // Rounded half to even at `decimals` decimals, on the value's decimal
  // text (0.135 as the 0.135 it reads), as a numeric.
  std::string HalfEven(const Expr& x, const std::string& decimals) {
    const std::string scale =
        decimals == "0" ? "1" : "power(CAST(10 AS numeric), " + decimals + ")";
    return Let({&x}, [&](const std::vector<std::string>& v) {
      const std::string alias = "jet_r" + std::to_string(++lets_);
      const std::string s = alias + ".s";
      return "(SELECT CASE WHEN abs(" + s + " - trunc(" + s + ")) = 0.5 THEN trunc(" + s +
             ") + CASE WHEN mod(trunc(" + s + "), 2) = 0 THEN 0 ELSE sign(" + s +
             ") END ELSE round(" + s + ") END / " + scale + " FROM (SELECT CAST(CAST(" + v[0] +
             " AS text) AS numeric) * " + scale + " AS s" + kOnce + ") AS " + alias + ")";
    });
  }

  std::string Arith(const Expr& e) override {
    const Expr& a = *e.args[0];
    const Expr& b = *e.args[1];
    const std::string& op = e.name;
    if (op == "+" && e.type == Type::kText) {
      return "(CAST(" + Val(a) + " AS text) || CAST(" + Val(b) + " AS text))";
    }
    if (op == "/") return "(CAST(" + NumberArg(a) + " AS double precision) / " + NumberArg(b) + ")";
    // Both sides rounded to whole numbers of 64 bits (beyond them the run
    // fails, as on a file), the quotient cut toward zero.
    if (op == "\\") return "(" + Whole(NumberArg(a)) + " / " + Whole(NumberArg(b)) + ")";
    if (op == "MOD") return "mod(" + Whole(NumberArg(a)) + ", " + Whole(NumberArg(b)) + ")";
    if (op == "^") {
      return "power(CAST(" + NumberArg(a) + " AS double precision), CAST(" + NumberArg(b) +
             " AS double precision))";
    }
    // Dates as their day numbers: a date the moment of the sum, days
    // between dates a number.
    if (e.type == Type::kDate) return MomentOfNumber(DateArithmetic(e), Windowed(e));
    if (a.type == Type::kDate && b.type == Type::kDate) return DateArithmetic(e);
    // A real with money or a whole number is worked out in reals, as on a
    // file (the server would work money and a written decimal in numerics).
    if (e.type == Type::kReal) {
      return "(" + Real(NumberArg(a)) + " " + op + " " + Real(NumberArg(b)) + ")";
    }
    if (WholeArith(e)) return In64Bits(e);
    return "(" + NumberArg(a) + " " + op + " " + NumberArg(b) + ")";
  }

  // Whole numbers added, taken or multiplied in 64 bits (the server would
  // work two of its integers in 32, or 16, and fail past them), failing
  // with the cause where the result leaves them.
  std::string In64Bits(const Expr& e) {
    const std::string& op = e.name;
    if (WithinWhole(e)) {
      return "(CAST(" + Val(*e.args[0]) + " AS bigint) " + op + " " + Val(*e.args[1]) + ")";
    }
    return Let({e.args[0].get(), e.args[1].get()}, [&](const std::vector<std::string>& v) {
      return "(CASE WHEN CAST(" + v[0] + " AS numeric) " + op + " " + v[1] + " NOT BETWEEN " +
             std::to_string(INT64_MIN) + " AND " + std::to_string(INT64_MAX) + " THEN " +
             Fail(WholeOverflow(op), "bigint") + " ELSE CAST(" + v[0] + " AS bigint) " + op +
             " " + v[1] + " END)";
    });
  }

  std::string Minus(const Expr& e) override {
    const Expr& x = *e.args[0];
    if (e.type != Type::kInt) return "(-" + Val(x) + ")";
    if (WithinWhole(e)) return "(-CAST(" + Val(x) + " AS bigint))";
    return Let({&x}, [&](const std::vector<std::string>& v) {
      return "(CASE WHEN " + v[0] + " = " + std::to_string(INT64_MIN) + " THEN " +
             Fail(WholeOverflow("-"), "bigint") + " ELSE -CAST(" + v[0] + " AS bigint) END)";
    });
  }

  // A sum of whole numbers as a bigint, or of money as money, failing with
  // the cause where it leaves that range (the server's own sum would go on
  // in numerics), as a file's fails.
  std::string CheckedSum(const Expr& e, std::string_view function, bool money) {
    const std::string s = AggregateOf(e, "sum", Val(*e.args[0]));
    const char* low = money ? "-922337203685477.5807" : "-9223372036854775808";
    const char* high = money ? "922337203685477.5806" : "9223372036854775807";
    return "CAST(CASE WHEN " + s + " < " + low + " OR " + s + " > " + high + " THEN " +
           Fail(SumOverflow(function, money), "numeric") + " ELSE " + s + " END AS " +
           (money ? "numeric(19,4))" : "bigint)");
  }

  // Sum and Avg with Jet's meaning: whole numbers and money summed within
  // their ranges; an average of whole numbers their exact sum, as a double,
  // over the count (the server's own would be a numeric of its own
  // precision); an average of money its exact sum over the count rounded
  // half to even at the fourth decimal; dates summed and averaged as day
  // numbers, which the server does not do with its timestamps.
  std::string Aggregate(const Expr& e, Fn fn) override {
    const Expr& x = *e.args[0];
    const Type t = x.type;
    if (fn == Fn::kSum && e.type == Type::kInt) return CheckedSum(e, "Sum", false);
    if (fn == Fn::kSum && e.type == Type::kCurrency) return CheckedSum(e, "Sum", true);
    if ((fn == Fn::kSum || fn == Fn::kAvg) && t == Type::kDate) {
      return MomentOfNumber(DayNumber(e), Windowed(e));
    }
    if (fn == Fn::kAvg && (t == Type::kInt || t == Type::kBit || t == Type::kBool)) {
      return "(CAST(" + CheckedSum(e, "Avg", false) + " AS double precision) / " +
             AggregateOf(e, "count", Val(x)) + ")";
    }
    // A sum or an average of singles in doubles, as a file works out every
    // real (the server would sum them in single precision).
    if ((fn == Fn::kSum || fn == Fn::kAvg) && t == Type::kReal) {
      return AggregateOf(e, fn == Fn::kSum ? "sum" : "avg", Real(Val(x)));
    }
    if (fn == Fn::kAvg && t == Type::kCurrency) {
      // In ten-thousandths: the quotient cut toward zero, then one more
      // away from zero past a half, or at a half when it is odd.
      const std::string u = "(" + CheckedSum(e, "Avg", true) + " * 10000)";
      const std::string n = AggregateOf(e, "count", Val(x));
      const std::string q = "div(" + u + ", " + n + ")";
      const std::string r = "abs(mod(" + u + ", " + n + "))";
      return "CAST((" + q + " + CASE WHEN 2 * " + r + " > " + n + " OR (2 * " + r + " = " + n +
             " AND mod(" + q + ", 2) <> 0) THEN sign(" + u + ") ELSE 0 END) / 10000 AS " +
             "numeric(19,4))";
    }
    return Writer::Aggregate(e, fn);
  }

  // A number to a whole type: its whole part, refused beyond the type's
  // range with the cause (the server would round it, and fail in words of
  // its own).
  std::string Cast(const Expr& e) override {
    const std::optional<WholeType> whole = WholeCast(e);
    if (!whole) {
      if (e.op == Op::kPgCast) return Writer::Cast(e);
      const Expr& x = *e.args[0];
      switch (CastTypeNamed(e.text, nullptr).value_or(CastTo::kText)) {
        case CastTo::kWhole:
          return "CAST(" + Val(x) + " AS " + WholeName(*WholeTypeNamed(e.text)) + ")";
        case CastTo::kReal:
          return "CAST(" + NumberArg(x) + " AS double precision)";
        case CastTo::kText:
          return "CAST(" + Val(x) + " AS text)";
        case CastTo::kDate:
          return "CAST(" + DateArg(x) + " AS timestamp)";
      }
    }
    const Expr& x = *e.args[0];
    const bool exact = x.type == Type::kInt || x.type == Type::kBit || x.type == Type::kBool;
    const std::string v = exact ? Val(x) : "trunc(" + NumberArg(x) + ")";
    const char* kind = exact                       ? "bigint"
                       : x.type == Type::kCurrency ? "numeric"
                                                   : "double precision";
    // The bounds as numerics: the end of 64 bits, one past the last
    // whole number of the range, is a double exactly.
    const std::string low = std::to_string(whole->Low());
    const std::string past =
        whole->bits == 64 ? "9223372036854775808" : std::to_string(whole->High() + 1);
    return "CAST(CASE WHEN " + v + " < " + low + " OR " + v + " >= " + past + " THEN " +
           Fail(CastOverflow(e.text, *whole), kind) + " ELSE " + v + " END AS " +
           WholeName(*whole) + ")";
  }

  // The server's name of a whole type.
  static const char* WholeName(WholeType whole) {
    return whole.bits == 16 ? "smallint" : whole.bits == 32 ? "integer" : "bigint";
  }

  // A run of & at once: Null only where every term is Null, each term
  // worked out once (concat takes at most 100 arguments: a longer run is
  // joined in parts).
  std::string Concat(const Expr& e) override {
    std::vector<const Expr*> terms;
    Terms(e, terms);
    return Let(terms, [](const std::vector<std::string>& v) {
      std::string all_null, parts, part;
      for (size_t i = 0; i < v.size(); ++i) {
        all_null += (i ? " AND " : "") + v[i] + " IS NULL";
        part += (part.empty() ? "" : ", ") + v[i];
        if ((i + 1) % 90 == 0 || i + 1 == v.size()) {
          parts += (parts.empty() ? "" : ", ") + ("concat(" + part + ")");
          part.clear();
        }
      }
      const std::string joined = v.size() <= 90 ? parts : "concat(" + parts + ")";
      return "(CASE WHEN " + all_null + " THEN NULL ELSE " + joined + " END)";
    });
  }

  std::string Like(const Expr& e) override {
    const Expr& x = *e.args[0];
    const Expr& p = *e.args[1];
    if (p.op == Op::kNull) return "CAST(NULL AS boolean)";
    const std::string subject = x.type == Type::kText || x.type == Type::kUnknown
                                    ? Fold(Val(x))
                                    : "CAST(" + Val(x) + " AS text)";
    return "(" + subject + " ~ " + Text(LikeToRegex(p.text)) + ")";
  }

  std::string CBoolNumber(const Expr& call) override {
    return NotNull("CAST(" + NumberArg(*call.args[0]) + " AS double precision)",
                   std::string(JetFunctionAt(call.function).name), "double precision");
  }

  std::string DatePart(const char* field, const Expr& d) {
    return "CAST(EXTRACT(" + std::string(field) + " FROM " + DateArg(d) + ") AS integer)";
  }

  std::string JetCall(const Expr& e, const JetFunction& f) override {
    const size_t n = e.args.size();
    auto arg = [&](size_t i) { return Val(*e.args[i]); };
    // The causes name the function as Jet spells it, as a file's do.
    const std::string name(f.name);
    switch (f.fn) {
      case Fn::kLeft:
      case Fn::kRight: {
        const char* server = f.fn == Fn::kLeft ? "left" : "right";
        return Let({e.args[0].get(), e.args[1].get()}, [&](const std::vector<std::string>& v) {
          return "(CASE WHEN " + v[1] + " < 0 THEN " +
                 Fail("argomento non valido: " + name + "( con una lunghezza negativa", "text") +
                 " ELSE " + server + "(CAST(" + v[0] + " AS text), CAST(" + Whole(v[1]) +
                 " AS integer)) END)";
        });
      }
      case Fn::kMid:
        return Let({e.args[0].get(), e.args[1].get(), n == 3 ? e.args[2].get() : e.args[1].get()},
                   [&](const std::vector<std::string>& v) {
                     return "(CASE WHEN " + v[1] + " < 1" + (n == 3 ? " OR " + v[2] + " < 0" : "") +
                            " THEN " +
                            Fail(
                                "argomento non valido: Mid( con un inizio sotto 1 o una "
                                "lunghezza negativa",
                                "text") +
                            " ELSE substr(CAST(" + v[0] + " AS text), CAST(" + Whole(v[1]) +
                            " AS integer)" +
                            (n == 3 ? ", CAST(" + Whole(v[2]) + " AS integer)" : std::string()) +
                            ") END)";
                   });
      case Fn::kLen:
        return "length(CAST(" + arg(0) + " AS text))";
      case Fn::kUCase:
        return "translate(upper(CAST(" + arg(0) + " AS text)), " + Text(SmallsBeyondAscii()) +
               ", " + Text(CapitalsBeyondAscii()) + ")";
      case Fn::kLCase:
        return Fold(arg(0));
      case Fn::kTrim:
        return "btrim(CAST(" + arg(0) + " AS text), ' ')";
      case Fn::kLTrim:
        return "ltrim(CAST(" + arg(0) + " AS text), ' ')";
      case Fn::kRTrim:
        return "rtrim(CAST(" + arg(0) + " AS text), ' ')";
      case Fn::kInStr:
        return InStr(e);
      case Fn::kNz: {
        if (e.type == Type::kDate && ByDayNumber(e)) {
          return MomentOfNumber(DayNumber(e), Windowed(e));
        }
        const Type t = e.args[0]->type;
        std::string other = n == 2             ? Branch(e, *e.args[1])
                            : t == Type::kDate ? std::string(kZeroDate)
                            : IsNumeric(t)     ? "0"
                                               : "''";
        return "coalesce(" + Branch(e, *e.args[0]) + ", " + other + ")";
      }
      case Fn::kIIf:
        if (e.type == Type::kDate && ByDayNumber(e)) {
          return MomentOfNumber(DayNumber(e), Windowed(e));
        }
        return "(CASE WHEN " + Cond(*e.args[0]) + " THEN " + Branch(e, *e.args[1]) + " ELSE " +
               Branch(e, *e.args[2]) + " END)";
      case Fn::kVal:
        return ValOf(*e.args[0]);
      case Fn::kStr:
        return Let({e.args[0].get()}, [](const std::vector<std::string>& v) {
          return "(CASE WHEN " + v[0] + " >= 0 THEN ' ' || CAST(" + v[0] + " AS text) ELSE CAST(" +
                 v[0] + " AS text) END)";
        });
      case Fn::kAbs:
        // A whole number in 64 bits: the least of the server's integers
        // has no opposite among them.
        if (e.args[0]->type == Type::kInt) return "abs(CAST(" + Val(*e.args[0]) + " AS bigint))";
        return "abs(" + NumberArg(*e.args[0]) + ")";
      case Fn::kSgn:
        return "CAST(sign(" + NumberArg(*e.args[0]) + ") AS integer)";
      case Fn::kInt:
      case Fn::kFix: {
        const Type t = e.args[0]->type;
        // Int of a date before 30 December 1899 is the day before it, as
        // its day number's floor.
        if (t == Type::kDate && f.fn == Fn::kFix && !ByDayNumber(*e.args[0])) {
          return "date_trunc('day', " + arg(0) + ")";
        }
        if (t == Type::kDate) {
          return MomentOfNumber(
              (f.fn == Fn::kInt ? "floor(" : "trunc(") + DayNumber(*e.args[0]) + ")", Windowed(e));
        }
        if (t == Type::kInt || t == Type::kBit || t == Type::kBool) return arg(0);
        return std::string(f.fn == Fn::kInt ? "floor(" : "trunc(") + NumberArg(*e.args[0]) + ")";
      }
      case Fn::kNow:
        return "LOCALTIMESTAMP(0)";
      case Fn::kDate:
        return "CAST(CURRENT_DATE AS timestamp)";
      case Fn::kYear:
        return DatePart("YEAR", *e.args[0]);
      case Fn::kMonth:
        return DatePart("MONTH", *e.args[0]);
      case Fn::kDay:
        return DatePart("DAY", *e.args[0]);
      case Fn::kHour:
        return DatePart("HOUR", *e.args[0]);
      case Fn::kMinute:
        return DatePart("MINUTE", *e.args[0]);
      case Fn::kSecond:
        return "CAST(floor(EXTRACT(SECOND FROM " + DateArg(*e.args[0]) + ")) AS integer)";
      case Fn::kWeekday: {
        const std::string first = n == 2 ? e.args[1]->text : "1";
        return "(mod(CAST(EXTRACT(DOW FROM " + DateArg(*e.args[0]) + ") AS integer) + 8 - " +
               first + ", 7) + 1)";
      }
      case Fn::kDateAdd:
        return DateAdd(e);
      case Fn::kDateDiff:
        return DateDiff(e);
      case Fn::kDateValue:
        if (e.args[0]->op == Op::kText) {
          return DateLiteral(narvos::DatePart(ParseDateTime(e.args[0]->text).value_or(Date())));
        }
        return "date_trunc('day', " + DateArg(*e.args[0]) + ")";
      case Fn::kDateSerial:
        return Let({e.args[0].get(), e.args[1].get(), e.args[2].get()},
                   [&](const std::vector<std::string>& v) {
                     const std::string y = "CAST(" + Whole(v[0]) + " AS integer)";
                     return "(make_timestamp(CASE WHEN " + y + " BETWEEN 0 AND 29 THEN " + y +
                            " + 2000 WHEN " + y + " BETWEEN 30 AND 99 THEN " + y + " + 1900 ELSE " +
                            y + " END, 1, 1, 0, 0, 0) + (" + Whole(v[1]) +
                            " - 1) * INTERVAL '1 month' + (" + Whole(v[2]) +
                            " - 1) * INTERVAL '1 day')";
                   });
      case Fn::kCInt:
      case Fn::kCLng: {
        // Halves to even (round() of a double), within Jet's Integer or
        // Long; the cast stays outside the choice, so that a value known
        // beforehand fails with the cause only where it is out of range.
        const bool small = f.fn == Fn::kCInt;
        const std::string v = "CAST(" + NumberArg(*e.args[0]) + " AS double precision)";
        const std::string body = [&](const std::string& x) {
          return "CASE WHEN " + x + " IS NULL THEN " +
                 Fail("uso non valido di Null: " + name + "( di un valore Null", "integer") +
                 " WHEN round(" + x + ") NOT BETWEEN " +
                 (small ? "-32768 AND 32767" : "-2147483648 AND 2147483647") + " THEN " +
                 Fail("overflow: " + name + "( è fuori dall'intervallo " +
                          (small ? "da -32768 a 32767" : "da -2147483648 a 2147483647"),
                      "integer") +
                 " ELSE round(" + x + ") END";
        }(Simple(*e.args[0]) || Windowed(*e.args[0]) ? v : "jet_w.v");
        const std::string chosen =
            Simple(*e.args[0]) || Windowed(*e.args[0])
                ? body
                : "(SELECT " + body + " FROM (SELECT " + v + " AS v" + kOnce + ") AS jet_w)";
        return "CAST(" + chosen + (small ? " AS smallint)" : " AS integer)");
      }
      case Fn::kCDbl:
        return NotNull("CAST(" + NumberArg(*e.args[0]) + " AS double precision)", name,
                       "double precision");
      case Fn::kCCur: {
        // Within money's range, its ends aside (they stand for amounts
        // beyond it), or failing with the cause, as on a file.
        const std::string alias = "jet_c" + std::to_string(++lets_);
        const std::string v = alias + ".v";
        return "(SELECT CAST(CASE WHEN " + v + " IS NULL THEN " +
               Fail("uso non valido di Null: " + name + "( di un valore Null", "numeric") +
               " WHEN " + v + " <= -922337203685477.5808 OR " + v +
               " >= 922337203685477.5807 THEN " +
               Fail("overflow: " + name + "( è fuori dall'intervallo della valuta", "numeric") +
               " ELSE " + v + " END AS numeric(19,4)) FROM (SELECT " + HalfEven(*e.args[0], "4") +
               " AS v) AS " + alias + ")";
      }
      case Fn::kCStr:
        return NotNull("CAST(" + arg(0) + " AS text)", name, "text");
      case Fn::kRound: {
        const Expr& x = *e.args[0];
        if (n == 1) {
          if (x.type == Type::kCurrency) return HalfEven(x, "0");
          return "round(CAST(" + arg(0) + " AS double precision))";
        }
        // Fewer than no decimals fail, as in Jet (a written number has no sign).
        const std::string decimals =
            e.args[1]->op == Op::kNumber
                ? e.args[1]->text
                : "(CASE WHEN " + Whole(arg(1)) + " < 0 THEN " +
                      Fail("argomento non valido: Round( con decimali negativi", "bigint") +
                      " ELSE " + Whole(arg(1)) + " END)";
        const std::string r = HalfEven(x, decimals);
        return x.type == Type::kCurrency ? r : "CAST(" + r + " AS double precision)";
      }
      case Fn::kFormat:
        return Format(e);
      default:
        break;  // the aggregates (Writer::Val) and the conditions (CondOf)
    }
    return TruthValue(Cond(e));
  }

  // InStr([start,] s1, s2[, compare]): where s2 first stands in s1 from
  // `start` on, letter case aside unless compare is 0; 0 when nowhere.
  std::string InStr(const Expr& e) {
    const size_t n = e.args.size();
    static const Expr kOne = [] {
      Expr one;
      one.op = Op::kNumber;
      one.text = "1";
      one.type = Type::kInt;
      return one;
    }();
    const Expr* start = n == 2 ? &kOne : e.args[0].get();
    const Expr* s1 = e.args[n == 2 ? 0 : 1].get();
    const Expr* s2 = e.args[n == 2 ? 1 : 2].get();
    const bool binary = n == 4 && e.args[3]->text == "0";
    return Let({start, s1, s2}, [&](const std::vector<std::string>& v) {
      const std::string st = "CAST(" + Whole(v[0]) + " AS integer)";
      const std::string in = "substr(CAST(" + v[1] + " AS text), " + st + ")";
      const std::string what = "CAST(" + v[2] + " AS text)";
      const std::string found =
          "strpos(" + (binary ? in : Fold(in)) + ", " + (binary ? what : Fold(what)) + ")";
      return "(CASE WHEN " + v[0] + " < 1 THEN " +
             Fail("argomento non valido: InStr( da una posizione sotto 1", "integer") + " WHEN " +
             v[1] + " IS NULL OR " + v[2] + " IS NULL THEN NULL WHEN " + st + " > length(CAST(" +
             v[1] + " AS text)) THEN 0 WHEN " + what + " = '' THEN " + st + " WHEN " + found +
             " = 0 THEN 0 ELSE " + found + " + " + st + " - 1 END)";
    });
  }

  // Val(s): the number at the start of the text, blanks anywhere in it
  // skipped, with an exponent (E or D) or as &H hexadecimal or &O octal.
  std::string ValOf(const Expr& x) {
    return Let({&x}, [&](const std::vector<std::string>& v) {
      const std::string s = "translate(CAST(" + v[0] + " AS text), E' \\t\\n\\r', '')";
      const std::string based = "substring(lower(" + s + ") FROM '^&[ho]([0-9a-f]*)')";
      const std::string base = "CASE WHEN lower(" + s + ") LIKE '&h%' THEN 16 ELSE 8 END";
      const std::string digits = "substring(" + based + " FROM " + "CASE WHEN lower(" + s +
                                 ") LIKE '&h%' THEN '^[0-9a-f]*' ELSE '^[0-7]*' END)";
      const std::string value =
          "(SELECT coalesce(sum(CAST(strpos('0123456789abcdef', substr(jet_d.d, i, 1)) - 1 AS "
          "double precision) * power(" +
          base + ", length(jet_d.d) - i)), 0) FROM (SELECT " + digits +
          " AS d) AS jet_d, generate_series(1, length(jet_d.d)) AS i)";
      // Up to 16 bits a signed 16-bit number, up to 32 a signed 32-bit one.
      const std::string signed_value =
          "(SELECT CASE WHEN jet_h.h > 32767 AND jet_h.h <= 65535 THEN jet_h.h - 65536 WHEN "
          "jet_h.h "
          "> 2147483647 AND jet_h.h <= 4294967295 THEN jet_h.h - 4294967296 ELSE jet_h.h END FROM "
          "(SELECT " +
          value + " AS h" + kOnce + ") AS jet_h)";
      // The decimal number, failing beyond a Double as VB's Val does (a
      // text the server would read as infinity, or refuse), and 0 where it
      // is too small for one (which the server would refuse too). Its value
      // is looked at in numerics, exactly: its digits, and its exponent
      // while the value can be held there.
      const std::string m = "jet_v.m";
      const std::string mantissa = "substring(" + m + " FROM '^[^e]*')";
      const std::string exponent_sign = "coalesce(substring(" + m + " FROM 'e([+-]?)'), '')";
      const std::string exponent_digits = "ltrim(substring(" + m + " FROM 'e[+-]?([0-9]+)$'), '0')";
      const std::string exact = "abs(CAST(" + mantissa + " || 'e' || " + exponent_sign +
                                " || coalesce(nullif(" + exponent_digits +
                                ", ''), '0') AS numeric))";
      const std::string decimal =
          "(SELECT CASE WHEN " + m + " IS NULL THEN 0 WHEN CAST(" + mantissa +
          " AS numeric) = 0 THEN CAST(" + m + " AS double precision) WHEN length(coalesce(" +
          exponent_digits + ", '')) > 4 THEN CASE WHEN " + exponent_sign + " = '-' THEN 0 ELSE " +
          Fail(std::string(kValOltreIlDouble), "double precision") + " END WHEN " + exact +
          " >= power(CAST(2 AS numeric), 1024) - power(CAST(2 AS numeric), 970) THEN " +
          Fail(std::string(kValOltreIlDouble), "double precision") + " WHEN " + exact +
          " * power(CAST(2 AS numeric), 1075) <= 1 THEN 0 ELSE CAST(" + m +
          " AS double precision) END FROM (SELECT substring(replace(lower(" + s +
          "), 'd', 'e') FROM '^[+-]?(?:[0-9]+[.]?[0-9]*|[.][0-9]+)(?:e[+-]?[0-9]+)?') AS m" +
          kOnce + ") AS jet_v)";
      return "(CASE WHEN " + v[0] + " IS NULL THEN " +
             Fail("uso non valido di Null: Val( di un valore Null", "double precision") +
             " WHEN lower(" + s + ") ~ '^&[ho]' THEN " + signed_value + " ELSE " + decimal +
             " END)";
    });
  }

  std::string DateAdd(const Expr& e) {
    const std::string interval = FoldText(e.args[0]->text);
    const char* unit = interval == "yyyy" ? "1 year"
                       : interval == "q"  ? "3 months"
                       : interval == "m"  ? "1 month"
                       : interval == "ww" ? "7 days"
                       : interval == "h"  ? "1 hour"
                       : interval == "n"  ? "1 minute"
                       : interval == "s"  ? "1 second"
                                          : "1 day";
    return "(" + DateArg(*e.args[2]) + " + CAST(" + Whole(Val(*e.args[1])) +
           " AS integer) * INTERVAL '" + unit + "')";
  }

  // DateDiff: the boundaries of the interval crossed from one date to the other.
  std::string DateDiff(const Expr& e) {
    const std::string interval = FoldText(e.args[0]->text);
    const std::string first = e.args.size() == 4 ? e.args[3]->text : "1";
    // Each date worked out once (within the calendar, as DateArg has it).
    const Expr& first_date = *e.args[1];
    const Expr& second_date = *e.args[2];
    const bool first_inline = Simple(first_date) || Windowed(first_date);
    const bool second_inline = Simple(second_date) || Windowed(second_date);
    return Once(DateArg(first_date), first_inline, [&](const std::string& a) {
      return Once(DateArg(second_date), second_inline,
                  [&](const std::string& b) { return DateDiffOf(interval, first, a, b); });
    });
  }

  // DateDiff of `interval` between timestamps `a` and `b` (names), the
  // week beginning on day `first`.
  std::string DateDiffOf(const std::string& interval, const std::string& first,
                         const std::string& a, const std::string& b) const {
    auto field = [](const char* f, const std::string& d) {
      return "EXTRACT(" + std::string(f) + " FROM " + d + ")";
    };
    auto days = [](const std::string& d) {
      return "(CAST(" + d + " AS date) - DATE '1899-12-30')";
    };
    auto seconds = [](const std::string& d) {
      return "round(EXTRACT(EPOCH FROM (" + d + " - " + std::string(kZeroDate) + ")))";
    };
    std::string diff;
    if (interval == "yyyy") {
      diff = field("YEAR", b) + " - " + field("YEAR", a);
    } else if (interval == "q") {
      diff = "(" + field("YEAR", b) + " * 4 + " + field("QUARTER", b) + ") - (" + field("YEAR", a) +
             " * 4 + " + field("QUARTER", a) + ")";
    } else if (interval == "m") {
      diff = "(" + field("YEAR", b) + " * 12 + " + field("MONTH", b) + ") - (" + field("YEAR", a) +
             " * 12 + " + field("MONTH", a) + ")";
    } else if (interval == "w") {
      diff = "(" + days(b) + " - " + days(a) + ") / 7";
    } else if (interval == "ww") {
      diff = "floor((" + days(b) + " - " + first + ") / 7.0) - floor((" + days(a) + " - " + first +
             ") / 7.0)";
    } else if (interval == "h" || interval == "n") {
      const char* per = interval == "h" ? "3600" : "60";
      diff = "floor(" + seconds(b) + " / " + per + ") - floor(" + seconds(a) + " / " + per + ")";
    } else if (interval == "s") {
      diff = seconds(b) + " - " + seconds(a);
    } else {
      diff = days(b) + " - " + days(a);
    }
    return "CAST(" + diff + " AS bigint)";
  }

  std::string Format(const Expr& e) {
    const std::optional<FormatPattern> p = ReadFormat(e.args[1]->text, nullptr);
    if (!p) return "NULL";
    if (p->date) {
      return "to_char(" + DateArg(*e.args[0]) + ", " + Text(PostgresDateTemplate(*p)) + ")";
    }
    const std::string digits = std::to_string(p->min_digits);
    return Let({e.args[0].get()}, [&](const std::vector<std::string>& v) {
      const std::string abs = "CAST(abs(CAST(" + v[0] + " AS bigint)) AS text)";
      return "(CASE WHEN " + v[0] + " IS NULL THEN NULL WHEN " + v[0] + " = 0 AND " + digits +
             " = 0 THEN '' ELSE (CASE WHEN " + v[0] + " < 0 THEN '-' ELSE '' END) || lpad(" + abs +
             ", greatest(length(" + abs + "), " + digits + "), '0') END)";
    });
  }

  mutable int lets_ = 0;
};

}  // namespace

std::unique_ptr<Writer> PostgresWriter() { return std::make_unique<Postgres>(); }

}  // namespace narvos::db::jet
