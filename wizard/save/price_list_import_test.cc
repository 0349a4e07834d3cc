#include "wizard/save/price_list_import.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tools/older_release.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::WriteBytes;
using testing::Conta;
using testing::ProductDb;
using testing::Righe;
using Strings = std::vector<std::string>;

const Message kMessaggioNonValido = {
    "Il carrier selezionato Rotto.mdb non contiene dati validi per Narvo’s e quindi non sarà "
    "caricato.",
    MessageIcon::kExclamation, "Attenzione", MessageButtons::kOk};
const Message kMessaggioVecchioArchivio = {
    "Errore nell'apertura del vecchio archivio. Cancellare il vecchio file manualmente e "
    "riprovare.",
    MessageIcon::kExclamation, "Attenzione", MessageButtons::kOk};
const Message kMessaggioCaricamento = {"Errore nel caricamento del database delle tariffe.",
                                       MessageIcon::kExclamation, "Attenzione",
                                       MessageButtons::kOk};

class ImportazioneTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    fs::create_directories(program_);
    fs::create_directories(work_ / "Carrier");
    for (size_t i = 0; i < model_.carriers.size(); ++i) {
      testing::ScriviListino(program_ / model_.carriers[i].file_name, model_, i);
    }
  }

  const std::string& File(size_t i = 0) const { return model_.carriers[i].file_name; }
  fs::path Copia(size_t i = 0) const { return work_ / "Carrier" / File(i); }

  EsitoImportazione Importa(const std::string& file, int listini = 1) {
    DatiImportazione dati;
    dati.listino = program_ / file;
    dati.work_dir = work_;
    dati.listini_scelti = listini;
    return bCaricaTariffe(product_.conn(), dati, fake_.services(), page_);
  }

  // A statement on a price list file.
  static void Su(const fs::path& path, std::string_view sql, std::span<const db::Value> p = {}) {
    auto conn = OpenPriceList(path);
    conn->Execute(sql, p);
    conn->Close();
  }
  static std::vector<std::string> Da(const fs::path& path, std::string_view sql) {
    auto conn = OpenPriceList(path);
    return Righe(*conn, sql);
  }

  narvos::testing::TempDir dir_;
  fs::path program_ = dir_ / "Programma";
  fs::path work_ = dir_ / "Lavoro";
  ProductDb product_{GetParam(), dir_.path()};
  fixtures::FixtureModel model_ = testing::ModelloPiccolo(2);
  testing::FakeServices fake_;
  testing::PaginaProva page_;
};

// One price list into an empty configuration: the working copy, the carrier
// row and every group, the bar raised by 70, the page enabled again.
TEST_P(ImportazioneTest, ImportsAPriceListWhole) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  const EsitoImportazione esito = Importa(File(0));
  ASSERT_TRUE(esito.riuscita) << esito.errore;
  EXPECT_EQ(esito.file, File(0));
  EXPECT_EQ(esito.nome_registrato, "Teleconnessa");
  EXPECT_EQ(esito.copia, Copia(0));
  EXPECT_TRUE(fake_.messages.shown().empty());
  EXPECT_EQ(Righe(conn, "SELECT sNomeCarrier, sPrefissoInterconn, sDbTariffe FROM Carrier"),
            Strings{"Teleconnessa||" + Copia(0).string()});
  EXPECT_EQ(page_.valori, (std::vector<float>{15, 30, 55, 70}));
  EXPECT_FALSE(page_.occupata);

  auto copia = OpenPriceList(Copia(0));
  for (const char* table : {"GruppoDiDestinazioni", "GruppoDiDistanze", "GruppoDiFasce",
                            "FasceOrarie", "GruppoDiDurate"}) {
    EXPECT_EQ(Conta(conn, std::string("SELECT count(*) FROM ") + table),
              Conta(*copia, std::string("SELECT count(*) FROM ") + table))
        << table;
  }
  EXPECT_EQ(Righe(conn,
                  "SELECT sGruppoFasce, sDenominazione, dDa, dA, iTipoGiorno, lColore FROM "
                  "FasceOrarie ORDER BY lPKId"),
            Righe(*copia,
                  "SELECT sGruppoFasce, sDenominazione, dDa, dA, iTipoGiorno, lColore FROM "
                  "FasceOrarie ORDER BY lPKId"));
  // The destinations that were missing are there.
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Destinazioni"),
            Conta(*copia, "SELECT count(*) FROM Destinazioni"));
  EXPECT_EQ(esito.gruppi_destinazioni.size(), model_.groups.size());
  for (const auto& [consegnato, salvato] : esito.gruppi_destinazioni) {
    EXPECT_EQ(consegnato, salvato);
  }
}

// A taken carrier name gets "~" and the lowest free counter, built from the
// name as read; the working copy carries the name given.
TEST_P(ImportazioneTest, ATakenCarrierNameGetsTheLowestFreeCounter) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  struct Case {
    const char* nome;
    Strings presi;
    const char* want;
  };
  const Case cases[] = {
      {"Telefonia", {}, "Telefonia"},
      {"Telefonia", {"Telefonia"}, "Telefonia~1"},
      {"Telefonia", {"TELEFONIA", "Telefonia~1"}, "Telefonia~2"},
      {"Telefonia~1", {"Telefonia~1"}, "Telefonia~1~1"},
      {"Tele d'Italia", {"tele d'italia"}, "Tele d'Italia~1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    conn.Execute("DELETE FROM Carrier");
    for (const std::string& preso : c.presi) {
      const db::Value p[] = {preso};
      conn.Execute("INSERT INTO Carrier (sNomeCarrier) VALUES (?)", p);
    }
    fs::remove(Copia(0));
    const db::Value p[] = {c.nome};
    Su(program_ / File(0), "UPDATE Carrier SET NomeCarrier = ?", p);
    const EsitoImportazione esito = Importa(File(0));
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    EXPECT_EQ(esito.nome_registrato, c.want);
    EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Carrier"),
              static_cast<int64_t>(c.presi.size()) + 1);
    const db::Value q[] = {c.want};
    EXPECT_EQ(
        conn.QueryScalar("SELECT sDbTariffe FROM Carrier WHERE sNomeCarrier = ?", q)->AsText(),
        Copia(0).string());
    EXPECT_EQ(Da(Copia(0), "SELECT NomeCarrier FROM Carrier"), Strings{c.want});
    // The price list as delivered keeps its own name.
    EXPECT_EQ(Da(program_ / File(0), "SELECT NomeCarrier FROM Carrier"), Strings{c.nome});
  }
}

// A file without `Listino` is refused by name; nothing is copied or written.
TEST_P(ImportazioneTest, APriceListWithoutListinoIsRefused) {
  NARVOS_REQUIRE_DB(product_);
  fs::copy_file(program_ / File(0), program_ / "Rotto.mdb");
  Su(program_ / "Rotto.mdb", "DROP TABLE Listino");
  const EsitoImportazione esito = Importa("Rotto.mdb");
  EXPECT_FALSE(esito.riuscita);
  EXPECT_TRUE(esito.errore.empty());
  EXPECT_EQ(fake_.messages.shown(), std::vector<Message>{kMessaggioNonValido});
  EXPECT_FALSE(fs::exists(work_ / "Carrier" / "Rotto.mdb"));
  EXPECT_EQ(Conta(product_.conn(), "SELECT count(*) FROM Carrier"), 0);
  EXPECT_TRUE(page_.valori.empty());
}

