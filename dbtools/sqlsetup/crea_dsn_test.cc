// Crea Dsn: the four settings, then the system data source in an odbc.ini of
// the test's own, replacing an earlier definition; the source reaches the
// server. unixODBC reads ODBCSYSINI once per process, so each scenario runs
// in a process of its own.
#include "dbtools/sqlsetup/crea_dsn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include "dbtools/sqlsetup/main_dialog.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "platform/ini.h"
#include "platform/test_unprivileged.h"

namespace narvos::sqlsetup {
namespace {

namespace fs = std::filesystem;
using testing::ClusterRole;
using testing::EnvText;
using testing::FakeMainView;
using testing::InOwnProcess;
using testing::SqlsetupFixture;

class CreaDsnTest : public ::testing::Test, public SqlsetupFixture {
 protected:
  void SetUp() override {
    SQLSETUP_REQUIRE_CLUSTER();
    role = *ClusterRole();
    WriteLanguageFile(testing::StandardLanguageFile());
  }

  // Presses Crea Dsn with the location, server name, login and password.
  void CreaDsnPremuto(int posizione, const std::string& server, const std::string& login,
                      const std::string& password) {
    FakeMainView view;
    CsqlsetupDlg dialog(env, view, "Italiano", true, origine);
    dialog.OnInitDialog();
    view.posizione = posizione;
    view.data.nome_server = server;
    view.data.utente = login;
    view.data.password = password;
    dialog.OnCreaDsn();
  }

