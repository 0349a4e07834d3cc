// The final save's steps in the order of the final page, on generated
// installations: what they leave in the product database, the working copies
// and backcarr, on both forms, and the costing engine pricing a call with it.
#include <gtest/gtest.h>

#include "wizard/save/group_comparison.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::Conta;
using testing::CostaChiamataNazionale;
using testing::Costo;
using testing::Installazione;
using testing::ProductDb;
using testing::Righe;
using testing::Scelte;
using Strings = std::vector<std::string>;

constexpr const char* kTabelle[] = {
    "Siti",         "Opzioni",          "Carrier",       "CarrierSiti", "GruppoDiDestinazioni",
    "Destinazioni", "GruppoDiDistanze", "GruppoDiFasce", "FasceOrarie", "GruppoDiDurate"};

// Every row of the tables the save writes, counter keys aside, in key order.
std::map<std::string, Strings> Contenuto(db::Connection& conn) {
  std::map<std::string, Strings> out;
  for (const char* table : kTabelle) {
    std::string columns;
    for (const db::ColumnInfo& c : conn.Columns(table)) {
      if (c.type == db::ColumnType::kCounter) continue;
      if (!columns.empty()) columns += ", ";
      columns += c.name;
    }
    out[table] = Righe(conn, "SELECT " + columns + " FROM " + table + " ORDER BY lPKId");
  }
  return out;
}

// A complete one-carrier set-up: the site row and its country entry, the
// carrier, its groups and destinations, the assignments with priorities 5
// and 3, all day on every line; the previous working copies in backcarr. The
// engine then costs a national call with the carrier's tariff, as on the
// generated installation where that carrier is the main one, and names it.
TEST(SalvataggioTest, OneCarrierSetUpIsWhatTheEngineCostsWith) {
  Installazione inst(testing::ModelloPiccolo(2));
  const Costo atteso = CostaChiamataNazionale(inst.folder.product_db, inst.model);
  ASSERT_EQ(atteso.errore, "");
  ASSERT_EQ(atteso.carrier, "Teleconnessa");
  ASSERT_GT(atteso.costo, 0);

  auto conn = db::OpenSqliteFile(inst.folder.product_db.string());
  Scelte scelte = testing::SceltePerUnCarrier(inst.folder, inst.model);
  testing::FakeServices fake;
  testing::PaginaProva page;
  const testing::Salvataggio salvato = testing::Salva(*conn, scelte, fake.services(), page);

  EXPECT_TRUE(fake.messages.shown().empty());
  EXPECT_EQ(salvato.spostamento.spostati, (Strings{"Teleconnessa.mdb", "Voxitalia.mdb"}));
  for (const char* f : {"Teleconnessa.mdb", "Voxitalia.mdb"}) {
    EXPECT_TRUE(fs::exists(inst.folder.work_dir / "backcarr" / f)) << f;
  }
  ASSERT_EQ(salvato.importazioni.size(), 1u);
  EXPECT_TRUE(salvato.importazioni[0].riuscita) << salvato.importazioni[0].errore;
  // 3 at the start, 15 after the cleaning, 70 for the one import, 95 after the
  // assignments, 100 at the end.
  EXPECT_EQ(page.valori, (std::vector<float>{3, 10, 15, 30, 45, 70, 85, 95, 100}));

  EXPECT_EQ(Righe(*conn,
                  "SELECT sCodice, sNome, sCountryId, sAreaLocale, bAbilitaConfronto, "
                  "sCarrierDiRifer FROM Siti"),
            Strings{"MI|Sede di Milano|Italia|Milano|0|<null>"});
  EXPECT_EQ(Righe(*conn,
                  "SELECT sValue, sDefault FROM Opzioni WHERE sSection = 'Process' AND "
                  "sEntry = 'Nazione'"),
            Strings{"39|39"});
  const fs::path copia = inst.folder.work_dir / "Carrier" / "Teleconnessa.mdb";
  EXPECT_EQ(Righe(*conn, "SELECT sNomeCarrier, sPrefissoInterconn, sDbTariffe FROM Carrier"),
            Strings{"Teleconnessa||" + copia.string()});
  EXPECT_EQ(Righe(*conn,
                  "SELECT iPriorita, count(*) FROM CarrierSiti GROUP BY iPriorita ORDER BY "
                  "iPriorita"),
            (Strings{"3|1", "5|" + std::to_string(inst.model.groups.size() - 1)}));
  for (const std::string& row :
       Righe(*conn, "SELECT sSito_e, sCarrier_e, sLinea, dDalle, dAlle FROM CarrierSiti")) {
    EXPECT_EQ(row, "MI|Teleconnessa|Tutte|1899-12-30 00:00:00|1899-12-30 23:59:59");
  }
  EXPECT_EQ(Righe(*conn, "SELECT sGruppoDestinazioni FROM CarrierSiti WHERE iPriorita = 3"),
            Strings{"Urbana Milano"});
  conn->Close();

  const Costo costo = CostaChiamataNazionale(inst.folder.product_db, inst.model);
  EXPECT_EQ(costo.errore, "");
  EXPECT_EQ(costo.carrier, "Teleconnessa");
  EXPECT_DOUBLE_EQ(costo.costo, atteso.costo);
}

class SalvataggioFormeTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (product_.available()) {
      testing::ScriviDatiDiRiferimento(product_.conn(), inst_.model, inst_.folder.work_dir);
    }
  }
  testing::Salvataggio Salva(const Scelte& scelte) {
    return testing::Salva(product_.conn(), scelte, fake_.services(), page_);
  }
  // Two chosen price lists: the main carrier's and the urban carrier's files,
  // in the order given.
  Scelte DueListini(size_t principale, size_t urbano, bool principale_prima) {
    Scelte s = testing::SceltePerUnCarrier(inst_.folder, inst_.model);
    const auto& m = inst_.model.carriers[principale];
    const auto& u = inst_.model.carriers[urbano];
    s.file_principale = m.file_name;
    s.file_urbano = u.file_name;
    s.carrier_principale = m.name;
    s.carrier_urbano = u.name;
    s.file_scelti =
        principale_prima ? Strings{m.file_name, u.file_name} : Strings{u.file_name, m.file_name};
    return s;
  }
  // A statement on a delivered price list.
  void SuListino(size_t carrier, std::string_view sql) {
    auto conn = OpenPriceList(inst_.folder.root / inst_.model.carriers[carrier].file_name);
    conn->Execute(sql);
  }
  // The rules as (carrier, group, priority), and checks that each names a
  // carrier row, a group of the product database and a group of the
  // carrier's working copy.
  Strings Regole() {
    db::Connection& conn = product_.conn();
    Strings out;
    for (const auto& row :
         ReadRows(conn,
                  "SELECT sCarrier_e, sGruppoDestinazioni, iPriorita FROM CarrierSiti "
                  "ORDER BY lPKId")
             .rows) {
      const std::string carrier = row[0].AsText(), gruppo = row[1].AsText();
      out.push_back(carrier + "|" + gruppo + "|" + row[2].AsText());
      const db::Value c[] = {carrier};
      const Rows copia = ReadRows(conn, "SELECT sDbTariffe FROM Carrier WHERE sNomeCarrier = ?", c);
      EXPECT_EQ(copia.rows.size(), 1u) << carrier;
      if (copia.rows.size() != 1) continue;
      const db::Value g[] = {gruppo};
      auto working = OpenPriceList(copia.rows[0][0].AsText());
      EXPECT_EQ(ReadRows(*working, "SELECT NomeCarrier FROM Carrier").rows.at(0).at(0).AsText(),
                carrier);
      // The group is in the product database with the rows of the copy's group.
      const char* kConta = "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = ?";
      const int64_t nella_copia = ReadRows(*working, kConta, g).rows[0][0].AsInt();
      EXPECT_GT(nella_copia, 0) << gruppo;
      EXPECT_EQ(ReadRows(conn, kConta, g).rows[0][0].AsInt(), nella_copia) << gruppo;
    }
    return out;
  }

  Installazione inst_{testing::ModelloPiccolo(2)};
  ProductDb product_{GetParam(), inst_.dir.path()};
  testing::FakeServices fake_;
  testing::PaginaProva page_;
};

