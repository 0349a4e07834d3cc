// Extensions, contacts, per-number tallies and job codes against real
// product databases in temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "engine/testing/anagrafica_anticipo_prova.h"
#include "engine/directory/anagrafica_valori.h"
#include "engine/directory/commesse.h"
#include "engine/directory/contributi.h"
#include "engine/core/modulo.h"
#include "engine/directory/derivati.h"
#include "engine/testing/motore_test_util.h"
#include "engine/directory/nominativi.h"
#include "engine/directory/swings.h"
#include "schema/schema.h"

namespace narvos::engine {
namespace {

namespace fs = std::filesystem;
using testing::ContestoProva;

// Separator that joins the parts of a composite key (a number or code and its site) in the
// collections' look-ups, as in "201" + kSep + "01".
const std::string kSep(kKeySep);

// Each test gets a newly created product database in a folder of its own, which is removed with
// everything in it when the test ends.
class AnagraficaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random value name the folder, so test processes running at the same
    // time do not share a database file.
    dir_ = fs::temp_directory_path() /
           ("anagrafica_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    conn_ = schema::CreateProductDatabase(dir_ / "Narvos2000.mdb");
  }
  void TearDown() override {
    // The connection is closed first, so the database file is no longer held open when its folder
    // is removed.
    conn_.reset();
    fs::remove_all(dir_);
  }
  int64_t Exec(const std::string& sql) { return conn_->Execute(sql); }
  // A query that returns no row gives a default-constructed db::Value instead of an empty
  // optional, so a test can call AsInt or IsNull on the result directly.
  db::Value Scalar(const std::string& sql) {
    auto v = conn_->QueryScalar(sql);
    return v ? *v : db::Value();
  }
  // The tallies of the file, cached for the run's first site.
  void Prepara(clsSwings& s) {
    s.SetConnection(conn_.get());
    s.SetChiamate(&ctx_);
    s.Cache(1);
  }

  fs::path dir_;
  std::unique_ptr<db::Connection> conn_;
  ContestoProva ctx_;
};

// Insert prefix naming every column the extension tests fill; each test appends only a VALUES
// tuple in this column order.
constexpr const char* kDerivatoPieno =
    "INSERT INTO Derivati (sNumero, sSito, sNome, sReparto, sCentroDiCosto, sUbicazione, "
    "iPrivacy, bSwing, rRicaricoCosto, lTotMinuti, lTotChiamate, cTotCosto, lSogliaMinuti, "
    "lSogliaChiamate, cSogliaCosto, sSogliaSuperata) VALUES ";

// ---------------------------------------------------------------- extensions

TEST_F(AnagraficaTest, ExtensionsLoadWithNullDefaultsAndFirstRowWins) {
  // The first row leaves every setting NULL. The second row repeats the key 201/01 and must be
  // skipped. The third row's number holds a quote and is looked up later in other letter cases.
  Exec(std::string(kDerivatoPieno) +
       "('201', '01', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 5, 2, 1.5, 10, 20, 3, 'NM')");
  Exec(std::string(kDerivatoPieno) +
       "('201', '01', 'Secondo', 'R', 'C', 'U', 2, 0, 5, 0, 0, 0, 0, 0, 0, NULL)");
  Exec(std::string(kDerivatoPieno) +
       "('o''k', 'AB', 'Quote', 'R', 'C', 'U', 1, 0, 12.5, 0, 0, 0, 0, 0, 0, NULL)");
  clsDerivati d;
  d.SetConnection(conn_.get());
  d.SetChiamate(&ctx_);
  d.Cache(2);
  // Three rows give two entries, because the second row for 201/01 is dropped and the first one is
  // kept.
  ASSERT_EQ(d.Derivati().Count(), 2);
  auto* e = d.Derivati().Trova("201" + kSep + "01");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Nome, "");
  EXPECT_TRUE(e->Swing);
  EXPECT_EQ(e->Ricarico, Currency());
  EXPECT_EQ(e->Privacy, 0);
  EXPECT_EQ(e->TotMinuti, 5);
  EXPECT_EQ(e->TotChiamate, 2);
  EXPECT_EQ(e->TotCosto, Currency::FromDouble(1.5));
  EXPECT_EQ(e->SogliaCosto, Currency::FromInt(3));
  // A NULL sSogliaSuperata reads as "-".
  EXPECT_EQ(e->SogliaSuperata, "-");
  EXPECT_EQ(e->Key, "201" + kSep + "01");
  // The row was stored as 'o''k' with site 'AB' and is found under "O'K" and "ab", so the key
  // look-up does not depend on letter case.
  auto* q = d.Derivati().Trova("O'K" + kSep + "ab");
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(q->Swing);
  EXPECT_EQ(q->Ricarico, Currency::FromDouble(12.5));
}

// The second row has a NULL lTotMinuti. Cache throws ErroreMotore number 13 with the column named
// in its description.
TEST_F(AnagraficaTest, ExtensionWithNullTotalStopsTheLoadNamingTheColumn) {
  Exec(std::string(kDerivatoPieno) +
       "('201', '01', 'A', 'R', 'C', 'U', 0, -1, 0, 0, 0, 0, 0, 0, 0, NULL)");
  Exec(std::string(kDerivatoPieno) +
       "('202', '01', 'B', 'R', 'C', 'U', 0, -1, 0, NULL, 0, 0, 0, 0, 0, NULL)");
  Exec(std::string(kDerivatoPieno) +
       "('203', '01', 'C', 'R', 'C', 'U', 0, -1, 0, 0, 0, 0, 0, 0, 0, NULL)");
  clsDerivati d;
  d.SetConnection(conn_.get());
  d.SetChiamate(&ctx_);
  try {
    d.Cache(2);
    FAIL() << "no failure";
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 13);
    EXPECT_NE(e.Description().find("Derivati.lTotMinuti"), std::string::npos);
  }
  // The load stops at the bad row: the row before it stays in memory, and the row after it is
  // never read.
  EXPECT_EQ(d.Derivati().Count(), 1);
}

// Between the load and the save, the table's name and call threshold are changed and the entry's
// Nome is set in memory. Save must take these settings from the row but write the entry's totals
// and threshold flag.
TEST_F(AnagraficaTest, ExtensionSaveTakesSettingsFromItsRowAndWritesTotals) {
  Exec(std::string(kDerivatoPieno) +
       "('2''1', '01', 'Rossi', 'Vendite', 'CC1', 'Piano 1', 2, -1, 0, 0, 0, 0, 10, 10, 10, NULL)");
  clsDerivati d;
  d.SetConnection(conn_.get());
  d.SetChiamate(&ctx_);
  d.Cache(2);
  auto e = *d.Derivati().TrovaCondiviso("2'1" + kSep + "01");
  Exec("UPDATE Derivati SET sNome = 'Bianchi', lSogliaChiamate = 99");
  e->Nome = "ignored";
  e->TotChiamate = 3;
  e->TotMinuti = 7;
  e->TotCosto = Currency::FromDouble(1.25);
  e->SogliaSuperata = "-N";
  ASSERT_TRUE(d.Save(*e));
  // The save refreshes the entry from its row, so the in-memory "ignored" is replaced with the
  // table's "Bianchi".
  EXPECT_EQ(e->Nome, "Bianchi");
  EXPECT_EQ(e->SogliaChiamate, 99);
  EXPECT_EQ(Scalar("SELECT lTotChiamate FROM Derivati").AsInt(), 3);
  EXPECT_EQ(Scalar("SELECT lTotMinuti FROM Derivati").AsInt(), 7);
  EXPECT_EQ(Scalar("SELECT cTotCosto FROM Derivati").AsCurrency(), Currency::FromDouble(1.25));
  EXPECT_EQ(Scalar("SELECT sSogliaSuperata FROM Derivati").AsText(), "-N");
  EXPECT_EQ(Scalar("SELECT sNome FROM Derivati").AsText(), "Bianchi");

  // A row deleted meanwhile is added again with the extension's own values.
  Exec("DELETE FROM Derivati");
  e->SogliaSuperata = "";
  ASSERT_TRUE(d.Save(*e));
  EXPECT_EQ(Scalar("SELECT count(*) FROM Derivati").AsInt(), 1);
  EXPECT_EQ(Scalar("SELECT sNome FROM Derivati").AsText(), "Bianchi");
  EXPECT_TRUE(Scalar("SELECT sSogliaSuperata FROM Derivati").IsNull());
  EXPECT_EQ(e->PKId, Scalar("SELECT lPKId FROM Derivati").AsInt());
}

// Automatic insertion refuses an empty number and writes nothing. For "305" it writes a
// placeholder row and files the entry under number and site.
TEST_F(AnagraficaTest, AutomaticInsertionWritesTheRowAndFilesTheExtension) {
  clsDerivati d;
  d.SetConnection(conn_.get());
  d.SetChiamate(&ctx_);
  d.Cache(2);
  std::shared_ptr<clsDerivato> out;
  EXPECT_FALSE(d.InserimentoAutomaticoDerivato("", "01", out));
  EXPECT_EQ(Scalar("SELECT count(*) FROM Derivati").AsInt(), 0);
  ASSERT_TRUE(d.InserimentoAutomaticoDerivato("305", "01", out));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->PKId, 0);
  EXPECT_EQ(out->Nome, "?");
  EXPECT_EQ(out->Reparto, "-");
  EXPECT_EQ(out->SogliaSuperata, "-");
  EXPECT_TRUE(out->Swing);
  EXPECT_EQ(d.Derivati().Trova("305" + kSep + "01"), out.get());
  auto cur = conn_->Query(
      "SELECT sNome, sReparto, sCentroDiCosto, sUbicazione, sNote, bSwing, lTotMinuti, "
      "sSogliaSuperata FROM Derivati");
  ASSERT_FALSE(cur->Eof());
  EXPECT_EQ(cur->Get(0).AsText(), "?");
  EXPECT_EQ(cur->Get(1).AsText(), "-");
  EXPECT_EQ(cur->Get(2).AsText(), "-");
  EXPECT_EQ(cur->Get(3).AsText(), "-");
  EXPECT_EQ(cur->Get(4).AsText(), "<Aggiunto automaticamente>");
  EXPECT_TRUE(cur->Get(5).AsBool());
  EXPECT_EQ(cur->Get(6).AsInt(), 0);
  EXPECT_EQ(cur->Get(7).AsText(), "");
  // The cursor is closed before the save writes to the table it reads.
  cur.reset();
  ASSERT_TRUE(d.Save(*out));
  EXPECT_NE(out->PKId, 0);
  EXPECT_EQ(Scalar("SELECT sSogliaSuperata FROM Derivati").AsText(), "-");
}

// With the table dropped, the insert fails. The failure is reported once through the context, out
// stays null, and nothing is filed.
TEST_F(AnagraficaTest, FailedAutomaticInsertionIsReportedAndFilesNothing) {
  Exec("DROP TABLE Derivati");
  clsDerivati d;
  d.SetConnection(conn_.get());
  d.SetChiamate(&ctx_);
  std::shared_ptr<clsDerivato> out;
  EXPECT_FALSE(d.InserimentoAutomaticoDerivato("305", "01", out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d.Derivati().Count(), 0);
  ASSERT_EQ(ctx_.segnalazioni.size(), 1u);
  // rfind with position 0 returns 0 only when the message starts with the prefix.
  EXPECT_EQ(ctx_.segnalazioni[0].rfind("Errore in aggiunta derivato: ", 0), 0u);
}

// SetConnection is never called, so the insert cannot run. It fails with the same report as a
// failed write, and the table stays empty.
TEST_F(AnagraficaTest, AutomaticInsertionWithoutAConnectionIsReportedAndFilesNothing) {
  clsDerivati d;
  d.SetChiamate(&ctx_);
  std::shared_ptr<clsDerivato> out;
  EXPECT_FALSE(d.InserimentoAutomaticoDerivato("305", "01", out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d.Derivati().Count(), 0);
  ASSERT_EQ(ctx_.segnalazioni.size(), 1u);
  EXPECT_EQ(ctx_.segnalazioni[0].rfind("Errore in aggiunta derivato: ", 0), 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM Derivati").AsInt(), 0);
}

// ---------------------------------------------------------------- contacts

TEST_F(AnagraficaTest, ContactLookupTakesTheFirstRowAndRemembersMisses) {
  Exec("INSERT INTO Rubrica (sNome, sNumero, sLocalita) VALUES ('Primo', '0612345', NULL)");
  Exec("INSERT INTO Rubrica (sNome, sNumero, sLocalita, lTotaleSelezioniO) "
       "VALUES ('Secondo', '0612345', 'Roma', 4)");
  clsNominativi n;
  n.SetConnection(conn_.get());
  n.SetChiamate(&ctx_);
  n.Cache(1);
  EXPECT_EQ(n.Nominativi().Count(), 0);
  ASSERT_TRUE(n.CercaNominativo("0612345"));
  auto* e = n.Nominativi().Trova("0612345");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Nome, "Primo");
  EXPECT_EQ(e->Localita, "");
  EXPECT_EQ(e->TotaleSelezioniO, 0);
  EXPECT_EQ(e->DataUltimaChiamataO, Date());
  EXPECT_EQ(e->Key, "0612345");

  // A number with no row is not filed (count stays 1), but the miss is remembered: asking again
  // sends no query, as the unchanged Interrogazioni count shows.
  EXPECT_FALSE(n.CercaNominativo("999"));
  EXPECT_EQ(n.Nominativi().Count(), 1);
  const int64_t queries = n.Interrogazioni();
  EXPECT_FALSE(n.CercaNominativo("999"));
  EXPECT_EQ(n.Interrogazioni(), queries);  // answered from memory

  // Another program adds the contact: seen after the next chunk commit.
  db::OpenSqliteFile((dir_ / "Narvos2000.mdb").string())
      ->Execute("INSERT INTO Rubrica (sNome, sNumero) VALUES ('Nuovo', '999')");
  n.SalvaModificati();
  EXPECT_TRUE(n.CercaNominativo("999"));
  EXPECT_EQ(n.Nominativi().Trova("999")->Nome, "Nuovo");
}

// Saving a contact refreshes its name and locality from the phone book row and writes its outgoing
// totals. A row deleted meanwhile is inserted again, and its new key is given to the entry.
TEST_F(AnagraficaTest, ContactSaveKeepsPhoneBookNamesAndReinsertsDeletedRows) {
  Exec("INSERT INTO Rubrica (sNome, sNumero, sLocalita) VALUES ('Rossi', '0612345', 'Roma')");
  clsNominativi n;
  n.SetConnection(conn_.get());
  n.SetChiamate(&ctx_);
  n.Cache(1);
  ASSERT_TRUE(n.CercaNominativo("0612345"));
  auto e = *n.Nominativi().TrovaCondiviso("0612345");
  Exec("UPDATE Rubrica SET sNome = 'Verdi', sLocalita = 'Milano'");
  e->TotaleSelezioniO = 2;
  e->DataUltimaChiamataO = Date(45000);
  e->OraUltimaChiamataO = Date(0.5);
  ASSERT_TRUE(n.Save(*e));
  EXPECT_EQ(e->Nome, "Verdi");
  EXPECT_EQ(e->Localita, "Milano");
  EXPECT_EQ(Scalar("SELECT lTotaleSelezioniO FROM Rubrica").AsInt(), 2);
  EXPECT_EQ(Scalar("SELECT dDataUltimaChiamataO FROM Rubrica").AsDate(), Date(45000));
  // The incoming total was never changed in memory and is written as 0.
  EXPECT_EQ(Scalar("SELECT lTotaleSelezioniI FROM Rubrica").AsInt(), 0);

  Exec("DELETE FROM Rubrica");
  ASSERT_TRUE(n.Save(*e));
  EXPECT_EQ(Scalar("SELECT count(*) FROM Rubrica").AsInt(), 1);
  EXPECT_EQ(Scalar("SELECT sNome FROM Rubrica").AsText(), "Verdi");
  EXPECT_EQ(e->PKId, Scalar("SELECT lPKId FROM Rubrica").AsInt());
  // SaveStatus 0 after both saves succeeded.
  EXPECT_EQ(n.SaveStatus(), 0);
}

// ---------------------------------------------------------------- tallies

TEST_F(AnagraficaTest, NewTallyIsInsertedOnceAndThenUpdatedByKey) {
  // A number not yet in Swing is not found. Its first Save inserts a row and gives the tally a
  // key. The second Save updates that same row by key, so only one row exists.
  clsSwings s;
  Prepara(s);
  ASSERT_NE(s.Swings(), nullptr);
  EXPECT_FALSE(s.CercaSwing("0287654"));
  clsSwing t;
  t.Numero = "0287654";
  t.Sito = "01";
  t.Derivato = "201";
  t.NumeroChiamateO = 1;
  t.CostoConversazioni = Currency::FromDouble(0.12);
  t.MinutiConversazione = Date(60.0 / 86400);
  t.Videotel = true;
  ASSERT_TRUE(s.Save(t));
  EXPECT_NE(t.PKId, 0);
  t.NumeroChiamateO = 2;
  ASSERT_TRUE(s.Save(t));
  EXPECT_EQ(Scalar("SELECT count(*) FROM Swing").AsInt(), 1);
  EXPECT_EQ(Scalar("SELECT lNumeroChiamateO FROM Swing").AsInt(), 2);
  EXPECT_EQ(Scalar("SELECT lNumeroChiamateI FROM Swing").AsInt(), 0);
  // The tally sets no name, so the inserted row leaves sNome NULL.
  EXPECT_TRUE(Scalar("SELECT sNome FROM Swing").IsNull());
  EXPECT_TRUE(Scalar("SELECT bVideotel FROM Swing").AsBool());
  ASSERT_TRUE(s.CercaSwing("0287654"));
}

// A tally's save writes every column of its row by key, the number as the
// tally holds it: a row that holds it in another letter case or another
// text gets it; a row deleted since is added again; inside a transaction or
// outside one.
TEST_F(AnagraficaTest, TallySaveWritesTheNumberAsTheTallyHoldsIt) {
  // Each case starts from one row that holds the number in some form (or is deleted). The tally is
  // saved with site "02", and the one remaining row must carry the tally's key and every value the
  // tally holds.
  struct Caso {
    const char* nome;
    const char* nella_riga;  // nullptr: the row is deleted before the save
    bool in_transazione;
  };
  const Caso casi[] = {
      {"same text", "02AB7", false},
      {"same text, in a transaction", "02AB7", true},
      {"other letter case", "02ab7", false},
      {"other letter case, in a transaction", "02ab7", true},
      {"other text", "0299", true},
      {"row deleted", nullptr, true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    Exec("DELETE FROM Swing");
    // The number is bound as a parameter, so its letter case and text reach the table unchanged.
    const db::Value riga[] = {db::Value(c.nella_riga != nullptr ? c.nella_riga : "02AB7")};
    conn_->Execute("INSERT INTO Swing (sNumero, sSito, lNumeroChiamateO) VALUES (?, '01', 3)",
                   riga);
    clsSwings s;
    Prepara(s);
    clsSwing t;
    // The tally takes the row's key so the save goes by key. In the "row deleted" case that key no
    // longer matches any row.
    t.PKId = static_cast<int32_t>(Scalar("SELECT lPKId FROM Swing").AsInt());
    if (c.nella_riga == nullptr) Exec("DELETE FROM Swing");
    t.Numero = "02AB7";
    t.Sito = "02";
    t.Derivato = "201";
    t.NumeroChiamateO = 4;
    t.CostoConversazioni = Currency::FromDouble(0.5);
    std::optional<db::Transaction> tx;
    // The optional transaction covers only the cases that save inside one; it is committed right
    // after the save.
    if (c.in_transazione) tx.emplace(*conn_);
    ASSERT_TRUE(s.Save(t));
    if (tx) tx->Commit();
    EXPECT_EQ(Scalar("SELECT count(*) FROM Swing").AsInt(), 1);
    EXPECT_EQ(Scalar("SELECT lPKId FROM Swing").AsInt(), t.PKId);
    // The columns are joined into one text, so a single comparison checks the number, site,
    // extension, call count and cost together.
    EXPECT_EQ(Scalar("SELECT sNumero || '/' || sSito || '/' || sDerivato || '/' || "
                     "lNumeroChiamateO || '/' || cCostoConversazioni FROM Swing")
                  .AsText(),
              "02AB7/02/201/4/0.5");
  }
}

// The first row has only number and site, and the second row repeats the number with site 02. The
// first row is filed, with its NULL counters read as zero and false.
TEST_F(AnagraficaTest, TallyRowOfNullsReadsAsZerosAndFirstRowWins) {
  Exec("INSERT INTO Swing (sNumero, sSito) VALUES ('0287654', '01')");
  Exec("INSERT INTO Swing (sNumero, sSito, lNumeroChiamateO) VALUES ('0287654', '02', 7)");
  clsSwings s;
  Prepara(s);
  ASSERT_TRUE(s.CercaSwing("0287654"));
  auto* t = s.Swings()->Trova("0287654");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Sito, "01");
  EXPECT_EQ(t->NumeroChiamateO, 0);
  EXPECT_EQ(t->CostoConversazioni, Currency());
  EXPECT_FALSE(t->Videotel);
  // Saving the tally writes zero into the site 01 row and leaves the site 02 row's 7 untouched.
  ASSERT_TRUE(s.Save(*t));
  EXPECT_EQ(Scalar("SELECT cCostoConversazioni FROM Swing WHERE sSito = '01'").AsCurrency(),
            Currency());
  EXPECT_EQ(Scalar("SELECT lNumeroChiamateO FROM Swing WHERE sSito = '02'").AsInt(), 7);
}

// Two rows of a chunk change a new tally, and the later row is taken back
// (its call changed by another program before the chunk wrote it): the tally
// gets back the first row's values and is marked changed again, and so is
// listed a second time among the rows to write. The commit's inserts in
// sets add each new tally once, wherever its two places fall among the sets,
// with the values memory holds, and give it its row's key.
TEST_F(AnagraficaTest, ANewTallyListedAgainByARowTakenBackIsInsertedOnce) {
  // Each case places the same tally twice in the list of rows to write, with `tra` other new
  // tallies between its two places and `dopo` new tallies after them.
  struct Caso {
    const char* nome;
    int tra;   // new tallies listed between its two places
    int dopo;  // new tallies listed after them
  };
  const Caso casi[] = {
      {"side by side", 0, 0},
      {"one between: a set of two, then one", 1, 0},
      {"two between: one set of four", 2, 1},
      {"three between: a set of four, then one", 3, 0},
      {"sets of 256 and fewer", 300, 40},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    Exec("DELETE FROM Swing");
    clsSwings s;
    Prepara(s);
    // Stands in for a row that brings in a new number: it builds the tally, files it in the
    // collection and marks it changed.
    auto nuovo = [&](const std::string& numero) {
      auto t = std::make_shared<clsSwing>();
      t->Numero = numero;
      t->Sito = "01";
      t->Derivato = "201";
      t->NumeroChiamateO = 1;
      AggiungiElemento(*s.Swings(), t, numero, &ctx_);
      s.SegnaModificato(t);
      return t;
    };
    // The first row brings the tally in; rows after it bring in others.
    const std::shared_ptr<clsSwing> tally = nuovo("0299");
    for (int i = 0; i < c.tra; ++i) nuovo("06" + std::to_string(1000 + i));
    // A later row adds its call to the tally, and is taken back.
    RegistroContributi r;
    r.Inizia();
    r.RegistraSwing(&s, tally, /*nuovo=*/false);
    tally->NumeroChiamateO = 2;
    s.SegnaModificato(tally);
    r.Annulla(/*togli_nuove=*/true);
    ASSERT_EQ(tally->NumeroChiamateO, 1);
    ASSERT_TRUE(tally->dirty_);
    for (int i = 0; i < c.dopo; ++i) nuovo("07" + std::to_string(1000 + i));

    // The inserts in sets and the per-row saves run in one transaction, as they do inside the
    // chunk's group of saves.
    db::Transaction tx(*conn_);
    EXPECT_TRUE(s.InserisciNuoviInsieme());
    s.SalvaModificati();
    tx.Commit();
    // For example, "two between" expects 1 + 2 + 1 = 4 rows with 4 distinct numbers, so the tally
    // listed twice was inserted once.
    const int64_t tallies = 1 + c.tra + c.dopo;
    EXPECT_EQ(Scalar("SELECT count(*) FROM Swing").AsInt(), tallies);
    EXPECT_EQ(Scalar("SELECT count(DISTINCT sNumero) FROM Swing").AsInt(), tallies);
    // The tally's key is the one of the row inserted for it, and the row holds the value from
    // before the taken-back row (1).
    EXPECT_EQ(Scalar("SELECT lPKId FROM Swing WHERE sNumero = '0299'").AsInt(), tally->PKId);
    EXPECT_EQ(Scalar("SELECT lNumeroChiamateO FROM Swing WHERE sNumero = '0299'").AsInt(), 1);
    EXPECT_FALSE(tally->dirty_);
    // Once the commit has written it, the tally is no longer marked changed and nothing is left to
    // write.
    EXPECT_TRUE(s.DaSalvare().empty());
  }
}

// A tally listed twice (a row taken back lists it again) whose row cannot be
// written is named once among the rows not saved.
TEST_F(AnagraficaTest, ATallyListedTwiceThatCannotBeWrittenIsNamedOnce) {
  // One existing tally row, and a trigger that refuses every update of Swing, so saving this tally
  // fails.
  Exec("DELETE FROM Swing");
  Exec("INSERT INTO Swing (sNumero, sSito, lNumeroChiamateO) VALUES ('0299', '01', 1)");
  Exec("CREATE TRIGGER Rifiuta BEFORE UPDATE ON Swing BEGIN SELECT RAISE(ABORT, 'no'); END");
  clsSwings s;
  Prepara(s);
  ASSERT_TRUE(s.CercaSwing("0299"));
  const std::shared_ptr<clsSwing> tally = s.Swings()->Item("0299");
  tally->NumeroChiamateO = 2;
  s.SegnaModificato(tally);
  // A later row adds its call to it, and is taken back.
  RegistroContributi r;
  r.Inizia();
  r.RegistraSwing(&s, tally, /*nuovo=*/false);
  tally->NumeroChiamateO = 3;
  // Taking the later row back lists the tally a second time among the rows to write.
  r.Annulla(/*togli_nuove=*/true);
  s.SalvaModificati();
  Exec("DROP TRIGGER Rifiuta");
  std::vector<std::string> righe;
  s.NonSalvati(righe);
  // The failed tally is named once, as "Swing" followed by its number, even though it was listed
  // twice.
  EXPECT_EQ(righe, std::vector<std::string>{"Swing 0299"});
}

// Numbers looked up ahead in sets find what one look-up per number finds.
TEST_F(AnagraficaTest, ContactsAndTalliesLookedUpAheadAreThoseFoundOneByOne) {
  testing::ProvaCercaInAnticipo(*conn_);
}

// ---------------------------------------------------------------- job codes

TEST_F(AnagraficaTest, JobCodesAreFiledByCodeAndSiteFirstRowWinning) {
  // The job codes are keyed by code and site. The second ('123','01') row and the 'AB' row repeat
  // earlier keys and are dropped, which leaves 4 entries.
  Exec("INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES "
       "('123', 'A', '01', 0), ('123', 'B', '02', 3), ('123', 'C', '01', 1), "
       "('ab', 'X', '01', 0), ('AB', 'Y', '01', 0), ('9', NULL, NULL, 0)");
  clsCommesse c;
  c.SetConnection(conn_.get());
  c.SetChiamate(&ctx_);
  c.Cache(2);
  ASSERT_NE(c.Commesse(), nullptr);
  EXPECT_EQ(c.Commesse()->Count(), 4);
  EXPECT_EQ(c.Commesse()->Trova("123" + kSep + "01")->Descrizione, "A");
  EXPECT_EQ(c.Commesse()->Trova("123" + kSep + "02")->Privacy, 3);
  // 'ab' and 'AB' collapse to one entry. The first row's description "X" is kept and is found
  // under "AB".
  EXPECT_EQ(c.Commesse()->Trova("AB" + kSep + "01")->Descrizione, "X");
  // A NULL site files the code under an empty site part, and its NULL description reads as empty.
  auto* nullsite = c.Commesse()->Trova("9" + kSep);
  ASSERT_NE(nullsite, nullptr);
  EXPECT_EQ(nullsite->Descrizione, "");
}

// With the extended reader answering "1", the load sets bCommesseEstese and keys job codes by code
// alone. The first row for '123' is kept.
TEST_F(AnagraficaTest, ExtendedJobCodesAreFiledByCodeAlone) {
  Exec("INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES "
       "('123', 'A', '01', 0), ('123', 'B', '02', 3)");
  ImpostaLettoreCommesseEstese([] { return std::optional<std::string>("1"); });
  ImpostaPercorsoFileCommesseEstese(dir_ / "process.log");
  clsCommesse c;
  c.SetConnection(conn_.get());
  c.SetChiamate(&ctx_);
  c.Cache(2);
  ImpostaLettoreCommesseEstese(nullptr);
  EXPECT_TRUE(bCommesseEstese);
  ASSERT_EQ(c.Commesse()->Count(), 1);
  auto* e = c.Commesse()->Trova("123");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Descrizione, "A");
  EXPECT_EQ(e->Privacy, 0);
  bCommesseEstese = false;
}

// Cache(1) builds no job code collection. With a stop asked for, Cache(2) builds an empty one.
TEST_F(AnagraficaTest, JobCodesOtherCacheTypesOrAStopLoadNothing) {
  Exec("INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES ('1', 'A', '01', 0)");
  clsCommesse c;
  c.SetConnection(conn_.get());
  c.SetChiamate(&ctx_);
  c.Cache(1);
  EXPECT_EQ(c.Commesse(), nullptr);
  ctx_.cache_stopped = true;
  c.Cache(2);
  ASSERT_NE(c.Commesse(), nullptr);
  EXPECT_EQ(c.Commesse()->Count(), 0);
}

// A NULL privacy stops the load with ErroreMotore, and the row read before it stays loaded.
TEST_F(AnagraficaTest, JobCodeWithNullPrivacyStopsTheLoad) {
  Exec("INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES "
       "('1', 'A', '01', 0), ('2', 'B', '01', NULL)");
  clsCommesse c;
  c.SetConnection(conn_.get());
  c.SetChiamate(&ctx_);
  EXPECT_THROW(c.Cache(2), ErroreMotore);
  EXPECT_EQ(c.Commesse()->Count(), 1);
}

// ---------------------------------------------------------------- row contributions

TEST_F(AnagraficaTest, UndoneRowGivesBackValuesKeysAndMembership) {
  // A row's writes run under a savepoint, and a register records what the row changes in memory.
  // Rolling back to the savepoint and calling Annulla bring memory back to the table. Ripristina
  // brings the row's changes back so the commit writes them.
  Exec("INSERT INTO Rubrica (sNome, sNumero, lTotaleSelezioniO) VALUES ('Rossi', '06123', 4)");
  clsNominativi rubrica;
  rubrica.SetConnection(conn_.get());
  rubrica.SetChiamate(&ctx_);
  rubrica.Cache(1);
  clsSwings swings;
  swings.SetConnection(conn_.get());
  swings.SetChiamate(&ctx_);
  swings.Cache(1);
  ASSERT_TRUE(rubrica.CercaNominativo("06123"));
  auto contatto = *rubrica.Nominativi().TrovaCondiviso("06123");

  // The transaction and the per-row savepoint are set up as a chunk runs them.
  conn_->Begin();
  conn_->CreateSavepoint("riga");
  RegistroContributi r;
  r.Inizia();
  // The contact is registered before its values change, so the register holds its total of 4 and
  // its empty last-call time.
  r.RegistraNominativo(&rubrica, contatto, false);
  contatto->TotaleSelezioniO = 5;
  contatto->OraUltimaChiamataO = Date(0.25);
  ASSERT_TRUE(rubrica.Save(*contatto));
  auto tally = std::make_shared<clsSwing>();
  // Registered as new before it is filed: undoing the row takes it out of the collection and
  // clears the key its save gave it.
  r.RegistraSwing(&swings, tally, true);
  tally->Numero = "0299";
  tally->NumeroChiamateO = 1;
  AggiungiElemento(*swings.Swings(), tally, "0299", &ctx_);
  ASSERT_TRUE(swings.Save(*tally));
  ASSERT_NE(tally->PKId, 0);

  // The row's writes are rolled back: memory follows the table.
  conn_->RollbackToSavepoint("riga");
  conn_->ReleaseSavepoint("riga");
  r.Annulla();
  EXPECT_EQ(contatto->TotaleSelezioniO, 4);
  EXPECT_EQ(contatto->OraUltimaChiamataO, Date());
  EXPECT_FALSE(swings.Swings()->Contiene("0299"));
  EXPECT_EQ(tally->PKId, 0);

  // Tried again: the row's values come back and are written at the commit.
  conn_->CreateSavepoint("riga");
  // Ripristina brings back the values the row had set and files the new tally again.
  r.Ripristina();
  EXPECT_EQ(contatto->TotaleSelezioniO, 5);
  EXPECT_TRUE(swings.Swings()->Contiene("0299"));
  conn_->ReleaseSavepoint("riga");
  // SalvaModificati writes the entries still marked changed, inside the open transaction.
  rubrica.SalvaModificati();
  swings.SalvaModificati();
  conn_->Commit();
  EXPECT_EQ(Scalar("SELECT lTotaleSelezioniO FROM Rubrica").AsInt(), 5);
  EXPECT_EQ(Scalar("SELECT count(*) FROM Swing").AsInt(), 1);
  EXPECT_EQ(Scalar("SELECT lPKId FROM Swing").AsInt(), tally->PKId);
}

// MascheraNumero replaces the last n characters with '*'. An n past the length masks the whole
// text, an n of zero or below changes nothing, and an empty text stays empty.
TEST(MascheraNumero, HidesTheLastCharacters) {
  struct Caso {
    const char* numero;
    int n;
    const char* atteso;
  };
  const Caso casi[] = {
      {"0612345678", 3, "0612345***"}, {"12345", 12, "*****"}, {"12345", 0, "12345"},
      {"", 3, ""},                     {"12345", -1, "12345"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.numero);
    std::string s = c.numero;
    MascheraNumero(s, c.n);
    EXPECT_EQ(s, c.atteso);
  }
}

}  // namespace
}  // namespace narvos::engine
