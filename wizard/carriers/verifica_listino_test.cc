/*
 * Tests EsaminaListino and VerificaDatabaseCarrier on fixture files. Each case writes a complete
 * price list or one lacking a table, the carrier rows or Opzioni. It then checks the listino flag
 * and carrier name, and confirms the file's bytes are unchanged. Further cases cover table and
 * file names in another letter case, and paths that are not databases at all.
 */
#include "wizard/carriers/verifica_listino.h"

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/test_support.h"
#include "tools/small_price_list.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using fixtures::SmallPriceList;

struct Case {
  const char* name;
  SmallPriceList spec;
  bool listino;
  std::optional<std::string> nome;
};

// A complete price list for "Alfa" with just one of the required tables left out.
SmallPriceList Senza(std::string tabella) {
  SmallPriceList s = fixtures::PriceListWithUrbanTariff("Alfa");
  s.senza_tabelle = {std::move(tabella)};
  return s;
}

TEST(VerificaDatabaseCarrier, TellsPriceListsByTheirTablesAndCarrierRow) {
  std::vector<Case> cases = {
      {"complete", fixtures::PriceListWithUrbanTariff("Alfa"), true, "Alfa"},
      {"empty Carrier", [] {
         SmallPriceList s = fixtures::PriceListWithUrbanTariff("x");
         s.carriers.clear();
         return s;
       }(), false, std::nullopt},
      {"Null name still a price list", [] {
         SmallPriceList s;
         s.carriers = {std::nullopt, std::string("Secondo")};
         return s;
       }(), true, std::nullopt},
      {"first row names the carrier", [] {
         SmallPriceList s;
         s.carriers = {std::string("Primo"), std::string("Secondo")};
         return s;
       }(), true, "Primo"},
      {"no Opzioni", [] {
         SmallPriceList s = fixtures::PriceListWithUrbanTariff("Beta");
         s.opzioni = false;
         return s;
       }(), true, "Beta"},
  };
  // One case per required table, each expected to fail.
  for (const char* tabella : {"Listino", "Destinazioni", "Carrier", "FasceOrarie",
                              "GruppoDiDestinazioni", "GruppoDiDistanze", "GruppoDiDurate",
                              "GruppoDiFasce"}) {
    cases.push_back({tabella, Senza(tabella), false, std::nullopt});
  }
  testing::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / ("l" + std::to_string(n++) + ".mdb");
    fixtures::WriteSmallPriceList(path, c.spec);
    // Taken before the check, to prove afterwards that the read-only open wrote nothing.
    const std::string before = testing::ReadBytes(path);
    const EsameListino esito = EsaminaListino(path);
    EXPECT_EQ(esito.listino, c.listino);
    EXPECT_EQ(esito.nome_carrier, c.nome);
    EXPECT_EQ(VerificaDatabaseCarrier(path), c.listino);
    EXPECT_EQ(testing::ReadBytes(path), before);
  }
}

TEST(VerificaDatabaseCarrier, FindsTablesAndFileWithoutRegardToCase) {
  testing::TempDir dir;
  const fs::path path = dir / "Listino.MDB";
  fixtures::WriteSmallPriceList(path, fixtures::PriceListWithUrbanTariff("Gamma"));
  {
    auto conn = db::OpenSqliteFile(path.string());
    // Each table reaches its new letter case through a temporary name. The lookup must then find
    // GRUPPODIFASCE and carrier without regard to case.
    conn->RenameTable("GruppoDiFasce", "tmp_fasce");
    conn->RenameTable("tmp_fasce", "GRUPPODIFASCE");
    conn->RenameTable("Carrier", "tmp_carrier");
    conn->RenameTable("tmp_carrier", "carrier");
  }
  EXPECT_TRUE(VerificaDatabaseCarrier(path));
  // The lower-case path resolves to Listino.MDB.
  EXPECT_EQ(EsaminaListino(dir / "listino.mdb").nome_carrier, "Gamma");
}

TEST(VerificaDatabaseCarrier, RefusesWhatIsNoPriceListWithoutCreatingIt) {
  testing::TempDir dir;
  testing::WriteBytes(dir / "testo.mdb", "questo non è un database");
  testing::WriteBytes(dir / "vuoto.mdb", "");
  fs::create_directory(dir / "cartella.mdb");
  for (const char* name : {"testo.mdb", "vuoto.mdb", "cartella.mdb", "manca.mdb"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(VerificaDatabaseCarrier(dir / name));
  }
  // An empty path is refused before any open.
  EXPECT_FALSE(VerificaDatabaseCarrier(""));
  // The missing path was not created by the check.
  EXPECT_FALSE(fs::exists(dir / "manca.mdb"));
  // The empty file stays at zero bytes rather than becoming a new database.
  EXPECT_EQ(fs::file_size(dir / "vuoto.mdb"), 0u);
}

}  // namespace
}  // namespace narvos::wizard
