// Avvia on the test cluster, on program folders that the fixture generator
// builds (with `VersioneDB` "SQLSERVER", as installation writes it): the
// product database created under a name of the test's own and loaded from
// the Access-form file, the data source and settings written only when the
// database exists, a second Avvia that changes nothing, the refusals that
// leave nothing behind, an Avvia killed at any point and the next one that
// mends it, and the engine costing the calls on the server as on the file.
// Each scenario runs in a process of its own with an odbc folder of its
// own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "dbtools/sqlsetup/confronto_test_util.h"
#include "dbtools/sqlsetup/copia_tabelle.h"
#include "dbtools/sqlsetup/database_server.h"
#include "dbtools/sqlsetup/main_dialog.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "platform/ini.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::sqlsetup {
namespace {

namespace fs = std::filesystem;
using testing::ClusterRole;
using testing::EnvText;
using testing::FakeMainView;
using testing::InOwnProcess;
using testing::PrimaDifferenza;
using testing::Righe;

constexpr const char* kOdbcIniPrima =
    "[ODBC Data Sources]\nAltra=SQLite3\n\n[Altra]\nDriver=SQLite3\n";

class AvviaTest : public ::testing::Test, public testing::SqlsetupFixture {
 protected:
  void SetUp() override {
    SQLSETUP_REQUIRE_CLUSTER();
    role = *ClusterRole();
    WriteLanguageFile(testing::StandardLanguageFile());
    origine.database = testing::NomeDatabaseUnico("narvospro_avvia");
    elimina.nome = origine.database;
    elimina_in_caricamento.nome = InCaricamento();
  }

  // The program folder with its generated files and the schema beside
  // sqlsetup; the settings say the product database is on the server.
  void Cartella(int64_t chiamate = 400,
                const std::function<void(db::Connection&)>& ritocco = nullptr) {
    folder = fixtures::BuildProgramFolder(program_folder(), Piano(chiamate));
    ASSERT_TRUE(ini::IniFile(folder.ini).Write("Configurazione", "VersioneDB", "SQLSERVER"));
    fs::copy_file(SQLSETUP_SCHEMA, own_folder() / "narvospro.sql");
    if (ritocco) ritocco(*db::OpenSqliteFile(folder.product_db.string()));
    settings_prima = testing::ReadBytes(folder.ini);
  }

  static fixtures::FixturePlan Piano(int64_t chiamate) {
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    plan.calls = chiamate;
    return plan;
  }

  // Presses Avvia with the server of the cluster typed as "another computer".
  std::vector<DialogResult> Avvia(int versione, const std::string& password) {
    FakeMainView view;
    CsqlsetupDlg dialog(env, view, "Italiano", false, origine);
    dialog.OnInitDialog();
    view.posizione = 1;
    view.versione = versione;
    view.data.nome_server = "\\\\" + EnvText("PGHOST") + "," + EnvText("PGPORT");
    view.data.utente = role.login;
    view.data.password = password;
    dialog.OnOK();
    EXPECT_EQ(view.wait_cursor, (std::vector<bool>{true, false}));
    avanzamento = view.avanzamento;
    return view.ended;
  }

  // The new database with the test's login (the odbc folder of the test's
  // own knows no data source of the cluster).
  std::unique_ptr<db::Connection> Database() const {
    return db::Open(
        TestoConnessione(InterpretaNomeServer(EnvText("PGHOST") + "," + EnvText("PGPORT")),
                         origine.database, role.login, role.password));
  }
  bool Esiste() const {
    return EsisteDatabaseServer(*testing::AdminConnection(), origine.database);
  }
  std::string InCaricamento() const { return NomeDatabaseInCaricamento(origine.database); }
  bool EsisteInCaricamento() const {
    return EsisteDatabaseServer(*testing::AdminConnection(), InCaricamento());
  }
  bool NelLog(const std::string& testo) const {
    const auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), testo) != texts.end();
  }
  // The server's version as the check shows it ("15.6").
  static std::string VersioneServer() {
    std::string v = testing::AdminConnection()
                        ->QueryScalar("SELECT current_setting('server_version')")
                        ->AsText();
    return v.substr(0, v.find(' '));
  }

  // Runs `scenario` in a process of its own (the process's database names
  // are its own: the names are drawn there) and drops the databases it
  // made before that process ends.
  template <typename F>
  void NelProprioProcesso(F scenario) {
    InOwnProcess([&] {
      testing::EliminaAllaFine prodotto{origine.database};
      testing::EliminaAllaFine in_caricamento{InCaricamento()};
      scenario();
    });
  }

  // Avvia in a process of its own, killed (SIGKILL) at its first log line
  // after the line `riga`; an empty `riga` kills it from outside while the
  // server runs its INSERTs into Chiamate.
  void AvviaUcciso(const std::string& riga) {
    std::fflush(nullptr);
    const pid_t figlio = fork();
    ASSERT_NE(figlio, -1);
    if (figlio == 0) {
      if (!riga.empty()) {
        env.now = [this, riga] {
          const auto texts = LogTexts();
          if (!texts.empty() && texts.back() == riga) raise(SIGKILL);
          return now;
        };
      }
      Avvia(2, role.password);
      std::_Exit(0);
    }
    int status = 0;
    if (riga.empty()) {
      auto admin = testing::AdminConnection();
      const db::Value nome{InCaricamento()};
      bool in_corso = false;
      for (int i = 0; i < 6000 && !in_corso && waitpid(figlio, &status, WNOHANG) == 0; ++i) {
        in_corso = admin
                       ->QueryScalar(
                           "SELECT 1 FROM pg_stat_activity WHERE datname = ? AND "
                           "query ILIKE 'INSERT INTO%chiamate%'",
                           {&nome, 1})
                       .has_value();
        if (!in_corso) usleep(10'000);
      }
      if (in_corso) kill(figlio, SIGKILL);
    }
    ASSERT_EQ(waitpid(figlio, &status, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "Avvia was not killed after \"" << riga << "\" (status " << status << ")\n"
        << Log();
  }

  // Every table of the server database as in the folder's file.
  void OgniTabellaComeNelFile() {
    auto database = Database();
    auto file = db::OpenSqliteFile(folder.product_db.string());
    for (const std::string& tabella : TabelleDelloSchema(schema::ProductSql())) {
      SCOPED_TRACE(tabella);
      EXPECT_EQ(PrimaDifferenza(Righe(*file, tabella, "lPKId"), Righe(*database, tabella, "lPKId")),
                "");
    }
  }

  testing::TestRole role;
  std::vector<std::string> avanzamento;  // what the last Avvia showed of its copy
  OrigineDati origine;
  testing::EliminaAllaFine elimina;
  testing::EliminaAllaFine elimina_in_caricamento;
  fixtures::ProgramFolder folder;
  std::string settings_prima;
};

TEST_F(AvviaTest, CreatesAndLoadsTheDatabaseAndASecondAvviaLeavesItAsItWas) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    Cartella();
    EXPECT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio05"});

    // UTF8, "C", from template0 (no extension but ours), owned by the login.
    auto admin = testing::AdminConnection();
    const db::Value nome{origine.database};
    auto riga = admin->Query(
        "SELECT pg_encoding_to_char(encoding), datcollate, datctype, pg_get_userbyid(datdba) "
        "FROM pg_database WHERE datname = ?",
        {&nome, 1});
    ASSERT_FALSE(riga->Eof());
    EXPECT_EQ(riga->Get(0).AsText(), "UTF8");
    EXPECT_EQ(riga->Get(1).AsText(), "C");
    EXPECT_EQ(riga->Get(2).AsText(), "C");
    EXPECT_EQ(riga->Get(3).AsText(), role.login);

    // Every table of the file, row by row: counts, money, dates, texts.
    auto database = Database();
    auto file = db::OpenSqliteFile(folder.product_db.string());
    EXPECT_EQ(database->QueryScalar("SELECT extname FROM pg_extension WHERE extname = 'citext'")
                  ->AsText(),
              "citext");
    for (const std::string& tabella : TabelleDelloSchema(schema::ProductSql())) {
      SCOPED_TRACE(tabella);
      EXPECT_EQ(PrimaDifferenza(Righe(*file, tabella, "lPKId"), Righe(*database, tabella, "lPKId")),
                "");
    }
    for (const char* somma :
         {"SELECT count(*) FROM Chiamate", "SELECT sum(cSogliaCosto) FROM Derivati",
          "SELECT count(*) FROM Rubrica", "SELECT count(*) FROM Opzioni"}) {
      EXPECT_EQ(database->QueryScalar(somma)->AsCurrency(), file->QueryScalar(somma)->AsCurrency())
          << somma;
    }
    // The counters continue after the copied keys.
    const int64_t ultima = file->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt();
    database->Execute("INSERT INTO Chiamate (sNumero) VALUES ('0612345')");
    EXPECT_EQ(database->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt(), ultima + 1);

    // The data source names the new database; the settings are in the data
    // folder, after what installation wrote there.
    EXPECT_EQ(Value("NarvosPro", "Database"), origine.database) << OdbcIni();
    EXPECT_EQ(Value("NarvosPro", "Username"), role.login);
    EXPECT_EQ(Value("Altra", "Driver"), "SQLite3");
    EXPECT_EQ(Setting("VersioneDB"), "SQLSERVER");
    EXPECT_EQ(Setting("DBForImp"), "NarvosPro");
    EXPECT_EQ(Setting("DSNNarvos"), "NarvosPro");
    EXPECT_EQ(Setting("LoginID"), role.login);
    EXPECT_EQ(Setting("PwdID"), role.password);

    // The log: the steps, the copy's lines, never the password.
    for (const std::string& riga_log : {
             std::string("OK:Connessione stabilita"),
             std::string("OK:La versione SQL corrisponde!") + VersioneServer(),
             std::string("OK:Passo 1 non applicabile: il server sceglie da sé dove tenere i file "
                         "del database"),
             std::string("OK:Passo 2 non eseguito: un database esistente non viene mai eliminato"),
             std::string("OK:Passo 5 non applicabile: il server gestisce da sé il proprio log"),
             std::string(
                 "OK:Passo sql2005 non applicabile: i dati sono letti dal programma stesso"),
             std::string("OK:Clean non applicabile: ogni tabella viene svuotata nella "
                         "transazione del suo caricamento"),
             std::string("OK:Sql statement:") +
                 IstruzioneCreaDatabase(NomeDatabaseInCaricamento(origine.database)),
             std::string("OK:Valore percorso MDB trovato:") + folder.product_db.string(),
             std::string("OK:carico dati tabellaChiamate"),
             std::string("OK:fine caricamento Chiamate: 400 righe"),
             std::string("OK:fine loop caricamento dati"),
             "OK:Rinomino il database " + NomeDatabaseInCaricamento(origine.database) + " in " +
                 origine.database,
             std::string("OK:Pulizia files..."),
             std::string("OK:Esco"),
         }) {
      EXPECT_TRUE(NelLog(riga_log)) << riga_log << "\n" << Log();
    }
    EXPECT_EQ(Log().find(role.password), std::string::npos);
    // Each table's INSERT once, one row's placeholders only.
    const auto texts = LogTexts();
    const std::string opzioni =
        "OK:Sql statement:INSERT INTO Opzioni (lPKId, sSection, sEntry, sValue, sDefault) VALUES "
        "(?, ?, ?, ?, ?)";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), opzioni), 1) << Log();
    for (const std::string& t : texts) {
      if (t.starts_with("OK:Sql statement:INSERT")) {
        EXPECT_EQ(t.find('\''), std::string::npos) << t;
      }
    }

    // A second Avvia finds the database and changes nothing in it.
    database->Execute(
        "INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Prova', 'Segno', 'x')");
    const auto prima = Righe(*database, "Opzioni", "lPKId");
    const int64_t chiamate = database->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt();
    database->Close();
    boxes.shown.clear();
    EXPECT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio07"});
    database = Database();
    EXPECT_EQ(Righe(*database, "Opzioni", "lPKId"), prima);
    EXPECT_EQ(database->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), chiamate);
    EXPECT_EQ(LogTexts().back(), "OK:Esco");
    EXPECT_TRUE(
        NelLog("!!!KO!!!:Passo 0,ho trovato un db narvos! utente continua, verrà creato "
               "solo DNS"));
  });
}

