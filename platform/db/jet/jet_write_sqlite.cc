// A selection in a SQLite file's SQL: Jet's functions and operators through
// the functions that every connection of the system registers (their code
// is in sqlite_jet_functions.cc), the rest as SQLite has it.
#include "platform/db/jet/jet_format.h"
#include "platform/db/jet/jet_writer.h"

namespace narvos::db::jet {

namespace {

// The most arguments a call is given: a file takes 127.
constexpr size_t kMostArguments = 100;

class Sqlite final : public Writer {
 public:
  Sqlite() : Writer(internal::Dialect::kSqlite) {}

 private:
  std::string Text(std::string_view s) const override {
    std::string out = "'";
    for (char c : s) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  std::string DateLiteral(Date d) const override {
    return internal::DateLiteralFor(d, internal::Dialect::kSqlite);
  }
  std::string TrueCond() const override { return "1"; }
  std::string FalseCond() const override { return "0"; }
  std::string NullCond() const override { return "NULL"; }
  std::string TruthValue(const std::string& cond) const override { return "(-(" + cond + "))"; }
  std::string Fold(const std::string& text) const override { return "jet_fold(" + text + ")"; }
  std::string GroupValue(const std::string& text) const override {
    return "min(" + text + " COLLATE BINARY)";
  }
  std::string DateFromNumber(const std::string& number) const override { return number; }
  std::string SymmetricBetween(const std::string& x, const std::string& low,
                               const std::string& high) const override {
    return "(" + x + " BETWEEN min(" + low + ", " + high + ") AND max(" + low + ", " + high + "))";
  }

  // SQLite has no LIMIT … WITH TIES: the rows ranked n or better in the
  // order are taken from the query with their rank beside them, each of its
  // columns named there and given again under its own name (the resolution
  // refuses what this cannot say: DISTINCT, or an order by position beside
  // *).
  std::string TopWithTies(const Query& q) override {
    const Core& c = q.cores[0];
    std::string order;
    for (const OrderItem& o : q.order_by) {
      order += (order.empty() ? "" : ", ") + Val(OrderTerm(c, *o.expr));
      if (!o.direction.empty()) order += " " + o.direction;
      if (!o.nulls.empty()) order += " " + o.nulls;
    }
    std::string ranked, taken;
    auto column = [&, k = 0](const std::string& value, const std::string& name) mutable {
      const std::string inner = "jet_c" + std::to_string(++k);
      ranked += value + " AS " + inner + ", ";
      taken +=
          (taken.empty() ? "jet_top." : ", jet_top.") + inner + (name.empty() ? "" : " AS " + name);
    };
    for (const SelectItem& item : c.items) {
      if (item.kind == SelectItem::Kind::kExpr) {
        column(Val(*item.expr), !item.alias.empty()            ? ColumnAlias(item.alias)
                                : item.expr->op == Op::kColumn ? Ident(item.expr->column.column)
                                                               : "");
        continue;
      }
      for (const auto& from : c.from) {
        StarColumns(*from, item.kind == SelectItem::Kind::kStar ? "" : item.written_qualifier,
                    column);
      }
    }
    return "SELECT " + taken + " FROM (SELECT " + ranked + "rank() OVER (ORDER BY " + order +
           ") AS jet_r" + FromAndRest(c) +
           ") AS jet_top WHERE jet_top.jet_r <= " + std::to_string(*c.top) +
           " ORDER BY jet_top.jet_r";
  }

  // The columns * stands for in `f` (those of the table named `only`, when
  // given), each handed to `column` with its name.
  template <class Add>
  void StarColumns(const FromItem& f, const std::string& only, Add& column) {
    if (f.kind == FromItem::Kind::kJoin) {
      StarColumns(*f.left, only, column);
      StarColumns(*f.right, only, column);
      return;
    }
    const std::string qualifier = f.alias.empty() ? f.written_name : f.alias;
    if (!only.empty() && !EqualsNoCase(qualifier, only)) return;
    const bool table = f.kind == FromItem::Kind::kTable;
    for (const Column& c : f.columns) {
      const std::string name = table ? Ident(c.name) : ColumnAlias(c.name);
      column((qualifier.empty() ? "" : Ident(qualifier) + ".") + name, name);
    }
  }

  // A term of the order as the SELECT's own expression: a position or an
  // alias of the result stands for the item it names.
  static const Expr& OrderTerm(const Core& c, const Expr& e) {
    if (e.op == Op::kNumber) {
      // The resolution let through only a position before any *.
      const size_t i = static_cast<size_t>(std::stoul(e.text)) - 1;
      if (i < c.items.size() && c.items[i].kind == SelectItem::Kind::kExpr) {
        return *c.items[i].expr;
      }
    }
    if (e.op == Op::kColumn && !e.column.catalogue && e.column.qualifier.empty()) {
      for (const SelectItem& item : c.items) {
        if (item.kind == SelectItem::Kind::kExpr && EqualsNoCase(item.alias, e.column.column)) {
          return *item.expr;
        }
      }
    }
    return e;
  }

  std::string Call(const char* name, const Expr& e) {
    return std::string(name) + "(" + Args(e) + ")";
  }

  // A file's parser takes about thirty calls or ninety parentheses one
  // inside the other: a run of one operator (a + 1 + 1 …, a / 2 / 2 …) is
  // written flat, each term once, whatever its length.
  std::string Arith(const Expr& e) override {
    const Expr& a = *e.args[0];
    const Expr& b = *e.args[1];
    const std::string& op = e.name;
    if (op == "/") return Chain(e, "jet_div");
    if (op == "\\") return Chain(e, "jet_intdiv");
    if (op == "MOD") return Chain(e, "jet_mod");
    if (op == "^") return Chain(e, "jet_pow");
    if (op == "+" && e.type == Type::kText) return "(" + Val(a) + " || " + Val(b) + ")";
    // The terms of a run of + and - (or of *) that give one kind, left to
    // right: worked out in the same order as one inside the other.
    const bool sum = op == "+" || op == "-";
    const bool kind = e.type == Type::kInt || e.type == Type::kReal ||
                      (sum && (e.type == Type::kCurrency || e.type == Type::kDate));
    std::vector<const Expr*> run = {&e};
    while (kind) {
      const Expr& left = *run.back()->args[0];
      if (left.op != Op::kArith || left.type != e.type ||
          !(sum ? left.name == "+" || left.name == "-" : left.name == op)) {
        break;
      }
      run.push_back(&left);
    }
    // Whole numbers that could leave 64 bits (where SQLite would go on in
    // reals): checked, a step at a time.
    if (WholeArith(e) && !WithinWhole(e)) {
      if (run.size() == 1) {
        return Call(op == "+" ? "jet_add" : op == "-" ? "jet_sub" : "jet_mul", e);
      }
      return WholeRun(run);
    }
    std::string plain = "(" + Val(*run.back()->args[0]);
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
      plain += " " + (*it)->name + " " + Val(*(*it)->args[1]);
    }
    plain += ")";
    // Money is held in doubles on a file: a sum or a product is made exact
    // to its four decimals again, as Jet's fixed-point money is.
    if (e.type == Type::kCurrency) return "round(" + plain + ", 4)";
    return plain;
  }

