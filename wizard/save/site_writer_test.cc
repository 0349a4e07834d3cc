#include "wizard/save/site_writer.h"

#include <gtest/gtest.h>

#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

using testing::Conta;
using testing::ProductDb;
using testing::Righe;
using Strings = std::vector<std::string>;

constexpr const char* kSito =
    "SELECT sCodice, sNome, sMarca, sModello, sCountryId, sAreaLocale, bAbilitataImportaz, "
    "sFileDati, sImportazione, dImpAlle, dDataProssimaImp, dOraProssimaImp, dImpOgni, "
    "bAbilitaErrori, lDimensione, bAbilitaLog, iGiorni, bAbilitaConfronto, sCarrierDiRifer, "
    "iCommessa, sValoreCommessa, cCostoScattoAccesso FROM Siti ORDER BY lPKId";
constexpr const char* kNazione =
    "SELECT sSection, sEntry, sValue, sDefault FROM Opzioni WHERE sEntry = 'Nazione' "
    "ORDER BY lPKId";

DatiSito Completo() {
  DatiSito d;
  d.tipo_sessione = kSessioneCompleta;
  d.codice = "MI";
  d.nome = "Sede di Milano";
  d.file_dati = "/narvos/NarvosRec1/MI.dat";
  d.marca = "Astra";
  d.modello = "AX 100";
  d.nazione = "Italia";
  d.area = "Milano";
  d.codice_nazione = "39";
  return d;
}

class SalvaSitoTest : public ::testing::TestWithParam<std::string> {
 protected:
  narvos::testing::TempDir dir_;
  ProductDb product_{GetParam(), dir_.path()};
  Texts texts_;
};

// A complete set-up adds the row with every column the wizard knows; the
// times of day and the numbers are stored as such on both forms.
TEST_P(SalvaSitoTest, CompleteSetUpAddsTheRowAndTheCountryEntry) {
  NARVOS_REQUIRE_DB(product_);
  struct Case {
    const char* name;
    bool due_listini;
    const char* want_confronto;
  };
  const Case cases[] = {
      {"one price list", false, "0|<null>"},
      {"two price lists", true, "-1|Voxitalia"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::Connection& conn = product_.conn();
    conn.Execute("DELETE FROM Siti");
    SalvaSito(conn, Completo(), texts_,
              c.due_listini ? std::optional<std::string>("Voxitalia") : std::nullopt);
    EXPECT_EQ(Righe(conn, kSito),
              Strings{std::string("MI|Sede di Milano|Astra|AX 100|Italia|Milano|-1|"
                                  "/narvos/NarvosRec1/MI.dat|Oraria|1899-12-30 00:00:00|<null>|"
                                  "<null>|1899-12-30 00:00:01|-1|99999|0|1|") +
                      c.want_confronto + "|0|<null>|<null>"});
    EXPECT_EQ(Righe(conn, kNazione), Strings{"Process|Nazione|39|39"});
  }
}

TEST_P(SalvaSitoTest, TheCountryEntryIsAddedWhenMissingAndOverwrittenWhenPresent) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  conn.Execute("DELETE FROM Opzioni WHERE sEntry = 'Nazione'");
  DatiSito d = Completo();
  d.codice_nazione = "41";
  SalvaSito(conn, d, texts_);
  EXPECT_EQ(Righe(conn, kNazione), Strings{"Process|Nazione|41|39"});

  conn.Execute("DELETE FROM Siti");
  conn.Execute("UPDATE Opzioni SET sValue = 'x', sDefault = 'y' WHERE sEntry = 'Nazione'");
  conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Process', 'Nazione', 'z')");
  d.codice_nazione = "39";
  SalvaSito(conn, d, texts_);
  // The first row overwritten, the second left.
  EXPECT_EQ(Righe(conn, kNazione), (Strings{"Process|Nazione|39|39", "Process|Nazione|z|<null>"}));
}

// A row of the site's code still there (its code holding a quote) is left as
// it is, and so is the settings entry.
TEST_P(SalvaSitoTest, AnExistingRowOfTheCodeIsLeftAlone) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  conn.Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('D''AM', 'vecchio')");
  conn.Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('DAM', 'altro')");
  DatiSito d = Completo();
  d.codice = "d'am";
  d.codice_nazione = "41";
  SalvaSito(conn, d, texts_);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Siti"), 2);
  EXPECT_EQ(Righe(conn, kNazione), Strings{"Process|Nazione|<null>|39"});
}

// A tariffs-only session changes the country, the area and the job-code mode
// of every row and nothing else; settings are not touched.
TEST_P(SalvaSitoTest, TariffsOnlyChangesCountryAreaAndJobCodeMode) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  SalvaSito(conn, Completo(), texts_);
  conn.Execute(
      "UPDATE Siti SET iCommessa = 2, sValoreCommessa = '#', bAbilitaConfronto = -1, "
      "sCarrierDiRifer = 'Voxitalia', cCostoScattoAccesso = 0.1");
  const Strings before = Righe(conn, kSito);
  const Strings settings = Righe(conn, "SELECT * FROM Opzioni ORDER BY lPKId");
  DatiSito d;
  d.tipo_sessione = kSessioneSoloTariffe;
  d.nazione = "Svizzera";
  d.area = "Lugano";
  d.codice = "XX";
  SalvaSito(conn, d, texts_);
  std::string want = before[0];
  want.replace(want.find("Italia|Milano"), 13, "Svizzera|Lugano");
  want.replace(want.find("|2|#|"), 5, "|0|#|");
  EXPECT_EQ(Righe(conn, kSito), Strings{want});
  EXPECT_EQ(Righe(conn, "SELECT * FROM Opzioni ORDER BY lPKId"), settings);

  d.tipo_sessione = 2;  // driver only: nothing
  d.nazione = "Francia";
  SalvaSito(conn, d, texts_);
  EXPECT_EQ(Righe(conn, kSito), Strings{want});
}

// After the imports the reference carrier is the urban carrier's registered
// name, in the row this save wrote only.
TEST_P(SalvaSitoTest, TheReferenceCarrierTakesTheRegisteredName) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  DatiSito d = Completo();
  SalvaSito(conn, d, texts_, "Telefonia");
  conn.Execute("INSERT INTO Siti (sCodice, sCarrierDiRifer) VALUES ('RM', 'Telefonia')");
  AggiornaCarrierDiRiferimento(conn, d, "Telefonia", "Telefonia~1");
  EXPECT_EQ(Righe(conn, "SELECT sCodice, sCarrierDiRifer FROM Siti ORDER BY lPKId"),
            (Strings{"MI|Telefonia~1", "RM|Telefonia"}));

  // The registered name unchanged, or a tariffs-only session: nothing changes.
  conn.Execute("UPDATE Siti SET sCarrierDiRifer = 'Telefonia'");
  AggiornaCarrierDiRiferimento(conn, d, "Telefonia", "Telefonia");
  d.tipo_sessione = kSessioneSoloTariffe;
  AggiornaCarrierDiRiferimento(conn, d, "Telefonia", "Altro");
  EXPECT_EQ(Righe(conn, "SELECT sCodice, sCarrierDiRifer FROM Siti ORDER BY lPKId"),
            (Strings{"MI|Telefonia", "RM|Telefonia"}));
}

INSTANTIATE_TEST_SUITE_P(Forme, SalvaSitoTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard
