// Test helpers: a table's rows as texts that compare equal on both forms of
// the product database when the values are the same — money exact, dates to
// the second, SINGLE columns at single precision (what the server's `real`
// keeps) — so that a file and a server database compare row by row.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::sqlsetup::testing {

inline std::string TestoValore(const db::Value& v, db::ColumnType tipo) {
  using K = db::Value::Kind;
  if (v.IsNull()) return "<null>";
  char buf[64];
  switch (v.kind()) {
    case K::kDate: {
      // To the second: the server keeps no fraction of a second.
      const double secondi = RoundHalfEven(v.AsDouble() * 86400.0);
      return FormatDateTimeIso(Date(secondi / 86400.0));
    }
    case K::kCurrency:
      return v.AsCurrency().ToString();
    case K::kReal:
      if (tipo == db::ColumnType::kSingle) {
        std::snprintf(buf, sizeof buf, "%.9g",
                      static_cast<double>(static_cast<float>(v.AsDouble())));
      } else {
        std::snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
      }
      return buf;
    case K::kInteger:
      return std::to_string(v.AsInt());
    default:
      return "'" + v.AsText() + "'";
  }
}

// The rows of `tabella`, every column of `conn`'s table but those named in
// `esclusi`, ordered by `ordine`; each row one text "col=value|…".
inline std::vector<std::string> Righe(db::Connection& conn, const std::string& tabella,
                                      const std::string& ordine,
                                      const std::vector<std::string>& esclusi = {}) {
  std::vector<db::ColumnInfo> colonne;
  for (const auto& c : conn.Columns(tabella)) {
    bool escluso = false;
    for (const auto& e : esclusi) escluso = escluso || EqualsNoCase(e, c.name);
    if (!escluso) colonne.push_back(c);
  }
  std::string sql = "SELECT ";
  for (size_t i = 0; i < colonne.size(); ++i)
    sql += (i ? ", " : "") + db::QuoteIdentifier(colonne[i].name);
  sql += " FROM " + db::QuoteIdentifier(tabella) + " ORDER BY " + ordine;
  std::vector<std::string> out;
  for (auto cur = conn.Query(sql); !cur->Eof(); cur->MoveNext()) {
    std::string riga;
    for (size_t i = 0; i < colonne.size(); ++i) {
      riga += (i ? "|" : "") + colonne[i].name + "=" +
              TestoValore(cur->Get(static_cast<int>(i)), colonne[i].type);
    }
    out.push_back(std::move(riga));
  }
  return out;
}

// Empty when the two lists are equal; else the first difference.
inline std::string PrimaDifferenza(const std::vector<std::string>& attese,
                                   const std::vector<std::string>& trovate) {
  for (size_t i = 0; i < attese.size() && i < trovate.size(); ++i) {
    if (attese[i] != trovate[i]) {
      return "row " + std::to_string(i) + ":\n  expected " + attese[i] + "\n  found    " +
             trovate[i];
    }
  }
  if (attese.size() != trovate.size()) {
    return std::to_string(attese.size()) + " rows expected, " + std::to_string(trovate.size()) +
           " found";
  }
  return {};
}

}  // namespace narvos::sqlsetup::testing
