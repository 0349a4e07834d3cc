#include "diag/database/dump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/db/values.h"
#include "schema/schema.h"

namespace narvos::diag {

namespace {

constexpr std::string_view kFineRiga = "\r\n";

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

std::string DecimalComma(std::string text) {
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// A floating number with at most `digits` significant digits, as the
// system's conversion to text gives it ("%G": no trailing zeros, exponent
// form below 1E-4 and from 10^digits on).
std::string FormatoReale(double value, int digits) {
  if (value == 0) return "0";  // -0 too
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", digits, value);
  return DecimalComma(buf);
}

std::string FormatoData(Date d) {
  const CivilDateTime c = ToCivil(d);
  if (c.year == 1899 && c.month == 12 && c.day == 30) return FormatTime(d);
  if (c.hour == 0 && c.minute == 0 && c.second == 0) return FormatDateIt(d);
  return FormatDateTimeIt(d);
}

}  // namespace

std::string FormatoDump(const db::Value& value, db::ColumnType kind) {
  using db::ColumnType;
  using Kind = db::Value::Kind;
  if (value.IsNull()) return "NULL";
  if (kind == ColumnType::kText) return Quoted(value.AsText());
  if (kind == ColumnType::kMemo) return "Field too long...";
  // A date a file keeps as a day number, or a driver gives as text.
  if (kind == ColumnType::kDateTime && value.kind() != Kind::kDate) {
    if (value.kind() == Kind::kInteger || value.kind() == Kind::kReal) {
      return FormatoData(value.AsDate());
    }
    if (auto d = ParseDateTime(value.TextRef())) return FormatoData(*d);
  }
  // A whole number in full, whatever the form of its value.
  if (value.kind() == Kind::kReal && db::WholeKind(kind)) {
    const double v = value.AsDouble();
    if (std::trunc(v) == v && std::fabs(v) < 9.2e18) {
      return std::to_string(static_cast<int64_t>(v));
    }
  }
  switch (value.kind()) {
    case Kind::kNull:
      return "NULL";
    case Kind::kInteger:
      if (kind == ColumnType::kBit) return value.AsInt() != 0 ? "Vero" : "Falso";
      return std::to_string(value.AsInt());
    case Kind::kReal:
      if (kind == ColumnType::kBit) return value.AsDouble() != 0 ? "Vero" : "Falso";
      if (kind == ColumnType::kCurrency) {
        // Money summed in binary floating point: the sum the server keeps,
        // to four decimals.
        if (auto money = Currency::FromDoubleChecked(value.AsDouble())) {
          return DecimalComma(money->ToString());
        }
      }
      if (kind == ColumnType::kSingle) {
        // From the single itself: the server gives it as the shortest
        // decimal that reads back as it ("0.63033175"), whose seventh
        // digit may round otherwise than the single's (0.630331754…).
        const float single = static_cast<float>(value.AsDouble());
        if (std::isfinite(single)) return FormatoReale(single, 7);
      }
      return FormatoReale(value.AsDouble(), kind == ColumnType::kSingle ? 7 : 15);
    case Kind::kCurrency:
      return DecimalComma(value.AsCurrency().ToString());
    case Kind::kDate:
      return FormatoData(value.AsDate());
    case Kind::kText:
      // A computed text is quoted; a text a typed column could not convert
      // shows as it is.
      return kind == ColumnType::kUnknown ? Quoted(value.TextRef()) : value.TextRef();
  }
  return value.AsText();
}

namespace {

// How a dump names and reads the columns of one result.
struct Colonne {
  std::vector<std::string> nomi;
  std::vector<db::ColumnType> tipi;
};

// The columns as the cursor gives them.
Colonne ColonneDelCursore(const db::Cursor& cursor) {
  Colonne c;
  for (int i = 0; i < cursor.ColumnCount(); ++i) {
    c.nomi.push_back(cursor.ColumnName(i));
    c.tipi.push_back(cursor.ColumnKind(i));
  }
  return c;
}

// The server folds a table's column to lower case (unless quoted): a
// column it names so, when the driver reports the table and column it reads
// as it stands (its base table and column), is named as the schema spells
// that column. An alias keeps its name: the server's name is then not its
// base column's (a computed column has no base column at all).
void NomiDelloSchema(const db::Cursor& cursor, Colonne& c) {
  for (size_t i = 0; i < c.nomi.size(); ++i) {
    std::string& nome = c.nomi[i];
    std::string tabella, colonna;
    if (cursor.SourceColumn(static_cast<int>(i), &tabella, &colonna) &&
        EqualsNoCase(colonna, nome)) {
      if (std::string schema = schema::ColumnAsDeclared(tabella, colonna); !schema.empty()) {
        nome = std::move(schema);
      }
    }
  }
}

// The columns of a table or of the system's own query on `connection`, as
// the cursor gives them, named alike on both forms.
Colonne ColonneDi(db::Connection& connection, const db::Cursor& cursor) {
  Colonne c = ColonneDelCursore(cursor);
  if (connection.backend() != db::Backend::kSqlite) NomiDelloSchema(cursor, c);
  return c;
}

// The dump kind of a value of the parser's kind.
db::ColumnType TipoDump(db::jet::Type t) {
  using db::ColumnType;
  using db::jet::Type;
  switch (t) {
    case Type::kInt:
      return ColumnType::kLong;
    case Type::kReal:
      return ColumnType::kDouble;
    case Type::kCurrency:
      return ColumnType::kCurrency;
    case Type::kDate:
      return ColumnType::kDateTime;
    case Type::kText:
      return ColumnType::kText;
    case Type::kBit:
    case Type::kBool:
      return ColumnType::kBit;
    default:
      return ColumnType::kUnknown;
  }
}

// The columns of a query the parser read. Each is read as the kind the tree
// gives its value, alike on both forms (a column of the database has its
// own; an aggregate or expression the kind Jet gives it: money summed or
// averaged is money, a date plus a number a date, COUNT a whole number, a
// single's Min or Max a single, its Sum or Avg a double), the driver's
// where the tree tells nothing, or tells less (a memo is a text). A column
// is named as the tree names it, alike on both forms: a table's column as
// the schema spells it (also where the server cannot say which column a
// result's is, as in a union), an alias as the query writes it, and a
// computed column without an alias as Jet names it, Expr1000, Expr1001…
// in order.
Colonne ColonneDi(db::Connection& connection, const db::Cursor& cursor,
                  const db::jet::Written& letta) {
  Colonne c = ColonneDi(connection, cursor);
  if (letta.columns.size() != c.nomi.size() || letta.kinds.size() != c.tipi.size() ||
      letta.singles.size() != c.tipi.size()) {
    return c;
  }
  int senza_nome = 0;
  for (size_t i = 0; i < c.tipi.size(); ++i) {
    const std::string& nome = letta.columns[i];
    // Where the tree knows a column only in the server's small letters (a
    // view's), the driver's base column as the schema spells it stays.
    if (nome.empty()) {
      c.nomi[i] = "Expr" + std::to_string(1000 + senza_nome++);
    } else if (!(nome == FoldCase(nome) && EqualsNoCase(nome, c.nomi[i]))) {
      c.nomi[i] = nome;
    }
    const db::ColumnType albero =
        letta.singles[i] ? db::ColumnType::kSingle : TipoDump(letta.kinds[i]);
    db::ColumnType& tipo = c.tipi[i];
    const bool di_meno = (albero == db::ColumnType::kText && tipo == db::ColumnType::kMemo) ||
                         (albero == db::ColumnType::kLong && db::WholeKind(tipo));
    if (albero != db::ColumnType::kUnknown && !di_meno) tipo = albero;
  }
  return c;
}

std::string CampoDump(const db::Cursor& cursor, int index, db::ColumnType kind) {
  try {
    return FormatoDump(cursor.Get(index), kind);
  } catch (const db::DbError& e) {
    return "\"DumpField Error:" + std::to_string(e.native_code()) + "\"";
  }
}

void DumpRecordset(db::Cursor& cursor, const Colonne& colonne, bool header,
                   const ScriviTesto& out) {
  const int n = cursor.ColumnCount();
  std::string line;
  if (header) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) line += ';';
      line += Quoted(colonne.nomi[static_cast<size_t>(i)]);
    }
    line += kFineRiga;
    out(line);
  }
  if (cursor.Eof()) {
    out("(Empty)\r\n");
    return;
  }
  while (!cursor.Eof()) {
    line = CampoDump(cursor, 0, n > 0 ? colonne.tipi[0] : db::ColumnType::kUnknown);
    for (int i = 1; i < n; ++i) {
      line += ';';
      line += CampoDump(cursor, i, colonne.tipi[static_cast<size_t>(i)]);
    }
    line += kFineRiga;
    out(line);
    cursor.MoveNext();
  }
}

}  // namespace

std::string DumpField(const db::Cursor& cursor, int index) {
  return CampoDump(cursor, index, cursor.ColumnKind(index));
}

void DumpRecordset(db::Cursor& cursor, bool header, const ScriviTesto& out) {
  DumpRecordset(cursor, ColonneDelCursore(cursor), header, out);
}

std::string DumpRecordset(db::Cursor& cursor, bool header) {
  std::string text;
  DumpRecordset(cursor, header, [&](std::string_view s) { text += s; });
  return text;
}

void ScriviDump(db::Connection& connection, std::string_view name, std::string_view query,
                const ScriviTesto& out) {
  if (!name.empty()) out("[" + std::string(name) + "]\r\n");
  const std::string sql = query.empty() ? "SELECT * FROM " + std::string(name) : std::string(query);
  auto cursor = connection.Query(sql);
  DumpRecordset(*cursor, ColonneDi(connection, *cursor), true, out);
  out(kFineRiga);
}

void ScriviDump(db::Connection& connection, const db::jet::Written& query, const ScriviTesto& out) {
  auto cursor = connection.Query(query.sql);
  DumpRecordset(*cursor, ColonneDi(connection, *cursor, query), true, out);
  out(kFineRiga);
}

std::string DumpTable(db::Connection& connection, std::string_view name, std::string_view query) {
  std::string text;
  try {
    ScriviDump(connection, name, query, [&](std::string_view s) { text += s; });
  } catch (const db::DbError&) {
    // The recordset's part is dropped whole, as the name line stays.
    text = name.empty() ? "" : "[" + std::string(name) + "]\r\n";
  }
  return text;
}

}  // namespace narvos::diag
