// Runs beside a program that edits calls while they are costed (another
// workstation correcting dialled numbers): changer_standin gives calls not
// costed yet a number abroad, each change in a transaction of its own,
// between the last call costed and the next few thousand. Whenever a change
// lands, the call must come out costed for the number it holds at the end,
// and the change must stand: the costed database must equal, table by table,
// one costed with no other program beside it from a copy that held those
// changes from the start.
//
// On the file callproc costs a generated folder of
// NARVOS_BESIDE_EDITOR_CALLS calls (150 000 unless set); on the server form
// (scripts/pg-env) the engine costs a copy of it on the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "engine/callengine.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "procfront/testing/accanto.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;

constexpr const char* kNumeroNuovo = "004420712345678";

// The keys the program changed, from its list.
std::vector<int64_t> ChiaviCambiate(const fs::path& elenco) {
  std::vector<int64_t> chiavi;
  std::ifstream in(elenco);
  for (int64_t k; in >> k;) chiavi.push_back(k);
  return chiavi;
}

// The changes as they stand in the end, made beforehand on `db`.
void CambiaPrima(db::Connection& db, const std::vector<int64_t>& chiavi) {
  db::Transaction t(db);
  for (int64_t k : chiavi) {
    const db::Value p[] = {db::Value(kNumeroNuovo), db::Value(k)};
    EXPECT_EQ(db.Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = ?", p), 1);
  }
  t.Commit();
}

class AccantoAChiCambia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    fixtures::FixturePlan plan;
    plan.calls = prova::ChiamateGenerate("NARVOS_BESIDE_EDITOR_CALLS", 150000);
    generata_ = new fixtures::ProgramFolder(fixtures::BuildProgramFolder(*dir_ / "generata", plan));
  }
  static void TearDownTestSuite() {
    delete generata_;
    delete dir_;
  }

  // The program beside, changing calls of `destinazione` (a file, or with
  // `server` a libpq connection string) until Fine.
  static prova::Accanto Cambia(const std::vector<std::string>& destinazione,
                               const fs::path& elenco, const fs::path& dir, int per_giro = 5) {
    std::vector<std::string> argomenti = destinazione;
    for (const std::string& a : {std::string("--out"), elenco.string(), std::string("--every-ms"),
                                 std::string("20"), std::string("--count"),
                                 std::to_string(per_giro),
                                 std::string("--number"), std::string(kNumeroNuovo)}) {
      argomenti.push_back(a);
    }
    return prova::Accanto(CHANGER_PATH, argomenti, dir, "changer");
  }

  static void Esito(const std::string& rapporto, const std::vector<int64_t>& chiavi,
                    bool immediato = false) {
    EXPECT_EQ(prova::Cifra(rapporto, "failed"), 0) << "changes that gave up waiting for the lock";
    EXPECT_EQ(prova::Cifra(rapporto, "changed"), static_cast<int64_t>(chiavi.size()));
    // Enough changes that some land on calls read and not yet written. In
    // immediate mode the run holds the write lock most of the time, and a
    // change gets in only at its gaps: fewer get in.
    EXPECT_GE(chiavi.size(), immediato ? 5u : 20u);
  }

  static TempDir* dir_;
  static fixtures::ProgramFolder* generata_;
};

TempDir* AccantoAChiCambia::dir_ = nullptr;
fixtures::ProgramFolder* AccantoAChiCambia::generata_ = nullptr;

class AccantoAChiCambiaSulFile : public AccantoAChiCambia,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(AccantoAChiCambiaSulFile, ACallChangedWhileCostedIsCostedForWhatItHoldsAndKeepsTheChange) {
  const std::string nome = GetParam() == 0 ? "immediato" : "batch";
  const prova::Cartella c =
      prova::NuovaCartella(*generata_, generata_->product_db, *dir_ / nome, GetParam(), false);
  const fs::path elenco = *dir_ / (nome + ".cambiate");
  std::string rapporto;
  {
    // A change gets in only at the run's gaps in the lock (in immediate
    // mode most of all), and on a busy machine the gaps are fewer: twenty
    // changes a round, so that enough get in.
    prova::Accanto cambia = Cambia({"--file", c.db.string()}, elenco, *dir_ / nome, 20);
    prova::Callproc(c, *dir_ / (nome + ".err"));
    rapporto = cambia.Fine(true);
  }
  const std::vector<int64_t> chiavi = ChiaviCambiate(elenco);
  Esito(rapporto, chiavi, GetParam() == 0);
  prova::Integro(c.db);

