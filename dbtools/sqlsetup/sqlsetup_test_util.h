// Test helpers of sqlsetup: a program folder with sqlsetup's own folder and a
// language file, recording message boxes, a fixed clock, scripted views of
// the two dialogs and the local PostgreSQL cluster of scripts/pg-env.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbtools/sqlsetup/environment.h"
#include "dbtools/sqlsetup/language_dialog.h"
#include "dbtools/sqlsetup/main_dialog.h"
#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/test_own_process.h"
#include "platform/test_support.h"

namespace narvos::sqlsetup::testing {

using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// The application object the windows need, created once per process.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "sqlsetup_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}

class RecordingBoxes : public MessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& box) override {
    shown.push_back(box);
    const QCursor* cursor = QGuiApplication::overrideCursor();
    cursors.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
    if (answers.empty())
      return box.buttons == BoxButtons::kYesNo ? BoxAnswer::kYes : BoxAnswer::kOk;
    BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& b : shown) out.push_back(b.text);
    return out;
  }
  std::vector<BoxRequest> shown;
  // The application's cursor while each box was asked for (the arrow when
  // no cursor overrides it).
  std::vector<Qt::CursorShape> cursors;
  std::deque<BoxAnswer> answers;
};

// Every text of one language: "<key>=<prefix> <key>".
inline std::string LanguageSection(const std::string& name, const std::string& prefix) {
  std::string out = "[" + name + "]\n";
  for (const auto& [key, id] : kDidascalie)
    out += std::string(key) + "=" + prefix + " " + std::string(key) + "\n";
  for (std::string_view key : kTestiLingua)
    out += std::string(key) + "=" + prefix + " " + std::string(key) + "\n";
  return out;
}

// A language file with Italiano (default) and English, the log on.
inline std::string StandardLanguageFile() {
  return "[Languages]\nsLANG1=Italiano\nsLANG2=English\n"
         "[DefaultLanguage]\nLanguage=Italiano\n"
         "[LOG]\nsLog=1\n" +
         LanguageSection("Italiano", "IT") + LanguageSection("English", "EN");
}

// A program folder `<tmp>/prog` with sqlsetup's folder `prog/sqlsetup`, its
// language file `sqlsetup.lng` and an environment over them; the clock says
// 5 March 2024, 09:07:03.
class SqlsetupFixture {
 public:
  SqlsetupFixture() {
    std::filesystem::create_directories(own_folder());
    env.own_folder = own_folder();
    env.language_file = own_folder() / "sqlsetup.lng";
    env.boxes = &boxes;
    env.now = [this] { return now; };
    env.computer_name = [] { return std::string("PCPROVA"); };
    env.exit = [this](int status) { exit_status = status; };
  }

  std::filesystem::path program_folder() const { return dir / "prog"; }
  std::filesystem::path own_folder() const { return dir / "prog" / "sqlsetup"; }
  std::filesystem::path settings_file() const { return program_folder() / "Narvos2000.ini"; }

  void WriteLanguageFile(const std::string& text) { WriteBytes(env.language_file, text); }

  // An odbc folder of the test's own with a copy of the driver list, and an
  // odbc.ini holding `odbc_ini`; ODBCSYSINI and ODBCINI point there.
  void OwnOdbcFolder(const std::string& odbc_ini) {
    std::filesystem::create_directories(odbc_dir());
    std::filesystem::copy_file(std::filesystem::path(std::getenv("ODBCSYSINI")) / "odbcinst.ini",
                               odbc_dir() / "odbcinst.ini");
    WriteBytes(odbc_dir() / "odbc.ini", odbc_ini);
    WriteBytes(odbc_dir() / "user.ini", "");
    setenv("ODBCSYSINI", odbc_dir().c_str(), 1);
    setenv("ODBCINI", (odbc_dir() / "user.ini").c_str(), 1);
  }
  std::filesystem::path odbc_dir() const { return dir / "odbc"; }
  std::string OdbcIni() const { return ReadBytes(odbc_dir() / "odbc.ini"); }
  // The keys of `section` in odbc.ini, in file order.
  std::vector<std::string> Keys(const std::string& section) const {
    return ini::IniFile(odbc_dir() / "odbc.ini").Keys(section);
  }
  std::string Value(const std::string& section, const std::string& key) const {
    return ini::IniFile(odbc_dir() / "odbc.ini").Read(section, key, "<none>");
  }
  std::string Setting(const std::string& key) const {
    return ini::IniFile(settings_file()).Read("Configurazione", key, "<none>");
  }
  std::string Log() const { return ReadBytes(program_folder() / "NarvosSqlConf.log"); }
  // The log's lines without their CR LF.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    const std::string log = Log();
    std::size_t at = 0;
    while (at < log.size()) {
      std::size_t end = log.find("\r\n", at);
      if (end == std::string::npos) end = log.size();
      out.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
  // The lines' texts after their stamps and markers ("OK:" / "!!!KO!!!:"
  // kept); bare lines as they are.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines()) {
      std::size_t tab = line.find('\t');
      out.push_back(tab == 14 ? line.substr(tab + 1) : line);
    }
    return out;
  }

  TempDir dir;
  RecordingBoxes boxes;
  CivilDateTime now{2024, 3, 5, 9, 7, 3};
  std::optional<int> exit_status;
  Environment env;
};

