/*
 * Writes the files of an older-release installation: a settings database, a prefix database,
 * carriers' price lists turned into lire, and the rows that make the product database an older
 * one. Each writer of a new file first calls WillMakeDatabase with the plan and path, then does
 * all its work in one transaction that is committed only at the end. AddOlderRelease runs these
 * writers over a program folder in order and changes the product database last.
 */
#include "tools/older_release.h"

#include <string>
#include <vector>

#include "platform/db/values.h"
#include "schema/schema.h"

namespace narvos::fixtures {
namespace {

namespace fs = std::filesystem;

// A kCounter column is always made the primary key and no other type is; size stays 0 unless
// given.
db::ColumnInfo Column(const char* name, db::ColumnType type, int size = 0) {
  db::ColumnInfo c;
  c.name = name;
  c.type = type;
  c.size = size;
  c.primary_key = type == db::ColumnType::kCounter;
  return c;
}

// Updates the entry first and inserts only when Execute returns 0, so an entry already there is
// overwritten and never duplicated.
void SetOption(db::Connection& conn, const char* section, const char* entry, const char* value) {
  const db::Value upd[] = {value, section, entry};
  if (conn.Execute("UPDATE Opzioni SET sValue = ? WHERE sSection = ? AND sEntry = ?", upd) == 0) {
    const db::Value ins[] = {section, entry, value};
    conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES (?, ?, ?)", ins);
  }
}

}  // namespace

void WriteSetupDatabase(const fs::path& path, const FixturePlan& plan) {
  WillMakeDatabase(plan, path);
  auto conn = db::CreateSqliteFile(path.string());
  const db::ColumnInfo columns[] = {
      Column("lPKId", db::ColumnType::kCounter), Column("sSection", db::ColumnType::kText, 50),
      Column("sEntry", db::ColumnType::kText, 50), Column("sValue", db::ColumnType::kText, 255),
      Column("sDefault", db::ColumnType::kText, 255)};
  db::Transaction tx(*conn);
  conn->CreateTable("Opzioni", columns);
  // lPKId is left to the counter; sDefault holds the same "0" as sValue.
  const db::Value row[] = {"swing", "abilita", "0", "0"};
  conn->Execute("INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES (?, ?, ?, ?)",
                row);
  tx.Commit();
}

void WritePreselectionDatabase(const fs::path& path, const FixtureModel& model) {
  WillMakeDatabase(model.plan, path);
  auto conn = db::CreateSqliteFile(path.string());
  const db::ColumnInfo columns[] = {Column("lPKId", db::ColumnType::kCounter),
                                    Column("sPrefisso", db::ColumnType::kText, 50),
                                    Column("sDescrizione", db::ColumnType::kText, 255)};
  db::Transaction tx(*conn);
  conn->CreateTable("prefissiinterconnessione", columns);
  const char* sql = "INSERT INTO prefissiinterconnessione (sPrefisso, sDescrizione) VALUES (?, ?)";
  for (const Carrier& c : model.carriers) {
    // A carrier with an empty prefix gets no row.
    if (c.prefix.empty()) continue;
    const db::Value row[] = {c.prefix, "Carrier " + c.name};
    conn->Execute(sql, row);
  }
  // Three rows follow the carriers' rows; the last one is given a default db::Value as its prefix.
  const db::Value extra[][2] = {{"1022", "Preselezione Nordest"},
                                {"1077", "Preselezione Tirrenica"},
                                {db::Value(), "Senza prefisso"}};
  for (const auto& row : extra) conn->Execute(sql, row);
  tx.Commit();
}

void WriteOlderPriceList(const fs::path& path, const FixtureModel& model, size_t carrier_index) {
  WillMakeDatabase(model.plan, path);
  auto conn = schema::CreateListinoDatabase(path);
  db::Transaction tx(*conn);
  WritePriceList(*conn, model, carrier_index);
  // Each amount is multiplied by the lire per euro and made a whole number by clng: for example,
  // 0.10 euro becomes 193.627 and then a whole number of lire.
  conn->Execute(
      "UPDATE Listino SET cCostoMinimo = clng(cCostoMinimo * 1936.27), "
      "cCostoRisposta = clng(cCostoRisposta * 1936.27), "
      "cCostoMinuto = clng(cCostoMinuto * 1936.27)");
  // The rounding step back to a whole number of lire, in its place.
  std::string list;
  // The column list keeps Listino's own order, so only iArrotCosto is replaced by its value in
  // lire and it stays in its place.
  for (const db::ColumnInfo& c : conn->Columns("Listino")) {
    if (!list.empty()) list += ", ";
    list += c.name == "iArrotCosto" ? "clng(iArrotCosto * 1936.27) as iArrotCosto" : c.name;
  }
  // Copying into a new table, dropping the old one and renaming the copy makes iArrotCosto take
  // the type of the clng expression.
  conn->MakeTable("ListinoVecchio", "select " + list + " from Listino");
  conn->DropTable("Listino");
  conn->RenameTable("ListinoVecchio", "Listino");
  conn->DropTable("Opzioni");
  tx.Commit();
}

void WriteOlderProductRows(db::Connection& conn, const FixtureModel& model) {
  // Each table is dropped only when present, so a database that lacks either one is also accepted.
  for (const char* table : {"ConfrontoCarrier", "PrefissiInterconnessione"}) {
    if (conn.TableExists(table)) conn.DropTable(table);
  }
  SetOption(conn, "Configurazione", "Valuta", "Lire");
  SetOption(conn, "swing", "costo", "1");
  SetOption(conn, "swing", "durata", "00.00");
  SetOption(conn, "swing", "numeri", "5");
  conn.Execute("UPDATE Derivati SET bSwing = 0, cSogliaCosto = clng(cSogliaCosto * 1936.27)");
  conn.Execute("UPDATE Siti SET bAbilitaLog = -1, cCostoScattoAccesso = 200");
  conn.Execute("UPDATE CarrierSiti SET cCostoScatto = 127");

  // The carrier name is empty when the model has no carriers.
  const std::string carrier = model.carriers.empty() ? std::string() : model.carriers[0].name;
  // day counts across all sites, so every Eventi row gets its own date: with two sites, the four
  // rows fall on January 1 to 4 of first_year.
  int day = 0;
  for (const Site& s : model.sites) {
    const db::Value app[] = {s.codice,
                             "Nazionale",
                             carrier,
                             "Tutte",
                             TimeSerial(0, 0, 0),
                             TimeSerial(23, 59, 59),
                             int64_t{5},
                             Currency::FromInt(127),
                             db::Value::Bool(true)};
    conn.Execute(
        "INSERT INTO CarrSitiApp (sSito_e, sGruppoDestinazioni, sCarrier_e, sLinea, "
        "dDalle, dAlle, iPriorita, cCostoScatto, bTassazioneScatti) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        app);
    for (const char* what : {"Avvio importazione", "Fine importazione"}) {
      const db::Value ev[] = {DateSerial(model.plan.first_year, 1, 1 + day++), TimeSerial(8, 0, 0),
                              s.codice, "Info", what};
      conn.Execute(
          "INSERT INTO Eventi (dData, dOra, sSito, sTipo, sDescrizione) "
          "VALUES (?, ?, ?, ?, ?)",
          ev);
    }
  }
  // Amounts in lire; 1936.27 and 1000 are one euro and 0.5165 euro.
  struct Percentuali {
    const char* descrizione;
    int64_t chiamate;
    double costo1, costo2;
  };
  // Totals in lire, with per-call figures derived below: for Locali, 232352 / 120 ≈ 1936.27 per
  // call, and the difference is 232352 − 193627 = 38725 in all, about 322.71 per call.
  constexpr Percentuali kRows[] = {
      {"Locali", 120, 232352, 193627}, {"Nazionali", 45, 1936.27, 1000}, {"Cellulari", 30, 0, 0}};
  for (const auto& r : kRows) {
    // The division is done in double so the averages keep their fraction.
    const double n = static_cast<double>(r.chiamate);
    const db::Value row[] = {r.descrizione,
                             r.chiamate,
                             Currency::FromDouble(r.costo1),
                             Currency::FromDouble(r.costo2),
                             Currency::FromDouble(r.costo1 / n),
                             Currency::FromDouble(r.costo2 / n),
                             Currency::FromDouble((r.costo1 - r.costo2) / n),
                             Currency::FromDouble(r.costo1 - r.costo2)};
    conn.Execute(
        "INSERT INTO StampaPercentuali (sDescrizione, lChiamate, cCosto1, cCosto2, "
        "cCosto1Medio, cCosto2Medio, cDifferenzaMedia, cDifferenza) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        row);
  }
  // A row with zero calls sets only its description and count, so no average is divided by zero
  // and the amount columns keep their defaults.
  const db::Value nulls[] = {"Internazionali", int64_t{0}};
  conn.Execute("INSERT INTO StampaPercentuali (sDescrizione, lChiamate) VALUES (?, ?)", nulls);
}

void AddOlderRelease(const ProgramFolder& folder, const FixtureModel& model) {
  WriteSetupDatabase(folder.root / "setup.mdb", model.plan);
  WritePreselectionDatabase(folder.root / "preselection.mdb", model);
  // A working copy is replaced only where the folder has one at the same index; it is removed
  // first because the writer fails on a file that exists.
  for (size_t i = 0; i < model.carriers.size(); ++i) {
    WriteOlderPriceList(folder.root / model.carriers[i].file_name, model, i);
    if (i < folder.price_lists.size()) {
      fs::remove(folder.price_lists[i]);
      WriteOlderPriceList(folder.price_lists[i], model, i);
    }
  }
  // The product database is opened with the wal option, and all the row changes are made in this
  // one transaction because WriteOlderProductRows opens none.
  db::OpenOptions wal;
  wal.wal = true;
  auto product = db::OpenSqliteFile(folder.product_db.string(), wal);
  db::Transaction tx(*product);
  WriteOlderProductRows(*product, model);
  tx.Commit();
}

}  // namespace narvos::fixtures