  const prova::Cartella r = prova::NuovaCartella(*generata_, generata_->product_db,
                                                 *dir_ / (nome + "_rif"), GetParam(), false);
  CambiaPrima(*db::OpenSqliteFile(r.db.string()), chiavi);
  prova::Callproc(r, *dir_ / (nome + "_rif.err"));
  prova::Uguali(c.db, r.db, /*senza_soglie=*/false);
}

INSTANTIATE_TEST_SUITE_P(TipoAggiornamento, AccantoAChiCambiaSulFile, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Immediato") : std::string("Batch");
                         });

// The engine in batch update mode on the server, as callproc drives it.
void CostaSulServer(const std::string& testo) {
  engine::clsChiamate ch;
  ch.Filter("SELECT * FROM Chiamate WHERE sGiorno_c IS NULL");
  ch.UsoRiproc(true);
  ch.TipoDb(engine::dbSql);
  for (const auto& [chiave, valore] : db::ParseConnectionText(testo)) {
    if (EqualsNoCase(chiave, "UID")) ch.User(valore);
    if (EqualsNoCase(chiave, "PWD")) ch.Pwd(valore);
  }
  engine::EngineOptions o;
  o.connection_filter = [testo](std::unique_ptr<db::Connection>) { return db::Open(testo); };
  ch.ImpostaOpzioniMotore(o);
  ch.Database(std::getenv("NARVOS_PG_DSN"));
  ch.Operation("111111111111111101");
  ch.TipoAggiornamento(engine::utBatch);
  ch.Cache();
  ASSERT_EQ(ch.Errore(), "");
  ch.Process();
  EXPECT_EQ(ch.Errore(), "");
}

TEST_F(AccantoAChiCambia, OnTheServerACallChangedWhileCostedIsCostedForWhatItHolds) {
  const char* server = std::getenv("NARVOS_PG_CONN");
  if (server == nullptr || std::getenv("NARVOS_PG_DSN") == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
    GTEST_SKIP() << "no test server (scripts/pg-env)";
  }
  const fs::path dir = *dir_ / "server";
  fs::create_directories(dir);
  std::vector<int64_t> chiavi;
  std::string rapporto;
  {
    // The first calls of the folder, as many as the server costs in a few
    // seconds.
    const fs::path origine = dir / "server.mdb";
    ASSERT_FALSE(db::CopyFile(generata_->product_db, origine));
    db::OpenSqliteFile(origine.string())->Execute("DELETE FROM Chiamate WHERE lPKId > 30000");
    sqlsetup::DatabaseServerTemporaneo cambiato(server, "narvos_editor", origine,
                                                schema::ProductSql());
    {
      prova::Accanto cambia = Cambia({"--server", prova::ConnInfo(cambiato.TestoConnessione())},
                                     dir / "cambiate", dir);
      CostaSulServer(cambiato.TestoConnessione());
      rapporto = cambia.Fine(true);
    }
    chiavi = ChiaviCambiate(dir / "cambiate");
    Esito(rapporto, chiavi);

    // The reference: the changes made on a copy of the file beforehand.
    const fs::path copia = dir / "rif.mdb";
    ASSERT_FALSE(db::CopyFile(origine, copia));
    CambiaPrima(*db::OpenSqliteFile(copia.string()), chiavi);
    sqlsetup::DatabaseServerTemporaneo riferimento(server, "narvos_editor_rif", copia,
                                                   schema::ProductSql());
    CostaSulServer(riferimento.TestoConnessione());
    auto a = db::Open(cambiato.TestoConnessione());
    auto b = db::Open(riferimento.TestoConnessione());
    // The calls row for row; the directory rows by what they hold.
    engine::testing::Uguali(*a, *b, {.senza_contatori = true});
  }
}

}  // namespace
}  // namespace narvos::procfront
