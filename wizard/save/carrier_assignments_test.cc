/*
 * Tests PrioritaGruppo on a table of cases built on one or two carriers, and SalvaCarrierSiti
 * against a product database in each form named by testing::Forme(). The fixture writes two price
 * lists into the work folder's Carrier subfolder, then seeds two site rows and one old rule for
 * each of three site codes, so every database test can check that only the saved site's rules are
 * replaced. SetUp skips the seeding when the form is not available, and each database test starts
 * with NARVOS_REQUIRE_DB.
 */
#include "wizard/save/carrier_assignments.h"

#include <gtest/gtest.h>

#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::Conta;
using testing::ProductDb;
using testing::Righe;
using Strings = std::vector<std::string>;

// The file name is the name plus ".mdb", and the registered name is the name itself; urbani stays
// empty, so no case here reaches priority 6.
CarrierAssegnato Carrier(const char* nome, std::map<std::string, std::string> gruppi = {}) {
  CarrierAssegnato c;
  c.file = std::string(nome) + ".mdb";
  c.nome = nome;
  c.gruppi = std::move(gruppi);
  return c;
}

// The priority rules, the last matching rule deciding; the urban group found
// through the carrier's map of renamed groups, the groups picked on the pages
// compared as they are.
TEST(PrioritaGruppoTest, TheLastMatchingRuleDecides) {
  struct Case {
    const char* name;
    bool due;                   // two price lists
    bool rinominato;            // the urban group was renamed "Urbana Milano~1" on a clash
    int speciali;               // cboGruppi index
    bool ha_propri;             // the main carrier has adjacent / regional tariffs of its own
    const char* scelto;         // the group picked on the adjacent or regional page
    const char* urbano_scelto;  // the group picked on the urban tariff group page
    bool urbano;                // a row of the urban carrier
    const char* gruppo;
    int want;
  };
  // A worked case: gruppo_locali is "Urbana Milano", and with rinominato the map turns it into
  // "Urbana Milano~1". Only that stored name gets 3, so a row named "Urbana Milano" falls back to
  // 5, and "urbana milano~1" also gets 5 because the comparison counts letter case.
  const Case cases[] = {
      {"main, any group", false, false, 0, false, "", "", false, "Nazionale", 5},
      {"one carrier, the urban group", false, false, 0, false, "", "", false, "Urbana Milano", 3},
      {"one carrier, the urban group renamed", false, true, 0, false, "", "", false,
       "Urbana Milano~1", 3},
      {"one carrier, the renamed group's old name", false, true, 0, false, "", "", false,
       "Urbana Milano", 5},
      {"one carrier, the urban group also picked on the urban page", false, false, 0, false, "",
       "Urbana Milano", false, "Urbana Milano", 7},
      {"adjacent group picked, without adjacent tariffs", false, false, 1, false, "Vicini", "",
       false, "Vicini", 7},
      {"adjacent group picked, with adjacent tariffs", false, false, 1, true, "Vicini", "", false,
       "Vicini", 5},
      {"regional group picked, without regional tariffs", false, false, 2, false, "Vicini", "",
       false, "Vicini", 7},
      {"regional group picked, with regional tariffs", false, false, 2, true, "Vicini", "", false,
       "Vicini", 5},
      {"no special tariff", false, false, 0, false, "Vicini", "", false, "Vicini", 5},
      {"a picked group renamed on a clash keeps the default", false, false, 1, false, "Vicini", "",
       false, "Vicini~1", 5},
      {"names compare letter case counting", false, true, 0, false, "", "", false,
       "urbana milano~1", 5},
      {"two carriers: the main carrier's urban group", true, false, 0, false, "", "", false,
       "Urbana Milano", 5},
      {"two carriers: the urban page's pick plays no part", true, false, 0, false, "", "Nazionale",
       false, "Nazionale", 5},
      {"two carriers: the adjacent pick still counts", true, false, 1, false, "Vicini", "", false,
       "Vicini", 7},
      {"urban carrier, any group", true, false, 0, false, "", "", true, "Nazionale", 9},
      {"urban carrier, its urban group", true, false, 0, false, "", "", true, "Urbana Milano", 3},
      {"urban carrier, its urban group under its new name", true, true, 0, false, "", "", true,
       "Urbana Milano~1", 3},
      {"urban carrier, a pick of the adjacent page", true, false, 1, false, "Vicini", "", true,
       "Vicini", 9},
  };
  // The one rename is given to the carrier that holds the urban group: the single carrier, or the
  // urban carrier when there are two lists.
  const std::map<std::string, std::string> rinominati = {{"Urbana Milano", "Urbana Milano~1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatiAssegnazioni d;
    d.gruppo_locali = "Urbana Milano";
    d.gruppi_speciali = c.speciali;
    // Both flags and both picks are set from the same fields; gruppi_speciali then decides which
    // pair the priority reads, so the regional cases reuse "Vicini".
    d.ha_adiacenti = d.ha_regionali = c.ha_propri;
    d.scelto_adiacenti = d.scelto_regionali = c.scelto;
    d.scelto_urbano = c.urbano_scelto;
    // Without a rename the map is empty, so every group name stands for itself.
    const auto mappa = c.rinominato ? rinominati : std::map<std::string, std::string>{};
    if (c.due) {
      d.principale = Carrier("Principale");
      d.urbano = Carrier("Urbano", mappa);
    } else {
      d.principale = Carrier("Unico", mappa);
    }
    EXPECT_EQ(PrioritaGruppo(d, c.urbano, c.gruppo), c.want);
  }
}

// The test parameter is the name of the database form.
class AssegnazioniTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The lists go under work_/Carrier, the place the tariffs-only test also opens the working
    // copy from. They are written even when the database form is unavailable.
    fs::create_directories(work_ / "Carrier");
    for (size_t i = 0; i < 2; ++i) {
      testing::ScriviListino(work_ / "Carrier" / model_.carriers[i].file_name, model_, i);
    }
    if (!product_.available()) return;
    db::Connection& conn = product_.conn();
    // The doubled quote stores D'AM, the code Dati gives, so the site code exercised contains an
    // apostrophe.
    conn.Execute("INSERT INTO Siti (sCodice) VALUES ('D''AM')");
    conn.Execute("INSERT INTO Siti (sCodice) VALUES ('RM')");
    // One old rule per code: the rule of D'AM is to be replaced, and the rules of RM and DAM must
    // survive. DAM has no Siti row and differs from D'AM only by the apostrophe.
    for (const char* sito : {"D''AM", "RM", "DAM"}) {
      conn.Execute(std::string("INSERT INTO CarrierSiti (sSito_e, sGruppoDestinazioni, "
                               "sCarrier_e, iPriorita, bTassazioneScatti) VALUES ('") +
                   sito + "', 'Vecchio', 'Vecchio', 1, 0)");
    }
  }

  DatiAssegnazioni Dati(int sessione) {
    DatiAssegnazioni d;
    d.tipo_sessione = sessione;
    d.codice_sito = "D'AM";
    d.work_dir = work_;
    // With no import outcome, the carrier keeps the name the carrier page listed, "Teleconnessa",
    // and its groups map is empty.
    d.principale = CarrierAssegnato::Da(model_.carriers[0].file_name, "Teleconnessa", nullptr);
    d.gruppo_locali = model_.sites[0].urban_group;
    return d;
  }

  // Declaration order matters: work_ and product_ are initialised from dir_, so dir_ must come
  // first.
  narvos::testing::TempDir dir_;
  fs::path work_ = dir_ / "Lavoro";
  ProductDb product_{GetParam(), dir_.path()};
  fixtures::FixtureModel model_ = testing::ModelloPiccolo(2);
  Texts texts_;
};