// Two carriers whose groups clash: the urban group found through the map of
// renamed groups keeps priority 3 under its new name, the main carrier's
// urban group keeps 6 under its own, and a group picked on the adjacent page
// that was renamed keeps 5.
TEST_P(SalvataggioFormeTest, ClashingGroupNamesKeepTheirPriorities) {
  NARVOS_REQUIRE_DB(product_);
  // The urban carrier's urban group and the main carrier's "Europa" differ
  // from the other carrier's groups of those names.
  SuListino(1,
            "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES "
            "('Urbana Milano', '39', '0299')");
  SuListino(0,
            "DELETE FROM GruppoDiDestinazioni WHERE sDenominazione = 'Europa' AND "
            "lPKId IN (SELECT min(lPKId) FROM GruppoDiDestinazioni WHERE sDenominazione = "
            "'Europa')");
  struct Case {
    const char* name;
    bool principale_prima;
    Strings attese;  // rules of the groups that matter: carrier|group|priority
  };
  const Case cases[] = {
      {"main carrier first: the urban carrier's groups renamed",
       true,
       {"Teleconnessa|Urbana Milano|6", "Teleconnessa|Europa|7", "Voxitalia|Urbana Milano~1|3",
        "Voxitalia|Europa~1|9"}},
      {"urban carrier first: the main carrier's groups renamed",
       false,
       {"Teleconnessa|Urbana Milano~1|6", "Teleconnessa|Europa~1|5", "Voxitalia|Urbana Milano|3",
        "Voxitalia|Europa|9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scelte s = DueListini(0, 1, c.principale_prima);
    s.assegnazioni.gruppi_speciali = 1;
    s.assegnazioni.scelto_adiacenti = "Europa";
    const testing::Salvataggio salvato = Salva(s);
    for (const auto& e : salvato.importazioni) EXPECT_TRUE(e.riuscita) << e.file << e.errore;
    const Strings regole = Regole();
    EXPECT_EQ(regole.size(), 2 * inst_.model.groups.size());
    for (const std::string& attesa : c.attese) {
      EXPECT_NE(std::find(regole.begin(), regole.end(), attesa), regole.end()) << attesa;
    }
    EXPECT_EQ(std::count_if(regole.begin(), regole.end(),
                            [](const std::string& r) { return r.ends_with("|3"); }),
              1);
  }
}

// Two price lists whose carriers bear one name: the second is registered as
// "~1", and the carrier table, the working copies, the rules and the site's
// reference carrier agree.
TEST_P(SalvataggioFormeTest, TwoCarriersOfOneNameStayApart) {
  NARVOS_REQUIRE_DB(product_);
  SuListino(0, "UPDATE Carrier SET NomeCarrier = 'Telefonia'");
  SuListino(1, "UPDATE Carrier SET NomeCarrier = 'Telefonia'");
  Scelte s = DueListini(0, 1, true);
  s.carrier_principale = s.carrier_urbano = "Telefonia";
  const testing::Salvataggio salvato = Salva(s);
  ASSERT_EQ(salvato.importazioni.size(), 2u);
  EXPECT_EQ(salvato.importazioni[0].nome_registrato, "Telefonia");
  EXPECT_EQ(salvato.importazioni[1].nome_registrato, "Telefonia~1");
  db::Connection& conn = product_.conn();
  EXPECT_EQ(Righe(conn, "SELECT sNomeCarrier, sDbTariffe FROM Carrier ORDER BY lPKId"),
            (Strings{"Telefonia|" + salvato.importazioni[0].copia.string(),
                     "Telefonia~1|" + salvato.importazioni[1].copia.string()}));
  EXPECT_EQ(Righe(conn, "SELECT bAbilitaConfronto, sCarrierDiRifer FROM Siti"),
            Strings{"-1|Telefonia~1"});
  const Strings regole = Regole();  // checks the names against Carrier and the copies
  EXPECT_EQ(std::count_if(regole.begin(), regole.end(),
                          [](const std::string& r) { return r.starts_with("Telefonia~1|"); }),
            static_cast<long>(inst_.model.groups.size()));
  if (!product_.server()) {
    // The engine loads the configuration.
    product_.conn().Close();
    EXPECT_EQ(CostaChiamataNazionale(product_.file(), inst_.model).errore, "");
  }
}

// A second save of the same choices leaves the same rows, counter keys aside.
TEST_P(SalvataggioFormeTest, ASecondSaveGivesTheSameRows) {
  NARVOS_REQUIRE_DB(product_);
  const Scelte s = DueListini(0, 1, true);
  Salva(s);
  const auto primo = Contenuto(product_.conn());
  EXPECT_EQ(primo.at("Carrier").size(), 2u);
  Salva(s);
  EXPECT_EQ(Contenuto(product_.conn()), primo);
  EXPECT_EQ(fake_.messages.shown().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forme, SalvataggioFormeTest, ::testing::ValuesIn(testing::Forme()));

// The complete save on the server form gives the rows it gives on a file.
TEST(SalvataggioTest, TheServerFormGivesTheSameRowsAsAFile) {
  Installazione inst(testing::ModelloPiccolo(2));
  ProductDb server(testing::kPostgres, inst.dir.path());
  NARVOS_REQUIRE_DB(server);
  ProductDb file(testing::kSqlite, inst.dir.path());
  Scelte s = testing::SceltePerUnCarrier(inst.folder, inst.model);
  std::map<std::string, Strings> contenuti[2];
  for (int i = 0; i < 2; ++i) {
    ProductDb& product = i == 0 ? file : server;
    testing::ScriviDatiDiRiferimento(product.conn(), inst.model, inst.folder.work_dir);
    testing::FakeServices fake;
    testing::PaginaProva page;
    testing::Salva(product.conn(), s, fake.services(), page);
    contenuti[i] = Contenuto(product.conn());
  }
  EXPECT_EQ(contenuti[1], contenuti[0]);
}

}  // namespace
}  // namespace narvos::wizard
