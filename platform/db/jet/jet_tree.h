// The tree a selection is read into: queries, the tables they read and the
// expressions of their conditions, each node with the place it was read
// at; the resolution of names fills in what each name stands for and the
// kind of value each expression gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/values.h"

namespace narvos::db::jet {

// The kind of value an expression gives, in Jet's terms. kBool is a
// condition (a comparison, a LIKE…), whose value is Jet's -1 or 0; kBit a
// stored truth (a Yes/No column, True, False), a number that reads true
// when not 0.
enum class Type : uint8_t { kUnknown, kNull, kBool, kBit, kInt, kReal, kCurrency, kDate, kText };

bool IsNumeric(Type t);  // kBool, kBit, kInt, kReal, kCurrency

enum class Op : uint8_t {
  // Values and names.
  kNull,
  kTrue,
  kFalse,
  kNumber,
  kText,
  kDate,
  kColumn,
  kCountStar,
  // Arithmetic and texts: `name` holds the operator as written.
  kNeg,
  kPlus,
  kArith,   // kArith: + - * / \ Mod ^ %
  kConcat,  // & (Jet), || (the backends')
  // Conditions.
  kCompare,  // = <> < > <= >= (`name`)
  kNot,
  kAnd,
  kOr,
  kXor,
  kEqv,
  kImp,
  kIsNull,      // `negated`: IS NOT NULL
  kIsTruth,     // IS [NOT] TRUE|FALSE: `name` "TRUE" or "FALSE"
  kBetween,     // args: value, one bound, the other
  kInList,      // args: value, items
  kInQuery,     // args: value; `query`
  kExists,      // `query`
  kLike,        // args: value, pattern
  kMatch,       // a backend's own: GLOB, REGEXP, SIMILAR TO, ILIKE, ~, ~*, !~, !~*
  kQuantified,  // x op ANY|ALL|SOME (…): `name` the comparison, `text` the word
  // Calls and the backends' own forms.
  kCall,       // `name` as written; `over` for a window function
  kCase,       // args: [operand,] when, then, …, [else]; `has_operand`, `has_else`
  kCast,       // CAST(x AS type): `text` the type as written
  kPgCast,     // x::type
  kCollate,    // x COLLATE name
  kExtract,    // EXTRACT(field FROM x)
  kArray,      // ARRAY[…]
  kSubscript,  // x[i]
  kSubquery,   // a query that gives one value
  kKeyword,    // CURRENT_DATE, CURRENT_TIMESTAMP, LOCALTIMESTAMP…: `name`
};

struct Query;
struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct OrderItem {
  ExprPtr expr;
  std::string direction;  // "", "ASC" or "DESC"
  std::string nulls;      // "", "NULLS FIRST" or "NULLS LAST"
};

struct Window {
  std::vector<ExprPtr> partition;
  std::vector<OrderItem> order;
};

// What a column name was resolved to.
struct ColumnRef {
  std::string qualifier;   // the table or alias as the writer names it ("" when none is needed)
  std::string column;      // the column's name as the database holds it
  bool catalogue = false;  // a column of a table or view of the database
  bool outer = false;      // a column of an enclosing query's tables
  bool result = false;     // a column of the query's own result (an ORDER BY's alias)
  std::string shown{};     // as a result names it (Column::shown)
};

struct Expr {
  Op op = Op::kNull;
  size_t at = 0;                     // byte offset of the node in the text
  std::string name;                  // operator, function or keyword as written
  std::string text;                  // a literal's text, a type, a word
  std::vector<std::string> parts;    // a column name as written, qualified or not
  std::vector<std::string> written;  // each part as written, with its brackets
  bool negated = false;
  bool has_operand = false;    // kCase
  bool has_else = false;       // kCase
  bool distinct = false;       // an aggregate over DISTINCT values
  bool double_quoted = false;  // kText read from "…"
  std::vector<ExprPtr> args;
  std::unique_ptr<Query> query;
  std::unique_ptr<Window> over;
  Date date;       // kDate
  int height = 1;  // of the tree under it, itself included
  // Of a whole value (filled by the resolution of names): it lies within
  // 2^bits either side of 0 (63: anywhere in 64 bits), so that whole
  // arithmetic is worked out plainly where its result cannot leave 64
  // bits. `single`: a Single's value (a column of one, its Min or Max).
  int bits = 63;
  bool single = false;

  // Filled by the resolution of names.
  Type type = Type::kUnknown;
  ColumnRef column;
  int function = -1;  // a Jet function's index in the function table
  // Texts group as they compare (letter case and accented capitals aside):
  // `fold_group` marks a term of a GROUP BY that gives a text, written
  // folded; `group_value` an expression the same as such a term, outside
  // the aggregates of its query, written as one value of its group.
  bool fold_group = false;
  bool group_value = false;
};

struct SelectItem {
  enum class Kind { kStar, kTableStar, kExpr } kind = Kind::kExpr;
  ExprPtr expr;
  std::string qualifier;  // kTableStar: as written
  std::string alias;      // without its quotes
  size_t at = 0;
  std::string written_qualifier;  // kTableStar: as the writer names it
};

struct Column {
  std::string name;  // as the database holds it (a table's) or as aliased
  Type type = Type::kUnknown;
  // As a result names it: a table's column as the schema spells it (the
  // server holds it in small letters), an alias as written; "" for a
  // computed column without one.
  std::string shown{};
  int bits = 63;        // as Expr::bits
  bool single = false;  // as Expr::single
};

struct FromItem {
  enum class Kind { kTable, kSubquery, kJoin } kind = Kind::kTable;
  size_t at = 0;
  std::string name;   // kTable: as written, without its quotes
  std::string alias;  // without its quotes
  std::unique_ptr<Query> query;
  std::unique_ptr<FromItem> left, right;
  std::string join;  // "JOIN", "LEFT JOIN", … as the writer writes it
  ExprPtr on;
  std::vector<std::string> using_columns;
  bool parenthesized = false;

  // Filled by the resolution of names.
  std::string written_name;     // the table as the writer names it
  bool is_table = false;        // a table of the database (not a view or a query of the WITH)
  std::vector<Column> columns;  // what it gives, in order
};

struct Core {
  bool distinct = false;
  std::optional<int64_t> top;
  std::vector<SelectItem> items;
  std::vector<std::unique_ptr<FromItem>> from;
  ExprPtr where;
  std::vector<ExprPtr> group_by;
  ExprPtr having;
  std::unique_ptr<Query> nested;  // an arm written as "( query )"
  size_t at = 0;
  // A DISTINCT that gives a text, written as the groups of its items
  // (filled by the resolution of names).
  bool fold_distinct = false;
};

struct CommonTableExpr {
  std::string name;
  std::vector<std::string> columns;
  std::unique_ptr<Query> query;
  size_t at = 0;
  std::vector<Column> resolved;  // filled by the resolution of names
};

struct Query {
  bool recursive = false;
  std::vector<CommonTableExpr> with;
  std::vector<Core> cores;
  std::vector<std::string> set_ops;  // between cores: "UNION", "UNION ALL", "INTERSECT", "EXCEPT"
  std::vector<OrderItem> order_by;
  ExprPtr limit;
  ExprPtr offset;
  size_t at = 0;

  std::vector<Column> columns;  // filled by the resolution of names
};

}  // namespace narvos::db::jet
