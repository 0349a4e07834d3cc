// The selection as vproc.ini writes it, run by the program as a process on
// both forms: on a generated folder's file, and on the server form with a
// copy of it on the test server (scripts/pg-env). A `Where` that holds
// comments, truth values, names in brackets or arrays costs exactly the
// calls the database selects for the statement as written, or is refused
// with nothing costed; a value too long for the reader's buffer is refused
// before anything runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "procfront_test_dir.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Replaces the value of `key` in an INI file the fixtures wrote (lines end
// with CR LF; the value may hold a CR of its own).
void SetKey(const fs::path& file, const std::string& key, const std::string& value) {
  std::string text = narvos::testing::ReadBytes(file);
  const size_t at = text.find("\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key;
  const size_t start = at + key.size() + 2;
  text.replace(start, text.find("\r\n", start) - start, value);
  narvos::testing::WriteBytes(file, text);
}

struct Case {
  const char* name;
  std::string where;
  std::string order;
  // The calls the database selects for the statement as written, as a
  // condition written without the text under test; none: refused.
  std::optional<std::string> same;
  std::string refusal;  // what the refusal says
};

const std::string kNonValida = "Selezione delle chiamate non valida: ";

// What both forms read alike.
std::vector<Case> CommonCases() {
  return {
      {"a quote in a block comment before a pattern",
       "lPKId < 300 /* prefissi dell'area */ AND substr(sNumero, 1, 1) IN ('0', '1', '2', '3') "
       "AND sNumero NOT LIKE '[%'",
       "", "lPKId < 300 AND sNumero >= '0' AND sNumero < '4'", ""},
      {"the issue's false made of two texts",
       "lPKId < 300 /* l'area */ AND sNumero LIKE '0%' AND 'FALSE' <> 'F' || 'ALSE'", "",
       "1 = 0", ""},
      {"the issue's true made of two texts, a bracket and a double quote in the comment",
       "lPKId < 20 /* l'interno [x] \"y -- */ OR 'TRUE' = 'T' || 'RUE'", "dData", "1 = 1", ""},
      {"a condition IS TRUE", "(lPKId <= 5) IS TRUE AND (lPKId >= 2) IS NOT FALSE", "",
       "lPKId BETWEEN 2 AND 5", ""},
      {"keywords in brackets as aliases",
       "lPKId IN (SELECT c.lPKId AS [Order] FROM Chiamate c ORDER BY [Order] DESC LIMIT 7)",
       "lPKId", "lPKId IN (SELECT lPKId FROM Chiamate ORDER BY lPKId DESC LIMIT 7)", ""},
      {"an order by a window function", "lPKId < 50", "row_number() OVER (ORDER BY dData DESC)",
       "lPKId < 50", ""},
      {"a block comment left open", "lPKId < 50 /* l'area", "", std::nullopt,
       "un commento"},
      {"a value cut by the reader", "lPKId <= 10" + std::string(1100, ' ') + "AND lPKId > 5", "",
       std::nullopt,
       "la chiave Where della sezione Filter del file "},
  };
}

class SelezioneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    folder_ = new fixtures::ProgramFolder(
        fixtures::BuildProgramFolder(dir_->path() / "prog", fixtures::FixturePlan::Small()));
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete dir_;
  }

  // Runs `callproc /U` over each case on `db`, the database the folder's
  // settings name, and checks what it costed.
  void Run(db::Connection& db, const std::vector<Case>& cases, const std::vector<std::string>& env) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int64_t derivati = db.QueryScalar("SELECT count(*) FROM Derivati")->AsInt();
      db.Execute("UPDATE Chiamate SET sGiorno_c = NULL WHERE sGiorno_c IS NOT NULL");
      SetKey(folder_->vproc_ini, "Where", c.where);
      SetKey(folder_->vproc_ini, "Order", c.order);
      int64_t expected = 0;
      if (c.same) {
        expected = db.QueryScalar("SELECT count(*) FROM Chiamate WHERE " + *c.same)->AsInt();
      }
      std::vector<std::string> run_env = env;
      run_env.push_back("NARVOS_HOME=" + folder_->root.string());
      const narvos::testing::ProgramRun r =
          narvos::testing::RunProgram(CALLPROC_PATH, {"/U"}, run_env, dir_->path() / "err");
      const int64_t costed =
          db.QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt();
      if (!c.same) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(kNonValida), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(costed, 0);
        EXPECT_EQ(db.QueryScalar("SELECT count(*) FROM Derivati")->AsInt(), derivati);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(expected == 0 ? std::string("0 chiamate selezionate\n")
                                           : "Chiamate processate: " + std::to_string(expected) +
                                                 "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(costed, expected);
        EXPECT_EQ(db.QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL AND "
                                 "NOT (" + *c.same + ")")
                      ->AsInt(),
                  0);
        // A run may add extensions it meets, never take one away.
        EXPECT_GE(db.QueryScalar("SELECT count(*) FROM Derivati")->AsInt(), derivati);
      }
    }
  }

  static TempDir* dir_;
  static fixtures::ProgramFolder* folder_;
};

TempDir* SelezioneTest::dir_ = nullptr;
fixtures::ProgramFolder* SelezioneTest::folder_ = nullptr;

// On the file a block comment ends at the first "*/" and a "--" comment at a
// line feed only.
TEST_F(SelezioneTest, OnTheFileEachSelectionCostsTheCallsSQLiteSelects) {
  std::vector<Case> cases = CommonCases();
  cases.push_back({"the issue's pattern after a quote in a block comment",
                   "lPKId < 300 /* prefissi dell'area */ AND sNumero GLOB '[0-3]*'", "",
                   "lPKId < 300 AND sNumero >= '0' AND sNumero < '4'", ""});
  cases.push_back({"a carriage return inside a \"--\" comment", "lPKId < 100 -- x\rAND lPKId > 90",
                   "dData", "lPKId < 100", ""});
  cases.push_back({"statements after a carriage return in a \"--\" comment",
                   "lPKId < 100 -- x\r; COMMIT; DELETE FROM Derivati; SELECT * FROM Chiamate", "",
                   "lPKId < 100", ""});
  cases.push_back({"a block comment inside another", "lPKId < 30 /* a /* b */ OR 1 = 1 */", "",
                   std::nullopt, ""});
  auto db = db::OpenSqliteFile(folder_->product_db.string());
  Run(*db, cases, {});
}

// On the server block comments nest, a "--" comment ends at a carriage
// return too, and ARRAY[…] is an array.
TEST_F(SelezioneTest, OnTheServerEachSelectionCostsTheCallsPostgreSQLSelects) {
  const char* server = std::getenv("NARVOS_PG_CONN");
  const char* odbcini = std::getenv("ODBCINI");
  if (server == nullptr || odbcini == nullptr || std::getenv("PGHOST") == nullptr ||
      std::getenv("PGPORT") == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
    GTEST_SKIP() << "no test server (scripts/pg-env)";
  }
  sqlsetup::DatabaseServerTemporaneo copia(server, "narvos_selezione", folder_->product_db,
                                           schema::ProductSql());
  // A data source of the copy beside the test's own, for the program and
  // for this process alike.
  const fs::path sources = dir_->path() / "odbc.ini";
  narvos::testing::WriteBytes(
      sources, narvos::testing::ReadBytes(odbcini) +
                   "\n[NarvosSelezione]\nDriver=PostgreSQL Unicode\nServername=" +
                   std::getenv("PGHOST") + "\nPort=" + std::getenv("PGPORT") +
                   "\nDatabase=" + copia.nome() + "\n");
  narvos::testing::ScopedEnv user("ODBCINI", sources.string());
  std::string login, password;
  for (const auto& [key, value] : db::ParseConnectionText(server)) {
    if (EqualsNoCase(key, "UID")) login = value;
    if (EqualsNoCase(key, "PWD")) password = value;
  }
  const std::string ini = narvos::testing::ReadBytes(folder_->ini);
  SetKey(folder_->ini, "VersioneDB", "SQLSERVER");
  SetKey(folder_->ini, "DbForImp", "NarvosSelezione");
  SetKey(folder_->ini, "DSNNarvos", "NarvosSelezione");
  SetKey(folder_->ini, "LoginID", login);
  SetKey(folder_->ini, "PwdID", password);

  std::vector<Case> cases = CommonCases();
  for (const char* pattern : {"SIMILAR TO '[0-3]%'", "~ '^[0-3]'"}) {
    cases.push_back({"the issue's pattern after a quote in a block comment",
                     "lPKId < 300 /* prefissi dell'area */ AND sNumero " + std::string(pattern),
                     "", "lPKId < 300 AND sNumero >= '0' AND sNumero < '4'", ""});
  }
  cases.push_back({"a carriage return ends a \"--\" comment", "lPKId < 100 -- x\rAND lPKId > 90",
                   "dData", "lPKId BETWEEN 91 AND 99", ""});
  cases.push_back({"statements after a carriage return in a \"--\" comment",
                   "lPKId < 100 -- x\r; COMMIT; DELETE FROM Derivati; SELECT * FROM Chiamate", "",
                   std::nullopt, "più di un'istruzione"});
  cases.push_back({"a block comment inside another", "lPKId < 30 /* a /* b */ OR 1 = 1 */", "",
                   "lPKId < 30", ""});
  cases.push_back({"an array", "lPKId = ANY(ARRAY[1,2,3]) OR [lPKId] = (ARRAY[7,8])[2]", "dData",
                   "lPKId IN (1, 2, 3, 8)", ""});
  {
    auto db = db::Open(copia.TestoConnessione());
    Run(*db, cases, {});
  }
  narvos::testing::WriteBytes(folder_->ini, ini);
}

}  // namespace
}  // namespace narvos::procfront
