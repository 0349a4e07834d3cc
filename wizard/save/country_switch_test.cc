// The international edition's change of country: the old country's price
// lists put aside, the new country's files and tables loaded, the setting
// written, and a country folder without a valid prefix database refused
// before anything is written.
#include "wizard/save/country_switch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/test_key_store.h"
#include "wizard/save/cleaning.h"
#include "wizard/save/file_transaction.h"
#include "wizard/save/final_save.h"
#include "wizard/save/save_record.h"
#include "wizard/save/save_test_support.h"
#include "wizard/testing/file_faults.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::Conta;
using testing::Righe;
using Strings = std::vector<std::string>;

void ScriviFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string NomeCarrier(const fs::path& listino) {
  return OpenPriceList(listino)->QueryScalar("SELECT NomeCarrier FROM Carrier")->AsText();
}

// The names in a folder, sorted as listed.
Strings Contenuto(const fs::path& folder) {
  Strings out;
  for (const paths::DirEntry& e : paths::ListDirNoCase(folder)) out.push_back(e.name);
  return out;
}

// An installation of "Italia" in the international edition: two price lists
// A.mdb and B.mdb, its prefix database, the sample archive (a file named as
// string 25010 and an Access file of that name), Narvos2000.ini; and the
// country folder international/Svizzera with B.mdb and C.mdb of its own, its
// prefissi.mdb, a text file and a sub-folder.
struct Paese {
  explicit Paese(const std::string& forma = testing::kSqlite)
      : programma(dir.path() / "Narvos"), product(forma, dir.path()) {
    texts.Override(kTestoEdizione, "2");
    fs::create_directories(programma);
    testing::ScriviListino(programma / "A.mdb", model, 0);
    testing::ScriviListino(programma / "B.mdb", model, 1);
    fixtures::CreatePrefissi(programma / "Prefissi.mdb", model);
    ScriviFile(programma / "ArchivioDiProva", "sample");
    ScriviFile(programma / "ArchivioDiProva.mdb", "sample database");
    ScriviFile(programma / "Narvos2000.ini", "[Configurazione]\r\nNazione=Italia\r\n");

    cartella = programma / "international" / "Svizzera";
    fs::create_directories(cartella / "sub");
    ScriviFile(cartella / "sub" / "altro.txt", "x");
    ScriviFile(cartella / "leggimi.txt", "Svizzera");
    for (const auto& [file, nome] : {std::pair{"B.mdb", "Svizzera B"}, {"C.mdb", "Svizzera C"}}) {
      testing::ScriviListino(cartella / file, model, 0);
      const db::Value p[] = {nome};
      OpenPriceList(cartella / file)->Execute("UPDATE Carrier SET NomeCarrier = ?", p);
    }
    auto prefissi = schema::CreatePrefissiDatabase(cartella / "prefissi.mdb");
    prefissi->Execute(
        "INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES "
        "('Wizard', 'Prova', NULL, 'x'), ('Configurazione', 'PrefissoInternazionale', '00', NULL)");
    prefissi->Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo, "
        "rLat, rLong) VALUES ('41', '44', 'Svizzera', 'Zurigo', 'Nazionali', 47.5, 8.5), "
        "('41', '22', 'Svizzera', 'Ginevra', NULL, NULL, NULL)");
    prefissi->Execute(
        "INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (NULL, 1, 3), (NULL, 2, 1), "
        "({d '2025-08-01'}, 6, 3)");
    prefissi->Execute(
        "INSERT INTO PrefissiInterconnessione (sPrefisso, sDescrizione) VALUES ('1055', NULL)");