// A price list whose `Carrier` is empty registers and merges nothing, but its
// working copy is made and the import goes through.
TEST_P(ImportazioneTest, AnEmptyCarrierTableRegistersNothing) {
  NARVOS_REQUIRE_DB(product_);
  Su(program_ / File(0), "DELETE FROM Carrier");
  for (int listini : {1, 2}) {
    SCOPED_TRACE(listini);
    fs::remove(Copia(0));
    page_.SetProgress(0);
    page_.valori.clear();
    const EsitoImportazione esito = Importa(File(0), listini);
    EXPECT_TRUE(esito.riuscita) << esito.errore;
    EXPECT_TRUE(esito.nome_registrato.empty());
    EXPECT_TRUE(fs::exists(Copia(0)));
    EXPECT_EQ(page_.Progress(), listini == 1 ? 55 : 28);
  }
  EXPECT_EQ(Conta(product_.conn(), "SELECT count(*) FROM Carrier"), 0);
  EXPECT_EQ(Conta(product_.conn(), "SELECT count(*) FROM GruppoDiDestinazioni"), 0);
}

// An older working copy of the same file is replaced, and the carrier row
// named like its carrier goes first; one that cannot be opened stops the
// import with its message.
TEST_P(ImportazioneTest, AnOlderWorkingCopyIsReplaced) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  fs::copy_file(program_ / File(0), Copia(0));
  Su(Copia(0), "UPDATE Carrier SET NomeCarrier = 'Vecchio'");
  conn.Execute("INSERT INTO Carrier (sNomeCarrier) VALUES ('VECCHIO')");
  conn.Execute("INSERT INTO Carrier (sNomeCarrier) VALUES ('Altro')");
  EsitoImportazione esito = Importa(File(0));
  ASSERT_TRUE(esito.riuscita) << esito.errore;
  EXPECT_EQ(Righe(conn, "SELECT sNomeCarrier FROM Carrier ORDER BY lPKId"),
            (Strings{"Altro", "Teleconnessa"}));
  EXPECT_EQ(Da(Copia(0), "SELECT NomeCarrier FROM Carrier"), Strings{"Teleconnessa"});

  WriteBytes(Copia(0), "non un database");
  const Strings before = Righe(conn, "SELECT sNomeCarrier FROM Carrier ORDER BY lPKId");
  esito = Importa(File(0));
  EXPECT_FALSE(esito.riuscita);
  EXPECT_EQ(fake_.messages.shown(), std::vector<Message>{kMessaggioVecchioArchivio});
  EXPECT_EQ(ReadBytes(Copia(0)), "non un database");
  EXPECT_EQ(Righe(conn, "SELECT sNomeCarrier FROM Carrier ORDER BY lPKId"), before);
}

// A missing Carrier folder is made; one that cannot be made stops the import
// with its message, the cause kept for the summary. No temporary file is
// left behind either way.
TEST_P(ImportazioneTest, TheCarrierFolderIsMadeWhenMissing) {
  NARVOS_REQUIRE_DB(product_);
  fs::remove_all(work_ / "Carrier");
  EsitoImportazione esito = Importa(File(0));
  ASSERT_TRUE(esito.riuscita) << esito.errore;
  EXPECT_EQ(paths::ListDirNoCase(work_ / "Carrier").size(), 1u);

  WriteBytes(dir_ / "UnFile", "x");
  work_ = dir_ / "UnFile" / "Lavoro";
  esito = Importa(File(1));
  EXPECT_FALSE(esito.riuscita);
  EXPECT_EQ(fake_.messages.shown(), std::vector<Message>{kMessaggioCaricamento});
  EXPECT_TRUE(esito.errore.starts_with("impossibile scrivere la copia di lavoro " +
                                       (work_ / "Carrier").string()))
      << esito.errore;
  // The cause in Italian, the system's own text after it.
  EXPECT_NE(esito.errore.find(": una parte del percorso non è una cartella — testo originale: "),
            std::string::npos)
      << esito.errore;
  EXPECT_EQ(Conta(product_.conn(), "SELECT count(*) FROM Carrier"), 1);
}

