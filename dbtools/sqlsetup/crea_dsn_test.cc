// Crea Dsn: the four settings, then the system data source in an odbc.ini of
// the test's own, replacing an earlier definition; the source reaches the
// server. unixODBC reads ODBCSYSINI once per process, so each scenario runs
// in a process of its own.
#include "dbtools/sqlsetup/crea_dsn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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
        "Scrivo " + (odbc_dir() / "odbc.ini").string(),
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
// the file (and its folder when that is what refused) with the system's
// reason, in the box and in the log's failed step; the settings are written
// all the same, and the file stays as it was. Run without root's rights, as
// the user who meets a folder or a file he may not write.
TEST_F(CreaDsnTest, AnOdbcIniThatCannotBeWrittenGivesMessaggio04WithTheFileAndItsCause) {
  InOwnProcess([this] {
    OwnOdbcFolder("");
    narvos::testing::GiveToUnprivilegedUser(dir.path());
    narvos::testing::DropRoot();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path odbc_ini = odbc_dir() / "odbc.ini";
    const std::string prima = "[Altra]\nDriver=SQLite3\n";
    struct Case {
      const char* name;
      std::function<void()> prepara;
      std::string causa;
    };
    const Case cases[] = {
        {"a folder in its place", [&] { fs::create_directory(odbc_ini); },
         "\xC3\xA8 una cartella (" + odbc_ini.string() +
             ") \xE2\x80\x94 testo originale: Is a directory"},
        {"a file this user may not write",
         [&] {
           testing::WriteBytes(odbc_ini, prima);
           ASSERT_EQ(chmod(odbc_ini.c_str(), 0444), 0);
         },
         "permesso negato (" + odbc_ini.string() +
             ") \xE2\x80\x94 testo originale: Permission denied"},
        {"one in a folder this user may not write",
         [&] {
           testing::WriteBytes(odbc_ini, prima);
           ASSERT_EQ(chmod(odbc_dir().c_str(), 0555), 0);
         },
         "permesso negato (" + odbc_dir().string() +
             ") \xE2\x80\x94 testo originale: Permission denied"},
        {"none, in a folder this user may not write",
         [&] { ASSERT_EQ(chmod(odbc_dir().c_str(), 0555), 0); },
         "permesso negato (" + odbc_dir().string() +
             ") \xE2\x80\x94 testo originale: Permission denied"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(chmod(odbc_dir().c_str(), 0755), 0);
      fs::remove_all(odbc_ini);
      fs::remove(settings_file());
      boxes.shown.clear();
      c.prepara();
      const std::string before = fs::is_regular_file(odbc_ini) ? OdbcIni() : "";
      CreaDsnPremuto(1, "SRV", "postgres", "segreta");
      // The folder refused: the file is named before the cause.
      const std::string dove = c.causa.find("(" + odbc_ini.string() + ")") == std::string::npos
                                   ? " in " + odbc_ini.string()
                                   : "";
      const std::string causa =
          "impossibile scrivere l'origine dati NarvosPro" + dove + ": " + c.causa;
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio04\n" + causa});
      EXPECT_EQ(Setting("DSNNarvos"), "NarvosPro");
      EXPECT_EQ(Setting("PwdID"), "segreta");
      const std::vector<std::string> texts = LogTexts();
      ASSERT_GE(texts.size(), 3u);
      EXPECT_EQ(texts[texts.size() - 3], "Scrivo " + odbc_ini.string()) << Log();
      EXPECT_EQ(texts[texts.size() - 2], "Set fallito: " + causa) << Log();
      EXPECT_EQ(texts.back(), "!!!KO!!!:Non riesco a creare il DSN!");
      EXPECT_EQ(Log().find("segreta"), std::string::npos);
      if (fs::is_regular_file(odbc_ini)) {
        EXPECT_EQ(OdbcIni(), before);
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(odbc_dir()), fs::directory_iterator()),
                fs::exists(odbc_ini) ? 3 : 2)
          << "a temporary file stayed";
    }
    ASSERT_EQ(chmod(odbc_dir().c_str(), 0755), 0);
  });
}

// An odbc.ini of 4090 bytes whose last section is [Ultimo]: comment lines
// of some 80 bytes fill it.
std::string OdbcIniDi4090Byte() {
  std::string testo =
      "[ODBC Data Sources]\nAltra=SQLite3\nUltimo=SQLite3\n\n[Altra]\nDriver=SQLite3\n";
  const std::string fine = "\n[Ultimo]\nDriver=SQLite3\nDatabase=/srv/ultimo.db\n";
  auto resta = [&] { return 4090 - testo.size() - fine.size(); };
  while (resta() > 100) testo += "; " + std::string(77, 'x') + "\n";
  testo += "; " + std::string(resta() - 3, 'x') + "\n";
  return testo + fine;
}

// A tmpfs of `size` of this process's own on `cartella`, in a mount
// namespace of its own; false where the system does not allow it (not root).
bool TmpfsSu(const fs::path& cartella, const char* size) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", cartella.c_str(), "tmpfs", 0, size) == 0;
}

// Fills the file system of `cartella` to its last byte.
void Riempi(const fs::path& cartella) {
  const int fd = open((cartella / "riempitivo").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string blocco(4096, 'r');
  while (write(fd, blocco.data(), blocco.size()) > 0) {
  }
  while (write(fd, "r", 1) > 0) {
  }
  close(fd);
}

// Crea Dsn on a full disk (the odbc folder on a 64 KB tmpfs, filled): the
// write fails, the box and the log name odbc.ini with the cause, nothing is
// said to be created, and odbc.ini is byte for byte as it was, with no
// temporary file beside it. Once there is room again the data source goes
// in and [Ultimo] keeps every line. Where this process may not mount a
// tmpfs, a file size limit below the new file's size stands in for the full
// disk ("file troppo grande").
TEST_F(CreaDsnTest, AFullDiskLeavesOdbcIniByteForByteAsItWasWithTheCauseShown) {
  InOwnProcess([this] {
    fs::create_directories(odbc_dir());
    const bool tmpfs = TmpfsSu(odbc_dir(), "size=64k,mode=0755");
    const std::string prima = OdbcIniDi4090Byte();
    ASSERT_EQ(prima.size(), 4090u);
    OwnOdbcFolder(prima);
    const fs::path odbc_ini = odbc_dir() / "odbc.ini";
    ASSERT_EQ(chmod(odbc_ini.c_str(), 0640), 0);
    std::string causa;
    if (tmpfs) {
      Riempi(odbc_dir());
      ASSERT_FALSE(HasFatalFailure());
      causa = "spazio esaurito sul disco (" + odbc_ini.string() +
              ") \xE2\x80\x94 testo originale: No space left on device";
    } else {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limite{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limite), 0);
      limite.rlim_cur = 4096;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
      causa = "file troppo grande (" + odbc_ini.string() +
              ") \xE2\x80\x94 testo originale: File too large";
    }
    CreaDsnPremuto(1, "SRV", "postgres", "segreta");
    const std::string testo = "impossibile scrivere l'origine dati NarvosPro: " + causa;
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio04\n" + testo});
    EXPECT_EQ(OdbcIni(), prima);
    struct stat st {};
    ASSERT_EQ(stat(odbc_ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> nomi;
    for (const auto& e : fs::directory_iterator(odbc_dir())) nomi.push_back(e.path().filename());
    std::sort(nomi.begin(), nomi.end());
    const std::vector<std::string> attesi = {"odbc.ini", "odbcinst.ini", "user.ini"};
    std::vector<std::string> senza_riempitivo = nomi;
    std::erase(senza_riempitivo, "riempitivo");
    EXPECT_EQ(senza_riempitivo, attesi) << "a temporary file stayed";
    const std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Set fallito: " + testo) << Log();
    EXPECT_EQ(Log().find("Fine configurazione DSN"), std::string::npos) << Log();

    // Room again: the source goes in, the other sections as they were.
    fs::remove(odbc_dir() / "riempitivo");
    rlimit nessuno{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &nessuno), 0);
    nessuno.rlim_cur = nessuno.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &nessuno), 0);
    boxes.shown.clear();
    CreaDsnPremuto(1, "SRV", "postgres", "segreta");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT MessaggioDsn1"});
    const std::string dopo = OdbcIni();
    const std::string ultimo =
        "[Ultimo]\nDriver=SQLite3\nDatabase=/srv/ultimo.db\n\n[NarvosPro]\nDriver=";
    ASSERT_NE(dopo.find("[Ultimo]"), std::string::npos) << dopo;
    EXPECT_EQ(dopo.substr(dopo.find("[Ultimo]"), ultimo.size()), ultimo);
    EXPECT_EQ(Value("NarvosPro", "Servername"), "SRV");
    EXPECT_EQ(Value("ODBC Data Sources", "Ultimo"), "SQLite3");
    ASSERT_EQ(stat(odbc_ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  });
}

// odbc.ini is rewritten in its own bytes: a UTF-8 value and a Latin-1
// comment of other sections stay as they stand, the login goes in as typed
// (UTF-8, as unixODBC hands it to the driver), the LF line ends stay; a
// symbolic link stays a link and the file it leads to is replaced, keeping
// its mode.
TEST_F(CreaDsnTest, TheFileKeepsItsBytesItsModeAndItsLink) {
  InOwnProcess([this] {
    const std::string commento = "; configurazione di prova \xE8 \x80\n";
    const std::string altra =
        "\n[Altra]\nDriver=SQLite3\nDescription=Societ\xC3\xA0 \xE2\x82\xAC\n";
    const std::string altre = commento + "[ODBC Data Sources]\nAltra=SQLite3\n" + altra;
    OwnOdbcFolder("");
    const fs::path vero = dir / "condiviso" / "odbc.ini";
    fs::create_directories(vero.parent_path());
    testing::WriteBytes(vero, altre);
    ASSERT_EQ(chmod(vero.c_str(), 0604), 0);
    fs::remove(odbc_dir() / "odbc.ini");
    fs::create_symlink(vero, odbc_dir() / "odbc.ini");

    CreaDsnPremuto(1, "SRV", "\xC3\xA0ndrea", "segreta");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT MessaggioDsn1"});
    EXPECT_TRUE(fs::is_symlink(odbc_dir() / "odbc.ini"));
    const std::string dopo = testing::ReadBytes(vero);
    EXPECT_EQ(dopo.substr(0, commento.size()), commento);
    EXPECT_NE(dopo.find(altra), std::string::npos) << dopo;
    EXPECT_NE(dopo.find("\nUsername=\xC3\xA0ndrea\n"), std::string::npos) << dopo;
    EXPECT_EQ(dopo.find('\r'), std::string::npos) << dopo;
    struct stat st {};
    ASSERT_EQ(stat(vero.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
  });
}

// A value the driver manager reads otherwise than it was written (a server
// name longer than the lines unixODBC reads) is not reported as created:
// the box names odbc.ini and what did not read back, and the file is put
// back byte for byte as it was, or removed again when there was none.
TEST_F(CreaDsnTest, ADataSourceThatDoesNotReadBackIsNotCreatedAndTheFileGoesBack) {
  InOwnProcess([this] {
    OwnOdbcFolder("");
    const fs::path odbc_ini = odbc_dir() / "odbc.ini";
    for (const bool esiste : {true, false}) {
      SCOPED_TRACE(esiste ? "an earlier file" : "none");
      boxes.shown.clear();
      fs::remove(odbc_ini);
      if (esiste) testing::WriteBytes(odbc_ini, kEarlierDefinition);
      CreaDsnPremuto(1, std::string(1500, 's'), "postgres", "segreta");
      EXPECT_EQ(boxes.Texts(),
                std::vector<std::string>{
                    "IT Messaggio04\nimpossibile scrivere l'origine dati NarvosPro: il gestore "
                    "ODBC non rilegge come scritto [NarvosPro] Servername (" +
                    odbc_ini.string() + ")"});
      if (esiste) {
        EXPECT_EQ(OdbcIni(), kEarlierDefinition);
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(odbc_ini)));
      }
      EXPECT_EQ(Log().find("Fine configurazione DSN"), std::string::npos) << Log();
    }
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
