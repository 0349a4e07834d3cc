// What the writers of both forms share: the statement's structure (WITH,
// the SELECTs and their unions, FROM and joins, ORDER BY, LIMIT), names,
// conditions and comparisons; each form gives its literals and Jet's
// functions and operators (jet_write_sqlite.cc, jet_write_postgres.cc).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/jet/jet_functions.h"
#include "platform/db/jet/jet_tree.h"
#include "platform/db/jet/jet_write.h"

namespace narvos::db::jet {

class Writer {
 public:
  explicit Writer(internal::Dialect dialect) : dialect_(dialect) {}
  virtual ~Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Written Statement(const Query& q);

 protected:
  // The statement and what a key set and a result take from the tree.
  Written Shaped(const Query& q);
  // ------------------------------------------------------------ statements
  std::string QueryText(const Query& q, Written* top = nullptr);
  // The WITH that opens `q` (with a blank after it), or "". Where `top` is
  // given, the place of each definition in the text is noted in it.
  std::string WithText(const Query& q, Written* top);
  std::string CoreText(const Core& c, const std::string& limit);
  // The items of `c`; `wide`: its whole numbers as bigint (an arm of a
  // recursive query on the server).
  std::string Items(const Core& c, bool wide = false);
  std::string FromAndRest(const Core& c);
  std::string FromText(const FromItem& f);
  // An ORDER BY with Jet's place for Null (first, as the least of values),
  // unless `window` (a window function's order, the backend's own).
  std::string OrderText(const std::vector<OrderItem>& items, bool window = false);
  std::string LimitText(const Query& q, const std::optional<int64_t>& top);
  // A query of one SELECT with TOP n and an order, as Jet gives it: the
  // rows equal to the n-th in the order as well. "" where LimitText says it.
  virtual std::string TopWithTies(const Query&) { return ""; }
  // A name as the backend reads it: plain where it can be, else in quotes.
  std::string Ident(std::string_view name) const;
  // A name the statement gives a column of its own (an alias, a name in a
  // WITH's list): SQLite renames such a column called True or False, so
  // there it is written with a mark after it, the same at every use.
  std::string ColumnAlias(std::string_view name) const;

  // ------------------------------------------------------------ expressions
  // A value with Jet's meaning (a truth as -1 or 0).
  std::string Val(const Expr& e);
  // A condition as the backend's own truth.
  std::string Cond(const Expr& e);
  // Whether the node is a condition (a comparison, LIKE, IN…): its value is
  // the backend's truth, which Val turns into Jet's.
  static bool IsCondition(const Expr& e);
  // A value that may be written more than once without being worked out
  // more than once in a way that matters: a name or a literal.
  static bool Simple(const Expr& e);
  // A column of a table or view of the database, written bare: the
  // database's own comparison (its letter-case rule) holds for it.
  static bool BareColumn(const Expr& e);
  std::string ColumnText(const Expr& e) const;
  std::string Args(const Expr& e);
  // A value of a choice (IIf, CASE, Nz) of its own kind: a choice that
  // gives a real takes each number as a double, never making the others
  // of the kind of one (the server would make a written number or money
  // the single of a column beside it).
  std::string Branch(const Expr& choice, const Expr& branch);
  // The window of a call (" OVER (…)"), or "".
  std::string Over(const Expr& e);
  // `function` over `argument` as the aggregate `e` is written: with its
  // DISTINCT and its window.
  std::string AggregateOf(const Expr& e, std::string_view function, const std::string& argument);

  std::string Compare(const Expr& a, const std::string& op, const Expr& b);
  std::string TextCompare(const Expr& a, const std::string& op, const Expr& b);
  // A text side of a comparison made without regard to case: a written
  // text folded here, anything else folded by the backend.
  std::string Folded(const Expr& e);
  std::string InList(const Expr& e);
  // x IN (query), x NOT IN (query), x = ANY (query)…: `op` as written.
  std::string QueryComparison(const Expr& x, const std::string& op, const Query& q);
  std::string Between(const Expr& e);
  // `e` compared with a value of kind `other`: on the server a number
  // compared with a date is the date of that day number.
  std::string Comparand(const Expr& e, Type other);
  std::string CondOf(const Expr& e);
  // The terms of a run of one operator (a AND b AND c, a & b & c), left to
  // right.
  static void Terms(const Expr& e, std::vector<const Expr*>& out);

  // ------------------------------------------------------------ each form's
  virtual std::string Text(std::string_view s) const = 0;
  virtual std::string DateLiteral(Date d) const = 0;
  virtual std::string TrueCond() const = 0;
  virtual std::string FalseCond() const = 0;
  virtual std::string NullCond() const = 0;
  // Jet's -1 or 0 (or Null) of a condition.
  virtual std::string TruthValue(const std::string& cond) const = 0;
  // A text folded by the backend, at run time.
  virtual std::string Fold(const std::string& text) const = 0;
  // The one value a group of texts that compare alike gives: the least by
  // the codes of its characters, the same on both forms.
  virtual std::string GroupValue(const std::string& text) const = 0;
  // A real compared: in double precision, as Jet compares a Single (the
  // server would compare a column of its real, or a value worked out from
  // one, in single precision with the other side made one).
  virtual std::string Real(const std::string& number) const { return number; }
  // A number as the date of that day number (the server), or as it is.
  virtual std::string DateFromNumber(const std::string& number) const = 0;
  virtual std::string SymmetricBetween(const std::string& x, const std::string& low,
                                       const std::string& high) const = 0;
  // A comparison, a BETWEEN (`e`) or an IN list (`e`) of dates as Jet makes
  // it, on day numbers, where the backend's own order of its dates is
  // another; "" where the backend compares as Jet does.
  virtual std::string DateCompare(const Expr& /*a*/, const std::string& /*op*/, const Expr& /*b*/) {
    return "";
  }
  virtual std::string DateBetween(const Expr& /*e*/) { return ""; }
  virtual std::string DateInList(const Expr& /*e*/) { return ""; }
  virtual std::string Arith(const Expr& e) = 0;
  // -x: whole numbers, as Arith takes them, kept within 64 bits.
  virtual std::string Minus(const Expr& e) { return "(-" + Val(*e.args[0]) + ")"; }
  virtual std::string Concat(const Expr& e) = 0;
  virtual std::string Like(const Expr& e) = 0;
  virtual std::string JetCall(const Expr& e, const JetFunction& f) = 0;
  // A query used as a value: its one row's value, Null for none, and a
  // failure at the run for a second row, as Jet's.
  virtual std::string ValueOfQuery(const Query& q) { return "(" + QueryText(q) + ")"; }
  // The number CBool( reads true when not 0; the run fails on Null, as Jet's.
  virtual std::string CBoolNumber(const Expr& call) = 0;
  // Count, Sum, Avg, Min and Max; each form gives Sum and Avg Jet's
  // meaning for whole numbers, money and dates.
  virtual std::string Aggregate(const Expr& e, Fn fn);
  // CAST(x AS type) of a type CastTypeNamed takes, with one meaning on
  // both forms in each form's own type (a number to a whole type:
  // WholeCast); the server's x::type as it has it (here).
  virtual std::string Cast(const Expr& e) {
    return "CAST(" + Val(*e.args[0]) + " AS " + e.text + ")";
  }
  // The whole type of a CAST of a number (a date as its day number) that
  // both forms give one meaning: cut to its whole part, as SQL Server and
  // a file cut it (the server would round), and refused beyond the type's
  // range (a file would go on to 64 bits, or keep the end of the range).
  static std::optional<WholeType> WholeCast(const Expr& e);
  // Whether the whole arithmetic `e` (+, - or * of whole numbers, or a sign
  // changed) keeps within 64 bits whatever values its operands take
  // (Expr::bits), and may be worked out plainly. A whole result beyond 32
  // bits, which Jet makes a Double, is kept whole and exact on both forms;
  // where it could leave 64 bits, each form works it out checked, and the
  // run fails with the cause beyond them (Jet's Double would round it).
  static bool WithinWhole(const Expr& e);
  // Whether `e` is whole arithmetic (+, - or * giving a whole number, or
  // a sign changed), and whether all it works on, below its arithmetic,
  // lies within 32 bits.
  static bool WholeArith(const Expr& e);
  static bool OfIntegers(const Expr& e);

  // A term of a GROUP BY: folded where it gives a text.
  std::string GroupTerm(const Core& c, const Expr& g);
  // The arms of a UNION that removes repeated rows, from the first to the
  // last that removes them, as one arm: the groups of their rows, texts
  // grouped as they compare. "" where no column gives a text.
  std::string UnionOfTexts(const Query& q, size_t& next);

  internal::Dialect dialect_;
  bool in_join_ = false;  // writing a join's ON
  bool in_group_term_ = false;  // writing a term of a group, not a value of it
  int unnamed_ = 0;             // queries after FROM named by the writer
  bool wide_items_ = false;     // writing the arms of a recursive query on the server
  // The causes of the failures the statement raises itself (Written::failures).
  mutable std::set<std::string> failures_;
};

std::unique_ptr<Writer> SqliteWriter();
std::unique_ptr<Writer> PostgresWriter();

}  // namespace narvos::db::jet
