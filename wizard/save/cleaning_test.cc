/*
 * Tests the cleaning procedures and the country switch against each database form. The fixture
 * writes two price lists, each with a destination of its own and one shared area, 0999, under
 * different descriptions. It then seeds the generated reference data and one destination of every
 * type, some with one-character area prefixes for the international edition. The switch tests need
 * no parameter and run on SQLite only.
 */
#include "wizard/save/cleaning.h"

#include <gtest/gtest.h>

#include "wizard/save/country_switch.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::Conta;
using testing::ProductDb;
using testing::Righe;
using Strings = std::vector<std::string>;

class PuliziaTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!product_.available()) return;
    // listini_ is set only when the database form is available; tests that use it start with
    // NARVOS_REQUIRE_DB.
    listini_ = dir_ / "Listini";
    fs::create_directories(listini_);
    // Two price lists as delivered: each adds a destination of its own, and
    // both one that the first gives another name.
    for (size_t i = 0; i < 2; ++i) {
      const fs::path path =
          testing::ScriviListino(listini_ / model_.carriers[i].file_name, model_, i);
      auto conn = OpenPriceList(path);
      const db::Value own[] = {i == 0 ? "0111" : "0222", i == 0 ? "Primo" : "Secondo"};
      conn->Execute(
          "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
          "VALUES ('39', ?, 'Italia', ?, 'Nazionali')",
          own);
      // The shared area is typed adjacent and carries coordinates, so the copy that wins can be
      // told apart by its description and shows the retyping to national.
      const db::Value shared[] = {i == 0 ? "Comune del primo" : "Comune del secondo"};
      conn->Execute(
          "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo, "
          "rLat, rLong) VALUES ('39', '0999', 'Italia', ?, 'Adiacenti', 45.5, 9.25)",
          shared);
    }
    // The fixture's database is prepared once; the first test instead builds a fresh database per
    // case.
    Prepara(product_.conn());
  }

  // The generated reference data, and destinations of every type, among them
  // one-character area prefixes.
  void Prepara(db::Connection& conn) {
    testing::ScriviDatiDiRiferimento(conn, model_, dir_.path());
    // The 0041 rows have one-character areas, which the international edition leaves
    // untyped-changed, and the district rows are the ones the cleaning deletes.
    for (const char* row :
         {"'39', '0777', 'Distrettuali'", "'39', '0666', 'Adiacenti'", "'39', '0555', 'Regionali'",
          "'0041', '9', 'Locali'", "'0041', '8', 'Regionali'", "'0041', '7', 'Distrettuali'"}) {
      conn.Execute("INSERT INTO Destinazioni (sNazione, sArea, sTipo) VALUES (" + std::string(row) +
                   ")");
    }
  }

  DatiPulizia Dati(int sessione) {
    // The file order sets which list's copy of a shared destination is kept: the first.
    return {sessione, listini_, {model_.carriers[0].file_name, model_.carriers[1].file_name}};
  }

  narvos::testing::TempDir dir_;
  ProductDb product_{GetParam(), dir_.path()};
  fixtures::FixtureModel model_ = testing::ModelloPiccolo(2);
  fs::path listini_;
  Texts texts_;
};

