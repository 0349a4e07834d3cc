/*
 * Checks that the product, price-list and prefix scripts create the tables and column kinds the
 * code relies on, on a fresh SQLite file for each test and, when a server is configured, on
 * PostgreSQL. Each SQLite test creates its file in a TempDir through a Create*Database helper and
 * inspects it through the returned connection. Shared checkers such as ExpectProductSchema and
 * ExpectSecondDestinationRefused take a plain db::Connection, so the same checks run on both
 * backends. ColumnAsDeclared is tested apart, against names given in other letter cases.
 */
#include "schema/schema.h"
#include "platform/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace narvos::schema {
namespace {

namespace fs = std::filesystem;
using db::ColumnType;

using TempDir = ::narvos::testing::TempDir;

// Matches names without regard to case, since a server may give them back in lower case; the
// pointer aims into `cols`, so it is valid only while that vector lives.
const db::ColumnInfo* FindColumn(const std::vector<db::ColumnInfo>& cols, std::string_view name) {
  for (const auto& c : cols) {
    if (EqualsNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

// One expected column: the table, the name, the kind db reports, and for text columns the declared
// length.
struct ColumnCase {
  const char* table;
  const char* column;
  ColumnType type;
  int size;  // checked for text columns only
};

// The columns the engine and the wizard depend on, with their kinds.
constexpr ColumnCase kProductColumns[] = {
    {"Chiamate", "lPKId", ColumnType::kCounter, 0},
    {"Chiamate", "dData", ColumnType::kDateTime, 0},
    {"Chiamate", "sGiorno_c", ColumnType::kText, 10},
    {"Chiamate", "sFasciaOraria_c", ColumnType::kText, 50},
    {"Chiamate", "cCosto1_c", ColumnType::kCurrency, 0},
    {"Chiamate", "rDifferenzaPerc_c", ColumnType::kSingle, 0},
    {"Chiamate", "lScatti", ColumnType::kLong, 0},
    {"Chiamate", "iStato", ColumnType::kShort, 0},
    {"Chiamate", "sTipoDestinazione_c", ColumnType::kText, 50},
    {"Chiamate", "sNazione_c", ColumnType::kText, 50},
    {"Chiamate", "sArea_c", ColumnType::kText, 50},
    {"Chiamate", "cCostoAccesso_c", ColumnType::kCurrency, 0},
    {"Derivati", "bSwing", ColumnType::kBit, 0},
    {"Derivati", "rRicaricoCosto", ColumnType::kSingle, 0},
    {"Derivati", "cTotCosto", ColumnType::kCurrency, 0},
    {"Rubrica", "lTotaleSelezioniO", ColumnType::kLong, 0},
    {"Swing", "dMinutiConversazione", ColumnType::kDateTime, 0},
    {"CarrierSiti", "bTassazioneScatti", ColumnType::kBit, 0},
    {"CarrierSiti", "iPriorita", ColumnType::kShort, 0},
    {"Calendario", "iTipo", ColumnType::kShort, 0},
    {"Destinazioni", "rLat", ColumnType::kSingle, 0},
    {"Carrier", "sDbTariffe", ColumnType::kText, 255},
    {"Opzioni", "sValue", ColumnType::kText, 255},
    {"Statistiche", "dDurataSquilloMedia", ColumnType::kDateTime, 0},
    {"ConfrontoCarrier", "sTotali", ColumnType::kCurrency, 0},
    {"NomiCampi", "sAlias", ColumnType::kText, 100},
    {"Pabx", "sNomeDriver", ColumnType::kText, 255},
    {"PrefissiInterconnessione", "sPrefisso", ColumnType::kText, 50},
};

// Every table the product script must create; only existence is checked here, columns are checked
// through kProductColumns.
constexpr const char* kProductTables[] = {
    "Calendario",       "CarrierSiti",     "CarrSitiApp",       "Carrier",
    "Chiamate",         "Commesse",        "ConfrontoCarrier",  "Derivati",
    "Destinazioni",     "Eventi",          "FasceOrarie",       "GruppoDiDestinazioni",
    "GruppoDiDistanze", "GruppoDiDurate",  "GruppoDiFasce",     "NomiCampi",
    "Opzioni",          "Pabx",            "PrefissiInterconnessione", "Rubrica",
    "Scarti",           "Siti",            "StampaPercentuali", "StatPeriodiRaggr",
    "StatTipiValore",   "Statistiche",     "Swing",             "TimeZone",
    "Valute",
};

// Columns are fetched again for each case, so cases from different tables can be mixed in one
// list. The ASSERT_NE returns from this helper at the first missing column, so later cases are not
// checked.
void ExpectColumns(db::Connection& conn, std::span<const ColumnCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    auto cols = conn.Columns(c.table);
    const db::ColumnInfo* info = FindColumn(cols, c.column);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, c.type);
    // Size is compared only for text, because the other kinds carry 0 in the table above and their
    // reported size is not checked.
    if (c.type == ColumnType::kText) {
      EXPECT_EQ(info->size, c.size);
    }
  }
}

void ExpectProductSchema(db::Connection& conn) {
  for (const char* t : kProductTables) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(conn.TableExists(t));
  }
  ExpectColumns(conn, kProductColumns);
}

TEST(ProductSchema, CreatesEveryTableWithDeclaredKinds) {
  TempDir dir;
  auto conn = CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  ExpectProductSchema(*conn);
}

// Compares names exactly and in order, so both a reordered or renamed column and a change of
// letter case in the script fail here.
TEST(ProductSchema, ChiamateColumnsInRowLayoutOrder) {
  TempDir dir;
  auto conn = CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  const std::vector<std::string> want = {
      "lPKId",       "dData",          "sGiorno_c",        "dOra",
      "sFasciaOraria_c", "dRisposta",  "dDurata",          "dTempoComp",
      "cTariffa_c",  "lScatti",        "cCosto1_c",        "cCosto2_c",
      "cDifferenza_c", "rDifferenzaPerc_c", "sCarrier1_c", "sCarrier2_c",
      "sCommessa",   "sSito",          "sReparto_c",       "sCentroDiCosto_c",
      "sDerivato",   "sNomeDerivato_c", "sTipo",           "sLinea",
      "iStato",      "sTipoDestinazione_c", "sNumero",     "sNome_c",
      "sNazione_c",  "sArea_c",        "sEsitoChiamata_c", "sCampo1",
      "sCampo2",     "sCampo3",        "sCampo4",          "cCostoAccesso_c"};
  std::vector<std::string> got;
  for (const auto& c : conn->Columns("Chiamate")) got.push_back(c.name);
  EXPECT_EQ(got, want);
}

// One settings row expected in Opzioni after creation, keyed by section and entry.
struct OptionCase {
  const char* section;
  const char* entry;
  const char* value;  // nullptr: Null
  const char* default_value;
};
// The first three rows have a Null value and only a default, for example Process/Nazione has value
// Null and default "39"; the swing rows hold the same text in both.
constexpr OptionCase kDefaultOptions[] = {
    {"Process", "Nazione", nullptr, "39"},
    {"Configurazione", "PrefissoInternazionale", nullptr, "00"},
    {"Process", "DisableExtAutoLoad", nullptr, "0"},
    {"swing", "costo", "0", "0"},
    {"swing", "durata", "00.01", "00.01"},
    {"swing", "numeri", "1", "1"},
};

TEST(ProductSchema, HoldsTheDefaultSettingsRows) {
  TempDir dir;
  auto conn = CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  for (const auto& o : kDefaultOptions) {
    SCOPED_TRACE(std::string(o.section) + "/" + o.entry);
    // Bound in order to the two `?` markers of the query below.
    db::Value params[] = {o.section, o.entry};
    auto cur = conn->Query("SELECT sValue, sDefault FROM Opzioni WHERE sSection = ? AND sEntry = ?",
                           params);
    // A missing row stops this test here, since Get on an empty cursor cannot be checked.
    ASSERT_FALSE(cur->Eof());
    if (o.value == nullptr) {
      EXPECT_TRUE(cur->Get(0).IsNull());
    } else {
      EXPECT_EQ(cur->Get(0).AsText(), o.value);
    }
    EXPECT_EQ(cur->Get(1).AsText(), o.default_value);
  }
}

// Repeated codes are legal data: the readers keep the first row of a key.
struct RepeatCase {
  const char* name;
  const char* insert;
};
// Each statement runs twice in the test below; a unique index on any of these columns would make
// the second run fail.
constexpr RepeatCase kRepeatsAllowed[] = {
    {"site code", "INSERT INTO Siti (sCodice, sNome, bAbilitaLog) VALUES ('S1', 'Sede', 0)"},
    {"extension", "INSERT INTO Derivati (sNumero, sSito) VALUES ('201', 'S1')"},
    {"carrier name", "INSERT INTO Carrier (sNomeCarrier, sDbTariffe) VALUES ('Tel', '/x.mdb')"},
    {"calendar date", "INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (46016, 5, 2)"},
    {"group row", "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) "
                  "VALUES ('Roma', '39', '06')"},
    {"lcr rule", "INSERT INTO CarrierSiti (sSito_e, sCarrier_e, sGruppoDestinazioni, sLinea, "
                 "bTassazioneScatti) VALUES ('S1', 'Tel', 'Roma', 'Tutte', 0)"},
    {"contact", "INSERT INTO Rubrica (sNome, sNumero) VALUES ('Rossi', '0612345')"},
    {"tally", "INSERT INTO Swing (sNumero, sSito) VALUES ('0612345', 'S1')"},
    {"job code", "INSERT INTO Commesse (sCodice, sSito) VALUES ('77', 'S1')"},
    {"option", "INSERT INTO Opzioni (sSection, sEntry) VALUES ('Wizard', 'X')"},
};

TEST(ProductSchema, AcceptsRepeatedValuesWhereReadersKeepTheFirst) {
  TempDir dir;
  auto conn = CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  for (const auto& c : kRepeatsAllowed) {
    SCOPED_TRACE(c.name);
    // Execute gives the number of rows affected, so both runs must insert exactly one row.
    EXPECT_EQ(conn->Execute(c.insert), 1);
    EXPECT_EQ(conn->Execute(c.insert), 1);
  }
}

// The same (sNazione, sArea) pair inserted twice: the first insert must succeed and the second
// must throw DbError with kConstraint. Silent acceptance is reported through ADD_FAILURE. Shared
// by the SQLite test and the PostgreSQL test.
void ExpectSecondDestinationRefused(db::Connection& conn) {
  const char* insert =
      "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
      "VALUES ('39', '06', 'Italia', 'Roma', 'Nazionali')";
  EXPECT_EQ(conn.Execute(insert), 1);
  try {
    conn.Execute(insert);
    ADD_FAILURE() << "second row accepted";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.code(), db::ErrorCode::kConstraint);
  }
}

