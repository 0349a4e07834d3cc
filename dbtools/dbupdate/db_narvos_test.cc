/*
 * Tests of the Access form of the upgrade, run on a copy of an older release's folder that the
 * OlderFolder fixture provides: the product file `product_` and the price lists in use `in_use_`.
 * Each test calls AggiornaDBNarvos_ACCESS, through Upgrade or with a chosen name, and then checks
 * three things: the file's tables and rows, the dumps of the price lists, and the bench's log
 * lines together with the questions and messages the scripted view recorded. Answers queued with
 * `Then` before a call are used in order by the upgrade's questions. `Hold` keeps a file open so
 * that opening it fails until the holder is rolled back.
 */
#include "dbtools/dbupdate/db_narvos.h"

#include <gtest/gtest.h>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "dbtools/dbupdate/update_error.h"

namespace narvos::dbupdate {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::Dated;
using testing::Dump;
using testing::Rows;

// The last log line when a price list in use cannot be opened; the server tests expect the same
// text.
const std::string kMinerAltrove =
    "Non è stato possibile accedere ai listini configurati e quindi supponiamo che il miner sia "
    "su un altra PC";

// Each test gets a fresh copy of the older folder, so every upgrade starts from the older product
// file and untouched price lists.
class AccessUpgrade : public testing::OlderFolder {
 protected:
  // A new connection on each call; a test that keeps one open releases it before upgrading again.
  std::unique_ptr<db::Connection> Product() { return testing::OpenFile(product_); }
  void Upgrade() { AggiornaDBNarvos_ACCESS(bench_.ctx, product_.string()); }
  // The dumps of all the price lists in use, joined in `in_use_` order, so one comparison covers
  // every list before and after a run.
  std::vector<std::string> InUseDumps() {
    std::vector<std::string> all;
    for (const auto& p : in_use_) {
      for (auto& line : Dump(p)) all.push_back(std::move(line));
    }
    return all;
  }
};

TEST_F(AccessUpgrade, OlderDatabaseIsBroughtUpToDate) {
  Upgrade();
  auto db = Product();
  std::vector<std::string> columns;
  // The Access form puts `lPkId` first, while the server form puts `lPKId` last.
  for (const auto& c : db->Columns("ConfrontoCarrier")) columns.push_back(c.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"lPkId", "sMese", "sAnno", "sCarrier", "sTotali",
                                               "sLocali", "sNazionali", "sCellulari",
                                               "sInternazionali", "sAltri", "sSito"}));
  EXPECT_TRUE(db->TableExists("PrefissiInterconnessione"));
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Eventi"), 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Siti WHERE bAbilitaLog <> 0"), 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Derivati WHERE bSwing <> -1"), 0);
  EXPECT_EQ(
      Rows(*db, "SELECT sEntry, sValue FROM Opzioni WHERE sSection = 'swing' ORDER BY sEntry"),
      (std::vector<std::string>{"costo|0", "durata|00.01", "numeri|1"}));

  // One tally per number and site of the calls to numbers not in the phone book.
  const int64_t groups =
      Count(*db,
            "SELECT count(*) FROM (SELECT DISTINCT sNumero, sSito FROM Chiamate WHERE sNumero IS "
            "NOT NULL AND sNumero NOT IN (SELECT sNumero FROM Rubrica WHERE sNumero IS NOT NULL))");
  // The query must find at least one group; otherwise the equal count below would prove nothing.
  EXPECT_GT(groups, 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Swing"), groups);
  // Every tally row must have `bVideotel` set to -1.
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Swing WHERE bVideotel <> -1"), 0);
  // Picks a number that has only outgoing calls; its last incoming date must be the fixed date
  // checked below.
  auto never_in = db->QueryScalar(
      "SELECT dDataUltimaChiamataI FROM Swing WHERE lNumeroChiamateI = 0 AND lNumeroChiamateO > 0");
  ASSERT_TRUE(never_in.has_value());
  const CivilDateTime day = ToCivil(never_in->AsDate());
  EXPECT_EQ(std::vector<int>({day.year, day.month, day.day}), std::vector<int>({1894, 11, 4}));
  // No tally row may differ from the number of 'O' calls that share its number and site.
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM Swing s WHERE lNumeroChiamateO <> (SELECT count(*) "
                  "FROM Chiamate c WHERE c.sNumero = s.sNumero AND c.sSito = s.sSito AND "
                  "c.sTipo = 'O')"),
            0);

  // Converted to euro, mobile prefixes added.
  EXPECT_EQ(
      Count(*db, "SELECT count(*) FROM StampaPercentuali WHERE cCosto1 = 1 AND cCosto2 = 0.5165"),
      1);
  EXPECT_EQ(testing::Valuta(*db),
            "Euro");
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Destinazioni WHERE sNazione = '39' AND sArea = '322'"),
            1);

  // The price lists in use, upgraded in the same workspace.
  for (const auto& p : in_use_) {
    auto listino = testing::OpenFile(p);
    EXPECT_EQ(Rows(*listino, "SELECT sValue FROM Opzioni"), (std::vector<std::string>{"Euro"}));
  }
  std::vector<std::string> want;
  for (const auto& p : in_use_) want.push_back(Dated("Listino " + p.string() + "....OK"));
  const auto log = bench_.Log();
  ASSERT_GE(log.size(), want.size() + 1);
  // Only the first three lines are compared, so the check holds only when the folder has three
  // price lists in use; their OK lines come before any line about the database.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), want);
  EXPECT_EQ(log.back(), Dated("DB Narvos2000 (Access)....AGGIORNATO"));
  EXPECT_NE(std::find(log.begin(), log.end(), Dated("Da convertire")), log.end());

  // The progress messages the view must show first, in this order, ending with the one for the
  // price list's update.
  const std::vector<std::string> labels = {
      "Creazione tabelle mancanti...",     "Creazione tabelle mancanti...OK",
      "Modifica eventi in corso...",       "Modifica derivati in corso...",
      "Modifica swing in corso...",        "Inserimento dati in corso...",
      "Modifica filtro swing in corso...", "Aggiornamento listino: Teleconnessa.mdb"};
  ASSERT_GE(bench_.view.messages.size(), labels.size());
  EXPECT_EQ(std::vector<std::string>(bench_.view.messages.begin(),
                                     bench_.view.messages.begin() + labels.size()),
            labels);
  // Whatever comes between, the last progress message must be the euro conversion.
  EXPECT_EQ(bench_.view.messages.back(), "Conversione in euro in corso...");
}

