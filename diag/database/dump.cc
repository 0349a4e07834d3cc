#include "diag/database/dump.h"

#include <cstdio>

#include "platform/db/values.h"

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
  switch (value.kind()) {
    case Kind::kNull:
      return "NULL";
    case Kind::kInteger:
      if (kind == ColumnType::kBit) return value.AsInt() != 0 ? "Vero" : "Falso";
      return std::to_string(value.AsInt());
    case Kind::kReal:
      if (kind == ColumnType::kBit) return value.AsDouble() != 0 ? "Vero" : "Falso";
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

std::string DumpField(const db::Cursor& cursor, int index) {
  try {
    return FormatoDump(cursor.Get(index), cursor.ColumnKind(index));
  } catch (const db::DbError& e) {
    return "\"DumpField Error:" + std::to_string(e.native_code()) + "\"";
  }
}

void DumpRecordset(db::Cursor& cursor, bool header, const ScriviTesto& out) {
  const int n = cursor.ColumnCount();
  std::string line;
  if (header) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) line += ';';
      line += Quoted(cursor.ColumnName(i));
    }
    line += kFineRiga;
    out(line);
  }
  if (cursor.Eof()) {
    out("(Empty)\r\n");
    return;
  }
  while (!cursor.Eof()) {
    line = DumpField(cursor, 0);
    for (int i = 1; i < n; ++i) {
      line += ';';
      line += DumpField(cursor, i);
    }
    line += kFineRiga;
    out(line);
    cursor.MoveNext();
  }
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
  DumpRecordset(*cursor, true, out);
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