TEST_P(AssegnazioniTest, RewritesTheRulesOfTheSite) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  // Both passes run on the same database without a reset. The second pass's count of 2n rows shows
  // that the first pass's rules for D'AM were deleted too.
  for (const bool due : {false, true}) {
    SCOPED_TRACE(due ? "two carriers" : "one carrier");
    DatiAssegnazioni d = Dati(kSessioneCompleta);
    d.tassazione_scatti = due;
    // Through Righe, pulse charging reads back as -1 when true and as 0 when false, which gives
    // the two expected tails built below.
    d.costo_scatto = due ? 0.127 : 0;
    if (due) d.urbano = CarrierAssegnato::Da(model_.carriers[1].file_name, "Voxitalia", nullptr);
    SalvaCarrierSiti(conn, d, texts_);

    // Each carrier writes n rules, one per group. Ordered by lPKId, the main carrier's rows come
    // first and the urban carrier's follow.
    const size_t n = model_.groups.size();
    const Strings rows = Righe(conn,
                               "SELECT sSito_e, sGruppoDestinazioni, sCarrier_e, sLinea, dDalle, "
                               "dAlle, iPriorita, cCostoScatto, bTassazioneScatti FROM CarrierSiti "
                               "WHERE sSito_e = 'D''AM' ORDER BY lPKId");
    ASSERT_EQ(rows.size(), due ? 2 * n : n);
    const std::string pulses = due ? "0.127|-1" : "0|0";
    for (size_t i = 0; i < rows.size(); ++i) {
      const bool urbano = i >= n;
      const std::string& gruppo = model_.groups[i % n];
      // The fixture picks no adjacent or regional group and leaves urbani empty, so only 3, 5 and
      // 9 occur. With one carrier the urban group gets 3 and the others 5. With two carriers every
      // main row gets 5, the override on the next line, while urban rows get 3 for the urban group
      // and 9 otherwise.
      const int priorita = gruppo == d.gruppo_locali ? 3 : (urbano ? 9 : 5);
      EXPECT_EQ(rows[i], "D'AM|" + gruppo + "|" + (urbano ? "Voxitalia" : "Teleconnessa") +
                             "|Tutte|1899-12-30 00:00:00|1899-12-30 23:59:59|" +
                             std::to_string(due && !urbano ? 5 : priorita) + "|" + pulses);
    }
    // Rules of other sites stay.
    EXPECT_EQ(Righe(conn,
                    "SELECT sSito_e FROM CarrierSiti WHERE sCarrier_e = 'Vecchio' ORDER BY "
                    "lPKId"),
              (Strings{"RM", "DAM"}));
  }
}