// Avvia shows how far its copy has gone (the delivered texts): the tables
// copied of those the file holds and the rows of the table in progress,
// every 5000 rows; the log names each table once, with its INSERT (one
// row's placeholders) and its rows. The file, in WAL mode, was read through
// a read-only connection: when no other program uses it, nothing is left
// beside it.
TEST_F(AvviaTest, TheLoadShowsItsProgressLogsEachTableOnceAndLeavesNothingBesideTheFile) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    WriteLanguageFile(testing::ReadBytes(SQLSETUP_LNG));
    constexpr int64_t kChiamate = 12000;
    Cartella(kChiamate);
    std::vector<std::string> tabelle;
    {
      auto file = db::OpenSqliteFile(folder.product_db.string());
      ASSERT_EQ(file->QueryScalar("PRAGMA journal_mode")->AsText(), "wal");
      for (const std::string& t : TabelleDelloSchema(schema::ProductSql())) {
        if (file->TableExists(t)) tabelle.push_back(t);
      }
    }
    const std::string n = std::to_string(tabelle.size());
    auto testo = [&](size_t copiate, const std::string& tabella, int64_t righe) {
      return "Tabelle copiate: " + std::to_string(copiate) + " di " + n + ". Tabella " + tabella +
             ": " + std::to_string(righe) + " righe copiate.";
    };
    EXPECT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});

    ASSERT_GE(avanzamento.size(), 2 * tabelle.size() + 1);
    EXPECT_EQ(avanzamento.front(), testo(0, tabelle.front(), 0));
    EXPECT_EQ(avanzamento.back(), "");
    auto database = Database();
    const std::string ultima = tabelle.back();
    const int64_t righe_ultima = database->QueryScalar("SELECT count(*) FROM " + ultima)->AsInt();
    EXPECT_EQ(avanzamento[avanzamento.size() - 2], testo(tabelle.size(), ultima, righe_ultima));
    // The calls, while they are copied, and when they are.
    const size_t chiamate = static_cast<size_t>(
        std::find(tabelle.begin(), tabelle.end(), "Chiamate") - tabelle.begin());
    std::vector<std::string> di_chiamate;
    for (const std::string& t : avanzamento) {
      if (t.find(" Tabella Chiamate: ") != std::string::npos) di_chiamate.push_back(t);
    }
    ASSERT_GE(di_chiamate.size(), 4u) << di_chiamate.size();
    EXPECT_EQ(di_chiamate.front(), testo(chiamate, "Chiamate", 0));
    EXPECT_EQ(di_chiamate.back(), testo(chiamate + 1, "Chiamate", kChiamate));
    for (size_t i = 1; i + 1 < di_chiamate.size(); ++i) {
      const std::string& t = di_chiamate[i];
      const std::string prefisso =
          "Tabelle copiate: " + std::to_string(chiamate) + " di " + n + ". Tabella Chiamate: ";
      ASSERT_TRUE(t.starts_with(prefisso)) << t;
      const int64_t righe = std::stoll(t.substr(prefisso.size()));
      EXPECT_GT(righe, 0);
      EXPECT_LT(righe, kChiamate);
    }

    // The log: each table once, its rows.
    const auto texts = LogTexts();
    for (const std::string& tabella : tabelle) {
      SCOPED_TRACE(tabella);
      const int64_t righe = database->QueryScalar("SELECT count(*) FROM " + tabella)->AsInt();
      EXPECT_EQ(std::count(texts.begin(), texts.end(), "OK:carico dati tabella" + tabella), 1);
      EXPECT_EQ(
          std::count(texts.begin(), texts.end(),
                     "OK:fine caricamento " + tabella + ": " + std::to_string(righe) + " righe"),
          1);
      const std::string inserimento = "OK:Sql statement:INSERT INTO " + tabella + " (";
      const auto riga = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.starts_with(inserimento);
      });
      ASSERT_NE(riga, texts.end());
      EXPECT_EQ(riga->find("), ("), std::string::npos) << *riga;
      EXPECT_TRUE(riga->ends_with("?)")) << *riga;
    }
    EXPECT_LT(Log().size(), 20000u);

    for (const char* accanto : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(folder.product_db.string() + accanto)) << accanto;
    }
  });
}

