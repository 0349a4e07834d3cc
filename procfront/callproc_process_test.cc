// The program itself, run as a process on a generated program folder.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db.h"
#include "platform/test_support.h"
#include "procfront_test_dir.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

using testing::TempDir;

using Result = narvos::testing::ProgramRun;

Result RunCallproc(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                   const std::filesystem::path& err_file) {
  return narvos::testing::RunProgram(CALLPROC_PATH, args, extra, err_file);
}

int64_t Count(const std::filesystem::path& db_file, const std::string& where) {
  auto c = db::OpenSqliteFile(db_file.string());
  return c->QueryScalar("SELECT count(*) FROM Chiamate WHERE " + where)->AsInt();
}

class CallprocProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    folder = fixtures::BuildProgramFolder(dir.path() / "prog", plan);
  }
  TempDir dir;
  fixtures::ProgramFolder folder;
};

TEST_F(CallprocProcessTest, UnattendedRunWithoutADisplayCostsEverySelectedCall) {
  int64_t calls = Count(folder.product_db, "1=1");
  ASSERT_GT(calls, 0);
  ASSERT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0) << r.err;
  EXPECT_NE(r.err.find("Chiamate processate: " + std::to_string(calls)), std::string::npos)
      << r.err;
}

TEST_F(CallprocProcessTest, UnattendedRunCostsOnlyTheSelection) {
  // Only outgoing calls.
  std::string text;
  {
    std::ifstream in(folder.vproc_ini);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  size_t where = text.find("Where=");
  ASSERT_NE(where, std::string::npos);
  text.insert(where + 6, "sTipo='O'");
  std::ofstream(folder.vproc_ini, std::ios::trunc) << text;

  int64_t selected = Count(folder.product_db, "sTipo='O'");
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), selected);
}

TEST_F(CallprocProcessTest, UnattendedRunWithTheOffscreenWindowEndsToo) {
  Result r =
      RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string(), "QT_QPA_PLATFORM=offscreen"},
                  dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0);
}

TEST_F(CallprocProcessTest, RelativeDatabaseNameInAnotherCaseIsTheProgramFoldersFile) {
  // DbForImp names the database relative to the program folder and in
  // another letter case; the engine must cost that file, not one found
  // from the working directory.
  std::string text;
  {
    std::ifstream in(folder.ini);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  const std::string line = "DbForImp=" + folder.product_db.string();
  size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  std::filesystem::path relative = std::filesystem::relative(folder.product_db, folder.root);
  std::string other_case = relative.string();
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text.replace(at, line.size(), "DbForImp=" + other_case);
  std::ofstream(folder.ini, std::ios::trunc) << text;

  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0) << r.err;
}

TEST_F(CallprocProcessTest, RefusedContactRowCostsEveryCallAndEndsWithStatusThree) {
  std::string numero;
  {
    auto c = db::OpenSqliteFile(folder.product_db.string());
    numero = c->QueryScalar("SELECT sNumero FROM Rubrica ORDER BY lPKId LIMIT 1")->AsText();
    c->Execute("CREATE TRIGGER blocca BEFORE UPDATE ON Rubrica WHEN OLD.sNumero = '" + numero +
               "' BEGIN SELECT RAISE(ABORT, 'bloccato'); END");
    // One call names the contact.
    c->Execute("UPDATE Chiamate SET sNumero = '" + numero +
               "', sTipo = 'O' WHERE lPKId = (SELECT min(lPKId) FROM Chiamate)");
  }
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0) << r.err;
  EXPECT_NE(r.err.find("Rubrica " + numero), std::string::npos) << r.err;
}

TEST_F(CallprocProcessTest, AbsurdValuesLeaveTheirCallsUnsavedNamedAndEndWithStatusThree) {
  int64_t prima = 0, seconda = 0;
  {
    auto c = db::OpenSqliteFile(folder.product_db.string());
    prima = c->QueryScalar("SELECT min(lPKId) FROM Chiamate")->AsInt();
    seconda = c->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt();
    c->Execute("UPDATE Chiamate SET dData = 1e300 WHERE lPKId = " + std::to_string(prima));
    c->Execute("UPDATE Chiamate SET dDurata = -5 WHERE lPKId = " + std::to_string(seconda));
  }
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 2) << r.err;
  EXPECT_NE(r.err.find("Chiamate non salvate: 2 (Overflow nella colonna dData della tabella "
                       "Chiamate (riga " +
                       std::to_string(prima) + "))"),
            std::string::npos)
      << r.err;
}

TEST_F(CallprocProcessTest, MissingDatabaseEndsWithAClearMessageAndFailure) {
  std::filesystem::remove(folder.product_db);
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Narvo's Processor: Impossibile aprire il database per l'importazione "
                       "specificato nel file INI."),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder.product_db));
}

}  // namespace
}  // namespace narvos::procfront