  testing::TestRole role;
  OrigineDati origine;
};

constexpr const char* kEarlierDefinition =
    "[ODBC Data Sources]\n"
    "NarvosPro=SQLite3\n"
    "Altra=SQLite3\n"
    "\n"
    "[NarvosPro]\n"
    "Description=Vecchia definizione\n"
    "Driver=SQLite3\n"
    "Database=/vecchio/Narvos2000.mdb\n"
    "\n"
    "[Altra]\n"
    "Driver=SQLite3\n"
    "Database=/altra.db\n";

TEST_F(CreaDsnTest, WritesTheSettingsAndAReplacedDataSourceThatReachesTheServer) {
  InOwnProcess([this] {
    OwnOdbcFolder(kEarlierDefinition);
    origine.database = testing::NomeDatabaseUnico("narvospro_t");
    auto admin = testing::AdminConnection();
    admin->Execute("CREATE DATABASE " + origine.database + " OWNER " + role.login +
                   " TEMPLATE template0");
    testing::EliminaAllaFine drop{origine.database};

    testing::WriteBytes(settings_file(), "[Configurazione]\nClient=SI\nVersioneDB=SQLSERVER\n");
    const std::string password = role.password;
    CreaDsnPremuto(1, "\\\\" + EnvText("PGHOST") + "," + EnvText("PGPORT"), role.login, password);

    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT MessaggioDsn1"});
    EXPECT_EQ(boxes.shown[0].caption, "IT sTitle");

    // The settings, in order after the keys the file had, owner-only.
    EXPECT_EQ(ini::IniFile(settings_file()).Keys("Configurazione"),
              (std::vector<std::string>{"Client", "VersioneDB", "DBForImp", "DSNNarvos", "LoginID",
                                        "PwdID"}));
    EXPECT_EQ(Setting("DBForImp"), "NarvosPro");
    EXPECT_EQ(Setting("DSNNarvos"), "NarvosPro");
    EXPECT_EQ(Setting("LoginID"), role.login);
    EXPECT_EQ(Setting("PwdID"), password);
    struct stat st {};
    ASSERT_EQ(stat(settings_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The data source: listed with its driver, exactly five keys.
    EXPECT_EQ(Value("ODBC Data Sources", "NarvosPro"), "PostgreSQL Unicode") << OdbcIni();
    EXPECT_EQ(Keys("NarvosPro"),
              (std::vector<std::string>{"Driver", "Database", "Servername", "Port", "Username"}))
        << OdbcIni();
    EXPECT_EQ(Value("NarvosPro", "Driver"), "PostgreSQL Unicode");
    EXPECT_EQ(Value("NarvosPro", "Database"), origine.database);
    EXPECT_EQ(Value("NarvosPro", "Servername"), EnvText("PGHOST"));
    EXPECT_EQ(Value("NarvosPro", "Port"), EnvText("PGPORT"));
    EXPECT_EQ(Value("NarvosPro", "Username"), role.login);
    EXPECT_EQ(OdbcIni().find("Vecchia"), std::string::npos);
    EXPECT_EQ(OdbcIni().find(password), std::string::npos);
    EXPECT_EQ(Value("Altra", "Database"), "/altra.db");
    EXPECT_EQ(Value("ODBC Data Sources", "Altra"), "SQLite3");

    // The log: the steps as bare lines, and never the password.
    const std::vector<std::string> texts = LogTexts();
    const std::vector<std::string> steps = {
        "Apro " + (odbc_dir() / "odbc.ini").string(),
        "Rimuovo NarvosPro",
        "Setto PostgreSQL Unicode,NarvosPro",
        "Creo Chiave NarvosPro",
        "Setto valore Database",
        "Setto valore Servername",
        "Setto valore Port",
        "Setto valore Username",
        "Fine configurazione DSN",
    };
    auto first = std::find(texts.begin(), texts.end(), "OK:Pulizia files...");
    ASSERT_NE(first, texts.end()) << Log();
    EXPECT_EQ(std::vector<std::string>(first + 1, texts.end()), steps) << Log();
    EXPECT_EQ(Log().find(password), std::string::npos);

    // Through the data source with the login, the server and its database.
    auto connection = db::Open(db::DsnConnectionText("NarvosPro", role.login, password));
    EXPECT_EQ(connection->QueryScalar("SELECT current_database()")->AsText(), origine.database);
    connection->Close();
  });
}

TEST_F(CreaDsnTest, OnThisComputerTheDataSourceNamesTheLocalServer) {
  InOwnProcess([this] {
    OwnOdbcFolder("");
    CreaDsnPremuto(0, "ignorato", "postgres", "pa;ss}word");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT MessaggioDsn1"});
    EXPECT_EQ(Value("NarvosPro", "Servername"), EnvText("PGHOST"));
    EXPECT_EQ(Value("NarvosPro", "Port"), EnvText("PGPORT"));
    EXPECT_EQ(Value("NarvosPro", "Username"), "postgres");
    EXPECT_EQ(Value("NarvosPro", "Database"), "narvospro");
    EXPECT_EQ(Setting("PwdID"), "pa;ss}word");
    EXPECT_EQ(OdbcIni().find("pa;ss"), std::string::npos);
    EXPECT_EQ(Log().find("pa;ss"), std::string::npos);
  });
}

// An odbc.ini that cannot be written: Messaggio04, then the cause naming
// the file with the system's reason, in the box and in the log's failed
// step; the settings are written all the same. Run without root's rights,
// as the user who meets a folder or a file he may not write.
TEST_F(CreaDsnTest, AnOdbcIniThatCannotBeWrittenGivesMessaggio04WithTheFileAndItsCause) {
  InOwnProcess([this] {
    OwnOdbcFolder("");
    narvos::testing::GiveToUnprivilegedUser(dir.path());
    narvos::testing::DropRoot();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path odbc_ini = odbc_dir() / "odbc.ini";
    struct Case {
      const char* name;
      std::function<void()> prepara;
      std::string causa;
    };
    const Case cases[] = {
        {"a folder in its place", [&] { fs::create_directory(odbc_ini); },
         "\xC3\xA8 una cartella"},
        {"a file this user may not write",
         [&] {
           testing::WriteBytes(odbc_ini, "[Altra]\nDriver=SQLite3\n");
           ASSERT_EQ(chmod(odbc_ini.c_str(), 0444), 0);
         },
         "permesso negato"},
        {"none, in a folder this user may not write",
         [&] { ASSERT_EQ(chmod(odbc_dir().c_str(), 0555), 0); }, "permesso negato"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(chmod(odbc_dir().c_str(), 0755), 0);
      fs::remove_all(odbc_ini);
      fs::remove(settings_file());
      boxes.shown.clear();
      c.prepara();
      CreaDsnPremuto(1, "SRV", "postgres", "segreta");
      const std::string causa = "impossibile scrivere l'origine dati NarvosPro: " + c.causa +
                                " (" + odbc_ini.string() +
                                ") \xE2\x80\x94 testo originale: General error request failed";
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio04\n" + causa});
      EXPECT_EQ(Setting("DSNNarvos"), "NarvosPro");
      EXPECT_EQ(Setting("PwdID"), "segreta");
      const std::vector<std::string> texts = LogTexts();
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts[texts.size() - 2], "Set fallito: " + causa) << Log();
      EXPECT_EQ(texts.back(), "!!!KO!!!:Non riesco a creare il DSN!");
      EXPECT_EQ(Log().find("segreta"), std::string::npos);
    }
    ASSERT_EQ(chmod(odbc_dir().c_str(), 0755), 0);
  });
}

TEST_F(CreaDsnTest, SettingsThatCannotBeWrittenAreToldBeforeTheDataSourceOutcome) {
  InOwnProcess([this] {
    OwnOdbcFolder("");
    fs::create_directories(settings_file());  // not writable, even by root
    CreaDsnPremuto(1, "SRV", "postgres", "segreta");
    ASSERT_EQ(boxes.Texts(),
              (std::vector<std::string>{"IT MessaggioIni\n" + settings_file().string(),
                                        "IT MessaggioDsn1"}));
    EXPECT_EQ(boxes.shown[0].caption, "IT sTitle");
    EXPECT_EQ(boxes.shown[0].icon, BoxIcon::kExclamation);
    EXPECT_EQ(Value("NarvosPro", "Servername"), "SRV") << OdbcIni();
  });
}

TEST_F(CreaDsnTest, AControlCharacterInTheServerOrLoginIsRefusedBeforeAnythingIsWritten) {
  InOwnProcess([this] {
    OwnOdbcFolder(kEarlierDefinition);
    // A login that cannot go in the settings is told as well.
    const std::vector<std::string> solo_dsn = {"IT Messaggio04"};
    const std::vector<std::string> anche_impostazioni = {
        "IT MessaggioIni\n" + settings_file().string(), "IT Messaggio04"};
    const std::tuple<std::string, std::string, std::vector<std::string>> cases[] = {
        {"SRV\nDriver=/tmp/altro.so", "postgres", solo_dsn},
        {"SRV", "postgres\r\nDriver=/tmp/altro.so", anche_impostazioni},
    };
    for (const auto& [server, login, caselle] : cases) {
      boxes.shown.clear();
      CreaDsnPremuto(1, server, login, "");
      EXPECT_EQ(boxes.Texts(), caselle);
      EXPECT_EQ(OdbcIni(), kEarlierDefinition);
      const std::vector<std::string> texts = LogTexts();
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts[texts.size() - 2],
                "Nome del server o utente non valido: contiene caratteri di controllo");
      EXPECT_EQ(texts.back(), "!!!KO!!!:Non riesco a creare il DSN!");
    }
    // Nor does the login reach the settings file as extra lines.
    EXPECT_EQ(ini::IniFile(settings_file()).Find("Configurazione", "Driver"), std::nullopt);
  });
}

}  // namespace
}  // namespace narvos::sqlsetup
