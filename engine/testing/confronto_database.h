// Test support: two databases compared table by table, row by row, column
// by column, for runs that must come out alike.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::engine::testing {

// What a comparison leaves aside.
struct Confronto {
  // The thresholds an extension passed (which run costed the calls that
  // passed them differs with the timing of another program's inserts).
  bool senza_soglie = false;
  // The keys the server numbers its new directory rows with: a sequence
  // that a rolled-back insert moves on all the same. The rows are then
  // matched by the rest of their columns, and a date the row never held
  // (Null) matches the zero date an unchanged row gets when it is written
  // back whole.
  bool senza_contatori = false;
};

// Every table of `a` row by row and column by column against `b`, in key
// order (see Confronto).
inline void Uguali(db::Connection& a, db::Connection& b, const Confronto& come = {}) {
  for (const std::string& tabella : a.Tables()) {
    SCOPED_TRACE(tabella);
    const std::vector<db::ColumnInfo> colonne = a.Columns(tabella);
    const bool chiamate = EqualsNoCase(tabella, "Chiamate");
    auto saltata = [&](const db::ColumnInfo& c) {
      return (come.senza_soglie && EqualsNoCase(tabella, "Derivati") &&
              EqualsNoCase(c.name, "sSogliaSuperata")) ||
             (come.senza_contatori && !chiamate && c.type == db::ColumnType::kCounter);
    };
    std::string elenco, ordine;
    for (size_t j = 0; j < colonne.size(); ++j) {
      if (saltata(colonne[j])) continue;
      elenco += (elenco.empty() ? "" : ", ") + db::QuoteIdentifier(colonne[j].name);
    }
    for (const db::ColumnInfo& c : colonne) {
      if (c.primary_key && !saltata(c)) ordine += (ordine.empty() ? "" : ", ") + db::QuoteIdentifier(c.name);
    }
    if (ordine.empty()) ordine = elenco;  // no key: every column, one order for both
    const std::string sql =
        "SELECT " + elenco + " FROM " + db::QuoteIdentifier(tabella) + " ORDER BY " + ordine;
    auto ra = a.Query(sql);
    auto rb = b.Query(sql);
    int64_t riga = 0, differenze = 0;
    for (; !ra->Eof() && !rb->Eof(); ra->MoveNext(), rb->MoveNext(), ++riga) {
      for (int i = 0; i < ra->ColumnCount(); ++i) {
        const db::Value va = ra->Get(i), vb = rb->Get(i);
        if (va == vb) continue;
        if (come.senza_contatori && !chiamate && (va.IsNull() || vb.IsNull()) &&
            (va.IsNull() ? vb : va).kind() == db::Value::Kind::kDate &&
            (va.IsNull() ? vb : va).AsDate().value == 0) {
          continue;
        }
        if (++differenze <= 5) {
          ADD_FAILURE() << "row " << riga << " column " << ra->ColumnName(i) << ": "
                        << va.AsText() << " against " << vb.AsText();
        }
      }
    }
    EXPECT_TRUE(ra->Eof() && rb->Eof()) << "the tables differ in length";
    EXPECT_EQ(differenze, 0);
  }
}

}  // namespace narvos::engine::testing