// The dumps are taken after the first run, so any data the second run changes in the product file
// or in a price list makes them differ.
TEST_F(AccessUpgrade, SecondRunChangesNothing) {
  Upgrade();
  const auto product = Dump(product_), lists = InUseDumps();
  Upgrade();
  EXPECT_EQ(Dump(product_), product);
  EXPECT_EQ(InUseDumps(), lists);
  const auto log = bench_.Log();
  // On the second run the conversion only logs the currency it finds.
  EXPECT_NE(std::find(log.begin(), log.end(), Dated("Field = Euro")), log.end());
  EXPECT_EQ(log.back(), Dated("DB Narvos2000 (Access)....AGGIORNATO"));
}

TEST_F(AccessUpgrade, MissingPriceListInUseLeavesTheDatabaseAsItWas) {
  fs::remove(in_use_[1]);
  const auto product = Dump(product_), first = Dump(in_use_[0]);
  Upgrade();
  EXPECT_EQ(Dump(product_), product);
  EXPECT_EQ(Dump(in_use_[0]), first);  // upgraded before the missing one, rolled back with it
  const auto log = bench_.Log();
  // Exactly three lines; the second and third are the not-upgraded line and `kMinerAltrove`.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], Dated("DB Narvos2000 (Access)....NON AGGIORNATO"));
  EXPECT_EQ(log[2], Dated(kMinerAltrove));
}

// The question after a failed open names the file and the cause, as the
// log does, between strings 115 and 107: for a database another program
// holds and for one that is not there.
TEST_F(AccessUpgrade, TheRetryQuestionNamesTheFileAndTheCause) {
  const fs::path missing = bench_.folder / "Manca.mdb";
  struct Case {
    const char* name;
    fs::path database;
    const char* cause;
  };
  const Case cases[] = {
      {"held by another program", product_, "database bloccato da un altro programma"},
      {"not there", missing, "file inesistente"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log file and the view are reset for each case, so the size checks below count that case
    // alone.
    fs::remove(bench_.folder / "dbupdateLog.txt");
    bench_.view = {};
    // The product file is held in both cases; for the missing name the hold takes no part in the
    // cause.
    auto holder = testing::Hold(product_);
    bench_.view.Then(Answer::kCancel);
    EXPECT_THROW(AggiornaDBNarvos_ACCESS(bench_.ctx, c.database.string()), UpgradeError);
    const auto log = bench_.Log();
    ASSERT_EQ(log.size(), 2u);
    // The description follows a fixed prefix; the question must repeat it between strings 115 and
    // 107, joined by CRLF.
    const std::string descrizione = log[1].substr(std::string("Descrizione errore: ").size());
    EXPECT_TRUE(descrizione.starts_with(c.cause)) << descrizione;
    EXPECT_NE(descrizione.find(c.database.string()), std::string::npos) << descrizione;
    ASSERT_EQ(bench_.view.questions.size(), 1u);
    EXPECT_EQ(bench_.view.questions[0].text,
              bench_.ctx.Text(115) + "\r\n" + descrizione + "\r\n" + bench_.ctx.Text(107));
  }
}

// The first call fails on the held file and Cancel gives up; the second shows that Retry succeeds
// once the hold is released.
TEST_F(AccessUpgrade, HeldDatabaseAsksAgainAndCancelGivesUp) {
  auto holder = testing::Hold(product_);
  bench_.view.Then(Answer::kCancel);
  try {
    Upgrade();
    FAIL() << "no error after Cancel";
  } catch (const UpgradeError& e) {
    EXPECT_EQ(e.code(), kErroreApertura);
    // The error carries this number along with the open-failure code and an empty description.
    EXPECT_EQ(e.number(), 0x80040202u);
    EXPECT_EQ(e.description(), "");
  }
  ASSERT_EQ(bench_.view.questions.size(), 1u);
  EXPECT_TRUE(bench_.view.questions[0].text.starts_with(bench_.ctx.Text(115) + "\r\n"));
  EXPECT_TRUE(bench_.view.questions[0].text.ends_with("\r\n" + bench_.ctx.Text(107)));
  EXPECT_EQ(bench_.view.questions[0].title, "Narvo's 2002 - Aggiornamento del database");
  const auto log = bench_.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], Dated("DB Narvos2000 (Access)....ERRORE IN FASE DI APERTURA"));
  // Only the first of these two lines is dated; the description starts with the cause.
  EXPECT_EQ(log[1].rfind("Descrizione errore: database bloccato da un altro programma", 0), 0u) << log[1];

  // Retry once it is free upgrades it.
  bench_.view.Then(Answer::kRetry, [&] { holder->Rollback(); });
  Upgrade();
  EXPECT_EQ(bench_.Log().back(), Dated("DB Narvos2000 (Access)....AGGIORNATO"));
}

// A relative DbForImp names a file of the program folder, found without
// regard to case, whatever the working folder.
TEST_F(AccessUpgrade, ARelativeNameIsTakenFromTheProgramFolder) {
  const fs::path altrove = bench_.dir / "altrove";
  fs::create_directories(altrove);
  // The working folder is changed to an empty folder, so the lowercase name with an upper-case
  // extension can only be resolved in the program folder.
  const fs::path prima = fs::current_path();
  fs::current_path(altrove);
  AggiornaDBNarvos_ACCESS(bench_.ctx, "narvos2000.MDB");
  fs::current_path(prima);
  // No question means the first attempt to open the file succeeded.
  EXPECT_TRUE(bench_.view.questions.empty());
  EXPECT_EQ(bench_.Log().back(), Dated("DB Narvos2000 (Access)....AGGIORNATO"));
  EXPECT_EQ(testing::Valuta(*Product()), "Euro");
}

// A file that is no database the program can open (a Jet file of the
// Windows installation, any other file) is said so once, with OK only; no
// retry is offered, and the run gives up as after Cancel.
TEST_F(AccessUpgrade, AFileThatIsNoDatabaseIsSaidSoOnceAndGivesUp) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a Jet file",
       std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20) + std::string(2000, 'j')},
      {"a text file", "non sono un archivio\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bench_.folder / "dbupdateLog.txt");
    bench_.view.questions.clear();
    const fs::path file = bench_.folder / "Vecchio.mdb";
    ::narvos::testing::WriteBytes(file, c.bytes);
    // A single OK is queued; a second question would find no answer and fail the count below.
    bench_.view.Then(Answer::kOk);
    try {
      // The file is written as `Vecchio.mdb` and asked for as `vecchio.mdb`; the question must
      // name the path as found.
      AggiornaDBNarvos_ACCESS(bench_.ctx, "vecchio.mdb");
      FAIL() << "no error for a file that is no database";
    } catch (const UpgradeError& e) {
      EXPECT_EQ(e.code(), kErroreApertura);
      EXPECT_EQ(e.description(), "");
    }
    ASSERT_EQ(bench_.view.questions.size(), 1u);
    EXPECT_EQ(bench_.view.questions[0].text,
              "Il file non è un archivio che il programma possa aprire: " + file.string());
    EXPECT_EQ(bench_.view.questions[0].buttons, Buttons::kOk);
    EXPECT_EQ(bench_.view.questions[0].title, "Narvo's 2002 - Aggiornamento del database");
    const auto log = bench_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], Dated("DB Narvos2000 (Access)....ERRORE IN FASE DI APERTURA"));
    EXPECT_EQ(log[1].rfind("Descrizione errore: ", 0), 0u) << log[1];
    // Failing to open the file must leave its bytes unchanged.
    EXPECT_EQ(::narvos::testing::ReadBytes(file), c.bytes);
  }
}

TEST_F(AccessUpgrade, FailingStepRollsEverythingBackAndRaises) {
  {
    auto db = Product();
    // Without `CarrSitiApp` a data step fails, after the tables are created and before the upgrade
    // commits.
    db->DropTable("CarrSitiApp");
  }
  const auto product = Dump(product_), lists = InUseDumps();
  try {
    Upgrade();
    FAIL() << "an unconverted database without CarrSitiApp was upgraded";
  } catch (const UpgradeError& e) {
    EXPECT_EQ(e.code(), kErroreDatabase);
    // The description wraps the file's path between strings 112 and 113.
    EXPECT_EQ(e.description(), bench_.ctx.Text(112) + product_.string() + bench_.ctx.Text(113));
  }
  EXPECT_EQ(Dump(product_), product);
  EXPECT_EQ(InUseDumps(), lists);
  const auto log = bench_.Log();
  ASSERT_GE(log.size(), 3u);
  // The last three lines: the error, the `Dettagli:` header, and the cause on one line.
  EXPECT_EQ(log[log.size() - 3], Dated("DB Narvos2000 (Access)....ERRORE"));
  EXPECT_EQ(log[log.size() - 2], "Dettagli:");
  EXPECT_EQ(log.back().rfind("Errore 0 - tabella inesistente (", 0), 0u) << log.back();
}

TEST_F(AccessUpgrade, MarkerOneFillsAnEmptyPrefixTableFromPreselection) {
  // With texts "1" the upgrade copies the prefixes and runs none of the current release's other
  // data steps, which the checks below confirm.
  bench_.ctx.texts = testing::ProgramTexts("1");
  const auto lists = InUseDumps();
  Upgrade();
  auto db = Product();
  // The Access form's new table takes a row without a prefix as well.
  EXPECT_EQ(
      Rows(*db, "SELECT sPrefisso, sDescrizione FROM PrefissiInterconnessione ORDER BY lPKId"),
      [] {
        std::vector<std::string> rows = testing::PrefissiPreselection();
        // The Access table accepts a row with a null prefix, unlike the server form's NOT NULL
        // column.
        rows.push_back("<null>|Senza prefisso");
        return rows;
      }());
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Eventi"), 0);
  // Nothing of the current release's other steps.
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM Swing"), 0);
  EXPECT_EQ(testing::Valuta(*db),
            "Lire");
  EXPECT_EQ(InUseDumps(), lists);
  EXPECT_TRUE(bench_.view.messages.empty());

  // A table that holds rows already is left alone.
  db.reset();
  Upgrade();
  // Five rows, the same as the first run left, so nothing was copied twice.
  EXPECT_EQ(Count(*Product(), "SELECT count(*) FROM PrefissiInterconnessione"), 5);
}

TEST_F(AccessUpgrade, MarkerOneSkipsTheRowsTheTableRefuses) {
  bench_.ctx.texts = testing::ProgramTexts("1");
  {
    // The table as the current schema has it: a prefix is required.
    auto db = Product();
    // Creating the table first, with NOT NULL on `sPrefisso`, makes the copy meet a refusal that
    // it must pass over.
    db->Execute(
        "CREATE TABLE PrefissiInterconnessione (lPKId COUNTER, sPrefisso TEXT(50) NOT NULL, "
        "sDescrizione TEXT(255))");
  }
  Upgrade();
  EXPECT_EQ(Rows(*Product(), "SELECT sPrefisso FROM PrefissiInterconnessione ORDER BY lPKId"),
            (std::vector<std::string>{"1055", "1088", "1022", "1077"}));
}

TEST_F(AccessUpgrade, HeldPriceListInUseCancelledUndoesTheUpgrade) {
  const auto product = Dump(product_);
  // The second price list is held, so its open fails after the first list has been upgraded; the
  // Cancel answer then ends the run.
  auto holder = testing::Hold(in_use_[1]);
  bench_.view.Then(Answer::kCancel);
  try {
    Upgrade();
    FAIL() << "no error after Cancel";
  } catch (const UpgradeError& e) {
    // Giving up on a price list raises the database error, not the open error that a held product
    // file raises.
    EXPECT_EQ(e.code(), kErroreDatabase);
    EXPECT_EQ(e.description(), bench_.ctx.Text(112) + product_.string() + bench_.ctx.Text(113));
  }
  // The hold is released before the file dumps and the log are read.
  holder->Rollback();
  EXPECT_EQ(bench_.view.questions.at(0).title, "Narvo's 2002 - Aggiornamento dei listini");
  EXPECT_EQ(Dump(product_), product);
  const auto log = bench_.Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], Dated("Listino " + in_use_[0].string() + "....OK"));
  EXPECT_EQ(log[1],
            Dated("Listino " + in_use_[1].filename().string() + "....Impossibile aprire il file."));
  EXPECT_EQ(log[3], Dated("DB Narvos2000 (Access)....ERRORE"));
  EXPECT_EQ(log[4], "Dettagli:");
  // The third log line, the price list's opening error, is repeated as the detail after `Errore 0
  // - `.
  EXPECT_EQ(log[5], "Errore 0 - " + log[2]);  // the opening error
}

// Returns before anything is opened or logged, so neither the file nor the log changes.
TEST_F(AccessUpgrade, EmptyNameDoesNothing) {
  const auto product = Dump(product_);
  AggiornaDBNarvos_ACCESS(bench_.ctx, "");
  EXPECT_EQ(Dump(product_), product);
  EXPECT_FALSE(fs::exists(bench_.folder / "dbupdateLog.txt"));
}

}  // namespace
}  // namespace narvos::dbupdate