// An Avvia killed at any point never leaves a database under the product
// database's name that is not whole: the load runs under another name,
// renamed after its last table. The next Avvia drops what the killed one
// left, says so in the log, and loads every table as the file holds it; one
// killed after the rename finds the whole database at step 0.
TEST_F(AvviaTest, AnAvviaKilledAtAnyPointLeavesNoPartlyLoadedDatabaseAndTheNextOneLoadsItWhole) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    Cartella(3000);
    struct Interruzione {
      const char* nome;
      std::string dopo_la_riga;  // empty: during the INSERTs into Chiamate
      bool rinominato;           // the kill came after the rename
    };
    const Interruzione interruzioni[] = {
        {"database created, schema not yet", "OK:Inzio passo 4", false},
        {"before the rows of Chiamate", "OK:carico dati tabellaChiamate", false},
        {"during the INSERTs into Chiamate", "", false},
        {"Chiamate loaded, the other tables not", "OK:fine caricamento Chiamate: 3000 righe",
         false},
        {"every table loaded, not yet renamed", "OK:fine loop caricamento dati", false},
        {"renamed, no data source yet",
         "OK:Rinomino il database " + InCaricamento() + " in " + origine.database, true},
    };
    for (const Interruzione& i : interruzioni) {
      SCOPED_TRACE(i.nome);
      std::filesystem::remove(program_folder() / "NarvosSqlConf.log");
      testing::WriteBytes(odbc_dir() / "odbc.ini", kOdbcIniPrima);
      testing::WriteBytes(folder.ini, settings_prima);
      testing::AdminConnection()->Execute("DROP DATABASE IF EXISTS \"" + origine.database +
                                          "\" WITH (FORCE)");
      ASSERT_NO_FATAL_FAILURE(AvviaUcciso(i.dopo_la_riga));
      EXPECT_EQ(Esiste(), i.rinominato);
      EXPECT_EQ(EsisteInCaricamento(), !i.rinominato);
      EXPECT_EQ(testing::ReadBytes(folder.ini), settings_prima);
      EXPECT_EQ(OdbcIni(), kOdbcIniPrima);

      boxes.shown.clear();
      EXPECT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});
      EXPECT_EQ(boxes.Texts(),
                std::vector<std::string>{i.rinominato ? "IT Messaggio07" : "IT Messaggio05"});
      EXPECT_EQ(NelLog("!!!KO!!!:Elimino il database lasciato da un Avvia interrotto: " +
                       InCaricamento()),
                !i.rinominato)
          << Log();
      EXPECT_FALSE(EsisteInCaricamento());
      EXPECT_EQ(Value("NarvosPro", "Database"), origine.database);
      EXPECT_EQ(Setting("DBForImp"), "NarvosPro");
      OgniTabellaComeNelFile();
    }
  });
}

TEST_F(AvviaTest, AVersionMismatchEndsWithNoDatabaseNoDataSourceAndNoSettings) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    Cartella();
    // The cluster runs PostgreSQL 15 or later; the first radio is 13.
    EXPECT_TRUE(Avvia(0, role.password).empty());
    const std::string versione = VersioneServer();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT MessaggioM05" + versione});
    EXPECT_TRUE(NelLog("!!!KO!!!:La versione SQL trovata " + versione +
                       "non corrisponde alla versione selezionata"))
        << Log();
    EXPECT_TRUE(NelLog("versione calcolata:" + versione.substr(0, 2))) << Log();
    EXPECT_FALSE(Esiste());
    EXPECT_EQ(testing::ReadBytes(folder.ini), settings_prima);
    EXPECT_EQ(OdbcIni(), kOdbcIniPrima);
  });
}

TEST_F(AvviaTest, ARefusedTableLoadEndsWithNoDatabaseNoDataSourceAndNoSettings) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    // An extension whose privacy level no smallint holds; the message is a
    // format that printf would misread.
    Cartella(400, [](db::Connection& file) {
      file.Execute("UPDATE Derivati SET iPrivacy = 100000 WHERE lPKId = 3");
    });
    std::string lingua = testing::StandardLanguageFile();
    const std::string chiave = "MessaggioM03=IT MessaggioM03";
    lingua.replace(lingua.find(chiave), chiave.size(),
                   "MessaggioM03=IT tabella %s non caricata: 100%% %d %s");
    WriteLanguageFile(lingua);

    EXPECT_TRUE(Avvia(2, role.password).empty());
    const auto testi = boxes.Texts();
    ASSERT_EQ(testi.size(), 2u) << ::testing::PrintToString(testi);
    EXPECT_EQ(testi[0], "IT tabella Derivati non caricata: 100% %d %s");
    EXPECT_NE(testi[1].find("smallint"), std::string::npos) << testi[1];
    EXPECT_FALSE(Esiste());
    EXPECT_EQ(testing::ReadBytes(folder.ini), settings_prima);
    EXPECT_EQ(OdbcIni(), kOdbcIniPrima);
    // The tables before it were loaded, none after it.
    EXPECT_TRUE(NelLog("OK:fine caricamento Chiamate: 400 righe"));
    EXPECT_TRUE(NelLog("OK:carico dati tabellaDerivati"));
    for (const std::string& t : LogTexts())
      EXPECT_FALSE(t.starts_with("OK:fine caricamento Derivati"));
    EXPECT_FALSE(NelLog("OK:carico dati tabellaRubrica"));
    EXPECT_TRUE(NelLog("!!!KO!!!:IT tabella Derivati non caricata: 100% %d %s"));
    EXPECT_TRUE(NelLog("!!!KO!!!:Elimino il database creato: " + InCaricamento())) << Log();
    EXPECT_FALSE(EsisteInCaricamento());
    EXPECT_FALSE(NelLog("OK:fine loop caricamento dati"));
  });
}

TEST_F(AvviaTest, ASchemaTheServerRefusesDropsTheDatabaseItCreated) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    Cartella();
    testing::WriteBytes(own_folder() / "narvospro.sql",
                        std::string(schema::ProductSql()) +
                            "\nCREATE TABLE Rotta (x LONG, y LONG);\n"
                            "CREATE INDEX ix_Rotta ON Rotta (z);\n");
    EXPECT_TRUE(Avvia(2, role.password).empty());
    const auto testi = boxes.Texts();
    ASSERT_EQ(testi.size(), 2u) << ::testing::PrintToString(testi);
    EXPECT_EQ(testi[0], "IT Messaggio13");
    EXPECT_NE(testi[1].find("\"z\""), std::string::npos) << testi[1];
    EXPECT_FALSE(Esiste());
    EXPECT_FALSE(EsisteInCaricamento());
    EXPECT_TRUE(NelLog("!!!KO!!!:Elimino il database creato: " + InCaricamento())) << Log();
    EXPECT_FALSE(NelLog("OK:Inzio passo 6"));
    EXPECT_EQ(testing::ReadBytes(folder.ini), settings_prima);
    EXPECT_EQ(OdbcIni(), kOdbcIniPrima);
  });
}

// A login that may not create databases: the creation fails at step 3 and
// nothing is dropped (the run created nothing).
TEST_F(AvviaTest, ACreationTheServerRefusesGivesMessaggio12AndDropsNothing) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    Cartella();
    const std::string ruolo = testing::NomeDatabaseUnico("narvos_senza_createdb");
    auto admin = testing::AdminConnection();
    admin->Execute("CREATE ROLE " + ruolo + " LOGIN NOCREATEDB PASSWORD 'Segreta1'");
    struct EliminaRuolo {
      std::string nome;
      ~EliminaRuolo() {
        try {
          testing::AdminConnection()->Execute("DROP ROLE IF EXISTS " + nome);
        } catch (...) {
        }
      }
    } elimina_ruolo{ruolo};
    role.login = ruolo;

    EXPECT_TRUE(Avvia(2, "Segreta1").empty());
    const auto testi = boxes.Texts();
    ASSERT_EQ(testi.size(), 2u) << ::testing::PrintToString(testi);
    EXPECT_EQ(testi[0], "IT Messaggio12");
    EXPECT_NE(testi[1].find("permission denied"), std::string::npos) << testi[1];
    EXPECT_FALSE(Esiste());
    EXPECT_FALSE(NelLog("!!!KO!!!:Elimino il database creato: " + InCaricamento())) << Log();
    EXPECT_FALSE(NelLog("OK:Inzio passo 4"));
    EXPECT_EQ(testing::ReadBytes(folder.ini), settings_prima);
    EXPECT_EQ(OdbcIni(), kOdbcIniPrima);
  });
}

TEST_F(AvviaTest, AWrongPasswordShowsTheDriversTextAndWritesNothing) {
  NelProprioProcesso([this] {
    OwnOdbcFolder(kOdbcIniPrima);
    Cartella();
    EXPECT_TRUE(Avvia(2, role.password + "x").empty());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "IT sTitle");
    EXPECT_EQ(boxes.shown[0].text.find(role.password), std::string::npos);
    const auto texts = LogTexts();
    EXPECT_EQ(texts[texts.size() - 1].rfind("!!!KO!!!:errore durante la connessione al db ", 0), 0u)
        << Log();
    EXPECT_FALSE(Esiste());
    EXPECT_EQ(testing::ReadBytes(folder.ini), settings_prima);
    EXPECT_EQ(OdbcIni(), kOdbcIniPrima);
  });
}

// Runs callproc /U on `cartella` (without a display, as an unattended run
// does) and waits for it.
narvos::testing::ProgramRun CallprocAutomatico(const fs::path& cartella, const fs::path& err_file) {
  return narvos::testing::RunProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + cartella.string()},
                                     err_file);
}

// The engine on the server form: callproc through the data source that
// Avvia wrote costs a few thousand calls exactly as on the same folder's
// file. Every table is compared row by row after both runs: the computed
// columns of every call, the extensions' totals, the contacts' and the
// other numbers' tallies, the statistics.
TEST_F(AvviaTest, CallprocCostsTheCallsOnTheServerExactlyAsOnTheFile) {
  NelProprioProcesso([this] {
    OwnOdbcFolder("");
    constexpr int64_t kChiamate = 3000;
    Cartella(kChiamate);
    const fs::path sul_file = dir / "file";
    const fixtures::ProgramFolder gemella =
        fixtures::BuildProgramFolder(sul_file, Piano(kChiamate));
    ASSERT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});

    const narvos::testing::ProgramRun server =
        CallprocAutomatico(program_folder(), dir / "server.err");
    ASSERT_EQ(server.status, 0) << server.err;
    EXPECT_NE(server.err.find("Chiamate processate: " + std::to_string(kChiamate)),
              std::string::npos)
        << server.err;
    const narvos::testing::ProgramRun file = CallprocAutomatico(sul_file, dir / "file.err");
    ASSERT_EQ(file.status, 0) << file.err;

    auto database = Database();
    auto mdb = db::OpenSqliteFile(gemella.product_db.string());
    ASSERT_EQ(mdb->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL")->AsInt(),
              0);
    ASSERT_GT(mdb->QueryScalar("SELECT count(*) FROM Chiamate WHERE cCosto1_c > 0")->AsInt(), 0);
    // The twin folder's paths (sites' data files, price lists) stand for
    // the program folder's.
    const std::string da = gemella.root.string(), a = folder.root.string();
    for (const std::string& tabella : TabelleDelloSchema(schema::ProductSql())) {
      SCOPED_TRACE(tabella);
      std::vector<std::string> attese = Righe(*mdb, tabella, "lPKId");
      for (std::string& riga : attese) {
        for (size_t at = riga.find(da); at != std::string::npos; at = riga.find(da, at + a.size()))
          riga.replace(at, da.size(), a);
      }
      EXPECT_EQ(PrimaDifferenza(attese, Righe(*database, tabella, "lPKId")), "");
    }
  });
}