// Groups that clash with the product database's are copied under a free name
// into the product database, the working copy's group rows and its Listino
// column of their kind; equal groups are shared.
TEST_P(ImportazioneTest, ClashingGroupsAreCopiedUnderAFreeName) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  // The product database holds groups of the same names with other content.
  conn.Execute(
      "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) "
      "VALUES ('Nazionale', '39', '0999')");
  conn.Execute(
      "INSERT INTO GruppoDiDistanze (sDenominazione, sDescrizioneDistanza, lDa, lA) "
      "VALUES ('Unica', 'Tutte le distanze', 0, 5)");
  conn.Execute("INSERT INTO GruppoDiFasce (sDescrizione) VALUES ('Standard')");
  const db::Value fascia[] = {TimeSerial(0, 0, 0), TimeSerial(23, 59, 59)};
  conn.Execute(
      "INSERT INTO FasceOrarie (sGruppoFasce, sDenominazione, dDa, dA, iTipoGiorno, "
      "lColore) VALUES ('Standard', 'Tutto il giorno', ?, ?, 1, 0)",
      fascia);
  // An equal duration group is there already; the working copy gives the name
  // "Nazionale~1" to a group of its own, a second GruppoDiFasce row to
  // "Standard" and the name "Unica" to a destination group too.
  Su(program_ / File(0),
     "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES "
     "('Nazionale~1', '39', '0888'), ('Unica', '39', '0777'), ('Dell''Isola', '39', '0789')");
  Su(program_ / File(0),
     "INSERT INTO GruppoDiFasce (sDescrizione, dValiditaDal) VALUES ('Standard', 1)");
  Su(program_ / File(0),
     "INSERT INTO Listino (sGruppoDest_e, sGruppoDist_e) VALUES ('Unica', 'Nazionale')");
  conn.Execute(
      "INSERT INTO GruppoDiDurate (sDenominazione, sDescrizioneDurata, lDa, lA) VALUES "
      "('Standard', 'Primo minuto', 0, 60), ('Standard', 'Minuti successivi', 60, "
      "999999999)");
  const int64_t listino_nazionale =
      Conta(*OpenPriceList(program_ / File(0)),
            "SELECT count(*) FROM Listino WHERE sGruppoDest_e = 'Nazionale'");
  ASSERT_GT(listino_nazionale, 0);

  const EsitoImportazione esito = Importa(File(0));
  ASSERT_TRUE(esito.riuscita) << esito.errore;

  EXPECT_EQ(esito.gruppi_destinazioni.at("Nazionale"), "Nazionale~2");
  EXPECT_EQ(esito.gruppi_destinazioni.at("Nazionale~1"), "Nazionale~1");
  EXPECT_EQ(esito.gruppi_destinazioni.at("Dell'Isola"), "Dell'Isola");
  auto copia = OpenPriceList(Copia(0));
  EXPECT_EQ(Conta(conn,
                  "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = "
                  "'Nazionale~2'"),
            Conta(*copia,
                  "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = "
                  "'Nazionale~2'"));
  EXPECT_EQ(Conta(*copia,
                  "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = "
                  "'Nazionale'"),
            0);
  EXPECT_EQ(Righe(conn,
                  "SELECT sNazione, sArea FROM GruppoDiDestinazioni WHERE sDenominazione "
                  "= 'Nazionale'"),
            Strings{"39|0999"});
  EXPECT_EQ(Conta(*copia, "SELECT count(*) FROM Listino WHERE sGruppoDest_e = 'Nazionale~2'"),
            listino_nazionale);
  // The distance group: only the distance column of Listino changes; the
  // destination group of the same name and the destination column stay.
  EXPECT_EQ(Righe(*copia, "SELECT DISTINCT sGruppoDist_e FROM Listino ORDER BY 1"),
            (Strings{"Nazionale", "Unica~1"}));
  EXPECT_EQ(Conta(*copia, "SELECT count(*) FROM Listino WHERE sGruppoDest_e = 'Unica'"), 1);
  EXPECT_EQ(Righe(conn, "SELECT sDenominazione, lA FROM GruppoDiDistanze ORDER BY lPKId"),
            (Strings{"Unica|5", "Unica~1|99999"}));
  // The time-band group: one GruppoDiFasce row, the first; all its bands.
  EXPECT_EQ(Righe(conn, "SELECT sDescrizione, dValiditaDal FROM GruppoDiFasce ORDER BY lPKId"),
            (Strings{"Standard|<null>", "Standard~1|2000-01-01 00:00:00"}));
  EXPECT_EQ(Righe(*copia, "SELECT sDescrizione FROM GruppoDiFasce ORDER BY rowid"),
            (Strings{"Standard~1", "Standard"}));
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM FasceOrarie WHERE sGruppoFasce = 'Standard~1'"), 7);
  EXPECT_EQ(Conta(*copia, "SELECT count(*) FROM FasceOrarie WHERE sGruppoFasce = 'Standard~1'"), 7);
  EXPECT_EQ(Righe(*copia,
                  "SELECT DISTINCT sGruppoFasce_e FROM Listino WHERE sGruppoFasce_e IS NOT "
                  "NULL"),
            Strings{"Standard~1"});
  // The equal duration group is shared.
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM GruppoDiDurate"), 2);
}

