/*
 * Turns a FixtureModel into database rows and files. WriteReferenceData, WritePriceList,
 * WritePrefissi and WriteCalls only execute statements on a connection the caller supplies.
 * CreatePriceLists, WritePriceListFile and CreatePrefissi create the database through the schema,
 * wrap the writer in a transaction and commit. The group tables use fixed group names, time bands,
 * duration steps and validity dates that the Listino rows repeat, so these must change together.
 * The file helpers note each path in the plan's made list before creating it, and only when
 * nothing is there yet.
 */
#include "tools/fixture_databases.h"

#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "schema/schema.h"

namespace narvos::fixtures {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- reference data

namespace {

// One time band of a group: start hour and minute, end hour, minute and second, the day type it
// applies to, and a colour value.
struct FasciaRow {
  const char* nome;
  int from_h, from_m, to_h, to_m, to_s;
  int tipo;
  int32_t colore;
};
// For each day type the bands cover the whole day, from 00:00:00 to 23:59:59, with no gap. They
// match the bands of PriceRows, so every Listino row's fascia and hours have a FasceOrarie row.
constexpr FasciaRow kFasce[] = {
    {"Ridotta", 0, 0, 8, 0, 0, kFeriale, 0x00FF00},  {"Piena", 8, 0, 18, 30, 0, kFeriale, 0x0000FF},
    {"Ridotta", 18, 30, 23, 59, 59, kFeriale, 0x00FF00}, {"Ridotta", 0, 0, 8, 0, 0, kSabato, 0x00FF00},
    {"Piena", 8, 0, 13, 0, 0, kSabato, 0x0000FF},    {"Ridotta", 13, 0, 23, 59, 59, kSabato, 0x00FF00},
    {"Ridotta", 0, 0, 23, 59, 59, kFestivo, 0x00FF00},
};
constexpr const char* kFasceGroup = "Standard";
constexpr const char* kDurateGroup = "Standard";
constexpr const char* kDistanzeGroup = "Unica";

// An empty string is stored as Null, not as an empty text.
db::Value OptText(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
db::Value OptReal(const std::optional<double>& v) { return v ? db::Value(*v) : db::Value(); }

// Fills the group tables with the fixed group names that every Listino row written by
// WritePriceList references.
void WriteGroupTables(db::Connection& conn, const FixtureModel& m) {
  for (const auto& r : m.group_rows) {
    db::Value p[] = {r.denominazione, r.nazione, r.area};
    conn.Execute("INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)",
                 p);
  }
  {
    // A single distance band, 0 to 99999 km, matching the lDalKm and lAlKm written on every price
    // row.
    db::Value p[] = {kDistanzeGroup, "Tutte le distanze", int64_t{0}, int64_t{99999}};
    conn.Execute("INSERT INTO GruppoDiDistanze (sDenominazione, sDescrizioneDistanza, lDa, lA) "
                 "VALUES (?, ?, ?, ?)",
                 p);
  }
  {
    // Two duration bands, the first minute and the rest, matching the two steps PriceRows
    // produces.
    db::Value p1[] = {kDurateGroup, "Primo minuto", int64_t{0}, int64_t{60}};
    db::Value p2[] = {kDurateGroup, "Minuti successivi", int64_t{60}, int64_t{999999999}};
    const char* sql = "INSERT INTO GruppoDiDurate (sDenominazione, sDescrizioneDurata, lDa, lA) "
                      "VALUES (?, ?, ?, ?)";
    conn.Execute(sql, p1);
    conn.Execute(sql, p2);
  }
  {
    // The validity range equals valid_from and valid_to in WritePriceList.
    db::Value p[] = {kFasceGroup, DateSerial(2000, 1, 1), DateSerial(2099, 12, 31)};
    conn.Execute("INSERT INTO GruppoDiFasce (sDescrizione, dValiditaDal, dValiditaAl) "
                 "VALUES (?, ?, ?)",
                 p);
  }
  for (const auto& f : kFasce) {
    db::Value p[] = {kFasceGroup, f.nome, TimeSerial(f.from_h, f.from_m, 0),
                     TimeSerial(f.to_h, f.to_m, f.to_s), int64_t{f.tipo}, int64_t{f.colore}};
    conn.Execute("INSERT INTO FasceOrarie (sGruppoFasce, sDenominazione, dDa, dA, iTipoGiorno, "
                 "lColore) VALUES (?, ?, ?, ?, ?, ?)",
                 p);
  }
}

}  // namespace

// The SQL is built once for the given table, and one INSERT runs per model destination. A
// coordinate with no value becomes Null.
void WriteDestinations(db::Connection& conn, const FixtureModel& m, const char* table) {
  std::string sql = std::string("INSERT INTO ") + table +
                    " (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo, rLat, rLong)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?)";
  for (const auto& d : m.destinations) {
    db::Value p[] = {d.nazione, d.area, d.descr_naz, d.descr_area, d.tipo, OptReal(d.lat),
                     OptReal(d.lon)};
    conn.Execute(sql, p);
  }
}

// Tries an UPDATE first and inserts only when it changed no row, so calling this twice for the
// same section and entry leaves one row. A null or empty default_value gives a Null sDefault
// through OptText.
void SetOption(db::Connection& conn, const char* section, const char* entry, const char* value,
               const char* default_value) {
  db::Value upd[] = {value, OptText(default_value ? default_value : ""), section, entry};
  int64_t n = conn.Execute(
      "UPDATE Opzioni SET sValue = ?, sDefault = ? WHERE sSection = ? AND sEntry = ?", upd);
  if (n == 0) {
    db::Value ins[] = {section, entry, value, OptText(default_value ? default_value : "")};
    conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES (?, ?, ?, ?)",
                 ins);
  }
}

// Fills one carrier's price list. `carrier_index` is checked by at(), so an index past the model's
// carriers throws std::out_of_range before anything is written.
void WritePriceList(db::Connection& conn, const FixtureModel& m, size_t carrier_index) {
  const Carrier& c = m.carriers.at(carrier_index);
  {
    db::Value p[] = {c.name, c.prefix};
    conn.Execute("INSERT INTO Carrier (NomeCarrier, sPrefissoInterconn) VALUES (?, ?)", p);
  }
  WriteDestinations(conn, m, "Destinazioni");
  WriteGroupTables(conn, m);
  const std::string sql =
      "INSERT INTO Listino (sGruppoDest_e, sGruppoDist_e, sGruppoFasce_e, sGruppoDurate_e, "
      "sFasciaOraria_e, iTipoGiorno_e, dDalleOre, dAlleOre, lDalKm, lAlKm, lDurataInizio, "
      "lDurataFine, dValiditaDal, dValiditaAl, cCostoMinimo, cCostoRisposta, cCostoMinuto, "
      "iTempoComposizione, iArrotDurata, iTipoArrotDurata, iArrotCosto, iTipoArrotCosto, "
      "iDurataRisposta, iDurataMinima) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const Date valid_from = DateSerial(2000, 1, 1), valid_to = DateSerial(2099, 12, 31);
  for (const PriceRow& r : PriceRows(m, carrier_index)) {
    // Only a carrier with a nonzero cost rounding (for example 0.01) carries its rounding type.
    // For one with 0 the type column is 0 as well.
    db::Value p[] = {r.gruppo,
                     kDistanzeGroup,
                     kFasceGroup,
                     kDurateGroup,
                     r.fascia,
                     int64_t{r.tipo_giorno},
                     r.dalle,
                     r.alle,
                     int64_t{0},
                     int64_t{99999},
                     int64_t{r.durata_inizio},
                     int64_t{r.durata_fine},
                     valid_from,
                     valid_to,
                     r.costo_minimo,
                     r.costo_risposta,
                     r.costo_minuto,
                     int64_t{0},
                     int64_t{c.arrot_durata},
                     int64_t{3},
                     c.arrot_costo,
                     int64_t{c.arrot_costo > 0 ? c.tipo_arrot_costo : 0},
                     int64_t{0},
                     int64_t{0}};
    conn.Execute(sql, p);
  }
  db::Value p[] = {"Configurazione", "Valuta", "Euro"};
  conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES (?, ?, ?)", p);
}

// Fills the product database: options, sites, the one exchange, carriers with their price-list
// paths, routing rows, calendar, destinations, groups, extensions, contacts and job codes.
void WriteReferenceData(db::Connection& conn, const FixtureModel& m, const fs::path& work_dir) {
  SetOption(conn, "Process", "Nazione", "39", "39");
  SetOption(conn, "Configurazione", "PrefissoInternazionale", "00", "00");
  SetOption(conn, "Configurazione", "Valuta", "Euro", nullptr);

  for (const auto& s : m.sites) {
    // Every site's sFileDati first points into NarvosRec1 under work_dir; AddDiagnosticFiles later
    // replaces it with the site's recorder file.
    db::Value p[] = {s.codice,
                     s.nome,
                     kPbxBrand,
                     kPbxModel,
                     "Italia",
                     s.area_name,
                     db::Value::Bool(true),
                     (work_dir / "NarvosRec1" / (s.codice + ".dat")).string(),
                     "Oraria",
                     TimeSerial(0, 0, 0),
                     TimeSerial(0, 0, 1),
                     db::Value::Bool(true),
                     int64_t{99999},
                     db::Value::Bool(false),
                     int64_t{1},
                     db::Value::Bool(s.confronto),
                     OptText(s.carrier_rif),
                     int64_t{0}};
    conn.Execute(
        "INSERT INTO Siti (sCodice, sNome, sMarca, sModello, sCountryId, sAreaLocale, "
        "bAbilitataImportaz, sFileDati, sImportazione, dImpAlle, dImpOgni, bAbilitaErrori, "
        "lDimensione, bAbilitaLog, iGiorni, bAbilitaConfronto, sCarrierDiRifer, iCommessa) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        p);
  }
  {
    // One Pabx row with the brand and model every site row names; AddDiagnosticFiles finds the
    // driver file through its sNomeDriver.
    db::Value p[] = {kPbxBrand, kPbxModel, kPbxDriver};
    conn.Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", p);
  }
  for (const auto& c : m.carriers) {
    // sDbTariffe names the carrier's working copy under work_dir/Carrier, by the carrier's file
    // name.
    db::Value p[] = {c.name, c.prefix, (work_dir / "Carrier" / c.file_name).string()};
    conn.Execute("INSERT INTO Carrier (sNomeCarrier, sPrefissoInterconn, sDbTariffe) "
                 "VALUES (?, ?, ?)",
                 p);
    // A carrier without an interconnection prefix, like the first seeded carrier, gets no
    // PrefissiInterconnessione row.
    if (!c.prefix.empty()) {
      db::Value q[] = {c.prefix, "Carrier " + c.name};
      conn.Execute("INSERT INTO PrefissiInterconnessione (sPrefisso, sDescrizione) VALUES (?, ?)",
                   q);
    }
  }
  for (const auto& l : m.lcrs) {
    // Each routing rule covers the whole day, 00:00:00 to 23:59:59, on every line, with no
    // per-call charge.
    db::Value p[] = {l.sito,
                     l.gruppo,
                     l.carrier,
                     "Tutte",
                     TimeSerial(0, 0, 0),
                     TimeSerial(23, 59, 59),
                     int64_t{l.priorita},
                     Currency(),
                     db::Value::Bool(false)};
    conn.Execute("INSERT INTO CarrierSiti (sSito_e, sGruppoDestinazioni, sCarrier_e, sLinea, "
                 "dDalle, dAlle, iPriorita, cCostoScatto, bTassazioneScatti) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 p);
  }
  for (const auto& r : m.calendar) {
    // The seven weekday rows carry no date, so dData is Null for them.
    db::Value p[] = {r.data ? db::Value(*r.data) : db::Value(), int64_t{r.giorno},
                     int64_t{r.tipo}};
    conn.Execute("INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (?, ?, ?)", p);
  }
  WriteDestinations(conn, m, "Destinazioni");
  WriteGroupTables(conn, m);
  for (const auto& e : m.extensions) {
    db::Value p[] = {e.numero,
                     e.sito,
                     e.nome,
                     e.reparto,
                     e.centro_di_costo,
                     e.ubicazione,
                     int64_t{e.privacy},
                     db::Value::Bool(e.swing),
                     e.ricarico,
                     int64_t{0},
                     int64_t{0},
                     Currency(),
                     int64_t{e.soglia_minuti},
                     int64_t{e.soglia_chiamate},
                     Currency::FromDouble(e.soglia_costo)};
    conn.Execute("INSERT INTO Derivati (sNumero, sSito, sNome, sReparto, sCentroDiCosto, "
                 "sUbicazione, iPrivacy, bSwing, rRicaricoCosto, lTotMinuti, lTotChiamate, "
                 "cTotCosto, lSogliaMinuti, lSogliaChiamate, cSogliaCosto) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 p);
  }
  for (const auto& c : m.contacts) {
    db::Value p[] = {c.nome, c.numero, OptText(c.localita), int64_t{0}, int64_t{0}};
    conn.Execute("INSERT INTO Rubrica (sNome, sNumero, sLocalita, lTotaleSelezioniO, "
                 "lTotaleSelezioniI) VALUES (?, ?, ?, ?, ?)",
                 p);
  }
  for (const auto& j : m.job_codes) {
    db::Value p[] = {j.codice, j.descrizione, j.sito, int64_t{j.privacy}};
    conn.Execute("INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES (?, ?, ?, ?)",
                 p);
  }
}

// Fills a fresh prefix database. The options are plain INSERTs rather than SetOption, with the
// same values WriteReferenceData sets.
void WritePrefissi(db::Connection& conn, const FixtureModel& m) {
  struct Opt {
    const char *section, *entry, *value, *def;
  };
  constexpr Opt kOpts[] = {{"Process", "Nazione", "39", "39"},
                           {"Configurazione", "PrefissoInternazionale", "00", "00"},
                           {"Configurazione", "Valuta", "Euro", nullptr}};
  for (const auto& o : kOpts) {
    db::Value p[] = {o.section, o.entry, o.value, o.def ? db::Value(o.def) : db::Value()};
    conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES (?, ?, ?, ?)", p);
  }
  WriteDestinations(conn, m, "Destinazioni");
  {
    // Two ranges delivered with the prefix database for the next upgrade.
    db::Value p1[] = {"39", "352", "Italia", "Rete mobile D", "Cellulari", 0.0, 0.0};
    // Ranges 352 and 353 are not among the model's mobile prefixes, so they exist only in
    // Destinazioninuove.
    db::Value p2[] = {"39", "353", "Italia", "Rete mobile D", "Cellulari", 0.0, 0.0};
    const char* sql = "INSERT INTO Destinazioninuove (sNazione, sArea, sDescrizioneNaz, "
                      "sDescrizioneArea, sTipo, rLat, rLong) VALUES (?, ?, ?, ?, ?, ?, ?)";
    conn.Execute(sql, p1);
    conn.Execute(sql, p2);
  }
  for (const auto& r : m.calendar) {
    db::Value p[] = {r.data ? db::Value(*r.data) : db::Value(), int64_t{r.giorno},
                     int64_t{r.tipo}};
    conn.Execute("INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (?, ?, ?)", p);
  }
  for (const auto& c : m.carriers) {
    if (c.prefix.empty()) continue;
    db::Value p[] = {c.prefix, "Carrier " + c.name};
    conn.Execute("INSERT INTO PrefissiInterconnessione (sPrefisso, sDescrizione) VALUES (?, ?)", p);
  }
  // The model holds each pair of nearby areas in both orders, so each pair gives two rows.
  for (const auto& [src, dst] : m.nearby) {
    db::Value p[] = {src, dst};
    conn.Execute("INSERT INTO NearbyAreas (SrcArea, DstArea) VALUES (?, ?)", p);
  }
  for (const auto& d : m.destinations) {
    // Only Italian rows with a region go into Regionali; the mobile ranges get no region in
    // BuildModel and are skipped.
    if (d.nazione != "39" || d.region.empty()) continue;
    db::Value p[] = {d.area, d.region};
    conn.Execute("INSERT INTO Regionali (sPrefisso, sRegione) VALUES (?, ?)", p);
  }
}

// Inserts calls in batches of up to 200 rows, each batch as one multi-row INSERT with 13
// parameters per row (2600 per full batch). For example, 450 calls run as two full batches and
// then a final 50-row statement.
void WriteCalls(db::Connection& conn, const FixtureModel& m, int64_t count) {
  constexpr int kColumns = 13;
  constexpr int kBatch = 200;
  auto insert_sql = [](int rows) {
    std::string sql =
        "INSERT INTO Chiamate (dData, dOra, dRisposta, dDurata, dTempoComp, lScatti, sCommessa, "
        "sSito, sDerivato, sTipo, sLinea, iStato, sNumero) VALUES ";
    for (int r = 0; r < rows; ++r) {
      sql += r ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    }
    return sql;
  };
  // The full-batch statement is built once; only the final partial batch needs its own SQL.
  const std::string full_sql = insert_sql(kBatch);
  std::vector<db::Value> params;
  params.reserve(kColumns * kBatch);
  int rows = 0;
  auto flush = [&] {
    if (rows == 0) return;
    conn.Execute(rows == kBatch ? full_sql : insert_sql(rows), params);
    params.clear();
    rows = 0;
  };
  GenerateCalls(m, count, [&](const CallRow& c) {
    params.emplace_back(c.data);
    params.emplace_back(c.ora);
    params.emplace_back(c.risposta);
    params.emplace_back(c.durata);
    // dTempoComp is always zero.
    params.emplace_back(Date(0));
    params.emplace_back(int64_t{c.scatti});
    params.push_back(OptText(c.commessa));
    params.emplace_back(c.sito);
    params.emplace_back(c.derivato);
    params.emplace_back(c.tipo);
    params.emplace_back(c.linea);
    params.emplace_back(int64_t{c.stato});
    params.push_back(OptText(c.numero));
    // The batch is executed inside the callback as soon as it holds 200 rows, so params never
    // grows past one batch.
    if (++rows == kBatch) flush();
    // Returning false ends GenerateCalls early once the plan's stop flag is set.
    return !(m.plan.stop && *m.plan.stop);
  });
  // On a stop this throws before the last partial batch is flushed, so those rows are not inserted
  // by this call.
  StopIfAsked(m.plan);
  flush();
}

void StopIfAsked(const FixturePlan& plan) {
  if (plan.stop && *plan.stop) throw std::runtime_error("costruzione interrotta");
}

// ---------------------------------------------------------------- files

namespace {

// symlink_status does not follow links, so a link to nothing counts as there; a failed status
// query counts as not there.
bool There(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

void WillMake(const FixturePlan& plan, const fs::path& path) {
  // With no made list in the plan nothing is recorded; an existing path is never noted.
  if (plan.made && !There(path)) plan.made->push_back(path);
}

void WillMakeDatabase(const FixturePlan& plan, const fs::path& path) {
  // The companion names are noted only when the database itself is new; an existing database and
  // its companions are not noted at all.
  if (!plan.made || There(path)) return;
  plan.made->push_back(path);
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    fs::path file = path;
    file += companion;
    WillMake(plan, file);
  }
}

void MakeFolders(const FixturePlan& plan, const fs::path& dir) {
  if (plan.made) {
    std::vector<fs::path> missing;
    // Walks up from `dir` while the folders are missing, and stops at the root, where the parent
    // equals the path. For example, if /a exists and dir is /a/b/c, it collects /a/b/c and then
    // /a/b.
    for (fs::path p = dir; !p.empty() && !There(p); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    // The collected folders are inserted in reverse, so the highest missing folder is noted first.
    plan.made->insert(plan.made->end(), missing.rbegin(), missing.rend());
  }
  fs::create_directories(dir);
}

void WriteFile(const FixturePlan& plan, const fs::path& path, std::string_view bytes, mode_t mode) {
  // The path is noted before writing, so it stays in the made list even if the write then throws.
  WillMake(plan, path);
  if (std::error_code ec = paths::AtomicWriteFile(path, bytes, mode)) {
    throw fs::filesystem_error("write", path, ec);
  }
}

void WritePriceListFile(const fs::path& path, const FixtureModel& model, size_t carrier_index) {
  // Noting happens before the schema creates the file; otherwise the check would see the new file
  // and note nothing.
  WillMakeDatabase(model.plan, path);
  auto conn = schema::CreateListinoDatabase(path);
  db::Transaction tx(*conn);
  WritePriceList(*conn, model, carrier_index);
  tx.Commit();
}

// Paths are returned in carrier order, one per carrier, matching carrier_index.
std::vector<fs::path> CreatePriceLists(const fs::path& folder, const FixtureModel& model) {
  std::vector<fs::path> paths;
  for (size_t i = 0; i < model.carriers.size(); ++i) {
    paths.push_back(folder / model.carriers[i].file_name);
    WritePriceListFile(paths.back(), model, i);
  }
  return paths;
}

void CreatePrefissi(const fs::path& path, const FixtureModel& model) {
  WillMakeDatabase(model.plan, path);
  auto conn = schema::CreatePrefissiDatabase(path);
  db::Transaction tx(*conn);
  WritePrefissi(*conn, model);
  tx.Commit();
}

}  // namespace narvos::fixtures
