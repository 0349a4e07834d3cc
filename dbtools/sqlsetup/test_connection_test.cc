// Test Connection against the local cluster of scripts/pg-env: by its socket
// folder, by an empty name (the local server), and with a wrong password;
// the password never reaches the log.
#include <gtest/gtest.h>

#include "dbtools/sqlsetup/main_dialog.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"

namespace narvos::sqlsetup {
namespace {

using testing::ClusterRole;
using testing::EnvText;
using testing::FakeMainView;
using testing::SqlsetupFixture;

// Each test opens the main dialog in Italian over a fake view, with the standard language file,
// whose log switch is on, so every step of Test Connection lands in NarvosSqlConf.log.
class TestConnectionTest : public ::testing::Test, public SqlsetupFixture {
 protected:
  void SetUp() override {
    // When the cluster is missing, the macro leaves SetUp through a skip or a fatal failure, and
    // gtest then runs no test body, so ClusterRole() is dereferenced only when it holds a role.
    SQLSETUP_REQUIRE_CLUSTER();
    role = *ClusterRole();
    WriteLanguageFile(testing::StandardLanguageFile());
    // OnInitDialog runs once here, before any test presses Test Connection.
    dialog = std::make_unique<CsqlsetupDlg>(env, view, "Italiano", false);
    dialog->OnInitDialog();
  }

  // Presses Test Connection with the location, name, login and password.
  void Test(int posizione, const std::string& server, const std::string& login,
            const std::string& password) {
    // The radio goes into posizione, which FakeMainView::Read copies into posizione_server; the
    // typed fields go through data.
    view.posizione = posizione;
    view.data.nome_server = server;
    view.data.utente = login;
    view.data.password = password;
    dialog->OnTestConnection();
  }

  // The log's lines with "!!!KO!!!:".
  int KoLines() const {
    int n = 0;
    // rfind(…, 0) == 0 is a prefix test: only texts starting with the KO marker count, and OK or
    // bare lines add zero.
    for (const std::string& t : LogTexts()) n += t.rfind("!!!KO!!!:", 0) == 0;
    return n;
  }

  testing::TestRole role;
  FakeMainView view;
  std::unique_ptr<CsqlsetupDlg> dialog;
};

TEST_F(TestConnectionTest, ReachesTheClusterByItsSocketFolderAndPort) {
  // "socket folder,port", e.g. "/tmp/pg,5432", is logged as Servername=/tmp/pg;Port=5432, as the
  // expected connection text below shows.
  const std::string server = EnvText("PGHOST") + "," + EnvText("PGPORT");
  Test(1, server, role.login, role.password);
  ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"Connection OK!"});
  EXPECT_EQ(boxes.shown[0].caption, "IT sTitle");
  EXPECT_EQ(KoLines(), 0);
  const std::vector<std::string> texts = LogTexts();
  const std::string connection =
      "OK:Stringa Connessione:Driver=PostgreSQL Unicode;Servername=" + EnvText("PGHOST") +
      ";Port=" + EnvText("PGPORT") + ";Database=postgres;UID=" + role.login + ";PWD=xxxxxxxxxx";
  // The masked connection text need not be the last line, since the attempt's own line follows it.
  EXPECT_NE(std::find(texts.begin(), texts.end(), connection), texts.end()) << Log();
  EXPECT_EQ(texts.back(), "OK:Tento connessione a DB");
  EXPECT_EQ(Log().find(role.password), std::string::npos);
  // The wait cursor goes on once and off once around the attempt.
  EXPECT_EQ(view.wait_cursor, (std::vector<bool>{true, false}));
}

TEST_F(TestConnectionTest, AnEmptyNameReachesTheLocalServerWhateverTheRadio) {
  for (int posizione : {0, 1}) {
    SCOPED_TRACE(posizione);
    // Cleared so that each radio position is judged by its own message alone.
    boxes.shown.clear();
    Test(posizione, "", role.login, role.password);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Connection OK!"});
  }
}

TEST_F(TestConnectionTest, AWrongPasswordGivesOneMessageWithTheDriversTextAndOneKoLine) {
  // The password holds ';' and '}', which split or close a value in a connection text; the loop
  // checks that neither the whole password nor the pieces on either side of them reach the log or
  // the box.
  const std::string password = "sba;gli}ata";
  Test(1, EnvText("PGHOST") + "," + EnvText("PGPORT"), role.login, password);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("password authentication failed"), std::string::npos)
      << boxes.shown[0].text;
  EXPECT_EQ(boxes.shown[0].caption, "IT sTitle");
  EXPECT_EQ(KoLines(), 1);
  EXPECT_NE(Log().find("!!!KO!!!:errore durante la connessione al db "), std::string::npos);
  for (const std::string& secret : {password, std::string("sba;gli"), std::string("gli}ata")}) {
    EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
    EXPECT_EQ(boxes.shown[0].text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(TestConnectionTest, AnEmptyPasswordIsLoggedMaskedAndAnIgnoredInstanceIsLogged) {
  // Nothing listens on port 1: the test fails at once.
  Test(1, "localhost\\SQLEXPRESS,1", role.login, "");
  EXPECT_EQ(boxes.shown.size(), 1u);
  const std::vector<std::string> texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "OK:Istanza ignorata:SQLEXPRESS"), texts.end());
  // An empty password is still written as PWD=xxxxxxxxxx, and the "\r\n" proves it ends the line.
  EXPECT_NE(Log().find(";Port=1;Database=postgres;UID=" + role.login + ";PWD=xxxxxxxxxx\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(KoLines(), 1);
}

}  // namespace
}  // namespace narvos::sqlsetup