// The same price list imported once more finds its groups equal and shares
// them; the carrier row of its older working copy is replaced.
TEST_P(ImportazioneTest, ASecondImportSharesTheGroups) {
  NARVOS_REQUIRE_DB(product_);
  db::Connection& conn = product_.conn();
  ASSERT_TRUE(Importa(File(0)).riuscita);
  const char* kGruppi =
      "SELECT (SELECT count(*) FROM GruppoDiDestinazioni), (SELECT count(*) FROM "
      "GruppoDiDistanze), (SELECT count(*) FROM GruppoDiFasce), (SELECT count(*) FROM "
      "FasceOrarie), (SELECT count(*) FROM GruppoDiDurate), (SELECT count(*) FROM Destinazioni)";
  const Strings before = Righe(conn, kGruppi);
  const EsitoImportazione esito = Importa(File(1));
  ASSERT_TRUE(esito.riuscita) << esito.errore;
  EXPECT_EQ(Righe(conn, kGruppi), before);
  EXPECT_EQ(Righe(conn, "SELECT sNomeCarrier FROM Carrier ORDER BY lPKId"),
            (Strings{"Teleconnessa", "Voxitalia"}));
}

// The working copy of an older price list gets its rounding step as a double
// with all its rows; the price list as delivered is left as it was.
TEST_P(ImportazioneTest, AnOlderPriceListsCopyGetsADoubleRoundingStep) {
  NARVOS_REQUIRE_DB(product_);
  fixtures::WriteOlderPriceList(program_ / "Vecchio.mdb", model_, 1);
  const EsitoImportazione esito = Importa("Vecchio.mdb");
  ASSERT_TRUE(esito.riuscita) << esito.errore;
  auto tipo = [](const fs::path& path) {
    auto conn = OpenPriceList(path);
    for (const db::ColumnInfo& c : conn->Columns("Listino")) {
      if (c.name == "iArrotCosto") return c.type;
    }
    return db::ColumnType::kUnknown;
  };
  EXPECT_EQ(tipo(program_ / "Vecchio.mdb"), db::ColumnType::kLong);
  EXPECT_EQ(tipo(esito.copia), db::ColumnType::kDouble);
  EXPECT_EQ(Da(esito.copia, "SELECT count(*), sum(iArrotCosto) FROM Listino"),
            Da(program_ / "Vecchio.mdb", "SELECT count(*), sum(iArrotCosto) FROM Listino"));
}

INSTANTIATE_TEST_SUITE_P(Forme, ImportazioneTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard
