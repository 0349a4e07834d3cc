/*
 * Tests how the collector reads its settings and opens the product database: TipoDi's case-free
 * matching of VersioneDB, the settings reader's sentinel defaults and its 249-character cap, a
 * read-only open of an Access file named by a relative path in another case, and the ways an open
 * can fail while leaving no connection and never showing the password.
 */
#include "diag/database/apri_database.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_support.h"
#include "schema/schema.h"

namespace narvos::diag {
namespace {

using testing::TempDir;
using testing::WriteBytes;

TEST(TipoDi, ComparesWithoutRegardToCase) {
  struct Case {
    const char* versione;
    TipoDatabase want;
  };
  // No trimming is done: " ACCESS" with its leading space is an unknown kind, and an empty value
  // is kSconosciuto rather than kMancante, because only the sentinel "notfound" marks a missing
  // key.
  const Case cases[] = {
      {"ACCESS", TipoDatabase::kAccess},       {"access", TipoDatabase::kAccess},
      {"SqlServer", TipoDatabase::kSqlServer}, {"notfound", TipoDatabase::kMancante},
      {"", TipoDatabase::kSconosciuto},        {"ORACLE", TipoDatabase::kSconosciuto},
      {" ACCESS", TipoDatabase::kSconosciuto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versione);
    EXPECT_EQ(TipoDi(c.versione), c.want);
  }
}

TEST(LeggiImpostazioniDatabase, MissingKeysReadNotfoundAndValuesKeep249Characters) {
  TempDir dir;
  // With no settings file at all, every key reads as the sentinel.
  ImpostazioniDatabase none = LeggiImpostazioniDatabase(dir.path());
  EXPECT_EQ(none.versione, "notfound");
  EXPECT_EQ(none.work_dir, "notfound");
  EXPECT_EQ(none.db_for_imp, "notfound");
  EXPECT_EQ(none.login, "notfound");
  EXPECT_EQ(none.password, "notfound");
  // File name, section and keys are written in other cases and with CR LF endings, so the lookup
  // must ignore case; the 300-character value comes back cut to 249, the 250-character buffer less
  // its terminator.
  WriteBytes(dir / "NARVOS2000.INI",
             "[configurazione]\r\nversionedb=Access\r\nworkdir=/srv/Lavoro\r\nDbForImp=" +
                 std::string(300, 'x') + "\r\n");
  ImpostazioniDatabase s = LeggiImpostazioniDatabase(dir.path());
  EXPECT_EQ(s.versione, "Access");
  EXPECT_EQ(s.work_dir, "/srv/Lavoro");
  EXPECT_EQ(s.db_for_imp, std::string(249, 'x'));
  EXPECT_EQ(s.login, "notfound");
}

class ApriDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "Dati");
    // One row in Siti lets the count of 1 below prove that this very file was opened.
    auto conn = schema::CreateProductDatabase(dir / "Dati" / "Narvos2000.mdb");
    conn->Execute("INSERT INTO Siti (sCodice) VALUES ('A')");
  }
  void Settings(const std::string& body) { WriteBytes(dir / "Narvos2000.ini", body); }
  TempDir dir;
};

TEST_F(ApriDatabaseTest, AccessFileRelativeToTheProgramFolderInAnyCaseOpensReadOnly) {
  // Both the kind and the relative path differ in case from what SetUp made, and the path resolves
  // against the program folder.
  Settings("[Configurazione]\nVersioneDB=access\nDbForImp=dati/NARVOS2000.mdb\n");
  DatabaseAperto d = ApriDatabase(dir.path());
  ASSERT_TRUE(d.connessione) << d.errore;
  EXPECT_EQ(d.tipo, TipoDatabase::kAccess);
  EXPECT_EQ(d.connessione->QueryScalar("SELECT count(*) FROM Siti")->AsInt(), 1);
  // Both calls must throw: the connection is read-only, and Query refuses a statement that is not
  // a query.
  EXPECT_THROW(d.connessione->Execute("DELETE FROM Siti"), db::DbError);
  EXPECT_THROW(d.connessione->Query("DELETE FROM Siti"), db::DbError);
}

TEST_F(ApriDatabaseTest, FailuresLeaveNoConnection) {
  struct Case {
    const char* name;
    const char* settings;
    TipoDatabase tipo;
    bool has_error;
  };
  // has_error is false only where the kind is not one the collector tries to open; each known kind
  // that fails must say why.
  const Case cases[] = {
      {"no settings file", nullptr, TipoDatabase::kMancante, false},
      {"unknown kind", "[Configurazione]\nVersioneDB=ORACLE\nDbForImp=Dati/Narvos2000.mdb\n",
       TipoDatabase::kSconosciuto, false},
      {"missing file", "[Configurazione]\nVersioneDB=ACCESS\nDbForImp=Dati/Manca.mdb\n",
       TipoDatabase::kAccess, true},
      {"missing DbForImp", "[Configurazione]\nVersioneDB=ACCESS\n", TipoDatabase::kAccess, true},
      {"no such data source",
       "[Configurazione]\nVersioneDB=SQLSERVER\nDbForImp=NessunaFonte\nLoginID=sa\nPwdID="
       "Segreta1\n",
       TipoDatabase::kSqlServer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings file is removed each round, so the no-file case finds none and the others start
    // from their own text alone.
    std::filesystem::remove(dir / "Narvos2000.ini");
    if (c.settings) Settings(c.settings);
    // ODBC's configuration is pointed into the temporary folder, so the data source lookup does
    // not depend on what the machine has configured.
    testing::ScopedEnv sys("ODBCSYSINI", dir.path().string());
    testing::ScopedEnv user("ODBCINI", (dir / "odbc.ini").string());
    DatabaseAperto d = ApriDatabase(dir.path());
    EXPECT_EQ(d.tipo, c.tipo);
    EXPECT_FALSE(d.connessione);
    EXPECT_EQ(!d.errore.empty(), c.has_error) << d.errore;
    // The PwdID value must never appear in the error text.
    EXPECT_EQ(d.errore.find("Segreta1"), std::string::npos) << d.errore;
  }
}

}  // namespace
}  // namespace narvos::diag