// A tariffs-only session takes the code of the first site row; a working copy
// without destination groups gives no rows, the old ones deleted all the same.
TEST_P(AssegnazioniTest, TariffsOnlyTakesTheFirstSitesCode) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  // Emptying the working copy's destination groups leaves the save nothing to write. The copy is
  // closed before the save opens the same file.
  auto copia = OpenPriceList(work_ / "Carrier" / model_.carriers[0].file_name);
  copia->Execute("DELETE FROM GruppoDiDestinazioni");
  copia->Close();
  DatiAssegnazioni d = Dati(kSessioneSoloTariffe);
  // The tariffs-only session ignores this code. Only RM and DAM remain, so the deleted rule was
  // that of D'AM, the first site row; had "RM" been used, the RM rule would have gone instead.
  d.codice_sito = "RM";
  SalvaCarrierSiti(conn, d, texts_);
  EXPECT_EQ(Righe(conn, "SELECT sSito_e FROM CarrierSiti ORDER BY lPKId"), (Strings{"RM", "DAM"}));
}

// A working copy that is missing ends the procedure before anything changes.
TEST_P(AssegnazioniTest, AMissingWorkingCopyIsAnError) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  DatiAssegnazioni d = Dati(kSessioneCompleta);
  // This file is never written under work_/Carrier, so opening it fails.
  d.principale.file = "Mancante.mdb";
  EXPECT_THROW(SalvaCarrierSiti(conn, d, texts_), db::DbError);
  // All three old rules remain, so the failure came before the site's rules were deleted.
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM CarrierSiti"), 3);
}

// One instance of each database test for every form name.
INSTANTIATE_TEST_SUITE_P(Forme, AssegnazioniTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard
