#include "platform/db/jet/jet_names.h"

#include <algorithm>

#include "platform/db/db.h"
#include "platform/db/jet/jet_format.h"
#include "platform/db/jet/jet_functions.h"
#include "platform/db/jet/jet_text.h"
#include "platform/db/values.h"

namespace narvos::db::jet {

namespace {

using internal::Dialect;

// A table, view or query the query reads, as its names see it.
struct Visible {
  std::string alias;      // the alias, or "" when none was given
  std::string table;      // the table as written (no alias) and as the database holds it
  std::string catalogue;  // its name in the catalogue, when it is a table or view
  std::string qualifier;  // as the writer names it
  const std::vector<Column>* columns = nullptr;
  const std::vector<std::string>* merged = nullptr;  // USING columns of a join
};

struct Scope {
  const Scope* parent = nullptr;
  std::vector<Visible> visible;
  std::vector<std::string> merged;
  // The result list whose aliases an ORDER BY may name.
  const std::vector<Column>* outputs = nullptr;
  std::vector<const CommonTableExpr*> with;  // the queries of the WITH in sight
};

bool Open(Type t) { return t == Type::kUnknown || t == Type::kNull; }
bool IsTruth(Type t) { return t == Type::kBool || t == Type::kBit; }

const char* Described(Type t) {
  switch (t) {
    case Type::kText:
      return "un testo";
    case Type::kDate:
      return "una data";
    case Type::kBool:
    case Type::kBit:
      return "un valore vero o falso";
    case Type::kInt:
    case Type::kReal:
    case Type::kCurrency:
      return "un numero";
    default:
      return "un valore";
  }
}

// The wider of two numeric kinds, as Jet widens them.
Type Wider(Type a, Type b) {
  if (Open(a)) return Open(b) ? Type::kUnknown : (IsTruth(b) ? Type::kInt : b);
  if (Open(b)) return IsTruth(a) ? Type::kInt : a;
  if (a == Type::kReal || b == Type::kReal) return Type::kReal;
  if (a == Type::kCurrency || b == Type::kCurrency) return Type::kCurrency;
  return Type::kInt;
}

class Resolver {
 public:
  Resolver(Catalogue& catalogue, const Source& source, Dialect dialect)
      : catalogue_(catalogue), src_(source), dialect_(dialect) {}

  Resolved Run(Query& q) {
    QueryRule(q, nullptr, {});
    return result_;
  }

 private:
  [[noreturn]] void Refuse(const std::string& cause, size_t at) const { src_.Refuse(cause, at); }

  std::string Shown(const Expr& e) const {
    std::string out;
    for (const std::string& w : e.written) out += (out.empty() ? "" : ".") + w;
    return out;
  }

  // ---------------------------------------------------------------- queries
  void QueryRule(Query& q, const Scope* outer, std::vector<const CommonTableExpr*> with) {
    if (q.cores.size() > 1) {
      result_.compound = true;
      for (const Core& c : q.cores) {
        if (c.top) Refuse("TOP vale per una query sola, non per una parte di un'unione", c.at);
      }
    }
    for (CommonTableExpr& c : q.with) {
      Query& body = *c.query;
      if (q.recursive && body.with.empty() && body.cores.size() > 1) {
        // Its first arm gives its columns; the others may read it.
        Scope first;
        first.parent = outer;
        first.with = with;
        const std::vector<Column> anchor = CoreRule(body.cores.front(), first);
        c.resolved = Named(c, anchor);
        with.push_back(&c);
        result_.compound = true;
        for (size_t i = 1; i < body.cores.size(); ++i) {
          Scope arm;
          arm.parent = outer;
          arm.with = with;
          if (CoreRule(body.cores[i], arm).size() != anchor.size()) {
            Refuse(
                "le query unite da " + body.set_ops[i - 1] + " danno un numero diverso di colonne",
                body.cores[i].at);
          }
        }
        body.columns = anchor;
        Scope result;
        result.parent = outer;
        result.with = with;
        result.outputs = &body.columns;
        OrderAndLimit(body, result, body.columns);
      } else {
        QueryRule(body, outer, with);
        c.resolved = Named(c, body.columns);
        with.push_back(&c);
      }
    }
    std::vector<Column> first;
    Scope first_scope;
    for (size_t i = 0; i < q.cores.size(); ++i) {
      Scope core_scope;
      core_scope.parent = outer;
      core_scope.with = with;
      std::vector<Column> cols = CoreRule(q.cores[i], core_scope);
      if (i == 0) {
        first = cols;
        first_scope = std::move(core_scope);
        continue;
      }
      if (cols.size() != first.size()) {
        Refuse("le query unite da " + q.set_ops[i - 1] + " danno un numero diverso di colonne",
               q.cores[i].at);
      }
      // A column of a union is of a kind every arm's value fits (a whole
      // number and money are money, money and a real a real), or of none
      // where the arms give values of other kinds.
      // Values of kinds no column holds together (a date and a number, a
      // text and a number) are refused: the server refuses them, and the
      // file would mix them.
      for (size_t k = 0; k < first.size(); ++k) {
        const Type a = first[k].type, b = cols[k].type;
        first[k].type = Joined(a, b);
        first[k].bits = std::max(first[k].bits, cols[k].bits);
        first[k].single = first[k].single && cols[k].single;
        if (first[k].type == Type::kUnknown && !Open(a) && !Open(b)) {
          const Core& arm = q.cores[i];
          const size_t at = k < arm.items.size() && arm.items[k].kind == SelectItem::Kind::kExpr
                                ? arm.items[k].at
                                : arm.at;
          Refuse("le query unite da " + q.set_ops[i - 1] + " danno nella colonna " +
                     std::to_string(k + 1) + " " + Described(a) + " e " + Described(b) +
                     " (Jet lo rifiuta: tipo non corrispondente)",
                 at);
        }
      }
    }
    q.columns = first;
    if (q.cores.size() == 1 && q.cores[0].top && !q.order_by.empty()) TopOfOrder(q);
    // A single query's order may name its columns and its aliases; a union's
    // only the columns of its result.
    if (q.cores.size() == 1 && !q.cores[0].nested) {
      first_scope.outputs = &q.columns;
      OrderAndLimit(q, first_scope, q.columns);
    } else {
      Scope result;
      result.parent = outer;
      result.with = with;
      result.outputs = &q.columns;
      OrderAndLimit(q, result, q.columns);
    }
    for (Core& c : q.cores) {
      Grouping(c, q.cores.size() == 1 ? &q.order_by : nullptr);
      FoldTexts(c, q.cores.size() == 1 ? &q.order_by : nullptr);
    }
  }

  // Texts group as they compare, letter case and accented capitals aside:
  // a term of a GROUP BY that gives a text is written folded, and an
  // expression the same as it outside the aggregates as one value of its
  // group; a DISTINCT that gives a text (of named items, over rows not
  // grouped otherwise) is written as the groups of its items.
  void FoldTexts(Core& c, std::vector<OrderItem>* order) const {
    if (c.nested) return;
    std::vector<const Expr*> terms;
    if (!c.group_by.empty()) {
      for (ExprPtr& g : c.group_by) {
        const Expr* term = g->op == Op::kNumber ? ItemNumbered(c, *g) : g.get();
        // (A value of an enclosing query is one value for the group.)
        if (term == nullptr || term->type != Type::kText || ReadsOuter(*term)) continue;
        g->fold_group = true;
        terms.push_back(term);
      }
    } else if (c.distinct && c.having == nullptr) {
      bool text = false;
      for (const SelectItem& item : c.items) {
        if (item.kind != SelectItem::Kind::kExpr || HasAggregate(*item.expr) ||
            HasWindow(*item.expr)) {
          return;
        }
        if (item.expr->type == Type::kText && ReadsOuter(*item.expr)) return;
        text = text || item.expr->type == Type::kText;
      }
      if (order != nullptr) {
        for (const OrderItem& o : *order) {
          if (HasAggregate(*o.expr)) return;
        }
      }
      if (!text) return;
      c.fold_distinct = true;
      for (const SelectItem& item : c.items) {
        if (item.expr->type == Type::kText) terms.push_back(item.expr.get());
      }
    }
    if (terms.empty()) return;
    for (SelectItem& item : c.items) {
      if (item.kind == SelectItem::Kind::kExpr) MarkGroupValues(*item.expr, terms);
    }
    if (c.having) MarkGroupValues(*c.having, terms);
    if (order != nullptr) {
      for (OrderItem& o : *order) MarkGroupValues(*o.expr, terms);
    }
  }

  // The item a number of a GROUP BY names (GROUP BY 1), or null.
  static const Expr* ItemNumbered(const Core& c, const Expr& g) {
    const std::string& n = g.text;
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) {
      return nullptr;
    }
    const size_t i = std::stoul(n);
    if (i < 1 || i > c.items.size() || c.items[i - 1].kind != SelectItem::Kind::kExpr) {
      return nullptr;
    }
    return c.items[i - 1].expr.get();
  }

  static void MarkGroupValues(Expr& e, const std::vector<const Expr*>& terms) {
    if (IsAggregate(e)) return;
    for (const Expr* t : terms) {
      if (Same(e, *t)) {
        e.group_value = true;
        return;
      }
    }
    for (ExprPtr& a : e.args) MarkGroupValues(*a, terms);
    if (e.over) {
      for (ExprPtr& p : e.over->partition) MarkGroupValues(*p, terms);
      for (OrderItem& o : e.over->order) MarkGroupValues(*o.expr, terms);
    }
  }

  // Whether `e` reads a column of an enclosing query.
  static bool ReadsOuter(const Expr& e) {
    if (e.op == Op::kColumn && e.column.outer) return true;
    return std::any_of(e.args.begin(), e.args.end(),
                       [](const ExprPtr& a) { return ReadsOuter(*a); });
  }

  static bool HasWindow(const Expr& e) {
    if (e.over) return true;
    return std::any_of(e.args.begin(), e.args.end(),
                       [](const ExprPtr& a) { return HasWindow(*a); });
  }

  // ---------------------------------------------------------------- grouping
  // A query that groups its rows (GROUP BY, HAVING, or Count, Sum, Avg, Min
  // or Max outside a window) gives one row a group: each column of its
  // result, its HAVING and its ORDER BY may read a column of its tables
  // only inside an aggregate or as a term of its GROUP BY, as Jet requires
  // (the file would take the column from any row of the group, the server
  // refuses it in words of its own).
  void Grouping(const Core& c, const std::vector<OrderItem>* order) const {
    if (c.nested) return;
    bool groups = !c.group_by.empty() || c.having != nullptr;
    for (const SelectItem& item : c.items) {
      groups = groups || (item.kind == SelectItem::Kind::kExpr && HasAggregate(*item.expr));
    }
    if (order != nullptr) {
      for (const OrderItem& o : *order) groups = groups || HasAggregate(*o.expr);
    }
    if (!groups) return;
    for (const SelectItem& item : c.items) {
      if (item.kind != SelectItem::Kind::kExpr) {
        Refuse(
            "* in una query che raggruppa le righe (GROUP BY, Count, Sum, Avg, Min, Max): "
            "nominare le colonne (Jet la rifiuta)",
            item.at);
      }
      Grouped(*item.expr, c);
    }
    if (c.having) Grouped(*c.having, c);
    if (order != nullptr) {
      for (const OrderItem& o : *order) Grouped(*o.expr, c);
    }
  }

  // Refuses the first column of `e` that is neither in a term of the GROUP
  // BY of `c` nor inside an aggregate.
  void Grouped(const Expr& e, const Core& c) const {
    if (const Expr* u = Ungrouped(e, c)) {
      Refuse(Shown(*u) +
                 " non è un termine di GROUP BY né sta dentro Count, Sum, Avg, Min o Max (Jet "
                 "rifiuta la query)",
             u->at);
    }
  }

  static bool IsAggregate(const Expr& e) {
    if (e.over) return false;
    if (e.op == Op::kCountStar) return true;
    if (e.op != Op::kCall || e.function < 0) return false;
    const Fn fn = JetFunctionAt(e.function).fn;
    return fn == Fn::kCount || fn == Fn::kSum || fn == Fn::kAvg || fn == Fn::kMin ||
           fn == Fn::kMax;
  }

  // Whether `e` holds an aggregate of its own query (a subquery's are its own).
  static bool HasAggregate(const Expr& e) {
    if (IsAggregate(e)) return true;
    for (const ExprPtr& a : e.args) {
      if (HasAggregate(*a)) return true;
    }
    if (e.over) {
      for (const ExprPtr& p : e.over->partition) {
        if (HasAggregate(*p)) return true;
      }
      for (const OrderItem& o : e.over->order) {
        if (HasAggregate(*o.expr)) return true;
      }
    }
    return false;
  }

  // The first column of `e` outside every aggregate and every term of the
  // GROUP BY of `c`, or null. A column of an enclosing query, or of the
  // result (an ORDER BY's alias), is one value for the group; a subquery's
  // own columns are its own; the arguments of a function of the backend's
  // own are not judged (it may be an aggregate of its), its window is.
  const Expr* Ungrouped(const Expr& e, const Core& c) const {
    if (InGroupBy(e, c) || IsAggregate(e)) return nullptr;
    if (e.op == Op::kColumn) return e.column.outer || e.column.result ? nullptr : &e;
    if (e.op != Op::kCall || e.function >= 0) {
      for (const ExprPtr& a : e.args) {
        if (const Expr* u = Ungrouped(*a, c)) return u;
      }
    }
    if (e.over) {
      for (const ExprPtr& p : e.over->partition) {
        if (const Expr* u = Ungrouped(*p, c)) return u;
      }
      for (const OrderItem& o : e.over->order) {
        if (const Expr* u = Ungrouped(*o.expr, c)) return u;
      }
    }
    return nullptr;
  }

  // Whether `e` is a term of the GROUP BY of `c`: the same expression, or
  // the column of the result a number there stands for (GROUP BY 1, as
  // both databases read it).
  static bool InGroupBy(const Expr& e, const Core& c) {
    for (const ExprPtr& g : c.group_by) {
      if (g->op == Op::kNumber) {
        const size_t n = g->text.find_first_not_of("0123456789") == std::string::npos &&
                                 g->text.size() <= 9
                             ? std::stoul(g->text)
                             : 0;
        if (n >= 1 && n <= c.items.size() && c.items[n - 1].kind == SelectItem::Kind::kExpr &&
            Same(e, *c.items[n - 1].expr)) {
          return true;
        }
        continue;
      }
      if (Same(e, *g)) return true;
    }
    return false;
  }

  // Whether two expressions are the same: the same operators, functions
  // and literals over the same columns (a column named without its table is
  // the one of that name: only one table of the query has it).
  static bool Same(const Expr& a, const Expr& b) {
    if (a.op != b.op || !EqualsNoCase(a.name, b.name) ||
        (a.op == Op::kText ? a.text != b.text : !EqualsNoCase(a.text, b.text)) ||
        a.negated != b.negated || a.distinct != b.distinct || a.has_operand != b.has_operand ||
        a.has_else != b.has_else || a.args.size() != b.args.size() || a.query || b.query ||
        a.over || b.over) {
      return false;
    }
    if (a.op == Op::kDate && a.date != b.date) return false;
    if (a.op == Op::kColumn) {
      const ColumnRef& x = a.column;
      const ColumnRef& y = b.column;
      if (!EqualsNoCase(x.column, y.column) || x.outer != y.outer || x.result != y.result ||
          (!x.qualifier.empty() && !y.qualifier.empty() && !EqualsNoCase(x.qualifier, y.qualifier))) {
        return false;
      }
    }
    for (size_t i = 0; i < a.args.size(); ++i) {
      if (!Same(*a.args[i], *b.args[i])) return false;
    }
    return true;
  }

  // TOP n of an ordered query gives the rows equal to the n-th too; on a file
  // the writer ranks the rows for it, which it cannot do for a DISTINCT
  // query or an order by the position of a column at or after a *.
  void TopOfOrder(const Query& q) const {
    if (dialect_ == Dialect::kPostgres) return;
    const Core& c = q.cores[0];
    if (c.distinct) {
      Refuse(
          "TOP con DISTINCT e ORDER BY c'è solo sul server (Jet dà anche le righe pari "
          "all'ultima dell'ordine)",
          c.at);
    }
    const auto star = std::find_if(c.items.begin(), c.items.end(), [](const SelectItem& i) {
      return i.kind != SelectItem::Kind::kExpr;
    });
    const size_t before_star = static_cast<size_t>(star - c.items.begin());
    for (const OrderItem& o : q.order_by) {
      const std::string& n = o.expr->text;
      // (A number that is no column's position is refused with the order.)
      if (o.expr->op == Op::kNumber && !n.empty() && n.size() <= 9 &&
          n.find_first_not_of("0123456789") == std::string::npos && std::stoul(n) > before_star) {
        Refuse(
            "TOP con ORDER BY per la posizione di una colonna di *: sul database in file "
            "nominare la colonna",
            o.expr->at);
      }
    }
  }

  std::vector<Column> Named(const CommonTableExpr& c, const std::vector<Column>& given) {
    if (c.columns.empty()) return given;
    if (c.columns.size() != given.size()) {
      Refuse("la query " + c.name + " della WITH nomina " + std::to_string(c.columns.size()) +
                 " colonne e ne dà " + std::to_string(given.size()),
             c.at);
    }
    std::vector<Column> out = given;
    for (size_t i = 0; i < out.size(); ++i) out[i].name = out[i].shown = c.columns[i];
    return out;
  }

  void OrderAndLimit(Query& q, Scope& s, const std::vector<Column>& columns) {
    for (OrderItem& o : q.order_by) {
      if (o.expr->op == Op::kNumber) {
        const std::string& n = o.expr->text;
        if (n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::stoll(n) < 1 || std::stoull(n) > columns.size()) {
          Refuse("ORDER BY " + n + " non è il numero di una colonna del risultato", o.expr->at);
        }
        o.expr->type = Type::kInt;
        continue;
      }
      Value(*o.expr, s);
    }
    Scope none;
    none.parent = nullptr;
    if (q.limit) Value(*q.limit, none);
    if (q.offset) Value(*q.offset, none);
  }

  std::vector<Column> CoreRule(Core& c, Scope& s) {
    if (c.nested) {
      QueryRule(*c.nested, s.parent, s.with);
      return c.nested->columns;
    }
    for (auto& f : c.from) From(*f, s);
    std::vector<Column> out;
    for (SelectItem& item : c.items) {
      switch (item.kind) {
        case SelectItem::Kind::kStar:
          if (s.visible.empty()) Refuse("SELECT * senza FROM", item.at);
          for (const Visible& v : s.visible) {
            out.insert(out.end(), v.columns->begin(), v.columns->end());
          }
          break;
        case SelectItem::Kind::kTableStar: {
          const Visible* v = FindQualifier(s, item.qualifier, /*outer=*/false);
          if (v == nullptr) Refuse("nome sconosciuto " + item.qualifier + " prima di .*", item.at);
          item.written_qualifier = v->qualifier;
          out.insert(out.end(), v->columns->begin(), v->columns->end());
          break;
        }
        case SelectItem::Kind::kExpr: {
          Value(*item.expr, s);
          Column col;
          col.type = item.expr->type;
          col.bits = item.expr->bits;
          col.single = item.expr->single;
          if (!item.alias.empty()) {
            col.name = item.alias;
            col.shown = item.alias;
          } else if (item.expr->op == Op::kColumn) {
            col.name = item.expr->column.column;
            col.shown = item.expr->column.shown;
          }
          out.push_back(col);
          break;
        }
      }
    }
    if (c.where) Condition(*c.where, s);
    for (ExprPtr& g : c.group_by) Value(*g, s);
    if (c.having) Condition(*c.having, s);
    return out;
  }

  // Adds what `f` reads to `s`.
  void From(FromItem& f, Scope& s) {
    switch (f.kind) {
      case FromItem::Kind::kJoin: {
        From(*f.left, s);
        From(*f.right, s);
        for (const std::string& u : f.using_columns) s.merged.push_back(u);
        if (f.on) Condition(*f.on, s);
        return;
      }
      case FromItem::Kind::kSubquery: {
        QueryRule(*f.query, s.parent, s.with);
        f.columns = f.query->columns;
        Add(s, f, f.alias, "", "");
        return;
      }
      case FromItem::Kind::kTable:
        break;
    }
    for (auto it = s.with.rbegin(); it != s.with.rend(); ++it) {
      if (EqualsNoCase((*it)->name, f.name)) {
        f.written_name = (*it)->name;
        f.columns = (*it)->resolved;
        Add(s, f, f.alias, (*it)->name, "");
        return;
      }
    }
    const Catalogue::Relation* r = catalogue_.Find(f.name);
    if (r == nullptr) Refuse("tabella o vista sconosciuta " + f.name, f.at);
    f.written_name = r->name;
    f.is_table = r->is_table;
    f.columns = r->columns;
    Add(s, f, f.alias, r->name, r->name);
  }

  void Add(Scope& s, const FromItem& f, const std::string& alias, const std::string& table,
           const std::string& catalogue) {
    for (const Visible& v : s.visible) {
      const std::string& mine = alias.empty() ? table : alias;
      const std::string& theirs = v.alias.empty() ? v.table : v.alias;
      if (!mine.empty() && EqualsNoCase(mine, theirs)) {
        Refuse("il nome " + mine + " è dato a due tabelle della stessa FROM: dare un alias a una",
               f.at);
      }
    }
    Visible v;
    v.alias = alias;
    v.table = table;
    v.catalogue = catalogue;
    v.qualifier = alias.empty() ? table : alias;
    v.columns = &f.columns;
    s.visible.push_back(v);
  }

  // `in_outer`, when given, tells whether it is an enclosing query's.
  const Visible* FindQualifier(const Scope& s, const std::string& name, bool outer,
                               bool* in_outer = nullptr) const {
    for (const Scope* sc = &s; sc != nullptr; sc = outer ? sc->parent : nullptr) {
      for (const Visible& v : sc->visible) {
        const std::string& mine = v.alias.empty() ? v.table : v.alias;
        if (!EqualsNoCase(mine, name)) continue;
        if (in_outer != nullptr) *in_outer = sc != &s;
        return &v;
      }
    }
    return nullptr;
  }

  static const Column* FindColumn(const Visible& v, std::string_view name) {
    for (const Column& c : *v.columns) {
      if (EqualsNoCase(c.name, name)) return &c;
    }
    return nullptr;
  }

  // ---------------------------------------------------------------- names
  void ColumnName(Expr& e, const Scope& s) {
    if (e.parts.size() == 2) {
      bool outer = false;
      const Visible* v = FindQualifier(s, e.parts[0], /*outer=*/true, &outer);
      if (v == nullptr) Refuse("nome sconosciuto " + Shown(e), e.at);
      const Column* c = FindColumn(*v, e.parts[1]);
      if (c == nullptr) Refuse("nome sconosciuto " + Shown(e), e.at);
      e.column = {v->qualifier, c->name, !v->catalogue.empty()};
      e.column.outer = outer;
      Takes(e, *c);
      return;
    }
    const std::string& name = e.parts[0];
    for (const Scope* sc = &s; sc != nullptr; sc = sc->parent) {
      if (sc->outputs != nullptr) {
        for (const Column& c : *sc->outputs) {
          if (!c.name.empty() && EqualsNoCase(c.name, name)) {
            e.column = {"", c.name, false};
            e.column.outer = sc != &s;
            e.column.result = sc == &s;
            Takes(e, c);
            return;
          }
        }
      }
      const Visible* found = nullptr;
      const Column* col = nullptr;
      std::string tables;
      for (const Visible& v : sc->visible) {
        if (const Column* c = FindColumn(v, name)) {
          tables += (tables.empty() ? "" : ", ") + v.qualifier;
          if (found != nullptr && !Merged(*sc, name)) {
            Refuse("il nome " + Shown(e) + " è una colonna di più tabelle (" + tables +
                       "): scrivere la tabella prima del nome",
                   e.at);
          }
          if (found == nullptr) {
            found = &v;
            col = c;
          }
        }
      }
      if (found != nullptr) {
        e.column = {"", col->name, !found->catalogue.empty()};
        e.column.outer = sc != &s;
        Takes(e, *col);
        return;
      }
    }
    Refuse("nome sconosciuto " + Shown(e), e.at);
  }

  // What a name gives of the column it names.
  static void Takes(Expr& e, const Column& c) {
    e.type = c.type;
    e.column.shown = c.shown;
    e.bits = c.bits;
    e.single = c.single;
  }

  static bool Merged(const Scope& s, std::string_view name) {
    return std::any_of(s.merged.begin(), s.merged.end(),
                       [&](const std::string& m) { return EqualsNoCase(m, name); });
  }

  // A column that a name in double quotes would name, or null.
  const Column* NamedColumn(const Scope& s, std::string_view name) const {
    for (const Scope* sc = &s; sc != nullptr; sc = sc->parent) {
      for (const Visible& v : sc->visible) {
        if (const Column* c = FindColumn(v, name)) return c;
      }
    }
    return nullptr;
  }

  // ---------------------------------------------------------------- expressions
  // A condition: a truth, or a number that reads true when not 0.
  void Condition(Expr& e, const Scope& s) {
    Value(e, s);
    if (e.type == Type::kText || e.type == Type::kDate) {
      Refuse(std::string("una condizione non può essere ") + Described(e.type) +
                 " (Jet lo rifiuta: tipo non corrispondente)",
             e.at);
    }
  }

  // An operand of NOT, AND, OR…: a truth, not a number Jet would combine bit by bit.
  void Truth(Expr& e, const Scope& s, const char* op) {
    Value(e, s);
    if (IsTruth(e.type) || Open(e.type)) return;
    Refuse(std::string(op) + " vuole un valore vero o falso, e qui ha " + Described(e.type) +
               (IsNumeric(e.type) ? " (Jet lo combinerebbe bit per bit): scrivere un confronto, "
                                    "come x <> 0"
                                  : ""),
           e.at);
  }

  void Value(Expr& e, const Scope& s) {
    Typed(e, s);
    e.bits = Bits(e);
    e.single = Single(e);
  }

  // How far a whole value may lie from 0 (Expr::bits), its arguments'
  // known: a literal as it is, a column by its type, arithmetic by its
  // operands (a sum one bit past the wider, a product their bits added),
  // the conversions and functions of Jet by what they give; anything
  // else anywhere in 64 bits.
  static int Bits(const Expr& e) {
    constexpr int kAny = 63;
    if (e.type == Type::kNull || IsTruth(e.type)) return 0;
    if (e.type != Type::kInt) return kAny;
    auto arg = [&](size_t i) { return i < e.args.size() ? e.args[i]->bits : kAny; };
    switch (e.op) {
      case Op::kNumber:
        return LiteralBits(e.text);
      case Op::kColumn:
        return e.bits;
      case Op::kNeg:
      case Op::kPlus:
        return arg(0);
      case Op::kArith:
        if (e.name == "+" || e.name == "-") return std::min(kAny, std::max(arg(0), arg(1)) + 1);
        if (e.name == "*") return std::min(kAny, arg(0) + arg(1));
        if (e.name == "\\") return e.args[0]->type == Type::kInt ? arg(0) : kAny;
        if (e.name == "MOD") return e.args[1]->type == Type::kInt ? arg(1) : kAny;
        return kAny;
      case Op::kCase: {
        int bits = 0;
        const size_t first = e.has_operand ? 1 : 0;
        const size_t pairs_end = e.args.size() - (e.has_else ? 1 : 0);
        for (size_t i = first + 1; i < pairs_end; i += 2) bits = std::max(bits, arg(i));
        if (e.has_else) bits = std::max(bits, e.args.back()->bits);
        return bits;
      }
      case Op::kSubquery:
        return e.query->columns.empty() ? kAny : e.query->columns[0].bits;
      case Op::kCast:
      case Op::kPgCast:
        if (const std::optional<WholeType> whole = WholeTypeNamed(e.text)) return whole->bits - 1;
        return kAny;
      case Op::kCall:
        break;
      default:
        return kAny;
    }
    if (e.function < 0) return kAny;
    switch (JetFunctionAt(e.function).fn) {
      case Fn::kCInt:
        return 15;
      case Fn::kCLng:
      case Fn::kLen:
      case Fn::kInStr:
      case Fn::kYear:
      case Fn::kMonth:
      case Fn::kDay:
      case Fn::kHour:
      case Fn::kMinute:
      case Fn::kSecond:
      case Fn::kWeekday:
        return 31;
      case Fn::kSgn:
        return 0;
      case Fn::kAbs:
      case Fn::kInt:
      case Fn::kFix:
      case Fn::kMin:
      case Fn::kMax:
        return arg(0);
      case Fn::kNz:
        return e.args.size() == 2 ? std::max(arg(0), arg(1)) : arg(0);
      case Fn::kIIf:
        return std::max(arg(1), arg(2));
      default:
        return kAny;
    }
  }

  // The bits of a written whole number (its digits alone).
  static int LiteralBits(const std::string& digits) {
    uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return 63;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    int bits = 0;
    while (bits < 63 && (uint64_t{1} << bits) < v) ++bits;
    return bits;
  }

  // A Single's value: a column of one, its Min or Max, or its sign changed.
  static bool Single(const Expr& e) {
    if (e.type != Type::kReal) return false;
    switch (e.op) {
      case Op::kColumn:
        return e.single;
      case Op::kNeg:
      case Op::kPlus:
        return e.args[0]->single;
      case Op::kCall: {
        if (e.function < 0) return false;
        const Fn fn = JetFunctionAt(e.function).fn;
        return (fn == Fn::kMin || fn == Fn::kMax) && e.args[0]->single;
      }
      default:
        return false;
    }
  }

  void Typed(Expr& e, const Scope& s) {
    switch (e.op) {
      case Op::kNull:
        e.type = Type::kNull;
        return;
      case Op::kTrue:
      case Op::kFalse:
        e.type = Type::kBit;
        return;
      case Op::kNumber:
        e.type = Number(e.text);
        return;
      case Op::kDate:
        e.type = Type::kDate;
        return;
      case Op::kText:
        if (e.double_quoted) {
          if (NamedColumn(s, e.text) != nullptr) {
            Refuse("\"" + e.text + "\" in Jet è un testo, ma nomina anche la colonna " + e.text +
                       ": scrivere '" + e.text + "' per il testo o [" + e.text + "] per la colonna",
                   e.at);
          }
        }
        e.type = Type::kText;
        return;
      case Op::kColumn:
        ColumnName(e, s);
        return;
      case Op::kCountStar:
        Window(e, s);
        e.type = Type::kInt;
        return;
      case Op::kKeyword:
        e.type = Type::kUnknown;
        return;
      case Op::kNeg:
      case Op::kPlus: {
        Value(*e.args[0], s);
        const Type t = e.args[0]->type;
        if (t == Type::kNull) {
          e.type = Type::kNull;
          return;
        }
        if (t == Type::kText || t == Type::kDate) {
          Refuse(std::string("il segno si applica a un numero, non a ") + Described(t), e.at);
        }
        e.type = IsTruth(t) ? Type::kInt : t;
        return;
      }
      case Op::kArith:
        Arith(e, s);
        return;
      case Op::kConcat:
        Concat(e, s);
        return;
      case Op::kCompare:
        Compare(e, s);
        return;
      case Op::kNot:
        Truth(*e.args[0], s, "NOT");
        e.type = Type::kBool;
        return;
      case Op::kAnd:
      case Op::kOr:
      case Op::kXor:
      case Op::kEqv:
      case Op::kImp:
        Truth(*e.args[0], s, e.name.c_str());
        Truth(*e.args[1], s, e.name.c_str());
        e.type = Type::kBool;
        return;
      case Op::kIsNull:
        Value(*e.args[0], s);
        e.type = Type::kBool;
        return;
      case Op::kIsTruth:
        Condition(*e.args[0], s);
        e.type = Type::kBool;
        return;
      case Op::kBetween:
        for (ExprPtr& a : e.args) Value(*a, s);
        Comparable(*e.args[0], *e.args[1], e.at);
        Comparable(*e.args[0], *e.args[2], e.at);
        e.type = Type::kBool;
        return;
      case Op::kInList:
        for (ExprPtr& a : e.args) Value(*a, s);
        for (size_t i = 1; i < e.args.size(); ++i)
          Comparable(*e.args[0], *e.args[i], e.args[i]->at);
        e.type = Type::kBool;
        return;
      case Op::kInQuery:
        Value(*e.args[0], s);
        Subquery(e, s, /*one_column=*/true);
        Comparable(e.args[0]->type, e.query->columns[0].type, e.at);
        e.type = Type::kBool;
        return;
      case Op::kExists:
        Subquery(e, s, false);
        e.type = Type::kBool;
        return;
      case Op::kSubquery:
        Subquery(e, s, true);
        e.type = e.query->columns.empty() ? Type::kUnknown : e.query->columns[0].type;
        return;
      case Op::kLike:
        Like(e, s);
        return;
      case Op::kMatch:
        Match(e, s);
        return;
      case Op::kQuantified:
        Quantified(e, s);
        return;
      case Op::kCall:
        Call(e, s);
        return;
      case Op::kCase:
        Case(e, s);
        return;
      case Op::kCast:
        Value(*e.args[0], s);
        e.type = CastType(e);
        return;
      case Op::kPgCast: {
        Value(*e.args[0], s);
        e.type = TypeOf(ParseDeclaredType(e.text));
        if (e.type == Type::kBit) e.type = Type::kUnknown;
        return;
      }
      case Op::kCollate:
        Value(*e.args[0], s);
        e.type = e.args[0]->type;
        return;
      case Op::kExtract:
        if (dialect_ != Dialect::kPostgres) {
          Refuse("EXTRACT c'è solo sul server: usare Year, Month, Day, Hour, Minute", e.at);
        }
        Value(*e.args[0], s);
        e.type = Type::kUnknown;
        return;
      case Op::kArray:
      case Op::kSubscript:
        for (ExprPtr& a : e.args) Value(*a, s);
        e.type = Type::kUnknown;
        return;
    }
  }

  // CAST(x AS type): a type with one meaning on both forms (CastTypeNamed),
  // of a value it can take there without the computer's regional settings.
  Type CastType(const Expr& e) const {
    std::string why;
    const std::optional<CastTo> to = CastTypeNamed(e.text, &why);
    if (!to) Refuse("CAST( AS " + e.text + ": " + why, e.at);
    const Type t = e.args[0]->type;
    const size_t at = e.args[0]->at;
    switch (*to) {
      case CastTo::kWhole:
      case CastTo::kReal:
        if (t == Type::kText) {
          Refuse("CAST( AS " + e.text + " di un testo: un testo si legge con Val(", at);
        }
        return *to == CastTo::kWhole ? Type::kInt : Type::kReal;
      case CastTo::kText:
        if (!(t == Type::kText || t == Type::kInt || Open(t))) {
          Refuse("CAST( AS " + e.text + " scriverebbe " + Described(t) +
                     " secondo le impostazioni internazionali del computer: usare Format",
                 at);
        }
        return Type::kText;
      case CastTo::kDate:
        if (t == Type::kText) {
          Refuse("CAST( AS " + e.text +
                     " di un testo leggerebbe la data secondo le impostazioni internazionali "
                     "del computer: scrivere la data tra # o usare DateValue('…')",
                 at);
        }
        return Type::kDate;
    }
    return Type::kUnknown;
  }

  static Type Number(const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) return Type::kReal;
    // A whole number beyond 64 bits is a real, as the backends read it.
    if (text.size() > 18) return Type::kReal;
    return Type::kInt;
  }

  void Subquery(Expr& e, const Scope& s, bool one_column) {
    QueryRule(*e.query, &s, s.with);
    if (one_column && e.query->columns.size() != 1) {
      Refuse("la query tra parentesi deve dare una sola colonna, e ne dà " +
                 std::to_string(e.query->columns.size()),
             e.query->at);
    }
  }

  // x op ANY|SOME|ALL (…). The file has none of them: there x = ANY (query)
  // is written as x IN (query) and x <> ALL (query) as x NOT IN (query),
  // which mean the same; any other is refused.
  void Quantified(Expr& e, const Scope& s) {
    for (ExprPtr& a : e.args) Value(*a, s);
    if (e.query) {
      Subquery(e, s, true);
      Comparable(e.args[0]->type, e.query->columns[0].type, e.at);
    }
    const bool in = e.name == "=" && e.text != "ALL";
    const bool not_in = e.name == "<>" && e.text == "ALL";
    if (dialect_ != Dialect::kPostgres && (!e.query || !(in || not_in))) {
      Refuse(e.name + " " + e.text +
                 " c'è solo sul server: sul database in file usare IN, NOT IN o EXISTS con la "
                 "query tra parentesi",
             e.at);
    }
    e.type = Type::kBool;
  }

  // Whether two values can be compared as Jet compares them.
  void Comparable(const Expr& a, const Expr& b, size_t at) const { Comparable(a.type, b.type, at); }
  void Comparable(Type x, Type y, size_t at) const {
    if (Open(x) || Open(y)) return;
    const bool nx = IsNumeric(x), ny = IsNumeric(y);
    if ((nx || x == Type::kDate) && (ny || y == Type::kDate)) return;
    if (x == Type::kText && y == Type::kText) return;
    Refuse(std::string("confronto tra ") + Described(x) + " e " + Described(y) +
               " (Jet lo rifiuta: tipo non corrispondente)",
           at);
  }

  void Compare(Expr& e, const Scope& s) {
    Value(*e.args[0], s);
    Value(*e.args[1], s);
    Comparable(*e.args[0], *e.args[1], e.at);
    e.type = Type::kBool;
  }

  void Arith(Expr& e, const Scope& s) {
    Value(*e.args[0], s);
    Value(*e.args[1], s);
    const Type a = e.args[0]->type, b = e.args[1]->type;
    const std::string& op = e.name;
    // Null with anything is Null, as in Jet.
    if (a == Type::kNull || b == Type::kNull) {
      e.type = Type::kNull;
      return;
    }
    auto refuse = [&] {
      Refuse("l'operatore " + op + " non si applica a " + Described(Open(a) ? b : a) +
                 (Open(a) || Open(b) ? "" : std::string(" e ") + Described(b)),
             e.at);
    };
    if (op == "+" && a == Type::kText && b == Type::kText) {
      e.type = Type::kText;
      return;
    }
    if (op == "+" && ((a == Type::kText && Open(b)) || (b == Type::kText && Open(a)))) {
      e.type = Type::kText;
      return;
    }
    if (a == Type::kText || b == Type::kText) refuse();
    if (op == "+" || op == "-") {
      if (a == Type::kDate && b == Type::kDate) {
        // A date plus a date is a date (a day and a time of day, dData +
        // dOra), a date minus a date the days between them.
        e.type = op == "+" ? Type::kDate : Type::kReal;
        return;
      }
      if (a == Type::kDate || b == Type::kDate) {
        if (op == "-" && b == Type::kDate) refuse();
        e.type = Type::kDate;
        return;
      }
      e.type = Wider(a, b);
      return;
    }
    // A date is its day number here.
    if (op == "/" || op == "^") {
      e.type = Type::kReal;
    } else if (op == "\\" || op == "MOD") {
      e.type = Type::kInt;
    } else if (a == Type::kDate || b == Type::kDate) {
      e.type = Type::kReal;
    } else {
      e.type = Wider(a, b);
    }
  }

  void Concat(Expr& e, const Scope& s) {
    for (ExprPtr& a : e.args) {
      Value(*a, s);
      const Type t = a->type;
      if (e.name == "&" && (t == Type::kReal || t == Type::kCurrency || t == Type::kDate ||
                            t == Type::kBool || t == Type::kBit)) {
        Refuse(std::string("& scriverebbe ") + Described(t) +
                   " come testo secondo le impostazioni internazionali del computer, che la "
                   "selezione non conosce: usare Format",
               a->at);
      }
    }
    e.type = Type::kText;
  }

  void Like(Expr& e, const Scope& s) {
    Value(*e.args[0], s);
    Value(*e.args[1], s);
    const Type t = e.args[0]->type;
    if (!(t == Type::kText || t == Type::kInt || Open(t))) {
      Refuse(std::string("LIKE confronta un testo, e qui ha ") + Described(t), e.args[0]->at);
    }
    const Expr& p = *e.args[1];
    if (p.op != Op::kText && p.op != Op::kNull) {
      Refuse("il modello di LIKE deve essere un testo scritto tra apici", p.at);
    }
    if (p.op == Op::kText) {
      if (std::optional<std::string> why = LikePatternError(p.text)) Refuse(*why, p.at);
    }
    e.type = Type::kBool;
  }

  void Match(Expr& e, const Scope& s) {
    Value(*e.args[0], s);
    Value(*e.args[1], s);
    const bool server_only = e.name != "GLOB" && e.name != "REGEXP";
    if (server_only != (dialect_ == Dialect::kPostgres)) {
      Refuse(e.name + (server_only ? " c'è solo sul server" : " c'è solo sul database in file") +
                 ": usare LIKE",
             e.at);
    }
    e.type = Type::kBool;
  }

  void Case(Expr& e, const Scope& s) {
    size_t i = 0;
    if (e.has_operand) Value(*e.args[i++], s);
    Type result = Type::kNull;
    const size_t pairs_end = e.args.size() - (e.has_else ? 1 : 0);
    for (; i < pairs_end; i += 2) {
      if (e.has_operand) {
        Value(*e.args[i], s);
      } else {
        Condition(*e.args[i], s);
      }
      Value(*e.args[i + 1], s);
      result = Joined(result, e.args[i + 1]->type);
    }
    if (e.has_else) {
      Value(*e.args.back(), s);
      result = Joined(result, e.args.back()->type);
    }
    e.type = result;
  }

  static Type Joined(Type a, Type b) {
    if (a == Type::kNull) return b;
    if (b == Type::kNull || a == b) return a;
    // A condition and a stored truth: either is a truth.
    if (IsTruth(a) && IsTruth(b)) return Type::kBit;
    if (IsNumeric(a) && IsNumeric(b)) return Wider(a, b);
    return Type::kUnknown;
  }

  void Window(Expr& e, const Scope& s) {
    if (!e.over) return;
    for (ExprPtr& p : e.over->partition) Value(*p, s);
    for (OrderItem& o : e.over->order) Value(*o.expr, s);
  }

  void Call(Expr& e, const Scope& s) {
    Window(e, s);
    const JetFunction* f = FindJetFunction(e.name, e.args.size());
    if (f == nullptr) {
      if (std::optional<std::string_view> why = WhyRefused(e.name)) {
        Refuse("la funzione " + e.name + "( non si può usare nella selezione: " + std::string(*why),
               e.at);
      }
      if (IsBackendFunction(dialect_, e.name)) {
        for (ExprPtr& a : e.args) Value(*a, s);
        e.type = BackendResult(e.name, e.args.empty() ? Type::kUnknown : e.args[0]->type);
        return;
      }
      if (IsJetFunctionName(e.name)) {
        Refuse(
            "la funzione " + e.name + "( non vuole " + std::to_string(e.args.size()) + " argomenti",
            e.at);
      }
      Refuse("funzione sconosciuta " + e.name + "(", e.at);
    }
    e.function = JetFunctionIndex(*f);
    for (size_t i = 0; i < e.args.size(); ++i) {
      if (f->fn == Fn::kIIf && i == 0) {
        Condition(*e.args[0], s);
      } else {
        Value(*e.args[i], s);
      }
    }
    e.type = JetCall(e, *f);
  }

  // The argument `i` must be of one of the kinds Jet can take there.
  void Arg(const Expr& e, size_t i, std::initializer_list<Type> kinds, const char* what) const {
    const Type t = e.args[i]->type;
    if (Open(t)) return;
    for (Type k : kinds) {
      if (t == k || (k == Type::kInt && IsNumeric(t))) return;
    }
    Refuse(e.name + "( vuole " + what + ", e qui ha " + Described(t), e.args[i]->at);
  }
  // The argument `i` read as a text: a text, or a whole number as Jet
  // writes it (its digits); a number with decimals, money, a date or a
  // truth would be written by the computer's regional settings, which the
  // selection does not know (as for &, Str and CStr).
  void TextArg(const Expr& e, size_t i) const {
    const Type t = e.args[i]->type;
    if (Open(t) || t == Type::kText || t == Type::kInt) return;
    if (t == Type::kReal || t == Type::kCurrency || t == Type::kDate || IsTruth(t)) {
      Refuse(e.name + "( leggerebbe " + Described(t) +
                 " come testo secondo le impostazioni internazionali del computer, che la "
                 "selezione non conosce: usare Format",
             e.args[i]->at);
    }
    Refuse(e.name + "( vuole un testo, e qui ha " + Described(t), e.args[i]->at);
  }
  void Literal(const Expr& e, size_t i, const char* what) const {
    if (e.args[i]->op != Op::kText)
      Refuse(e.name + "( vuole " + what + " scritto tra apici", e.args[i]->at);
  }
  void WholeLiteral(const Expr& e, size_t i, int low, int high, const char* what) const {
    const Expr& a = *e.args[i];
    if (a.op != Op::kNumber || a.type != Type::kInt || std::stoll(a.text) < low ||
        std::stoll(a.text) > high) {
      Refuse(e.name + "( vuole " + what + " (un numero da " + std::to_string(low) + " a " +
                 std::to_string(high) + ")",
             a.at);
    }
  }

  Type JetCall(const Expr& e, const JetFunction& f) {
    const size_t n = e.args.size();
    constexpr auto kText = Type::kText;
    constexpr auto kNum = Type::kInt;  // any number
    constexpr auto kDate = Type::kDate;
    switch (f.fn) {
      case Fn::kLeft:
      case Fn::kRight:
        TextArg(e, 0);
        Arg(e, 1, {kNum}, "un numero");
        return kText;
      case Fn::kMid:
        TextArg(e, 0);
        for (size_t i = 1; i < n; ++i) Arg(e, i, {kNum}, "un numero");
        return kText;
      case Fn::kLen:
        TextArg(e, 0);
        return Type::kInt;
      case Fn::kUCase:
      case Fn::kLCase:
      case Fn::kTrim:
      case Fn::kLTrim:
      case Fn::kRTrim:
        TextArg(e, 0);
        return kText;
      case Fn::kInStr:
        if (n == 2) {
          TextArg(e, 0);
          TextArg(e, 1);
        } else {
          Arg(e, 0, {kNum}, "la posizione da cui cercare");
          TextArg(e, 1);
          TextArg(e, 2);
          if (n == 4) WholeLiteral(e, 3, 0, 1, "il modo di confronto, 0 o 1");
        }
        return Type::kInt;
      case Fn::kNz:
        return n == 2 ? Joined(e.args[0]->type == Type::kNull ? Type::kNull : e.args[0]->type,
                               e.args[1]->type)
                      : e.args[0]->type;
      case Fn::kIIf: {
        const Type a = e.args[1]->type, b = e.args[2]->type;
        const Type j = Joined(a, b);
        if (j == Type::kUnknown && !Open(a) && !Open(b)) {
          Refuse(std::string("IIf( dà ") + Described(a) + " o " + Described(b) +
                     ": i due valori devono essere dello stesso tipo",
                 e.at);
        }
        return j;
      }
      case Fn::kIsNull:
        return Type::kBool;
      case Fn::kVal:
        TextArg(e, 0);
        return Type::kReal;
      case Fn::kStr:
        if (!Open(e.args[0]->type) && e.args[0]->type != Type::kInt) {
          Refuse("Str( scrive qui solo numeri interi: per un numero con decimali usare Format",
                 e.args[0]->at);
        }
        return kText;
      case Fn::kAbs:
        Arg(e, 0, {kNum}, "un numero");
        return IsTruth(e.args[0]->type) ? Type::kInt : e.args[0]->type;
      case Fn::kSgn:
        Arg(e, 0, {kNum}, "un numero");
        return Type::kInt;
      case Fn::kInt:
      case Fn::kFix:
        Arg(e, 0, {kNum, kDate}, "un numero o una data");
        return IsTruth(e.args[0]->type) ? Type::kInt : e.args[0]->type;
      case Fn::kNow:
      case Fn::kDate:
        return kDate;
      case Fn::kYear:
      case Fn::kMonth:
      case Fn::kDay:
      case Fn::kHour:
      case Fn::kMinute:
      case Fn::kSecond:
        Arg(e, 0, {kDate, kNum}, "una data");
        return Type::kInt;
      case Fn::kWeekday:
        Arg(e, 0, {kDate, kNum}, "una data");
        if (n == 2) WholeLiteral(e, 1, 1, 7, "il primo giorno della settimana");
        return Type::kInt;
      case Fn::kDateAdd:
        Literal(e, 0, "l'intervallo");
        Interval(e, 0);
        Arg(e, 1, {kNum}, "un numero");
        Arg(e, 2, {kDate, kNum}, "una data");
        return kDate;
      case Fn::kDateDiff:
        Literal(e, 0, "l'intervallo");
        Interval(e, 0);
        Arg(e, 1, {kDate, kNum}, "una data");
        Arg(e, 2, {kDate, kNum}, "una data");
        if (n == 4) WholeLiteral(e, 3, 1, 7, "il primo giorno della settimana");
        return Type::kInt;
      case Fn::kDateValue:
        if (e.args[0]->op == Op::kText) {
          if (!ParseDateTime(e.args[0]->text)) {
            Refuse("DateValue( non legge la data '" + e.args[0]->text + "'", e.args[0]->at);
          }
          return kDate;
        }
        if (e.args[0]->type == kText) {
          Refuse(
              "DateValue( di un testo che non è scritto nella selezione legge la data secondo "
              "le impostazioni internazionali del computer, che la selezione non conosce",
              e.args[0]->at);
        }
        Arg(e, 0, {kDate, kNum}, "una data");
        return kDate;
      case Fn::kDateSerial:
        for (size_t i = 0; i < 3; ++i) Arg(e, i, {kNum}, "un numero");
        return kDate;
      case Fn::kCInt:
      case Fn::kCLng:
        Arg(e, 0, {kNum, kDate}, "un numero (un testo si legge con Val)");
        return Type::kInt;
      case Fn::kCDbl:
        Arg(e, 0, {kNum, kDate}, "un numero (un testo si legge con Val)");
        return Type::kReal;
      case Fn::kCCur:
        Arg(e, 0, {kNum}, "un numero (un testo si legge con Val)");
        return Type::kCurrency;
      case Fn::kCBool:
        Arg(e, 0, {kNum}, "un numero");
        return Type::kBit;
      case Fn::kCStr: {
        const Type t = e.args[0]->type;
        if (!(t == kText || t == Type::kInt || Open(t))) {
          Refuse(std::string("CStr( scriverebbe ") + Described(t) +
                     " secondo le impostazioni internazionali del computer: usare Format",
                 e.args[0]->at);
        }
        return kText;
      }
      case Fn::kRound:
        Arg(e, 0, {kNum}, "un numero");
        if (n == 2) Arg(e, 1, {kNum}, "il numero di decimali");
        return e.args[0]->type == Type::kCurrency ? Type::kCurrency : Type::kReal;
      case Fn::kFormat: {
        Arg(e, 0, {kDate, kNum}, "una data o un numero");
        Literal(e, 1, "il formato");
        std::string why;
        const std::optional<FormatPattern> p = ReadFormat(e.args[1]->text, &why);
        if (!p)
          Refuse("Format( non può usare il formato '" + e.args[1]->text + "': " + why,
                 e.args[1]->at);
        const Type t = e.args[0]->type;
        if (!p->date && !Open(t) && t != Type::kInt) {
          Refuse("Format( con il formato di un numero intero vuole un numero intero, e qui ha " +
                     std::string(Described(t)),
                 e.args[0]->at);
        }
        return kText;
      }
      case Fn::kCount:
        return Type::kInt;
      case Fn::kMin:
      case Fn::kMax:
        return IsTruth(e.args[0]->type) ? Type::kInt : e.args[0]->type;
      case Fn::kSum:
        Arg(e, 0, {kNum, kDate}, "un numero o una data");
        return IsTruth(e.args[0]->type) ? Type::kInt : e.args[0]->type;
      case Fn::kAvg: {
        Arg(e, 0, {kNum, kDate}, "un numero o una data");
        // Money averages to money, and dates (durations) to a date; any
        // other number to a real.
        const Type t = e.args[0]->type;
        return t == Type::kCurrency || t == Type::kDate ? t : Type::kReal;
      }
    }
    return Type::kUnknown;
  }

  void Interval(const Expr& e, size_t i) const {
    static constexpr std::string_view kIntervals[] = {"yyyy", "q",  "m", "y", "d",
                                                      "w",    "ww", "h", "n", "s"};
    const std::string& v = e.args[i]->text;
    for (std::string_view k : kIntervals) {
      if (EqualsNoCase(k, v)) return;
    }
    Refuse(e.name + "( non conosce l'intervallo '" + v + "' (yyyy, q, m, y, d, w, ww, h, n, s)",
           e.args[i]->at);
  }

  Catalogue& catalogue_;
  const Source& src_;
  Dialect dialect_;
  Resolved result_;
};

}  // namespace

Type TypeOf(ColumnType t) {
  switch (t) {
    case ColumnType::kCounter:
    case ColumnType::kLong:
    case ColumnType::kShort:
    case ColumnType::kByte:
      return Type::kInt;
    case ColumnType::kSingle:
    case ColumnType::kDouble:
      return Type::kReal;
    case ColumnType::kCurrency:
      return Type::kCurrency;
    case ColumnType::kDateTime:
      return Type::kDate;
    case ColumnType::kBit:
      return Type::kBit;
    case ColumnType::kText:
    case ColumnType::kMemo:
      return Type::kText;
    case ColumnType::kUnknown:
      break;
  }
  return Type::kUnknown;
}

Column ColumnOf(std::string name, std::string shown, ColumnType type) {
  Column c;
  c.name = std::move(name);
  c.shown = std::move(shown);
  c.type = TypeOf(type);
  c.single = type == ColumnType::kSingle;
  switch (type) {
    case ColumnType::kBit:
      c.bits = 0;
      break;
    case ColumnType::kByte:
      c.bits = 8;
      break;
    case ColumnType::kShort:
      c.bits = 15;
      break;
    case ColumnType::kCounter:
    case ColumnType::kLong:
      c.bits = 31;
      break;
    default:
      break;
  }
  return c;
}

Resolved Resolve(Query& query, Catalogue& catalogue, const Source& source, Dialect dialect) {
  return Resolver(catalogue, source, dialect).Run(query);
}

}  // namespace narvos::db::jet