TEST_P(PuliziaTest, MergesTheDestinationsAndEmptiesTheConfiguration) {
  NARVOS_REQUIRE_DB(product_);
  struct Case {
    const char* name;
    int sessione;
    const char* edizione;
    // The number of Siti rows left: none after a complete set-up, the reference data's single row
    // after tariffs only.
    int64_t siti;
    Strings tipi;  // of the destinations added above, in key order
  };
  const Case cases[] = {
      {"complete, single country",
       kSessioneCompleta,
       "1",
       0,
       {"39|0666|Nazionali", "39|0555|Nazionali", "0041|9|Nazionali", "0041|8|Nazionali"}},
      {"tariffs only, international",
       kSessioneSoloTariffe,
       "2",
       1,
       {"39|0666|Nazionali", "39|0555|Nazionali", "0041|9|Locali", "0041|8|Regionali"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database, so both start from the same rows.
    narvos::testing::TempDir other;
    ProductDb product(GetParam(), other.path());
    db::Connection& conn = product.conn();
    Prepara(conn);
    const int64_t destinazioni = Conta(conn, "SELECT count(*) FROM Destinazioni");
    texts_.Override(kTestoEdizione, c.edizione);
    testing::PaginaProva page;

    PulisciNarvos(conn, Dati(c.sessione), texts_, page);

    // PaginaProva records each progress value the procedure sets.
    EXPECT_EQ(page.valori, (std::vector<float>{10, 15}));
    // Each list's own destination added, the shared one from the first list;
    // the district ones gone.
    EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Destinazioni"), destinazioni + 3 - 2);
    // 0999 appears once, with the first list's description and coordinates, its adjacent type
    // turned national.
    EXPECT_EQ(Righe(conn,
                    "SELECT sArea, sDescrizioneArea, sTipo, rLat FROM Destinazioni WHERE sArea IN "
                    "('0111', '0222', '0999') ORDER BY lPKId"),
              (Strings{"0111|Primo|Nazionali|<null>", "0999|Comune del primo|Nazionali|45.5",
                       "0222|Secondo|Nazionali|<null>"}));
    EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Destinazioni WHERE sTipo = 'Distrettuali'"), 0);
    // In edition "2" the 0041 rows keep their types because their areas are one character long;
    // the 39 rows become national in both editions.
    EXPECT_EQ(Righe(conn,
                    "SELECT sNazione, sArea, sTipo FROM Destinazioni WHERE sArea IN "
                    "('0666', '0555', '9', '8') ORDER BY lPKId"),
              c.tipi);
    // The generated local destinations are national now in both editions.
    EXPECT_EQ(Conta(conn,
                    "SELECT count(*) FROM Destinazioni WHERE sTipo = 'Locali' AND "
                    "sNazione = '39'"),
              0);
    for (const char* table : {"Carrier", "CarrierSiti", "GruppoDiDestinazioni"}) {
      EXPECT_EQ(Conta(conn, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Siti"), c.siti);
    // Groups of the other kinds stay for the imports to share.
    EXPECT_GT(Conta(conn, "SELECT count(*) FROM FasceOrarie"), 0);
  }
}

// A price list that cannot be opened ends the cleaning there, with its error;
// what ran before stays.
TEST_P(PuliziaTest, APriceListThatCannotBeOpenedEndsTheCleaning) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  DatiPulizia dati = Dati(kSessioneCompleta);
  // The missing file comes after both real lists, so their destinations are already merged when
  // the open fails.
  dati.file_scelti.push_back("Mancante.mdb");
  testing::PaginaProva page;
  EXPECT_THROW(PulisciNarvos(conn, dati, texts_, page), db::DbError);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Destinazioni WHERE sArea IN ('0111', '0222')"), 2);
  // The failure comes before the carrier tables are emptied and before any progress is set.
  EXPECT_GT(Conta(conn, "SELECT count(*) FROM Carrier"), 0);
  EXPECT_TRUE(page.valori.empty());
}

// A destination the product database refuses is skipped, and the ones after
// it are still copied: on the server form the copy's transaction stays
// usable.
TEST_P(PuliziaTest, ARefusedDestinationDoesNotStopTheCopy) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  // Each form gets its own trigger syntax; both refuse only the row with area 0111.
  if (product_.server()) {
    conn.Execute(
        "CREATE FUNCTION rifiuta() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN IF NEW.sArea = "
        "''0111'' THEN RAISE EXCEPTION ''rifiutata''; END IF; RETURN NEW; END'");
    conn.Execute(
        "CREATE TRIGGER rifiuta BEFORE INSERT ON Destinazioni FOR EACH ROW EXECUTE "
        "FUNCTION rifiuta()");
  } else {
    conn.Execute(
        "CREATE TRIGGER rifiuta BEFORE INSERT ON Destinazioni WHEN new.sArea = '0111' "
        "BEGIN SELECT RAISE(ABORT, 'rifiutata'); END");
  }
  // The refused row comes before the shared one in the first list.
  testing::PaginaProva page;
  // The first list's own row 0111 is refused, yet 0999 from the same list and 0222 from the second
  // are still copied. The empty Carrier table shows the procedure went on to the deletions.
  PulisciNarvos(conn, Dati(kSessioneSoloTariffe), texts_, page);
  EXPECT_EQ(Righe(conn,
                  "SELECT sArea, sDescrizioneArea FROM Destinazioni WHERE sArea IN "
                  "('0111', '0222', '0999') ORDER BY lPKId"),
            (Strings{"0999|Comune del primo", "0222|Secondo"}));
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Carrier"), 0);
}

TEST_P(PuliziaTest, SvuotaTabelleNarvosLeavesTheRowsItKeeps) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  conn.Execute("UPDATE Derivati SET cTotCosto = 12.5, cSogliaCosto = 3");
  conn.Execute("INSERT INTO ConfrontoCarrier (sMese, sCarrier) VALUES ('01', 'X')");
  // These rows test the section matching: "VALUTA", "valutaLire" and "configurazione"/"Valuta"
  // must go, while "Valute", "Wizard", "PROCESS"/"DisableExtAutoLoad" and "Processo" must stay.
  for (const char* row :
       {"'VALUTA', 'Euro'", "'valutaLire', 'x'", "'Valute', 'y'", "'Wizard', 'Ultima'",
        "'Configurazione', 'LimiteAllegatiMail'", "'configurazione', 'Valuta'",
        "'PROCESS', 'DisableExtAutoLoad'", "'Processo', 'x'"}) {
    conn.Execute("INSERT INTO Opzioni (sSection, sEntry) VALUES (" + std::string(row) + ")");
  }
  const int64_t derivati = Conta(conn, "SELECT count(*) FROM Derivati");
  ASSERT_GT(derivati, 0);
  // Tariffs-only runs first, so the Siti row survives one pass before the complete set-up deletes
  // it.
  for (int sessione : {kSessioneSoloTariffe, kSessioneCompleta}) {
    SCOPED_TRACE(sessione);
    SvuotaTabelleNarvos(conn, sessione);
    for (const char* table : {"GruppoDiDurate", "Destinazioni", "FasceOrarie", "Calendario",
                              "ConfrontoCarrier", "GruppoDiFasce", "GruppoDiDistanze", "Carrier",
                              "CarrierSiti", "GruppoDiDestinazioni", "PrefissiInterconnessione"}) {
      EXPECT_EQ(Conta(conn, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Siti"), sessione == kSessioneCompleta ? 0 : 1);
    // The Derivati rows stay; only their cost totals and thresholds are zeroed.
    EXPECT_EQ(Righe(conn, "SELECT count(*), sum(cTotCosto), sum(cSogliaCosto) FROM Derivati"),
              Strings{std::to_string(derivati) + "|0|0"});
    // The kept rows include the reference data's own "Process" and "swing" entries, listed in key
    // order.
    EXPECT_EQ(Righe(conn, "SELECT sSection, sEntry FROM Opzioni ORDER BY lPKId"),
              (Strings{"Process|DisableExtAutoLoad", "swing|costo", "swing|durata", "swing|numeri",
                       "Valute|y", "Wizard|Ultima", "Configurazione|LimiteAllegatiMail",
                       "PROCESS|DisableExtAutoLoad", "Processo|x"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, PuliziaTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard

namespace narvos::wizard {
namespace {

TEST(CambioNazioneTest, OnlyTheInternationalEditionSwitches) {
  struct Case {
    const char* edizione;
    bool nuovo;
    const char* scelta;
    const char* salvata;
    bool want;
  };
  // Only the text "2" counts as the international edition, so "2 " never switches. A new site
  // always switches, an existing one only when the country differs, and "italia" against "Italia"
  // counts as the same country.
  const Case cases[] = {
      {"1", true, "Italia", "", false},         {"1", false, "Svizzera", "Italia", false},
      {"2", false, "Italia", "Italia", false},  {"2", true, "Italia", "Italia", true},
      {"2", false, "Svizzera", "Italia", true}, {"2", false, "italia", "Italia", false},
      {"2 ", true, "Italia", "", false},
  };
  for (const Case& c : cases) {
    Texts texts;
    texts.Override(kTestoEdizione, c.edizione);
    EXPECT_EQ(CambioNazioneRichiesto(texts, c.nuovo, c.scelta, c.salvata), c.want)
        << c.edizione << " " << c.nuovo << " " << c.scelta << " " << c.salvata;
  }
}

// The switch empties the tables before it loads the new country: with no
// country folder nothing comes back, and a tariffs-only session keeps its
// site row.
TEST(CambioNazioneTest, EmptiesTheTablesBeforeLoadingTheCountry) {
  narvos::testing::TempDir dir;
  testing::ProductDb product(testing::kSqlite, dir.path());
  db::Connection& conn = product.conn();
  testing::ScriviDatiDiRiferimento(conn, testing::ModelloPiccolo(1), dir.path());
  const Texts texts;
  DatiCambioNazione nazione;
  nazione.program_folder = nazione.work_dir = dir.path();
  nazione.ini_principale = dir.path() / "Narvos2000.ini";
  // No folder exists for this country, so nothing is copied back into the emptied tables.
  nazione.nazione_scelta = "Nessuna";
  CambiaNazione(conn, kSessioneSoloTariffe, nazione, texts);
  EXPECT_EQ(testing::Conta(conn, "SELECT count(*) FROM Destinazioni"), 0);
  EXPECT_EQ(testing::Conta(conn, "SELECT count(*) FROM Siti"), 1);
  // A complete set-up run on the same database removes the site row that the tariffs-only run
  // kept.
  CambiaNazione(conn, kSessioneCompleta, nazione, texts);
  EXPECT_EQ(testing::Conta(conn, "SELECT count(*) FROM Siti"), 0);
}

}  // namespace
}  // namespace narvos::wizard