// With a login made as the README makes the programs' one (it may create
// databases and owns the product database, but is no superuser), a
// selection that would act past its read-only pass fails and leaves the
// server as it was: no replication slot, no other session ended, no write
// through dblink where the cluster has it. A superuser login is named at
// start by callproc and by diaginfo's export, which go on.
TEST_F(AvviaTest, WithTheReadmesLoginNoSelectionActsAndASuperuserIsNamedAtStart) {
  NelProprioProcesso([this] {
    OwnOdbcFolder("");
    Cartella(40);
    auto admin = testing::AdminConnection();
    const db::Value login{role.login};
    ASSERT_EQ(admin->QueryScalar("SELECT CAST(rolsuper AS int) + 2 * CAST(rolcreatedb AS int) "
                                 "FROM pg_roles WHERE rolname = ?",
                                 {&login, 1})
                  ->AsInt(),
              2);
    ASSERT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});
    const std::string slot = testing::NomeDatabaseUnico("narvos_slot");
    struct EliminaSlot {
      std::string nome;
      ~EliminaSlot() {
        try {
          testing::AdminConnection()->Execute(
              "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots "
              "WHERE slot_name = '" + nome + "'");
        } catch (...) {
        }
      }
    } elimina_slot{slot};
    const std::string pid = admin->QueryScalar("SELECT pg_backend_pid()")->AsText();
    std::vector<std::string> ostili = {
        "lPKId <= 2 AND (SELECT slot_name FROM pg_create_physical_replication_slot('" + slot +
            "')) IS NOT NULL",
        "lPKId <= 2 AND pg_terminate_backend(" + pid + ")",
        "lPKId <= 2 AND pg_cancel_backend(" + pid + ")",
    };
    if (admin->QueryScalar("SELECT 1 FROM pg_available_extensions WHERE name = 'dblink'")) {
      // Installed in the product database by the cluster's administrator.
      const std::vector<std::pair<std::string, std::string>> attrs = {
          {"Driver", "PostgreSQL Unicode"}, {"Servername", EnvText("PGHOST")},
          {"Port", EnvText("PGPORT")},      {"Database", origine.database},
          {"UID", "postgres"},
      };
      db::Open(db::JoinConnectionText(attrs))->Execute("CREATE EXTENSION dblink");
      ostili.push_back("lPKId <= 2 AND dblink_exec('host=" + EnvText("PGHOST") + " port=" +
                       EnvText("PGPORT") + " dbname=" + origine.database + " user=" +
                       role.login + "', 'UPDATE derivati SET snote = ''PWNED''') IS NOT NULL");
    }
    auto tabelle = [&] {
      auto database = Database();
      std::vector<std::vector<std::string>> tutte;
      for (const std::string& tabella : TabelleDelloSchema(schema::ProductSql())) {
        tutte.push_back(Righe(*database, tabella, "lPKId"));
      }
      return tutte;
    };
    const auto prima = tabelle();
    for (const std::string& where : ostili) {
      SCOPED_TRACE(where);
      ASSERT_TRUE(ini::IniFile(folder.vproc_ini).Write("Filter", "Where", where));
      const narvos::testing::ProgramRun r = CallprocAutomatico(program_folder(), dir / "err");
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err.find("superutente"), std::string::npos) << r.err;
      EXPECT_FALSE(admin->QueryScalar("SELECT 1 FROM pg_replication_slots WHERE slot_name = '" +
                                      slot + "'"));
      // The administrator's session is still there, and still the same.
      EXPECT_EQ(admin->QueryScalar("SELECT pg_backend_pid()")->AsText(), pid);
      EXPECT_TRUE(tabelle() == prima);
    }
    ASSERT_TRUE(ini::IniFile(folder.vproc_ini).Write("Filter", "Where", ""));
    const std::string fileout = (dir / "siti.txt").string();
    auto esporta = [&] {
      return narvos::testing::RunProgram(
          DIAGINFO_PATH, {"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + fileout},
          {"NARVOS_HOME=" + program_folder().string()}, dir / "diag.err");
    };
    {
      const narvos::testing::ProgramRun r = esporta();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    // The same folder with the cluster's superuser as its login: named at
    // start, the run goes on; the first selection above is refused all the
    // same, before it runs: the parser reads no function after FROM.
    ASSERT_TRUE(ini::IniFile(folder.ini).Write("Configurazione", "LoginID", "postgres"));
    const std::string avviso =
        "Narvo's Processor: Attenzione: l'utente postgres è un superutente del server";
    {
      ASSERT_TRUE(ini::IniFile(folder.vproc_ini).Write("Filter", "Where", ostili[0]));
      const narvos::testing::ProgramRun r = CallprocAutomatico(program_folder(), dir / "err");
      EXPECT_NE(r.err.find(avviso), std::string::npos) << r.err;
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("Selezione delle chiamate non valida: una funzione che dà una tabella "
                           "non è prevista dopo FROM in Where"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(admin->QueryScalar("SELECT 1 FROM pg_replication_slots WHERE slot_name = '" +
                                      slot + "'"));
      ASSERT_TRUE(ini::IniFile(folder.vproc_ini).Write("Filter", "Where", ""));
    }
    {
      const narvos::testing::ProgramRun r = CallprocAutomatico(program_folder(), dir / "err");
      EXPECT_EQ(r.status, 0) << r.err;
      const size_t at = r.err.find(avviso);
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_LT(at, r.err.find("Chiamate processate")) << r.err;
    }
    {
      const narvos::testing::ProgramRun r = esporta();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.rfind("diaginfo: Attenzione: l'utente del server è un superutente", 0), 0u)
          << r.err;
      EXPECT_NE(r.err.find("Utente: postgres\n"), std::string::npos) << r.err;
    }
  });
}