TEST(ProductSchema, RefusesASecondDestinationForOnePrefixPair) {
  TempDir dir;
  auto conn = CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  ExpectSecondDestinationRefused(*conn);
}

// Two inserts must get increasing keys from the counter column, and a computed column left out of
// the insert, here sGiorno_c, must read back as Null.
TEST(ProductSchema, CounterKeysAreAssigned) {
  TempDir dir;
  auto conn = CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  conn->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (46000, '0612345')");
  int64_t first = conn->LastInsertId();
  conn->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (46000, '0612346')");
  EXPECT_GT(conn->LastInsertId(), first);
  auto cur = conn->Query("SELECT sGiorno_c FROM Chiamate");
  ASSERT_FALSE(cur->Eof());
  EXPECT_TRUE(cur->Get(0).IsNull());
}

// A price-list file holds its own Carrier, Destinazioni, group tables and Opzioni next to Listino.
TEST(ListinoSchema, CreatesThePriceListTables) {
  TempDir dir;
  auto conn = CreateListinoDatabase(dir.path() / "Tel.mdb");
  for (const char* t : {"Carrier", "Listino", "Destinazioni", "GruppoDiDestinazioni",
                        "GruppoDiDistanze", "GruppoDiDurate", "GruppoDiFasce", "FasceOrarie",
                        "Opzioni"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(conn->TableExists(t));
  }
  constexpr ColumnCase kCols[] = {
      {"Listino", "PKID", ColumnType::kCounter, 0},
      {"Listino", "iArrotCosto", ColumnType::kDouble, 0},
      {"Listino", "lDurataInizio", ColumnType::kLong, 0},
      {"Listino", "cCostoMinuto", ColumnType::kCurrency, 0},
      {"Listino", "dDalleOre", ColumnType::kDateTime, 0},
      {"Listino", "iTipoGiorno_e", ColumnType::kShort, 0},
      {"Carrier", "NomeCarrier", ColumnType::kText, 100},
      {"Opzioni", "sDefault", ColumnType::kText, 50},
  };
  ExpectColumns(*conn, kCols);
  // PKID must be the first column of Listino, matching the order the rebuild lists expect.
  EXPECT_EQ(conn->Columns("Listino").front().name, "PKID");
}

TEST(PrefissiSchema, CreatesTheCountryTables) {
  TempDir dir;
  auto conn = CreatePrefissiDatabase(dir.path() / "Prefissi.mdb");
  for (const char* t : {"Opzioni", "Destinazioni", "Destinazioninuove", "Calendario",
                        "PrefissiInterconnessione", "NearbyAreas", "Regionali"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(conn->TableExists(t));
  }
}

// The reset closes the first connection, so the second call meets a file that already exists and
// must throw DbError.
TEST(ProductSchema, CreateRefusesAnExistingFile) {
  TempDir dir;
  auto path = dir.path() / "Narvos2000.mdb";
  CreateProductDatabase(path).reset();
  EXPECT_THROW(CreateProductDatabase(path), db::DbError);
}

// The server form: each script on PostgreSQL through ODBC, in a schema of
// its own that is dropped afterwards, so that the shared test database stays
// clean.
bool InCi() {
  // Only the exact value "true" counts as CI; any other value, or none, means a local run.
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// Without NARVOS_PG_CONN the test is skipped locally but fails in CI, so CI cannot pass without
// exercising the server path.
TEST(ProductSchema, CreatesOnPostgreSql) {
  const char* text = std::getenv("NARVOS_PG_CONN");
  if (text == nullptr || *text == '\0') {
    if (InCi()) FAIL() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  // Process id plus a random number keeps schema names of concurrent runs on the shared database
  // apart, for example schema_test_product_4242_318207.
  const std::string suffix =
      std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}() % 1000000);
  struct Script {
    const char* name;
    std::string_view sql;
  };
  const Script scripts[] = {
      {"product", ProductSql()}, {"listino", ListinoSql()}, {"prefissi", PrefissiSql()}};
  for (const auto& sc : scripts) {
    SCOPED_TRACE(sc.name);
    const std::string schema = std::string("schema_test_") + sc.name + "_" + suffix;
    // A new connection for each script, so the search_path set for one schema does not carry over
    // to the next.
    auto conn = db::Open(text);
    conn->Execute("CREATE SCHEMA " + schema);
    // An exception drops the schema and is rethrown. Failed EXPECT checks do not throw, so the
    // drop after the block runs in that case too.
    try {
      // public holds the citext extension the case-insensitive columns use.
      conn->Execute("SET search_path TO " + schema + ", public");
      db::RunScript(*conn, sc.sql);
      // Only the product script gets the full table, column and uniqueness checks here; the other
      // two are only required to create some table.
      if (std::string_view(sc.name) == "product") {
        ExpectProductSchema(*conn);
        ExpectSecondDestinationRefused(*conn);
      }
      EXPECT_FALSE(conn->Tables().empty());
    } catch (...) {
      conn->Execute("DROP SCHEMA " + schema + " CASCADE");
      throw;
    }
    conn->Execute("DROP SCHEMA " + schema + " CASCADE");
  }
}

}  // namespace
// A column as the scripts spell it, however its name and its table's are
// written (the server gives them back in lower case).
TEST(ColumnAsDeclared, GivesTheScriptsSpellingWhateverTheCase) {
  // Each case gives a table and column in some letter case and the spelling the scripts use. An
  // unknown column or an unknown table both give an empty string.
  const struct {
    const char* table;
    const char* column;
    const char* declared;
  } cases[] = {
      {"siti", "scodice", "sCodice"},        {"CHIAMATE", "CCOSTO1_C", "cCosto1_c"},
      {"Chiamate", "lpkid", "lPKId"},        {"listino", "ccostominimo", "cCostoMinimo"},
      {"chiamate", "nessuna", ""},           {"nessuna", "lpkid", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    EXPECT_EQ(ColumnAsDeclared(c.table, c.column), c.declared);
  }
}

}  // namespace narvos::schema
