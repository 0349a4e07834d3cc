// The server form's upgrade on the test cluster (scripts/pg-env): a product
// database that the copy routine loads from a generated folder of an older
// release, reached through a data source of the test's own. Each scenario
// runs in a process of its own, with an ODBC folder of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "dbtools/dbupdate/db_narvos.h"
#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "dbtools/dbupdate/update_error.h"
#include "dbtools/dbupdate/update_run.h"
#include "dbtools/sqlsetup/confronto_test_util.h"
#include "dbtools/sqlsetup/copia_tabelle.h"
#include "dbtools/sqlsetup/database_server.h"
#include "platform/test_own_process.h"
#include "schema/schema.h"

namespace narvos::dbupdate {
namespace {

namespace fs = std::filesystem;
using narvos::testing::InOwnProcess;
using narvos::testing::WriteBytes;
using testing::Dated;
using testing::Rows;

// The data source that Prepare writes into the scenario's own `odbc.ini`; the upgrade is given
// only this name, so it reads the login from the settings file.
constexpr const char* kDsn = "NarvosProva";
// The last log line when a price list in use cannot be opened; the Access tests expect the same
// text.
const std::string kMinerAltrove =
    "Non è stato possibile accedere ai listini configurati e quindi supponiamo che il miner sia "
    "su un altra PC";

// An unset variable reads as empty, so the checks in SetUp need only test for emptiness.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A fixture that points the server form's upgrade at the test cluster. Each test calls Prepare
// inside InOwnProcess, because Prepare changes ODBCSYSINI and ODBCINI for the whole process, which
// would otherwise leak into later tests.
class ServerUpgrade : public testing::OlderFolder {
 protected:
  void SetUp() override {
    // The login and password come from the cluster's connection text, with keys matched regardless
    // of case; a later duplicate key overwrites an earlier one.
    for (const auto& [k, v] : db::ParseConnectionText(Env("NARVOS_PG_CONN"))) {
      if (EqualsNoCase(k, "UID")) login_ = v;
      if (EqualsNoCase(k, "PWD")) password_ = v;
    }
    // Without a host or a login no cluster can be reached: in CI that is a failure, elsewhere the
    // test is skipped before the older folder is built.
    if (Env("PGHOST").empty() || login_.empty()) {
      if (!Env("CI").empty()) FAIL() << "the PostgreSQL cluster is required in CI";
      GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
    }
    OlderFolder::SetUp();
  }

  // In the scenario's process: the ODBC folder with the data source, the
  // database loaded from the older folder's file without the two tables
  // that the upgrade creates, and the login in the settings.
  void Prepare() {
    // The ODBC files sit under the bench's temporary folder, so the data source disappears with it
    // and the user's own ODBC settings are never read.
    const fs::path odbc = bench_.dir.path() / "odbc";
    fs::create_directories(odbc);
    // The driver list is copied from the folder ODBCSYSINI names now; the `setenv` that follows
    // replaces that variable, so the order matters.
    fs::copy_file(fs::path(Env("ODBCSYSINI")) / "odbcinst.ini", odbc / "odbcinst.ini");
    // An empty user file leaves the system `odbc.ini` written below as the only place where data
    // sources are defined.
    WriteBytes(odbc / "user.ini", "");
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    setenv("ODBCINI", (odbc / "user.ini").c_str(), 1);
    // The connection to the cluster's `postgres` database, which is handed to
    // DatabaseServerTemporaneo together with a base name, the older product file and the product
    // schema.
    const std::vector<std::pair<std::string, std::string>> server = {
        {"Driver", "PostgreSQL Unicode"}, {"Servername", Env("PGHOST")}, {"Port", Env("PGPORT")},
        {"Database", "postgres"},         {"UID", login_},               {"PWD", password_}};
    database_ = std::make_unique<sqlsetup::DatabaseServerTemporaneo>(
        db::JoinConnectionText(server), "dbupdate_server", product_, schema::ProductSql());
    // The data source is written only now, because its `Database` key needs the name that
    // `database_` reports.
    WriteBytes(odbc / "odbc.ini",
               std::string("[ODBC Data Sources]\n") + kDsn + "=PostgreSQL Unicode\n\n[" + kDsn +
                   "]\nDriver=PostgreSQL Unicode\nServername=" + Env("PGHOST") +
                   "\nPort=" + Env("PGPORT") + "\nDatabase=" + database_->nome() + "\n");
    // Dropping the two tables makes the loaded database lack them, as an older release's does, so
    // the upgrade has to create them.
    auto db = Database();
    db->DropTable("ConfrontoCarrier");
    db->DropTable("PrefissiInterconnessione");
    // The upgrade opens the data source with LoginID and PwdID from these settings.
    ini::IniFile settings(bench_.folder / "Narvos2000.ini");
    ASSERT_TRUE(settings.Write("Configurazione", "LoginID", login_));
    ASSERT_TRUE(settings.Write("Configurazione", "PwdID", password_));
  }