  // A run of whole arithmetic checked at each step (jet_whole_run): the
  // first term, then each operator and its term, in calls of as many
  // arguments as a call takes, each call the first argument of the next.
  std::string WholeRun(const std::vector<const Expr*>& run) {
    std::string out = Val(*run.back()->args[0]);
    size_t pairs = 0;
    std::string call;
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
      if (pairs == 0) call = "jet_whole_run(" + out;
      call += ", " + Text((*it)->name) + ", " + Val(*(*it)->args[1]);
      if (++pairs == kMostArguments / 2 || std::next(it) == run.rend()) {
        out = call + ")";
        pairs = 0;
      }
    }
    return out;
  }

  // A run of one operator written as calls of `function`, which works its
  // arguments out left to right, each of them taking as many as a file's
  // call may.
  std::string Chain(const Expr& e, const char* function) {
    std::vector<const Expr*> run = {&e};
    while (run.back()->args[0]->op == Op::kArith && run.back()->args[0]->name == e.name) {
      run.push_back(run.back()->args[0].get());
    }
    std::vector<std::string> terms = {Val(*run.back()->args[0])};
    for (auto it = run.rbegin(); it != run.rend(); ++it) terms.push_back(Val(*(*it)->args[1]));
    return Calls(function, terms);
  }

  // `function` over `terms`, in calls of at most kMostArguments arguments,
  // each call the first argument of the next.
  static std::string Calls(const char* function, const std::vector<std::string>& terms) {
    std::string out;
    size_t i = 0;
    while (i < terms.size()) {
      std::string call = std::string(function) + "(";
      size_t taken = 0;
      if (!out.empty()) {
        call += out;
        taken = 1;
      }
      for (; i < terms.size() && taken < kMostArguments; ++i, ++taken) {
        call += (taken ? ", " : "") + terms[i];
      }
      out = call + ")";
    }
    return out;
  }

  // Sums of whole numbers and of money exact, refused beyond 64 bits or
  // the range of money, and an average of money rounded half to even at
  // its fourth decimal, as Jet's fixed-point money is (the file holds
  // money in doubles, which SQLite would sum as doubles); a whole number's
  // average is its exact sum over the count.
  std::string Aggregate(const Expr& e, Fn fn) override {
    const Type t = e.args[0]->type;
    const char* exact = nullptr;
    if (fn == Fn::kSum && e.type == Type::kInt) exact = "jet_sum_whole";
    if (fn == Fn::kSum && e.type == Type::kCurrency) exact = "jet_sum_money";
    if (fn == Fn::kAvg && t == Type::kCurrency) exact = "jet_avg_money";
    if (fn == Fn::kAvg && (t == Type::kInt || t == Type::kBit || t == Type::kBool)) {
      exact = "jet_avg_whole";
    }
    if (exact == nullptr) return Writer::Aggregate(e, fn);
    return AggregateOf(e, exact, Val(*e.args[0]));
  }

  std::string Minus(const Expr& e) override {
    if (e.type == Type::kInt && !WithinWhole(e)) return "jet_sub(0, " + Val(*e.args[0]) + ")";
    return Writer::Minus(e);
  }

  // A date is its day number on a file, as a number of days is.
  std::string Cast(const Expr& e) override {
    const std::optional<WholeType> whole = WholeCast(e);
    if (!whole) {
      const std::string x = Val(*e.args[0]);
      switch (CastTypeNamed(e.text, nullptr).value_or(CastTo::kText)) {
        case CastTo::kWhole:
          return "CAST(" + x + " AS INTEGER)";
        case CastTo::kReal:
          return "CAST(" + x + " AS REAL)";
        case CastTo::kText:
          return "CAST(" + x + " AS TEXT)";
        case CastTo::kDate:
          return x;
      }
    }
    return "jet_cast_whole(" + Val(*e.args[0]) + ", " + std::to_string(whole->bits) + ", " +
           Text(e.text) + ")";
  }

  // A run of & in calls of as many terms as a call takes.
  std::string Concat(const Expr& e) override {
    std::vector<const Expr*> terms;
    Terms(e, terms);
    std::vector<std::string> values;
    for (const Expr* t : terms) values.push_back(Val(*t));
    return Calls("jet_concat", values);
  }

  // SQLite would take the first row's value of a query that gives more:
  // its one column is named by a WITH of its own and taken by an
  // aggregate that fails at a second row.
  std::string ValueOfQuery(const Query& q) override {
    return "(WITH jet_v(v) AS (" + QueryText(q) + ") SELECT jet_one_row(jet_v.v) FROM jet_v)";
  }

  std::string CBoolNumber(const Expr& call) override { return Call("jet_cbool", call); }

  std::string Like(const Expr& e) override { return Call("jet_like", e); }

  std::string JetCall(const Expr& e, const JetFunction& f) override {
    const size_t n = e.args.size();
    auto arg = [&](size_t i) { return Val(*e.args[i]); };
    auto part = [&](const char* p) {
      return "jet_datepart('" + std::string(p) + "', " + arg(0) + ")";
    };
    switch (f.fn) {
      case Fn::kLeft:
        return Call("jet_left", e);
      case Fn::kRight:
        return Call("jet_right", e);
      case Fn::kMid:
        return Call("jet_mid", e);
      case Fn::kLen:
        return "length(" + arg(0) + ")";
      case Fn::kUCase:
        return Call("jet_ucase", e);
      case Fn::kLCase:
        return Call("jet_lcase", e);
      case Fn::kTrim:
        return "trim(" + arg(0) + ", ' ')";
      case Fn::kLTrim:
        return "ltrim(" + arg(0) + ", ' ')";
      case Fn::kRTrim:
        return "rtrim(" + arg(0) + ", ' ')";
      case Fn::kInStr:
        if (n == 2) return "jet_instr(1, " + arg(0) + ", " + arg(1) + ", 1)";
        return "jet_instr(" + Args(e) + (n == 3 ? ", 1)" : ")");
      case Fn::kNz: {
        const Type t = e.args[0]->type;
        const std::string other = n == 2 ? arg(1) : (IsNumeric(t) || t == Type::kDate ? "0" : "''");
        return "coalesce(" + arg(0) + ", " + other + ")";
      }
      case Fn::kIIf:
        // SQLite's iif works out only its branch, as CASE does, and nests
        // in its parser as a call does, half as deep as a CASE.
        return "iif(" + Cond(*e.args[0]) + ", " + Branch(e, *e.args[1]) + ", " +
               Branch(e, *e.args[2]) + ")";
      case Fn::kVal:
        return Call("jet_val", e);
      case Fn::kStr:
        return Call("jet_str", e);
      case Fn::kAbs:
        return "abs(" + arg(0) + ")";
      case Fn::kSgn:
        return "sign(" + arg(0) + ")";
      case Fn::kInt:
        return e.args[0]->type == Type::kInt ? arg(0) : Call("jet_int", e);
      case Fn::kFix:
        return e.args[0]->type == Type::kInt ? arg(0) : Call("jet_fix", e);
      case Fn::kNow:
        return "jet_now()";
      case Fn::kDate:
        return "jet_today()";
      case Fn::kYear:
        return part("yyyy");
      case Fn::kMonth:
        return part("m");
      case Fn::kDay:
        return part("d");
      case Fn::kHour:
        return part("h");
      case Fn::kMinute:
        return part("n");
      case Fn::kSecond:
        return part("s");
      case Fn::kWeekday:
        return "jet_weekday(" + arg(0) + ", " + (n == 2 ? arg(1) : "1") + ")";
      case Fn::kDateAdd:
        return Call("jet_dateadd", e);
      case Fn::kDateDiff:
        return "jet_datediff(" + Args(e) + (n == 3 ? ", 1)" : ")");
      case Fn::kDateValue:
        if (e.args[0]->op == Op::kText) {
          return DateLiteral(DatePart(ParseDateTime(e.args[0]->text).value_or(Date())));
        }
        return Call("jet_datevalue", e);
      case Fn::kDateSerial:
        return Call("jet_dateserial", e);
      case Fn::kCInt:
        return Call("jet_cint", e);
      case Fn::kCLng:
        return Call("jet_clng", e);
      case Fn::kCDbl:
        return Call("jet_cdbl", e);
      case Fn::kCCur:
        return Call("jet_ccur", e);
      case Fn::kCStr:
        return Call("jet_cstr", e);
      case Fn::kRound:
        return Call("jet_round", e);
      case Fn::kFormat:
        return Call("jet_format", e);
      default:
        break;  // the aggregates (Writer::Val) and the conditions (CondOf)
    }
    return TruthValue(Cond(e));
  }
};

}  // namespace

std::unique_ptr<Writer> SqliteWriter() { return std::make_unique<Sqlite>(); }

}  // namespace narvos::db::jet