class FakeLanguageView : public LanguageView {
 public:
  void AddLanguage(const std::string& text) override { entries.push_back(text); }
  void SelectLanguage(int index) override { selected = index; }
  std::string CurrentLanguage() const override {
    return selected < 0 ? std::string() : entries[static_cast<std::size_t>(selected)];
  }
  void SetCaption(const std::string& text) override { caption = text; }
  void EndDialog(DialogResult r) override { ended.push_back(r); }

  std::vector<std::string> entries;
  int selected = -1;
  std::string caption;
  std::vector<DialogResult> ended;
};

class FakeMainView : public MainDialogView {
 public:
  void SetText(Ctrl id, const std::string& text) override {
    texts[id] = text;
    order.push_back(id);
  }
  void Show(Ctrl id, bool visible) override { shown[id] = visible; }
  void Enable(Ctrl id, bool enabled) override { enabled_state[id] = enabled; }
  void MoveCreaDsnOntoAvvia() override { crea_dsn_moved = true; }
  void SetCaption(const std::string& text) override { caption = text; }
  DatiDialogo Read() const override {
    DatiDialogo d = data;
    d.posizione_server = posizione;
    d.versione_server = versione;
    return d;
  }
  void ShowRadios(int p, int v) override {
    posizione = p;
    versione = v;
  }
  void SetWaitCursor(bool on) override { wait_cursor.push_back(on); }
  void MostraAvanzamento(const std::string& text) override { avanzamento.push_back(text); }
  void EndDialog(DialogResult r) override { ended.push_back(r); }

  bool Enabled(Ctrl id) const {
    auto it = enabled_state.find(id);
    return it == enabled_state.end() || it->second;
  }

  std::map<Ctrl, std::string> texts;
  std::vector<Ctrl> order;
  std::map<Ctrl, bool> shown;
  std::map<Ctrl, bool> enabled_state;
  bool crea_dsn_moved = false;
  std::string caption;
  DatiDialogo data;  // what the user typed (radios apart)
  int posizione = -1, versione = -1;
  std::vector<bool> wait_cursor;
  std::vector<std::string> avanzamento;  // what MostraAvanzamento showed, in order
  std::vector<DialogResult> ended;
};

// ----------------------------------------------------------- the local server

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

inline std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The test role of the cluster (NARVOS_PG_CONN's UID and PWD).
struct TestRole {
  std::string login, password;
};
inline std::optional<TestRole> ClusterRole() {
  if (EnvText("PGHOST").empty() || EnvText("NARVOS_PG_CONN").empty()) return std::nullopt;
  TestRole role;
  for (const auto& [k, v] : db::ParseConnectionText(EnvText("NARVOS_PG_CONN"))) {
    if (EqualsNoCase(k, "UID")) role.login = v;
    if (EqualsNoCase(k, "PWD")) role.password = v;
  }
  return role;
}

// Skips the test when scripts/pg-env has not set up the local cluster (fails
// it in CI, where the cluster is required).
#define SQLSETUP_REQUIRE_CLUSTER()                                         \
  do {                                                                     \
    if (!::narvos::sqlsetup::testing::ClusterRole()) {                     \
      if (::narvos::sqlsetup::testing::InCi())                             \
        FAIL() << "the PostgreSQL cluster is required in CI";              \
      GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)"; \
    }                                                                      \
  } while (0)

using narvos::testing::InOwnProcess;

// The cluster's administrator over the local socket (trusted there).
inline std::unique_ptr<db::Connection> AdminConnection() {
  const std::vector<std::pair<std::string, std::string>> attrs = {
      {"Driver", "PostgreSQL Unicode"},
      {"Servername", EnvText("PGHOST")},
      {"Port", EnvText("PGPORT")},
      {"Database", "postgres"},
      {"UID", "postgres"},
  };
  return db::Open(db::JoinConnectionText(attrs));
}

// A database name unique to this process and moment: `prefisso`, the
// process id and a random number.
inline std::string NomeDatabaseUnico(const std::string& prefisso) {
  std::mt19937_64 random(std::random_device{}());
  return prefisso + std::to_string(getpid()) + "_" + std::to_string(random() % 1000000);
}

// Drops the database `nome` of the cluster (when it exists) at the end of
// the scope.
struct EliminaAllaFine {
  std::string nome;
  ~EliminaAllaFine() {
    try {
      AdminConnection()->Execute("DROP DATABASE IF EXISTS \"" + nome + "\" WITH (FORCE)");
    } catch (...) {
    }
  }
};

}  // namespace narvos::sqlsetup::testing