  std::unique_ptr<db::Connection> Database() const {
    return db::Open(db::DsnConnectionText(kDsn, login_, password_));
  }
  void Upgrade() { AggiornaDBNarvos_SQLSERVER(bench_.ctx, kDsn); }

  // Every table's rows, the keys of the two tables that the upgrade
  // renumbers aside.
  std::vector<std::string> Contents() const {
    auto db = Database();
    std::vector<std::string> out;
    // The tables are listed from the product schema, so one that is absent from the database, such
    // as the two dropped in Prepare before an upgrade, is skipped.
    for (const std::string& table : sqlsetup::TabelleDelloSchema(schema::ProductSql())) {
      if (!db->TableExists(table)) continue;
      // The two tables the upgrade creates are ordered by their first two columns, with `lPKId`
      // passed aside, so that differing keys between runs do not count as changed data.
      const bool renumbered =
          EqualsNoCase(table, "ConfrontoCarrier") || EqualsNoCase(table, "PrefissiInterconnessione");
      out.push_back("[" + table + "]");
      for (auto& row : sqlsetup::testing::Righe(*db, table, renumbered ? "1, 2" : "lPKId",
                                                renumbered ? std::vector<std::string>{"lPKId"}
                                                           : std::vector<std::string>{})) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }
  // The dumps of all the price lists in use, joined in `in_use_` order, for one before-and-after
  // comparison.
  std::vector<std::string> InUseDumps() const {
    std::vector<std::string> all;
    for (const auto& p : in_use_) {
      for (auto& line : testing::Dump(p)) all.push_back(std::move(line));
    }
    return all;
  }
  // The constraints of a table: "name type columns".
  std::vector<std::string> Constraints(const std::string& table) const {
    // Reads the name, type letter and definition from `pg_constraint`, ordered by name for a
    // stable result; the table name is folded because the server keeps unquoted names folded.
    return Rows(*Database(),
                "SELECT conname || ' ' || contype::text || ' ' || pg_get_constraintdef(oid) "
                "FROM pg_constraint WHERE conrelid = to_regclass(" +
                    db::QuoteSql(FoldCase(table)) + ") ORDER BY conname");
  }
  // The line must match exactly, date included.
  bool InLog(const std::string& line) const {
    const auto log = bench_.Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Reads the raw log file rather than the parsed lines, so the password cannot appear anywhere in
  // it.
  void ExpectNoPassword() const {
    const std::string log = ::narvos::testing::ReadBytes(bench_.folder / "dbupdateLog.txt");
    EXPECT_EQ(log.find(password_), std::string::npos);
  }

  std::string login_, password_;
  std::unique_ptr<sqlsetup::DatabaseServerTemporaneo> database_;
};

// `want` appears in `log` in this order (other lines between).
::testing::AssertionResult InOrder(const std::vector<std::string>& log,
                                   const std::vector<std::string>& want) {
  // Each wanted line is searched from just after the previous match. For example, a log of {a, x,
  // b} passes for {a, b}, while {b, a} fails because the search for a starts after b; on failure
  // the whole log is printed.
  auto at = log.begin();
  for (const std::string& line : want) {
    at = std::find(at, log.end(), line);
    if (at == log.end()) {
      std::string all;
      for (const auto& l : log) all += l + "\n";
      return ::testing::AssertionFailure() << "missing, or out of order: " << line << "\n" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ServerUpgrade, AnOlderDatabaseIsBroughtUpToDateAndASecondRunChangesNoData) {
  InOwnProcess([this] {
    Prepare();
    // The count is taken before the upgrade, because the server form must leave the number of
    // tally rows as it was.
    const int64_t swing = testing::Count(*Database(), "SELECT count(*) FROM Swing");
    Upgrade();

    // The `Modifica Eventi - Siti` line appears twice, so InOrder needs two separate occurrences
    // of it.
    std::vector<std::string> want = {
        Dated("Creazione del workspace per il db di narvos"),
        Dated("Apertura DB... OK"),
        Dated("Aumento il timout sulle query"),
        Dated("Creazione delle tabelle"),
        Dated("Modifica Eventi - Siti"),
        Dated("Modifica Eventi - Siti"),
        Dated("Modifica dei derivati"),
        Dated("Conversione dei listini configurati")};
    // Each price list in use adds two lines in `in_use_` order, the update and its OK.
    for (const auto& p : in_use_) {
      want.push_back(Dated("Aggiorna listino Narvos (" + p.string() + " - " +
                           p.filename().string() + ")"));
      want.push_back(Dated("Listino " + p.string() + "....OK"));
    }
    for (const char* line : {"Converti DB in Euro", "Da convertire", "FINE AGGIORNAMENTO",
                             "DB Narvos2000 (SQLSERVER)....AGGIORNATO"}) {
      want.push_back(Dated(line));
    }
    const auto log = bench_.Log();
    EXPECT_TRUE(InOrder(log, want));
    // Nothing may be logged after the upgraded line.
    EXPECT_EQ(log.back(), want.back());

    auto db = Database();
    // Both tables, lPKId last as an identity primary key, the comments
    // keeping the names' letter case.
    for (const auto& [table, columns, key] :
         std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
             {"ConfrontoCarrier",
              {"sMese", "sAnno", "sCarrier", "sTotali", "sLocali", "sNazionali", "sCellulari",
               "sInternazionali", "sAltri", "sSito", "lPKId"},
              "pk_confrontocarrier p PRIMARY KEY (lpkid)"},
             {"PrefissiInterconnessione",
              {"sPrefisso", "sDescrizione", "lPKId"},
              "pk_prefissiinter p PRIMARY KEY (lpkid)"}}) {
      SCOPED_TRACE(table);
      std::vector<std::string> names;
      for (const auto& c : db->Columns(table)) names.push_back(c.name);
      EXPECT_EQ(names, columns);
      const db::ColumnInfo last = db->Columns(table).back();
      EXPECT_EQ(last.type, db::ColumnType::kCounter);
      EXPECT_TRUE(last.primary_key);
      EXPECT_FALSE(last.nullable);
      EXPECT_EQ(Constraints(table), std::vector<std::string>{key});
    }
    // Column 3, `sTotali`, must have the currency type.
    EXPECT_EQ(db->Columns("ConfrontoCarrier")[3].type, db::ColumnType::kCurrency);
    // On the server `sPrefisso` is NOT NULL, which the marker-one test relies on when a row is
    // refused.
    EXPECT_FALSE(db->Columns("PrefissiInterconnessione")[0].nullable);
    // Besides any other constraints, `Opzioni` must carry the unique pair `(ssection, sentry)`.
    std::vector<std::string> opzioni = Constraints("Opzioni");
    EXPECT_NE(std::find(opzioni.begin(), opzioni.end(),
                        "aaaaaopzioni_pk u UNIQUE (ssection, sentry)"),
              opzioni.end())
        << ::testing::PrintToString(opzioni);
    // A new row takes its key from the identity.
    db->Execute("INSERT INTO PrefissiInterconnessione (sPrefisso) VALUES ('1099')");
    EXPECT_EQ(testing::Count(*db, "SELECT count(*) FROM PrefissiInterconnessione WHERE lPKId > 0"),
              1);
    // The test row is deleted again, so the second run starts from an empty prefix table.
    db->Execute("DELETE FROM PrefissiInterconnessione");

    // The data steps.
    EXPECT_EQ(testing::Count(*db, "SELECT count(*) FROM Eventi"), 0);
    EXPECT_EQ(testing::Count(*db, "SELECT count(*) FROM Siti WHERE bAbilitaLog <> 0"), 0);
    EXPECT_EQ(testing::Count(*db, "SELECT count(*) FROM Derivati WHERE bSwing <> -1"), 0);
    EXPECT_EQ(testing::Count(*db, "SELECT count(*) FROM Swing"), swing);
    EXPECT_EQ(
        Rows(*db, "SELECT sEntry, sValue FROM Opzioni WHERE sSection = 'swing' ORDER BY sEntry"),
        (std::vector<std::string>{"costo|0", "durata|00.01", "numeri|1"}));
    // The conversion must leave exactly one `StampaPercentuali` row with these two costs.
    EXPECT_EQ(testing::Count(
                  *db, "SELECT count(*) FROM StampaPercentuali WHERE cCosto1 = 1 AND cCosto2 = 0.5165"),
              1);
    EXPECT_EQ(testing::Valuta(*db),
              "Euro");
    // Every price list in use holds only the value `Euro` in `Opzioni`.
    for (const auto& p : in_use_) {
      EXPECT_EQ(Rows(*testing::OpenFile(p), "SELECT sValue FROM Opzioni"),
                (std::vector<std::string>{"Euro"}));
    }
    // The connection is closed before the second run opens the database itself.
    db.reset();

    // Once an extension keeps tallies the options are left alone.
    Database()->Execute("UPDATE Opzioni SET sValue = '7' WHERE sSection = 'swing'");
    // The snapshot is taken after the options were set to '7', so a second run that rewrote them
    // would show up as a difference.
    const auto contents = Contents();
    const auto lists = InUseDumps();
    // The log size before the second run, so `run` holds only that run's lines.
    const size_t before = bench_.Log().size();
    Upgrade();
    EXPECT_EQ(Contents(), contents);
    EXPECT_EQ(InUseDumps(), lists);
    const auto second = bench_.Log();
    const std::vector<std::string> run(second.begin() + static_cast<long>(before), second.end());
    // The line must start with the dated prefix and carry more text after it, so each CREATE TABLE
    // attempt is logged with something appended.
    auto starts = [&](const std::string& prefix) {
      return std::any_of(run.begin(), run.end(), [&](const std::string& l) {
        return l.starts_with(Dated(prefix)) && l.size() > Dated(prefix).size();
      });
    };
    EXPECT_TRUE(starts("CREATE TABLE CONFRONTOCARRIER ....")) << ::testing::PrintToString(run);
    EXPECT_TRUE(starts("CREATE TABLE PREFISSIINTERCONNESSIONE...."));
    EXPECT_EQ(run.back(), Dated("DB Narvos2000 (SQLSERVER)....AGGIORNATO"));
    // On the second run the conversion logs the currency it finds, and does so before the end
    // line.
    EXPECT_TRUE(InOrder(run, {Dated("Field = Euro"), Dated("FINE AGGIORNAMENTO")}));
    ExpectNoPassword();
  });
}

TEST_F(ServerUpgrade, AMissingPriceListInUseRollsBackBothWorkspaces) {
  InOwnProcess([this] {
    Prepare();
    // Removing the second list lets the first list be upgraded before the missing one is noticed.
    fs::remove(in_use_[1]);
    const auto contents = Contents();
    const auto first = testing::Dump(in_use_[0]);
    Upgrade();
    EXPECT_EQ(Contents(), contents);
    EXPECT_EQ(testing::Dump(in_use_[0]), first);  // upgraded before the missing one, rolled back
    // The absence of the new table shows the database's own changes were undone along with the
    // lists.
    EXPECT_FALSE(Database()->TableExists("ConfrontoCarrier"));
    const auto log = bench_.Log();
    ASSERT_GE(log.size(), 2u);
    // The last two lines are the not-upgraded line followed by `kMinerAltrove`.
    EXPECT_EQ(log[log.size() - 2], Dated("DB Narvos2000 (SQLSERVER)....NON AGGIORNATO"));
    EXPECT_EQ(log.back(), Dated(kMinerAltrove));
    ExpectNoPassword();
  });
}

// A failing data step: both workspaces rolled back, the error in the log
// and, through the run, in the message box after string 114.
TEST_F(ServerUpgrade, AFailingStepRollsBackBothAndEndsTheRunWithString114) {
  InOwnProcess([this] {
    Prepare();
    // Without `StampaPercentuali` a data step fails, and the failure names that table.
    Database()->DropTable("StampaPercentuali");
    ini::IniFile settings(bench_.folder / "Narvos2000.ini");
    // These settings make the run choose the server form with this data source, on a workstation
    // that is not a client.
    ASSERT_TRUE(settings.Write("Configurazione", "VersioneDB", "SQLSERVER"));
    ASSERT_TRUE(settings.Write("Configurazione", "Client", "NO"));
    ASSERT_TRUE(settings.Write("Configurazione", "DbForImp", kDsn));
    const auto contents = Contents();
    const auto lists = InUseDumps();

    // Two OK answers are queued, one for each message box; the count check below makes sure there
    // is no third.
    testing::ScriptedView view;
    testing::FixedClock clock;
    view.Then(Answer::kOk);  // "Errore durante l'aggiornamento del database"
    view.Then(Answer::kOk);  // the run's message
    UpdateRun run(view, clock, testing::ProgramTexts("0"), bench_.folder,
                  ProductUpgrades::Standard(), 50);
    run.Form_Load();
    run.Form_Activate();
    // The run ends as cancelled after the failure.
    EXPECT_EQ(view.ended, ExitStatus::kCancelled);

    EXPECT_EQ(Contents(), contents);
    EXPECT_EQ(InUseDumps(), lists);
    ASSERT_EQ(view.questions.size(), 2u);
    EXPECT_EQ(view.questions[0].text, "Errore durante l'aggiornamento del database");
    // The description, then what stands (nothing) and what was undone.
    const std::string& messaggio = view.questions[1].text;
    // The message ends with a summary; the data source must appear among the databases left as
    // they were.
    const size_t esito =
        messaggio.find("\r\n\r\nRestano aggiornati: nessuno\r\nRimasti come erano: ");
    ASSERT_NE(esito, std::string::npos) << messaggio;
    EXPECT_NE(messaggio.find(kDsn, esito), std::string::npos) << messaggio;
    const std::string box = messaggio.substr(0, esito);
    // The part before the summary must start with string 114 and name the missing table, in any
    // letter case.
    EXPECT_TRUE(box.starts_with(bench_.ctx.Text(114))) << box;
    EXPECT_NE(FindNoCase(box, "stampapercentuali"), std::string::npos) << box;

    const auto log = bench_.Log();
    auto at = std::find(log.begin(), log.end(), Dated("DB Narvos2000 (SQLSERVER)....ERRORE"));
    ASSERT_NE(at, log.end());
    // Two more lines must follow the error line: `Dettagli:` and the cause.
    ASSERT_LT(at + 2, log.end());
    EXPECT_EQ(*(at + 1), "Dettagli:");
    // The driver's text, on one line: its line break became a blank.
    EXPECT_EQ(*(at + 2),
              "Errore 0 - " + WithoutLineBreaks(box.substr(bench_.ctx.Text(114).size())));
    EXPECT_EQ(log.back(), Dated("AGGIORNAMENTO ANNULLATO"));
    ExpectNoPassword();
  });
}

TEST_F(ServerUpgrade, AnUnreachableDataSourceAsksAgainAndCancelEndsWithoutAMessage) {
  InOwnProcess([this] {
    Prepare();
    ini::IniFile settings(bench_.folder / "Narvos2000.ini");
    // A wrong password in the settings makes every attempt to open fail; Retry tries once more and
    // Cancel then ends the run.
    ASSERT_TRUE(settings.Write("Configurazione", "PwdID", password_ + "x"));
    bench_.view.Then(Answer::kRetry);
    bench_.view.Then(Answer::kCancel);
    try {
      Upgrade();
      FAIL() << "no error after Cancel";
    } catch (const UpgradeError& e) {
      EXPECT_EQ(e.code(), kErroreApertura);
      EXPECT_EQ(e.description(), "");
    }
    ASSERT_EQ(bench_.view.questions.size(), 2u);
    EXPECT_EQ(bench_.view.questions[0].text,
              "Non è stato possibile accedere al database SQLSERVER configurato.\r\n"
              "Prima di continuare verificare che la rete sia collegata");
    EXPECT_EQ(bench_.view.questions[0].title, "Narvo's 2002 - Aggiornamento del database");
    EXPECT_EQ(bench_.view.questions[0].buttons, Buttons::kRetryCancel);
    const auto log = bench_.Log();
    // Exactly three lines, so the retry adds no log lines of its own.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], Dated("Creazione del workspace per il db di narvos"));
    EXPECT_EQ(log[1], Dated("DB Narvos2000 (SQLSERVER)....ERRORE IN FASE DI APERTURA"));
    EXPECT_TRUE(log[2].starts_with("Descrizione: ")) << log[2];
    const std::string text = ::narvos::testing::ReadBytes(bench_.folder / "dbupdateLog.txt");
    // Even the wrong password written in the settings must not reach the log.
    EXPECT_EQ(text.find(password_ + "x"), std::string::npos);
    ExpectNoPassword();
  });
}

// Marker 1: the prefixes of preselection.mdb copied into the new table,
// a row without a prefix refused by the server's NOT NULL and passed over.
TEST_F(ServerUpgrade, MarkerOneCopiesPreselectionAndSkipsTheRefusedRows) {
  InOwnProcess([this] {
    Prepare();
    // With texts "1" the upgrade copies the prefixes and, as the checks below show, leaves the
    // currency and the price lists alone.
    bench_.ctx.texts = testing::ProgramTexts("1");
    const auto lists = InUseDumps();
    Upgrade();
    auto db = Database();
    EXPECT_EQ(
        Rows(*db, "SELECT sPrefisso, sDescrizione FROM PrefissiInterconnessione ORDER BY lPKId"),
        testing::PrefissiPreselection());
    EXPECT_EQ(testing::Valuta(*db),
              "Lire");
    EXPECT_EQ(InUseDumps(), lists);
    EXPECT_EQ(bench_.Log().back(), Dated("DB Narvos2000 (SQLSERVER)....AGGIORNATO"));
  });
}

TEST_F(ServerUpgrade, EmptyNameDoesNothing) {
  // Returns before the log file is created, so no cluster or Prepare is needed.
  AggiornaDBNarvos_SQLSERVER(bench_.ctx, "");
  EXPECT_FALSE(fs::exists(bench_.folder / "dbupdateLog.txt"));
}

}  // namespace
}  // namespace narvos::dbupdate