// A row whose update the database refuses (a trigger) stays as it was and
// unsaved, while the rest of its chunk commits, in batch mode and in
// immediate mode (where rows also write directory rows); an extension whose
// update is refused keeps its row while the other directory rows are
// written. On the server the chunk rolls back to its savepoint and writes
// its rows again, the chunk commit's directory saves roll back to theirs
// and are made again one by one; every table ends row by row as on the
// same folder's file refusing the same rows.
TEST_F(AvviaTest, ARowTheServerRefusesStaysUnsavedAndEveryTableEndsAsOnTheFile) {
  NelProprioProcesso([this] {
    OwnOdbcFolder("");
    constexpr int64_t kChiamate = 200;
    Cartella(kChiamate);
    const fs::path sul_file = dir / "file";
    const fixtures::ProgramFolder gemella =
        fixtures::BuildProgramFolder(sul_file, Piano(kChiamate));
    ASSERT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});
    auto database = Database();
    const int64_t rifiutata =
        database->QueryScalar("SELECT min(lPKId) + 7 FROM Chiamate")->AsInt();
    database->Execute(
        "CREATE FUNCTION rifiuta() RETURNS trigger AS $$ BEGIN IF OLD.lpkid = " +
        std::to_string(rifiutata) +
        " THEN RAISE EXCEPTION 'riga rifiutata'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    database->Execute(
        "CREATE TRIGGER blocca BEFORE UPDATE ON chiamate FOR EACH ROW EXECUTE FUNCTION rifiuta()");
    // So is the update of an extension the calls reach, at each chunk commit.
    const int64_t interno =
        database
            ->QueryScalar("SELECT min(d.lPKId) FROM Derivati d JOIN Chiamate c "
                          "ON c.sDerivato = d.sNumero AND c.sSito = d.sSito")
            ->AsInt();
    database->Execute(
        "CREATE FUNCTION rifiuta_interno() RETURNS trigger AS $$ BEGIN IF OLD.lpkid = " +
        std::to_string(interno) +
        " THEN RAISE EXCEPTION 'interno rifiutato'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    database->Execute(
        "CREATE TRIGGER blocca BEFORE UPDATE ON derivati FOR EACH ROW EXECUTE FUNCTION "
        "rifiuta_interno()");
    database->Close();
    {
      auto mdb = db::OpenSqliteFile(gemella.product_db.string());
      mdb->Execute("CREATE TRIGGER blocca BEFORE UPDATE ON Chiamate WHEN OLD.lPKId = " +
                   std::to_string(rifiutata) +
                   " BEGIN SELECT RAISE(ABORT, 'riga rifiutata'); END");
      mdb->Execute("CREATE TRIGGER blocca_interno BEFORE UPDATE ON Derivati WHEN OLD.lPKId = " +
                   std::to_string(interno) +
                   " BEGIN SELECT RAISE(ABORT, 'interno rifiutato'); END");
    }

    for (const char* tipo : {"1", "0"}) {  // batch, then immediate over the same rows
      SCOPED_TRACE(std::string("TipoAggiornamento=") + tipo);
      for (const fs::path& ini : {folder.vproc_ini, gemella.vproc_ini}) {
        ASSERT_TRUE(ini::IniFile(ini).Write("Setup", "TipoAggiornamento", tipo));
      }
      const narvos::testing::ProgramRun server =
          CallprocAutomatico(program_folder(), dir / "server.err");
      EXPECT_EQ(server.status, 3) << server.err;  // rows the engine could not save
      const narvos::testing::ProgramRun file = CallprocAutomatico(sul_file, dir / "file.err");
      EXPECT_EQ(file.status, 3) << file.err;

      database = Database();
      const db::Value chiave{rifiutata};
      EXPECT_TRUE(database
                      ->QueryScalar("SELECT sGiorno_c FROM Chiamate WHERE lPKId = ?", {&chiave, 1})
                      ->IsNull());
      EXPECT_EQ(database->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL")
                    ->AsInt(),
                1);
      auto mdb = db::OpenSqliteFile(gemella.product_db.string());
      const std::string da = gemella.root.string(), a = folder.root.string();
      for (const std::string& tabella : TabelleDelloSchema(schema::ProductSql())) {
        SCOPED_TRACE(tabella);
        std::vector<std::string> attese = Righe(*mdb, tabella, "lPKId");
        for (std::string& riga : attese) {
          for (size_t at = riga.find(da); at != std::string::npos;
               at = riga.find(da, at + a.size()))
            riga.replace(at, da.size(), a);
        }
        EXPECT_EQ(PrimaDifferenza(attese, Righe(*database, tabella, "lPKId")), "");
      }
    }
  });
}

// The database is there (step 0) but odbc.ini cannot be written (a folder
// in its place, which not even root may write; a file past the bound of a
// settings file, left unread as it is): Messaggio04 with the file and the
// cause, and the settings are written afterwards all the same; the dialog
// closes as after any Avvia that found the database.
TEST_F(AvviaTest, ADataSourceThatCannotBeWrittenIsToldAndTheSettingsAreWrittenAfterIt) {
  NelProprioProcesso([this] {
    OwnOdbcFolder("");
    const fs::path odbc_ini = odbc_dir() / "odbc.ini";
    fs::remove(odbc_ini);
    fs::create_directory(odbc_ini);
    Cartella();
    testing::AdminConnection()->Execute("CREATE DATABASE " + origine.database + " OWNER " +
                                        role.login + " TEMPLATE template0");
    const std::string grande =
        "[ODBC Data Sources]\n" + std::string(ini::kMaxFileSize - 19, ';') + "\n";
    struct Case {
      const char* name;
      std::string causa;
    };
    const Case cases[] = {
        {"a folder in its place",
         "\xC3\xA8 una cartella (" + odbc_ini.string() + ") \xE2\x80\x94 testo originale: Is a directory"},
        {"a file past the bound", ini::TooLargeCause(odbc_ini, grande.size())},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.name == cases[1].name) {
        fs::remove(odbc_ini);
        testing::WriteBytes(odbc_ini, grande);
      }
      boxes.shown.clear();
      fs::remove(program_folder() / "NarvosSqlConf.log");
      EXPECT_EQ(Avvia(2, role.password), std::vector<DialogResult>{DialogResult::kOk});
      const std::string causa = "impossibile scrivere l'origine dati NarvosPro: " + c.causa;
      EXPECT_EQ(boxes.Texts(),
                (std::vector<std::string>{"IT Messaggio07", "IT Messaggio04\n" + causa}));
      EXPECT_EQ(Setting("DSNNarvos"), "NarvosPro");
      EXPECT_EQ(Setting("LoginID"), role.login);
      const std::vector<std::string> texts = LogTexts();
      const auto fallito = std::find(texts.begin(), texts.end(), "Set fallito: " + causa);
      ASSERT_NE(fallito, texts.end()) << Log();
      EXPECT_EQ(std::vector<std::string>(fallito + 1, texts.end()),
                (std::vector<std::string>{"!!!KO!!!:Non riesco a creare il DSN!",
                                          "OK:Pulizia files...", "OK:Esco"}));
    }
    EXPECT_EQ(testing::ReadBytes(odbc_ini), grande);
  });
}

}  // namespace
}  // namespace narvos::sqlsetup
