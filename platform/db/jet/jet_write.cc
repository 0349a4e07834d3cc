#include "platform/db/jet/jet_write.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/db/jet/jet_text.h"
#include "platform/db/jet/jet_writer.h"
#include "platform/db/values.h"

namespace narvos::db::jet {

using internal::Dialect;

namespace {

// The most spellings a comparison with a written text is given so that an
// index on the column still serves it (see TextCompare).
constexpr size_t kMostSpellings = 16;

bool HasWindow(const Expr& e) {
  if (e.over) return true;
  return std::any_of(e.args.begin(), e.args.end(), [](const ExprPtr& a) { return HasWindow(*a); });
}

}  // namespace

Written Write(const Query& query, Dialect dialect) {
  std::unique_ptr<Writer> w = dialect == Dialect::kPostgres ? PostgresWriter() : SqliteWriter();
  return w->Statement(query);
}

// ---------------------------------------------------------------- statements

Written Writer::Statement(const Query& q) {
  Written out = Shaped(q);
  out.failures.assign(failures_.begin(), failures_.end());
  return out;
}

Written Writer::Shaped(const Query& q) {
  Written out;
  out.sql = QueryText(q, &out);
  for (const Column& c : q.columns) {
    out.columns.push_back(c.shown);
    out.kinds.push_back(c.type);
    out.singles.push_back(c.single);
  }
  out.reading.ordered = !q.order_by.empty();
  // The keys alone: a SELECT * of one table with its conditions and an
  // order by values of its rows gives the same rows in the same order.
  if (q.cores.size() != 1) return out;
  const Core& c = q.cores[0];
  if (c.nested || c.distinct || c.top || !c.group_by.empty() || c.having || q.limit || q.offset ||
      c.items.size() != 1 || c.items[0].kind != SelectItem::Kind::kStar || c.from.size() != 1 ||
      c.from[0]->kind != FromItem::Kind::kTable || !c.from[0]->is_table) {
    return out;
  }
  for (const OrderItem& o : q.order_by) {
    if (o.expr->op == Op::kNumber || HasWindow(*o.expr)) return out;
  }
  const FromItem& table = *c.from[0];
  out.reading.key_table = table.written_name;
  out.reading.key_only_head = WithText(q, nullptr) + "SELECT " +
                              Ident(table.alias.empty() ? table.written_name : table.alias) + ".";
  out.reading.key_only_tail = FromAndRest(c) + OrderText(q.order_by) + LimitText(q, std::nullopt);
  return out;
}

std::string Writer::WithText(const Query& q, Written* top) {
  if (q.with.empty()) return "";
  std::string out = q.recursive ? "WITH RECURSIVE " : "WITH ";
  for (size_t i = 0; i < q.with.size(); ++i) {
    const CommonTableExpr& c = q.with[i];
    if (i > 0) out += ", ";
    out += Ident(c.name);
    if (!c.columns.empty()) {
      out += "(";
      for (size_t k = 0; k < c.columns.size(); ++k) {
        out += (k ? ", " : "") + ColumnAlias(c.columns[k]);
      }
      out += ")";
    }
    out += " AS ";
    const size_t begin = out.size();
    // The server wants each column of a recursive query of one type in
    // every arm: its whole numbers are all of 64 bits, as arithmetic gives
    // them.
    const bool outer = wide_items_;
    wide_items_ = q.recursive && dialect_ == Dialect::kPostgres;
    out += "(" + QueryText(*c.query) + ")";
    wide_items_ = outer;
    if (top != nullptr) top->reading.with.push_back({c.name, begin, out.size()});
  }
  return out + " ";
}

std::string Writer::QueryText(const Query& q, Written* top) {
  std::string out = WithText(q, top);
  const bool alone = q.cores.size() == 1;
  const std::optional<int64_t> top_rows = alone ? q.cores[0].top : std::nullopt;
  if (top_rows && !q.order_by.empty() && !q.cores[0].nested) {
    if (const std::string ties = TopWithTies(q); !ties.empty()) return out + ties;
  }
  size_t i = 0;
  if (const std::string grouped = UnionOfTexts(q, i); !grouped.empty()) out += grouped;
  for (; i < q.cores.size(); ++i) {
    if (i > 0) out += " " + q.set_ops[i - 1] + " ";
    out += CoreText(q.cores[i], "");
  }
  out += OrderText(q.order_by);
  out += LimitText(q, top_rows);
  return out;
}

std::string Writer::UnionOfTexts(const Query& q, size_t& next) {
  size_t last = 0;  // the last arm a UNION that removes repeated rows takes
  for (size_t i = 0; i < q.set_ops.size(); ++i) {
    if (q.set_ops[i] == "UNION") {
      last = i + 1;
    } else if (q.set_ops[i] != "UNION ALL") {
      return "";
    }
  }
  const bool texts = std::any_of(q.columns.begin(), q.columns.end(),
                                 [](const Column& c) { return c.type == Type::kText; });
  if (last == 0 || !texts) return "";
  std::string names, values, terms;
  for (size_t k = 0; k < q.columns.size(); ++k) {
    const std::string v = "jet_u.jet_c" + std::to_string(k + 1);
    const std::string& name = q.columns[k].name;
    names += (k ? ", jet_c" : "jet_c") + std::to_string(k + 1);
    const bool text = q.columns[k].type == Type::kText;
    values += (k ? ", " : "") + (text ? GroupValue(v) : v) + " AS " +
              (name.empty() ? "jet_c" + std::to_string(k + 1) : ColumnAlias(name));
    terms += (k ? ", " : "") + (text ? Fold(v) : v);
  }
  std::string arms;
  for (size_t i = 0; i <= last; ++i) {
    arms += (i ? " UNION ALL " : "") + CoreText(q.cores[i], "");
  }
  next = last + 1;
  return "SELECT * FROM (WITH jet_u(" + names + ") AS (" + arms + ") SELECT " + values +
         " FROM jet_u GROUP BY " + terms + ") AS jet_arm";
}

std::string Writer::OrderText(const std::vector<OrderItem>& items, bool window) {
  if (items.empty()) return "";
  std::string out = " ORDER BY ";
  for (size_t i = 0; i < items.size(); ++i) {
    const OrderItem& o = items[i];
    if (i > 0) out += ", ";
    out += o.expr->op == Op::kNumber ? o.expr->text : Val(*o.expr);
    if (!o.direction.empty()) out += " " + o.direction;
    if (!o.nulls.empty()) {
      out += " " + o.nulls;
    } else if (!window && dialect_ == Dialect::kPostgres) {
      // Null is the least of values in Jet's order, as on a file; the
      // server puts it last.
      out += o.direction == "DESC" ? " NULLS LAST" : " NULLS FIRST";
    }
  }
  return out;
}

std::string Writer::LimitText(const Query& q, const std::optional<int64_t>& top) {
  std::string out;
  if (q.limit) {
    out += " LIMIT " + Val(*q.limit);
  } else if (top && dialect_ == Dialect::kPostgres && !q.order_by.empty()) {
    // Jet's TOP gives the rows equal to the last one in the order too.
    out += " FETCH FIRST " + std::to_string(*top) + " ROWS WITH TIES";
  } else if (top) {
    out += " LIMIT " + std::to_string(*top);
  } else if (q.offset && dialect_ != Dialect::kPostgres) {
    out += " LIMIT -1";
  }
  if (q.offset) out += " OFFSET " + Val(*q.offset);
  return out;
}

std::string Writer::CoreText(const Core& c, const std::string& limit) {
  if (c.nested) {
    // An arm in parentheses: SQLite takes none around an arm of a union.
    return "SELECT * FROM (" + QueryText(*c.nested) + ") AS jet_arm" + limit;
  }
  // The arms' own items, not those of the queries inside them.
  const bool wide = std::exchange(wide_items_, false);
  std::string out = "SELECT ";
  if (c.distinct && !c.fold_distinct) out += "DISTINCT ";
  out += Items(c, wide);
  out += FromAndRest(c);
  wide_items_ = wide;
  return out + limit;
}

std::string Writer::Items(const Core& c, bool wide) {
  std::string out;
  for (size_t i = 0; i < c.items.size(); ++i) {
    const SelectItem& item = c.items[i];
    if (i > 0) out += ", ";
    switch (item.kind) {
      case SelectItem::Kind::kStar:
        out += "*";
        break;
      case SelectItem::Kind::kTableStar:
        out += Ident(item.written_qualifier) + ".*";
        break;
      case SelectItem::Kind::kExpr:
        out += wide && item.expr->type == Type::kInt ? "CAST(" + Val(*item.expr) + " AS bigint)"
                                                     : Val(*item.expr);
        if (!item.alias.empty()) {
          out += " AS " + ColumnAlias(item.alias);
        } else if (item.expr->group_value && item.expr->op == Op::kColumn) {
          // A column written as its group's value keeps its name, which an
          // order may read.
          const ColumnRef& c = item.expr->column;
          out += " AS " + (c.catalogue ? Ident(c.column) : ColumnAlias(c.column));
        }
        break;
    }
  }
  return out;
}

std::string Writer::FromAndRest(const Core& c) {
  std::string out;
  for (size_t i = 0; i < c.from.size(); ++i)
    out += (i == 0 ? " FROM " : ", ") + FromText(*c.from[i]);
  if (c.where) out += " WHERE " + Cond(*c.where);
  if (!c.group_by.empty()) {
    out += " GROUP BY ";
    for (size_t i = 0; i < c.group_by.size(); ++i) {
      out += (i ? ", " : "") + GroupTerm(c, *c.group_by[i]);
    }
  } else if (c.fold_distinct) {
    std::string terms;
    for (const SelectItem& item : c.items) {
      // A literal groups nothing (and a number there would name a column).
      if (item.expr->type != Type::kText && Simple(*item.expr) && item.expr->op != Op::kColumn) {
        continue;
      }
      terms += (terms.empty() ? "" : ", ") + GroupTerm(c, *item.expr);
    }
    out += " GROUP BY " + terms;
  }
  if (c.having) out += " HAVING " + Cond(*c.having);
  return out;
}

std::string Writer::GroupTerm(const Core& c, const Expr& g) {
  const bool outer = in_group_term_;
  in_group_term_ = true;
  std::string out;
  if (g.fold_group && g.op == Op::kNumber) {
    out = Fold(Val(*c.items[std::stoul(g.text) - 1].expr));
  } else if (g.fold_group || (c.fold_distinct && g.type == Type::kText)) {
    out = Fold(Val(g));
  } else {
    out = Val(g);
  }
  in_group_term_ = outer;
  return out;
}

std::string Writer::FromText(const FromItem& f) {
  switch (f.kind) {
    case FromItem::Kind::kTable:
      return Ident(f.written_name) + (f.alias.empty() ? "" : " AS " + Ident(f.alias));
    case FromItem::Kind::kSubquery: {
      // Jet names a query after FROM itself; the server wants a name.
      const std::string alias =
          !f.alias.empty()                  ? " AS " + Ident(f.alias)
          : dialect_ == Dialect::kPostgres ? " AS jet_from" + std::to_string(++unnamed_)
                                            : "";
      return "(" + QueryText(*f.query) + ")" + alias;
    }
    case FromItem::Kind::kJoin:
      break;
  }
  std::string out = FromText(*f.left) + " " + f.join + " " + FromText(*f.right);
  if (f.on) {
    // A join's columns compare as the database compares them, so that its
    // indexes serve the join.
    const bool outer = in_join_;
    in_join_ = true;
    out += " ON " + Cond(*f.on);
    in_join_ = outer;
  }
  if (!f.using_columns.empty()) {
    out += " USING (";
    for (size_t i = 0; i < f.using_columns.size(); ++i)
      out += (i ? ", " : "") + Ident(f.using_columns[i]);
    out += ")";
  }
  return f.parenthesized ? "(" + out + ")" : out;
}

std::string Writer::Ident(std::string_view name) const {
  const bool server = dialect_ == Dialect::kPostgres;
  bool plain =
      !name.empty() && !(name[0] >= '0' && name[0] <= '9') && !internal::IsSqlKeyword(name);
  for (char c : name) {
    const bool letter =
        server ? (c >= 'a' && c <= 'z') : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (!(letter || (c >= '0' && c <= '9') || c == '_')) plain = false;
  }
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// ---------------------------------------------------------------- expressions

bool Writer::IsCondition(const Expr& e) {
  switch (e.op) {
    case Op::kCompare:
    case Op::kNot:
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
    case Op::kEqv:
    case Op::kImp:
    case Op::kIsNull:
    case Op::kIsTruth:
    case Op::kBetween:
    case Op::kInList:
    case Op::kInQuery:
    case Op::kExists:
    case Op::kLike:
    case Op::kMatch:
    case Op::kQuantified:
      return true;
    case Op::kCall:
      return e.function >= 0 && (JetFunctionAt(e.function).fn == Fn::kIsNull ||
                                 JetFunctionAt(e.function).fn == Fn::kCBool);
    default:
      return false;
  }
}

bool Writer::Simple(const Expr& e) {
  return e.op == Op::kColumn || e.op == Op::kNumber || e.op == Op::kText || e.op == Op::kNull ||
         e.op == Op::kDate || e.op == Op::kTrue || e.op == Op::kFalse;
}

bool Writer::BareColumn(const Expr& e) {
  // A column written as its group's value is no longer the column.
  return e.op == Op::kColumn && e.column.catalogue && !e.group_value;
}

std::string Writer::ColumnText(const Expr& e) const {
  return (e.column.qualifier.empty() ? "" : Ident(e.column.qualifier) + ".") +
         (e.column.catalogue ? Ident(e.column.column) : ColumnAlias(e.column.column));
}

std::string Writer::ColumnAlias(std::string_view name) const {
  if (dialect_ != Dialect::kPostgres &&
      (EqualsNoCase(name, "true") || EqualsNoCase(name, "false"))) {
    return Ident(std::string(name) + "_");
  }
  return Ident(name);
}

std::string Writer::Args(const Expr& e) {
  std::string out;
  for (size_t i = 0; i < e.args.size(); ++i) out += (i ? ", " : "") + Val(*e.args[i]);
  return out;
}

std::string Writer::Val(const Expr& e) {
  if (e.group_value && !in_group_term_) {
    in_group_term_ = true;
    const std::string v = Val(e);
    in_group_term_ = false;
    return GroupValue(v);
  }
  if (IsCondition(e)) return TruthValue(Cond(e));
  // What can only be Null is written so: a server gives an untyped NULL in
  // a choice the kind text, which then compares with nothing else.
  if (e.type == Type::kNull) return "NULL";
  switch (e.op) {
    case Op::kNull:
      return "NULL";
    case Op::kTrue:
      return "-1";
    case Op::kFalse:
      return "0";
    case Op::kNumber:
      // A whole number beyond 64 bits' 18 digits is a real, as Jet reads
      // one beyond a Long (a file would read one of 19 digits whole).
      if (e.type == Type::kReal && e.text.find_first_not_of("0123456789") == std::string::npos) {
        return e.text + ".0";
      }
      return e.text;
    case Op::kText:
      return Text(e.text);
    case Op::kDate:
      return DateLiteral(e.date);
    case Op::kColumn:
      return ColumnText(e);
    case Op::kCountStar:
      return "count(*)" + Over(e);
    case Op::kKeyword:
      return e.name;
    case Op::kNeg:
      // Null with anything is Null (a server gives an untyped NULL no sign).
      return e.type == Type::kNull ? "NULL" : Minus(e);
    case Op::kPlus:
      return Val(*e.args[0]);
    case Op::kArith:
      return e.type == Type::kNull ? "NULL" : Arith(e);
    case Op::kConcat:
      if (e.name == "||") return "(" + Val(*e.args[0]) + " || " + Val(*e.args[1]) + ")";
      return Concat(e);
    case Op::kCall: {
      if (e.function >= 0) {
        const Fn fn = JetFunctionAt(e.function).fn;
        switch (fn) {
          case Fn::kCount:
          case Fn::kSum:
          case Fn::kAvg:
          case Fn::kMin:
          case Fn::kMax:
            return Aggregate(e, fn);
          default:
            return JetCall(e, JetFunctionAt(e.function));
        }
      }
      // The server's own functions take the integer that 32-bit operands
      // gave before they were worked out in 64 bits (substr, lpad, lag…
      // take no bigint).
      std::string args;
      for (size_t i = 0; i < e.args.size(); ++i) {
        const Expr& a = *e.args[i];
        const bool narrow = dialect_ == Dialect::kPostgres && WholeArith(a) && OfIntegers(a);
        args += (i ? ", " : "") + (narrow ? "CAST(" + Val(a) + " AS integer)" : Val(a));
      }
      return e.name + "(" + std::string(e.distinct ? "DISTINCT " : "") + args + ")" + Over(e);
    }
    case Op::kCase: {
      std::string out = "(CASE";
      size_t i = 0;
      if (e.has_operand) out += " " + Val(*e.args[i++]);
      const size_t pairs_end = e.args.size() - (e.has_else ? 1 : 0);
      for (; i < pairs_end; i += 2) {
        out += " WHEN " + (e.has_operand ? Val(*e.args[i]) : Cond(*e.args[i]));
        out += " THEN " + Branch(e, *e.args[i + 1]);
      }
      if (e.has_else) out += " ELSE " + Branch(e, *e.args.back());
      return out + " END)";
    }
    case Op::kCast:
    case Op::kPgCast:
      return Cast(e);
    case Op::kCollate:
      return "(" + Val(*e.args[0]) + " COLLATE " + Ident(e.text) + ")";
    case Op::kExtract:
      return "EXTRACT(" + e.text + " FROM " + Val(*e.args[0]) + ")";
    case Op::kArray:
      return "ARRAY[" + Args(e) + "]";
    case Op::kSubscript:
      return "(" + Val(*e.args[0]) + ")[" + Val(*e.args[1]) + "]";
    case Op::kSubquery:
      return ValueOfQuery(*e.query);
    default:
      break;
  }
  return "NULL";
}

std::string Writer::Branch(const Expr& choice, const Expr& branch) {
  if (choice.type == Type::kReal && IsNumeric(branch.type)) return Real(Val(branch));
  return Val(branch);
}

std::string Writer::Over(const Expr& e) {
  if (!e.over) return "";
  std::string out = " OVER (";
  if (!e.over->partition.empty()) {
    out += "PARTITION BY ";
    for (size_t i = 0; i < e.over->partition.size(); ++i) {
      out += (i ? ", " : "") + Val(*e.over->partition[i]);
    }
  }
  const std::string order = OrderText(e.over->order, /*window=*/true);
  if (!order.empty()) out += (e.over->partition.empty() ? order.substr(1) : order);
  return out + ")";
}

std::string Writer::AggregateOf(const Expr& e, std::string_view function,
                                const std::string& argument) {
  return std::string(function) + "(" + (e.distinct ? "DISTINCT " : "") + argument + ")" + Over(e);
}

std::optional<WholeType> Writer::WholeCast(const Expr& e) {
  if (e.op != Op::kCast && e.op != Op::kPgCast) return std::nullopt;
  const Type t = e.args[0]->type;
  if (!IsNumeric(t) && t != Type::kDate) return std::nullopt;
  return WholeTypeNamed(e.text);
}

bool Writer::WholeArith(const Expr& e) {
  return e.type == Type::kInt && (e.op == Op::kNeg || (e.op == Op::kArith && (e.name == "+" ||
                                                                              e.name == "-" ||
                                                                              e.name == "*")));
}

bool Writer::OfIntegers(const Expr& e) {
  return std::all_of(e.args.begin(), e.args.end(), [](const ExprPtr& a) {
    return WholeArith(*a) ? OfIntegers(*a) : a->bits <= 31;
  });
}

bool Writer::WithinWhole(const Expr& e) {
  constexpr int kWithin = 62;  // 2^62 and less lie within 64 bits
  const int a = e.args[0]->bits;
  if (e.op == Op::kNeg) return a <= kWithin;
  const int b = e.args[1]->bits;
  return e.name == "*" ? a + b <= kWithin : std::max(a, b) + 1 <= kWithin;
}

std::string Writer::Aggregate(const Expr& e, Fn fn) {
  const std::string x = Val(*e.args[0]);
  switch (fn) {
    case Fn::kCount:
      // Texts that compare alike count once.
      if (e.distinct && e.args[0]->type == Type::kText) {
        return AggregateOf(e, "count", Fold(x));
      }
      return AggregateOf(e, "count", x);
    case Fn::kSum:
      return AggregateOf(e, "sum", x);
    case Fn::kAvg:
      return AggregateOf(e, "avg", x);
    case Fn::kMin:
      return AggregateOf(e, "min", x);
    default:
      return AggregateOf(e, "max", x);
  }
}

std::string Writer::Cond(const Expr& e) {
  if (IsCondition(e)) return CondOf(e);
  switch (e.op) {
    case Op::kTrue:
      return TrueCond();
    case Op::kFalse:
      return FalseCond();
    case Op::kNull:
      return NullCond();
    default:
      break;
  }
  if (IsNumeric(e.type)) return "(" + Val(e) + " <> 0)";
  return Val(e);
}

std::string Writer::CondOf(const Expr& e) {
  const auto no = [&](const char* word) { return e.negated ? std::string(word) : std::string(); };
  switch (e.op) {
    case Op::kCompare:
      return Compare(*e.args[0], e.name, *e.args[1]);
    case Op::kNot: {
      // NOT NOT x is x, Null included: a run of NOT is written as one or
      // none, which nests no deeper however long it is.
      const Expr* x = e.args[0].get();
      bool odd = true;
      while (x->op == Op::kNot) {
        x = x->args[0].get();
        odd = !odd;
      }
      return odd ? "(NOT " + Cond(*x) + ")" : Cond(*x);
    }
    case Op::kAnd:
    case Op::kOr: {
      // A run of one of them written flat, with no parentheses between its
      // terms: a file's parser nests no deeper for a long list of
      // alternatives (it takes about a hundred parentheses one inside the
      // other).
      std::vector<const Expr*> terms;
      Terms(e, terms);
      std::string out;
      for (const Expr* t : terms) out += (out.empty() ? "(" : " " + e.name + " ") + Cond(*t);
      return out + ")";
    }
    case Op::kXor:
      return "(" + Cond(*e.args[0]) + " <> " + Cond(*e.args[1]) + ")";
    case Op::kEqv:
      return "(" + Cond(*e.args[0]) + " = " + Cond(*e.args[1]) + ")";
    case Op::kImp:
      return "(NOT " + Cond(*e.args[0]) + " OR " + Cond(*e.args[1]) + ")";
    case Op::kIsNull: {
      const Expr& a = *e.args[0];
      return "(" + (IsCondition(a) ? Cond(a) : Val(a)) + " IS " + no("NOT ") + "NULL)";
    }
    case Op::kIsTruth:
      return "(" + Cond(*e.args[0]) + " IS " + no("NOT ") + e.name + ")";
    case Op::kBetween: {
      const std::string b = Between(e);
      return e.negated ? "(NOT " + b + ")" : b;
    }
    case Op::kInList:
      return InList(e);
    case Op::kInQuery:
      return QueryComparison(*e.args[0], e.negated ? "NOT IN" : "IN", *e.query);
    case Op::kExists:
      return "(" + no("NOT ") + "EXISTS (" + QueryText(*e.query) + "))";
    case Op::kLike: {
      const std::string l = Like(e);
      return e.negated ? "(NOT " + l + ")" : l;
    }
    case Op::kMatch:
      return "(" + Val(*e.args[0]) + " " + no("NOT ") + e.name + " " + Val(*e.args[1]) + ")";
    case Op::kQuantified:
      if (!e.query) {
        return "(" + Val(*e.args[0]) + " " + e.name + " " + e.text + " (" + Val(*e.args[1]) + "))";
      }
      // The file has neither ANY nor ALL: the resolution lets through there
      // only = ANY (IN) and <> ALL (NOT IN).
      if (dialect_ != Dialect::kPostgres) {
        return QueryComparison(*e.args[0], e.name == "=" ? "IN" : "NOT IN", *e.query);
      }
      return QueryComparison(*e.args[0], e.name + " " + e.text, *e.query);
    case Op::kCall: {
      const Fn fn = JetFunctionAt(e.function).fn;
      if (fn == Fn::kIsNull) return "(" + Val(*e.args[0]) + " IS NULL)";
      return "(" + CBoolNumber(e) + " <> 0)";
    }
    default:
      break;
  }
  return Val(e);
}

void Writer::Terms(const Expr& e, std::vector<const Expr*>& out) {
  for (const ExprPtr& a : e.args) {
    if (a->op == e.op && a->name == e.name) {
      Terms(*a, out);
    } else {
      out.push_back(a.get());
    }
  }
}

std::string Writer::Comparand(const Expr& e, Type other) {
  if (other == Type::kDate && e.type != Type::kDate && e.type != Type::kNull &&
      e.type != Type::kUnknown) {
    return DateFromNumber(Val(e));
  }
  // A written number, a quotient and a power are double precision already.
  const bool in_double =
      e.op == Op::kNumber || (e.op == Op::kArith && (e.name == "/" || e.name == "^"));
  if (e.type == Type::kReal && !in_double) return Real(Val(e));
  return Val(e);
}

std::string Writer::Compare(const Expr& a, const std::string& op, const Expr& b) {
  // Null compared with anything is Null, the other side not worked out (as
  // Null with an operator: the server would not work it out either).
  if (a.type == Type::kNull || b.type == Type::kNull) return NullCond();
  if (a.type == Type::kText && b.type == Type::kText) return TextCompare(a, op, b);
  if (std::string dates = DateCompare(a, op, b); !dates.empty()) return dates;
  return "(" + Comparand(a, b.type) + " " + op + " " + Comparand(b, a.type) + ")";
}

std::string Writer::Folded(const Expr& e) {
  if (e.op == Op::kText) return Text(FoldText(e.text));
  return Fold(Val(e));
}

// Two columns of a join's condition compare as the database compares them;
// a column and a written text plainly where the text's letters are ASCII
// (the database's rule then is Jet's), or as the few spellings that differ
// in the case of its other letters, so that an index still serves it;
// anything else folded on both sides.
std::string Writer::TextCompare(const Expr& a, const std::string& op, const Expr& b) {
  if (in_join_ && BareColumn(a) && BareColumn(b)) return "(" + Val(a) + " " + op + " " + Val(b) + ")";
  const Expr* column = BareColumn(a) && b.op == Op::kText   ? &a
                       : BareColumn(b) && a.op == Op::kText ? &b
                                                            : nullptr;
  if (column != nullptr) {
    const Expr& text = column == &a ? b : a;
    if (!HasFoldingBeyondAscii(text.text)) return "(" + Val(a) + " " + op + " " + Val(b) + ")";
    if (op == "=" || op == "<>") {
      const std::vector<std::string> spellings = CaseVariants(text.text, kMostSpellings);
      if (!spellings.empty()) {
        std::string out = "(" + Val(*column) + (op == "=" ? " IN (" : " NOT IN (");
        for (size_t i = 0; i < spellings.size(); ++i) out += (i ? ", " : "") + Text(spellings[i]);
        return out + "))";
      }
    }
  }
  return "(" + Folded(a) + " " + op + " " + Folded(b) + ")";
}

// Texts compare as Jet compares them here too: both sides folded, the
// query's one column named by a WITH of its own so that it can be folded
// whatever the query gives it (an alias, a name, a computed text, *).
std::string Writer::QueryComparison(const Expr& x, const std::string& op, const Query& q) {
  const Type column = q.columns.empty() ? Type::kUnknown : q.columns[0].type;
  if (x.type != Type::kText && column != Type::kText) {
    return "(" + Val(x) + " " + op + " (" + QueryText(q) + "))";
  }
  return "(" + Folded(x) + " " + op + " (WITH jet_q(v) AS (" + QueryText(q) + ") SELECT " +
         Fold("jet_q.v") + " FROM jet_q))";
}

std::string Writer::InList(const Expr& e) {
  const Expr& x = *e.args[0];
  const std::string in = e.negated ? " NOT IN (" : " IN (";
  bool texts = x.type == Type::kText;
  for (size_t i = 1; i < e.args.size(); ++i) {
    texts = texts && (e.args[i]->type == Type::kText || e.args[i]->type == Type::kNull);
  }
  if (!texts) {
    if (std::string dates = DateInList(e); !dates.empty()) return dates;
    std::string out = "(" + Comparand(x, e.args[1]->type) + in;
    for (size_t i = 1; i < e.args.size(); ++i)
      out += (i > 1 ? ", " : "") + Comparand(*e.args[i], x.type);
    return out + "))";
  }
  if (BareColumn(x)) {
    std::vector<std::string> spellings;
    bool plain = true;
    for (size_t i = 1; i < e.args.size() && plain; ++i) {
      const Expr& item = *e.args[i];
      if (item.op == Op::kNull) {
        spellings.push_back("NULL");
        continue;
      }
      if (item.op != Op::kText) {
        plain = false;
        break;
      }
      const std::vector<std::string> v = CaseVariants(item.text, kMostSpellings);
      if (v.empty()) plain = false;
      for (const std::string& s : v) spellings.push_back(Text(s));
    }
    if (plain) {
      std::string out = "(" + Val(x) + in;
      for (size_t i = 0; i < spellings.size(); ++i) out += (i ? ", " : "") + spellings[i];
      return out + "))";
    }
  }
  std::string out = "(" + Folded(x) + in;
  for (size_t i = 1; i < e.args.size(); ++i) out += (i > 1 ? ", " : "") + Folded(*e.args[i]);
  return out + "))";
}

// Jet's BETWEEN takes its bounds in either order.
std::string Writer::Between(const Expr& e) {
  const Expr& x = *e.args[0];
  const Expr* low = e.args[1].get();
  const Expr* high = e.args[2].get();
  const bool texts = x.type == Type::kText || low->type == Type::kText || high->type == Type::kText;
  if (!texts) {
    if (std::string dates = DateBetween(e); !dates.empty()) return dates;
  }
  if (low->op == high->op &&
      (low->op == Op::kNumber || low->op == Op::kDate || low->op == Op::kText)) {
    bool swap = false;
    if (low->op == Op::kNumber)
      swap = std::strtod(low->text.c_str(), nullptr) > std::strtod(high->text.c_str(), nullptr);
    if (low->op == Op::kDate) swap = low->date.value > high->date.value;
    if (low->op == Op::kText) swap = FoldText(low->text) > FoldText(high->text);
    if (swap) std::swap(low, high);
    if (texts) {
      if (BareColumn(x) && !HasFoldingBeyondAscii(low->text) &&
          !HasFoldingBeyondAscii(high->text)) {
        return "(" + Val(x) + " BETWEEN " + Val(*low) + " AND " + Val(*high) + ")";
      }
      return "(" + Folded(x) + " BETWEEN " + Folded(*low) + " AND " + Folded(*high) + ")";
    }
    return "(" + Comparand(x, low->type) + " BETWEEN " + Comparand(*low, x.type) + " AND " +
           Comparand(*high, x.type) + ")";
  }
  if (texts) return SymmetricBetween(Folded(x), Folded(*low), Folded(*high));
  return SymmetricBetween(Comparand(x, low->type), Comparand(*low, x.type),
                          Comparand(*high, x.type));
}

}  // namespace narvos::db::jet
