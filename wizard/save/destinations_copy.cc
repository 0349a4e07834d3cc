#include "wizard/save/destinations_copy.h"

#include <set>
#include <string>
#include <utility>

#include "platform/db/values.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace {

using Prefissi = std::pair<std::string, std::string>;

// The prefixes of a destination as the unique index compares them (text
// without regard to letter case); nullopt when either is Null, which the
// index never refuses.
std::optional<Prefissi> Chiave(const db::Value& nazione, const db::Value& area) {
  if (nazione.IsNull() || area.IsNull()) return std::nullopt;
  return Prefissi(FoldCase(nazione.AsText()), FoldCase(area.AsText()));
}

}  // namespace

void CopiaDestinazioni(db::Connection& product, db::Connection& source, SavePage& page) {
  const std::string select = std::string("SELECT ") + kColonneDestinazioni + " FROM Destinazioni";
  auto rows = source.Query(select + " ORDER BY rowid");
  KeepingWhatRan(product, [&] {
    std::set<Prefissi> held;
    for (const auto& row : ReadRows(product, "SELECT sNazione, sArea FROM Destinazioni").rows) {
      if (auto key = Chiave(row[0], row[1])) held.insert(std::move(*key));
    }
    const std::string insert = std::string("INSERT INTO Destinazioni (") + kColonneDestinazioni +
                               ") VALUES (?, ?, ?, ?, ?, ?, ?)";
    db::Value values[7];
    for (;;) {
      try {
        if (rows->Eof()) break;
        for (int i = 0; i < 7; ++i) values[i] = rows->Get(i);
      } catch (const db::DbError&) {
        break;  // the source cannot be read further
      }
      const std::optional<Prefissi> key = Chiave(values[2], values[3]);
      if (!key || !held.contains(*key)) {
        if (TryExecute(product, insert, values) && key) held.insert(*key);
      }
      page.ProcessEvents();
      try {
        rows->MoveNext();
      } catch (const db::DbError&) {
        break;
      }
    }
  });
}

}  // namespace narvos::wizard