    dati.program_folder = dati.work_dir = programma;
    dati.ini_principale = programma / "Narvos2000.ini";
    dati.nazione_sito = "Italia";
    dati.nazione_scelta = "Svizzera";
    if (product.available()) testing::ScriviDatiDiRiferimento(product.conn(), model, programma);
  }

  // The choices of a complete set-up that switches country and imports the
  // new country's C.mdb.
  DatiSalvataggio Scelte() const {
    DatiSalvataggio s;
    s.tipo_sessione = kSessioneCompleta;
    s.program_folder = s.cartella_listini = s.work_dir = programma;
    s.file_scelti = {"C.mdb"};
    s.file_principale = s.file_urbano = "C.mdb";
    s.carrier_principale = s.carrier_urbano = "Svizzera C";
    s.cambio_nazione = true;
    s.nazione = dati;
    s.sito.tipo_sessione = s.assegnazioni.tipo_sessione = kSessioneCompleta;
    s.sito.codice = s.assegnazioni.codice_sito = "ZH";
    s.sito.nome = "Zurigo";
    s.sito.nazione = "Svizzera";
    s.sito.codice_nazione = "41";
    s.assegnazioni.work_dir = programma;
    return s;
  }

  std::string Nazione() const {
    return ini::IniFile(dati.ini_principale).Read("Configurazione", "Nazione", "");
  }

  narvos::testing::TempDir dir;
  fs::path programma, cartella;
  fixtures::FixtureModel model = testing::ModelloPiccolo(2);
  testing::ProductDb product;
  DatiCambioNazione dati;
  Texts texts;
};

class CambioNazioneSalvataggioTest : public ::testing::TestWithParam<std::string> {};

// A switch backs up the old price lists, replaces them and the prefix
// database by the new country's files, loads the four tables (text columns
// as text, coordinates and calendar dates kept Null), writes `Nazione`, and
// the save then imports the new country's price list.
TEST_P(CambioNazioneSalvataggioTest, SwitchesAndImportsTheNewCountrysPriceList) {
  Paese p(GetParam());
  NARVOS_REQUIRE_DB(p.product);
  testing::FakeServices fake;
  fake.texts.Override(kTestoEdizione, "2");
  testing::PaginaProva page;
  const EsitoSalvataggio esito =
      Salva(p.product.conn(), p.Scelte(), PassiEsterni{}, fake.services(), page);
  EXPECT_EQ(esito.nazione_non_valida, std::nullopt);
  EXPECT_TRUE(esito.fallimenti.empty());

  EXPECT_EQ(Contenuto(p.programma / "backcarr"), (Strings{"A.mdb", "B.mdb"}));
  EXPECT_EQ(NomeCarrier(p.programma / "backcarr" / "B.mdb"), p.model.carriers[1].name);
  EXPECT_EQ(Contenuto(p.programma),
            (Strings{"ArchivioDiProva.mdb", "B.mdb", "backcarr", "C.mdb", "Carrier",
                     "international", "leggimi.txt", "Narvos2000.ini", "prefissi.mdb"}));
  EXPECT_EQ(NomeCarrier(p.programma / "B.mdb"), "Svizzera B");

  db::Connection& conn = p.product.conn();
  EXPECT_EQ(Righe(conn,
                  "SELECT sSection, sEntry, sValue, sDefault FROM Opzioni WHERE sSection = "
                  "'Wizard' OR sEntry = 'PrefissoInternazionale' ORDER BY sSection"),
            (Strings{"Configurazione|PrefissoInternazionale|00|", "Wizard|Prova||x"}));
  EXPECT_EQ(Righe(conn,
                  "SELECT sArea, sDescrizioneArea, sTipo, rLat, rLong FROM Destinazioni "
                  "WHERE sNazione = '41' ORDER BY sArea"),
            (Strings{"22|Ginevra||<null>|<null>", "44|Zurigo|Nazionali|47.5|8.5"}));
  EXPECT_EQ(Righe(conn, "SELECT dData, iGiorno, iTipo FROM Calendario ORDER BY iGiorno"),
            (Strings{"<null>|1|3", "<null>|2|1", "2025-08-01 00:00:00|6|3"}));
  EXPECT_EQ(Righe(conn, "SELECT sPrefisso, sDescrizione FROM PrefissiInterconnessione"),
            Strings{"1055|"});
  EXPECT_EQ(p.Nazione(), "Svizzera");
  EXPECT_EQ(Righe(conn, "SELECT sNomeCarrier FROM Carrier"), Strings{"Svizzera C"});
}

// A country folder without a valid prefix database changes nothing: no
// table emptied, no file moved, no setting written, no bar moved; the result
// carries message 20538 naming the folder.
TEST_P(CambioNazioneSalvataggioTest, AFolderWithoutValidPrefixesChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Paese&)> guasta;
  };
  const Case cases[] = {
      {"no country folder", [](Paese& p) { fs::remove_all(p.cartella); }},
      {"no prefix database", [](Paese& p) { fs::remove(p.cartella / "prefissi.mdb"); }},
      {"a prefix database without Destinazioni",
       [](Paese& p) { OpenPriceList(p.cartella / "prefissi.mdb")->DropTable("Destinazioni"); }},
      {"a prefix database that is no database",
       [](Paese& p) { ScriviFile(p.cartella / "prefissi.mdb", "not a database"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paese p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    c.guasta(p);
    db::Connection& conn = p.product.conn();
    const char* conta =
        "SELECT (SELECT count(*) FROM Destinazioni) + (SELECT count(*) FROM Siti) + "
        "(SELECT count(*) FROM Carrier) + (SELECT count(*) FROM Calendario) + "
        "(SELECT count(*) FROM Opzioni)";
    const int64_t righe = Conta(conn, conta);
    const Strings file = Contenuto(p.programma);
    testing::FakeServices fake;
    fake.texts.Override(kTestoEdizione, "2");
    testing::PaginaProva page;
    const EsitoSalvataggio esito = Salva(conn, p.Scelte(), PassiEsterni{}, fake.services(), page);
    EXPECT_EQ(esito.nazione_non_valida,
              "Impossibile cambiare la nazione: la cartella " +
                  (p.programma / "international" / "Svizzera").string() +
                  " non contiene un archivio dei prefissi valido. La configurazione non è stata "
                  "salvata.");
    EXPECT_EQ(Conta(conn, conta), righe);
    EXPECT_EQ(Contenuto(p.programma), file);
    EXPECT_EQ(p.Nazione(), "Italia");
    EXPECT_TRUE(page.valori.empty());
  }
}

// A row the product database refuses is passed over; the rows after it and
// the other tables are still copied (on the server form too, where a refused
// statement would otherwise abort what follows it).
TEST_P(CambioNazioneSalvataggioTest, ARefusedRowIsPassedOver) {
  Paese p(GetParam());
  NARVOS_REQUIRE_DB(p.product);
  db::Connection& conn = p.product.conn();
  SvuotaTabelleNarvos(conn, kSessioneCompleta);
  conn.Execute(
      "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneArea) VALUES ('41', '44', 'prima')");
  PreparaCambioNazione(p.dati, p.texts);
  CaricaDatiNazione(conn, p.dati);
  EXPECT_EQ(Righe(conn, "SELECT sArea, sDescrizioneArea FROM Destinazioni ORDER BY sArea"),
            (Strings{"22|Ginevra", "44|prima"}));
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Opzioni WHERE sSection = 'Wizard'"), 1);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Calendario"), 3);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM PrefissiInterconnessione"), 1);
}

// What of an installation belongs to a country: every file of the program
// folder (also the work folder: backcarr and the working copies) but the
// log, and the rows the switch and the save write.
struct StatoPaese {
  std::map<std::string, std::string> file;
  Strings righe;
  bool operator==(const StatoPaese&) const = default;
};

StatoPaese Stato(Paese& p, db::Connection& conn) {
  StatoPaese s;
  s.file = testing::Impronte(p.programma);
  s.file.erase("Wizard.log");
  for (const char* sql : {"SELECT sNazione, sArea, sDescrizioneArea, sTipo FROM Destinazioni ORDER "
                          "BY sNazione, sArea",
                          "SELECT sSection, sEntry, sValue FROM Opzioni ORDER BY sSection, sEntry",
                          "SELECT dData, iGiorno, iTipo FROM Calendario ORDER BY iGiorno, dData",
                          "SELECT sPrefisso FROM PrefissiInterconnessione ORDER BY sPrefisso",
                          "SELECT sNomeCarrier FROM Carrier", "SELECT sCodice FROM Siti"}) {
    for (std::string& r : Righe(conn, sql)) s.righe.push_back(std::move(r));
  }
  return s;
}

// A save that switches country, killed at each of its operations (the
// switch's own: old price lists into backcarr, the prefix database and the
// sample archive taken away, the country's files copied in, `Nazione`
// written; then the save's), and recovered from its record as the next
// start recovers it: the installation belongs to one country, Italia's
// files, rows and setting as before the save, or Svizzera's as a completed
// switch leaves them, and nothing of the user's is lost.
TEST_P(CambioNazioneSalvataggioTest, ASwitchKilledPartWayLeavesOneCountry) {
  const narvos::testing::ScopedEnv tmpdir("TMPDIR", testing::CartellaInMemoria());
  testing::FakeServices fake;
  fake.texts.Override(kTestoEdizione, "2");
  StatoPaese dopo;
  Strings operazioni;  // of a complete save, in order
  {
    Paese riferimento(GetParam());
    NARVOS_REQUIRE_DB(riferimento.product);
    testing::PaginaProva page;
    ImpostaPuntoDiControllo([&](std::string_view o) { operazioni.emplace_back(o); });
    const EsitoSalvataggio esito = Salva(riferimento.product.conn(), riferimento.Scelte(),
                                         PassiEsterni{}, fake.services(), page);
    ImpostaPuntoDiControllo({});
    ASSERT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, fake.texts);
    dopo = Stato(riferimento, riferimento.product.conn());
  }
  ASSERT_GT(operazioni.size(), 20u);
  // On the server form, whose product database takes long to build afresh,
  // every eighth operation and each from the commit on: the steps over
  // files are the same on both forms, the commit is the server's own.
  const size_t commit =
      std::find(operazioni.begin(), operazioni.end(), "commit") - operazioni.begin();
  for (size_t n = 1; n <= operazioni.size(); ++n) {
    if (GetParam() != testing::kSqlite && n % 8 != 0 && n < commit) continue;
    SCOPED_TRACE("killed at " + operazioni[n - 1] + ", operation " + std::to_string(n));
    Paese p(GetParam());
    const StatoPaese prima = Stato(p, p.product.conn());
    ASSERT_NE(prima, dopo);
    int fifo[2];
    ASSERT_EQ(pipe(fifo), 0);
    int contate = 0;
    const bool ucciso = testing::Ucciso(
        [&](std::string_view operazione) {
          if (operazione == "commit fatto" && write(fifo[1], "c", 1) != 1) std::_Exit(4);
          return ++contate == static_cast<int>(n);
        },
        [&] {
          db::OpenOptions wal;
          wal.wal = true;
          auto conn = p.product.AltraConnessione(wal);
          testing::PaginaProva page;
          Salva(*conn, p.Scelte(), PassiEsterni{}, fake.services(), page);
        });
    close(fifo[1]);
    char c = 0;
    const bool confermato = read(fifo[0], &c, 1) == 1;
    close(fifo[0]);
    ASSERT_TRUE(ucciso);
    const EsitoRecupero recupero =
        RecuperaSalvataggio(p.programma, [&]() -> db::Connection* { return &p.product.conn(); });
    EXPECT_EQ(recupero.non_ripristinati.configurazione, Strings{});
    EXPECT_EQ(recupero.non_ripristinati.riserva, Strings{});
    const StatoPaese ora = Stato(p, p.product.conn());
    EXPECT_TRUE(ora == (confermato ? dopo : prima))
        << (confermato ? "not as a completed switch" : "not as before the switch");
    if (::testing::Test::HasFailure()) return;
  }
}

// A switch whose settings file cannot be given the new country (the rename
// over Narvos2000.ini refused, as for an immutable file, or the file read
// through a link to a folder that refuses it; a file made immutable, where
// the system allows it) fails the save and undoes it
// with the rest: no 1720, the summary names the step and the file, and the
// program folder, backcarr, Carrier, the rows and the setting are as before
// the save, nothing left over.
TEST_P(CambioNazioneSalvataggioTest, ASettingsFileThatCannotBeReplacedFailsTheSave) {
  struct Case {
    const char* name;
    bool link;        // Narvos2000.ini a link to a file in another folder
    bool immutabile;  // the file made immutable, not the rename refused
  };
  const Case cases[] = {{"the file itself", false, false},
                        {"through a link", true, false},
                        {"an immutable file", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paese p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    fs::path file = p.dati.ini_principale;
    if (c.link) {
      const fs::path altrove = p.dir.path() / "impostazioni" / "Narvos2000.ini";
      fs::create_directories(altrove.parent_path());
      fs::rename(file, altrove);
      fs::create_symlink(altrove, file);
      file = altrove;
    }
    db::Connection& conn = p.product.conn();
    const StatoPaese prima = Stato(p, conn);
    const std::string testo_prima = narvos::testing::ReadBytes(file);
    testing::FakeServices fake;
    fake.texts.Override(kTestoEdizione, "2");
    testing::PaginaProva page;
    EsitoSalvataggio esito;
    if (c.immutabile) {
      const testing::Immutabile immutabile(file);
      // Not root: the refused rename above stands for it.
      if (!immutabile.fatto) continue;
      esito = Salva(conn, p.Scelte(), PassiEsterni{}, fake.services(), page);
    } else {
      narvos::testing::GuastiFile guasti(
          {{narvos::testing::ChiamataFile::kRinomina,
            [&](const fs::path&, const fs::path& a) { return a == file; }, EPERM}});
      esito = Salva(conn, p.Scelte(), PassiEsterni{}, fake.services(), page);
    }
    const std::string riepilogo = RiepilogoSalvataggio(esito, fake.texts);
    EXPECT_TRUE(esito.annullato);
    ASSERT_EQ(esito.fallimenti.size(), 1u) << riepilogo;
    EXPECT_EQ(esito.fallimenti[0].passo, Passo::kCambioNazione);
    const std::string passo =
        "\nCambio della nazione\n    impossibile scrivere la nazione nel file delle impostazioni ";
    EXPECT_TRUE(riepilogo.starts_with(fake.texts.Load(kTestoNonTerminato) + passo +
                                      file.string() + ": "))
        << riepilogo;
    EXPECT_TRUE(riepilogo.ends_with("\n" + fake.texts.Load(kTestoConfigurazioneRipristinata)))
        << riepilogo;
    EXPECT_EQ(riepilogo.find(fake.texts.Load(kTestoTerminato)), std::string::npos);
    std::string log;
    ASSERT_TRUE(paths::ReadFile(p.programma / "Wizard.log", &log));
    EXPECT_NE(log.find("Cambio della nazione: impossibile scrivere la nazione"), std::string::npos)
        << log;
    EXPECT_TRUE(Stato(p, conn) == prima) << "not as before the save";
    EXPECT_EQ(narvos::testing::ReadBytes(file), testo_prima);
    EXPECT_EQ(p.Nazione(), "Italia");
    EXPECT_EQ(fs::is_symlink(p.dati.ini_principale), c.link);
    EXPECT_EQ(testing::Nascosti(p.dir.path()), std::vector<std::string>{});
    for (const std::string& voce : narvos::testing::Tree(p.dir.path())) {
      EXPECT_FALSE(voce.starts_with(std::string(kFileRegistro) + "=") ||
                   voce.find("/" + std::string(kFileRegistro) + "=") != std::string::npos)
          << "left: " << voce.substr(0, voce.find('='));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, CambioNazioneSalvataggioTest,
                         ::testing::ValuesIn(testing::Forme()));

// A country file that cannot be copied leaves an error pending when the
// first table's turn comes: `Opzioni` is skipped, the other three are copied.
TEST(CaricaDatiNazioneTest, AFailedFileCopySkipsOpzioniOnly) {
  Paese p;
  fs::create_directories(p.programma / "leggimi.txt");  // a folder where the file would go
  CambiaNazione(p.product.conn(), kSessioneCompleta, p.dati, p.texts);
  db::Connection& conn = p.product.conn();
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Opzioni WHERE sSection = 'Wizard'"), 0);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Destinazioni"), 2);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Calendario"), 3);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM PrefissiInterconnessione"), 1);
  EXPECT_EQ(NomeCarrier(p.programma / "C.mdb"), "Svizzera C");
  EXPECT_EQ(p.Nazione(), "Svizzera");
}

// A prefix database whose tables have no key column `lPKId`: the four tables
// are still copied, in the order their rows were written.
TEST(CaricaDatiNazioneTest, TablesWithoutKeysAreCopied) {
  Paese p;
  {
    auto prefissi = db::OpenSqliteFile((p.cartella / "prefissi.mdb").string());
    prefissi->Execute(
        "INSERT INTO PrefissiInterconnessione (sPrefisso, sDescrizione) VALUES ('1088', 'Dopo')");
    for (const char* t : {"Opzioni", "Destinazioni", "Calendario", "PrefissiInterconnessione"}) {
      testing::TogliChiave(*prefissi, t);
    }
  }
  CambiaNazione(p.product.conn(), kSessioneCompleta, p.dati, p.texts);
  db::Connection& conn = p.product.conn();
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Opzioni WHERE sSection = 'Wizard'"), 1);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Destinazioni"), 2);
  EXPECT_EQ(Conta(conn, "SELECT count(*) FROM Calendario"), 3);
  EXPECT_EQ(Righe(conn, "SELECT sPrefisso, sDescrizione FROM PrefissiInterconnessione ORDER BY "
                        "lPKId"),
            (Strings{"1055|", "1088|Dopo"}));
}

// Which of the old country's price lists go: each is backed up first and
// stays when its backup fails; the OEM partner Quillmarsh keeps those the
// new country also has; the prefix database and the sample archive (the
// exact name, not the Access file) go; an empty saved country does nothing.
TEST(PreparaCambioNazioneTest, BacksUpBeforeDeletingAndKeepsWhatTheRulesKeep) {
  struct Case {
    const char* name;
    std::optional<std::string> partner;
    std::function<void(Paese&)> prepara;
    Strings salvati, rimossi, restano;
  };
  const Strings tutti = {"A.mdb", "B.mdb"};
  const Case cases[] = {
      {"no OEM branding", std::nullopt, nullptr, tutti, tutti, {"ArchivioDiProva.mdb"}},
      {"partner Quillmarsh",
       "Quillmarsh",
       nullptr,
       tutti,
       {"A.mdb"},
       {"ArchivioDiProva.mdb", "B.mdb"}},
      {"another partner", "Hallvanfra", nullptr, tutti, tutti, {"ArchivioDiProva.mdb"}},
      {"a backup that fails",
       std::nullopt,
       [](Paese& p) { fs::create_directories(p.programma / "backcarr" / "a.MDB"); },
       {"B.mdb"},
       {"B.mdb"},
       {"A.mdb", "ArchivioDiProva.mdb"}},
      {"no saved country",
       std::nullopt,
       [](Paese& p) { p.dati.nazione_sito.clear(); },
       {},
       {},
       {"A.mdb", "ArchivioDiProva", "ArchivioDiProva.mdb", "B.mdb", "Prefissi.mdb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKeyStore store;
    if (c.partner) store.SetOem({{"Name", *c.partner}});
    Paese p;
    if (c.prepara) c.prepara(p);
    const EsitoPreparazione esito = PreparaCambioNazione(p.dati, p.texts);
    EXPECT_EQ(esito.salvati, c.salvati);
    EXPECT_EQ(esito.rimossi, c.rimossi);
    Strings restano;
    for (const std::string& f : Contenuto(p.programma)) {
      if (f.starts_with("A") || f.starts_with("B.") || f.starts_with("Prefissi")) {
        restano.push_back(f);
      }
    }
    EXPECT_EQ(restano, c.restano);
    for (const std::string& f : c.salvati) {
      EXPECT_TRUE(fs::is_regular_file(p.programma / "backcarr" / f)) << f;
    }
  }
}

}  // namespace
}  // namespace narvos::wizard
