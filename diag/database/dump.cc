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

// The columns of the result of `query` on `connection`, alike on both forms.
// A SQLite file names a table's column as its table declares it and an
// alias as the query writes it; the server folds both to lower case
// (unless quoted). There a column is named:
// - by the alias the query's text gives it, as written, when the server's
//   name is that alias folded;
// - else, when the driver reports the table and column it reads as it
//   stands (its base table and column) and the server's name is that
//   column's, by the schema's spelling of that column;
// - else as the server names it.
// So an alias is never taken for a column: the alias as written is looked
// at first, and a column the query renames keeps its base column, whose
// name is not the server's name for the result column (a computed column
// has no base column at all).
// A computed column, to which neither form gives a kind of its own, takes
// the kind its text tells (db::KindsFromStatement), alike on both: an
// aggregate or expression over one column keeps that column's kind (a date
// reads as a date, money as money), COUNT or a CAST to a whole number is a
// whole number.
Colonne ColonneDi(db::Connection& connection, const db::Cursor& cursor, std::string_view query) {
  Colonne c = ColonneDelCursore(cursor);
  if (std::find(c.tipi.begin(), c.tipi.end(), db::ColumnType::kUnknown) != c.tipi.end()) {
    const std::vector<db::ColumnType> tipi =
        db::KindsFromStatement(connection, query, cursor.ColumnCount());
    for (size_t i = 0; i < tipi.size() && i < c.tipi.size(); ++i) {
      if (c.tipi[i] == db::ColumnType::kUnknown) c.tipi[i] = tipi[i];
    }
  }
  if (connection.backend() == db::Backend::kSqlite) return c;
  const std::vector<std::string> alias = db::AliasesAsWritten(query, cursor.ColumnCount());
  for (size_t i = 0; i < c.nomi.size(); ++i) {
    std::string& nome = c.nomi[i];
    if (i < alias.size() && !alias[i].empty() && EqualsNoCase(alias[i], nome)) {
      nome = alias[i];
      continue;
    }
    std::string tabella, colonna;
    if (cursor.SourceColumn(static_cast<int>(i), &tabella, &colonna) &&
        EqualsNoCase(colonna, nome)) {
      if (std::string schema = schema::ColumnAsDeclared(tabella, colonna); !schema.empty()) {
        nome = std::move(schema);
      }
    }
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
  DumpRecordset(*cursor, ColonneDi(connection, *cursor, sql), true, out);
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
