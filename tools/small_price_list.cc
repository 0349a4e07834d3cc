/*
 * Writes small price-list databases from a SmallPriceList spec. The bytes of an empty database are
 * made once per process and copied into the new file. The copy is then opened, the price-list
 * schema is run, the tables the spec leaves out are dropped, and the spec's rows are inserted
 * table by table in one transaction. PriceListWithUrbanTariff supplies a ready spec with an urban
 * group.
 */
#include "tools/small_price_list.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/db/db.h"
#include "schema/schema.h"

namespace narvos::fixtures {

namespace fs = std::filesystem;

namespace {

// The bytes of a new, empty database, made once per process: copying them
// spares each file the disk flushes of a creation.
const std::string& EmptyDatabase() {
  // A function-local static, so the lambda runs only on first use, even with several threads.
  static const std::string bytes = [] {
    // The process id keeps concurrent test processes from sharing one temporary file.
    const fs::path tmp =
        fs::temp_directory_path() / ("narvos-empty-" + std::to_string(getpid()) + ".mdb");
    // Clears any file left behind under the same name, so creation starts from nothing.
    fs::remove(tmp);
    db::CreateSqliteFile(tmp.string())->Close();
    std::ifstream in(tmp, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the bytes held in memory are kept.
    fs::remove(tmp);
    return b;
  }();
  return bytes;
}

}  // namespace

void WriteSmallPriceList(const fs::path& path, const SmallPriceList& spec) {
  // Refuses to overwrite an existing file (the message reads "the file already exists").
  if (fs::exists(path)) {
    throw db::DbError(db::ErrorCode::kGeneric, "il file esiste già (" + path.string() + ")");
  }
  {
    // The stream is scoped, so it is closed and the copy is complete before the database is
    // opened.
    std::ofstream out(path, std::ios::binary);
    out << EmptyDatabase();
    // A failed write or flush is reported as a DbError.
    if (!out.flush()) throw db::DbError(db::ErrorCode::kGeneric, "scrittura non riuscita (" + path.string() + ")");
  }
  auto conn = db::OpenSqliteFile(path.string());
  // A test's file need not survive a power cut: no waits for the disk.
  conn->Execute("PRAGMA synchronous=OFF");
  // The schema, the drops and every insert are committed together at the end.
  db::Transaction tx(*conn);
  db::RunScript(*conn, schema::ListinoSql());
  for (const std::string& table : spec.senza_tabelle) conn->DropTable(table);
  // The TableExists check covers `Opzioni` having been dropped already through senza_tabelle.
  if (!spec.opzioni && conn->TableExists("Opzioni")) conn->DropTable("Opzioni");
  // Rows of a table left out are not written.
  auto has = [&](std::string_view table) { return conn->TableExists(table); };

  // For a missing table the loop walks an empty vector of the same type, so none of that table's
  // rows is written.
  for (const auto& nome : has("Carrier") ? spec.carriers : decltype(spec.carriers){}) {
    // A nullopt name is written as Null.
    db::Value p[] = {nome ? db::Value(*nome) : db::Value()};
    conn->Execute("INSERT INTO Carrier (NomeCarrier) VALUES (?)", p);
  }
  for (const auto& d : has("Destinazioni") ? spec.destinazioni : decltype(spec.destinazioni){}) {
    db::Value p[] = {d.nazione, d.area, d.descrizione_naz,
                     d.descrizione_area.empty() ? d.area : d.descrizione_area, d.tipo};
    conn->Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
        "VALUES (?, ?, ?, ?, ?)",
        p);
  }
  for (const auto& g : has("GruppoDiDestinazioni") ? spec.gruppi : decltype(spec.gruppi){}) {
    db::Value p[] = {g.gruppo, g.nazione, g.area};
    conn->Execute(
        "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)", p);
  }
  for (const auto& r : has("Listino") ? spec.prezzi : decltype(spec.prezzi){}) {
    // The distance, band, duration and time-slot columns get fixed text; tipo_arrot_costo is
    // widened to int64_t for the value.
    db::Value p[] = {r.gruppo,   "Distanze", "Fasce",       "Durate",
                     "Piena",    r.minimo,   r.risposta,    r.minuto,
                     r.arrot_costo, int64_t{r.tipo_arrot_costo}};
    conn->Execute(
        "INSERT INTO Listino (sGruppoDest_e, sGruppoDist_e, sGruppoFasce_e, sGruppoDurate_e, "
        "sFasciaOraria_e, cCostoMinimo, cCostoRisposta, cCostoMinuto, iArrotCosto, "
        "iTipoArrotCosto) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        p);
  }
  // Option rows are written only when the table was kept.
  if (spec.opzioni) {
    for (const auto& o : spec.righe_opzioni) {
      db::Value p[] = {o.section, o.entry, o.value ? db::Value(*o.value) : db::Value(),
                       o.default_value ? db::Value(*o.default_value) : db::Value()};
      conn->Execute("INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES (?, ?, ?, ?)",
                    p);
    }
  }
  // Committed before the connection is closed.
  tx.Commit();
  conn->Close();
}

SmallPriceList PriceListWithUrbanTariff(std::string nome) {
  SmallPriceList s;
  s.carriers = {std::move(nome)};
  // Each destination is {nazione, area, tipo, descrizione_area}; descrizione_naz keeps its
  // default.
  s.destinazioni = {{"39", "02", "Locali", "Milano"},
                    {"39", "06", "Nazionali", "Roma"},
                    {"39", "011", "Nazionali", "Torino"}};
  s.gruppi = {{"Urbana Milano", "39", "02"},
              {"Nazionale", "39", "06"},
              {"Nazionale", "39", "011"}};
  // Only the groups are set; every amount and rounding column keeps the defaults of Prezzo.
  s.prezzi = {{"Urbana Milano"}, {"Nazionale"}};
  return s;
}

}  // namespace narvos::fixtures
