// Test helpers of the updater: a scripted window, a fixed clock, the
// program's texts with an adjustable version marker, and a program folder
// with its log and default workspace.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbtools/dbupdate/update_context.h"
#include "dbtools/dbupdate/update_view.h"
#include "dbupdate_lib_strings.h"
#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"
#include "tools/older_release.h"

namespace narvos::dbupdate::testing {

// The date every dated line of the log starts with.
inline constexpr std::string_view kStamp = "14/03/2026 10:20:30 ";

struct Question {
  std::string text;
  std::string title;
  Buttons buttons;
};

// Records what the run shows and answers its questions from a script; an
// unscripted question fails the test and is answered Cancel (or OK).
class ScriptedView : public UpdateView {
 public:
  using Script = std::function<Answer(const Question&)>;

  void Centre() override { ++centred; }
  void SetMessage(const std::string& text) override { messages.push_back(text); }
  void Repaint() override { ++repaints; }
  void ProcessEvents() override { ++events; }
  void SetHourglass() override { hourglass = true; }
  Answer Ask(const std::string& text, std::string_view title, Buttons buttons) override {
    questions.push_back({text, std::string(title), buttons});
    if (script.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return buttons == Buttons::kOk ? Answer::kOk : Answer::kCancel;
    }
    Script next = std::move(script.front());
    script.pop_front();
    return next(questions.back());
  }
  void EndProgram(ExitStatus status) override { ended = status; }

  // Answers the next question with `answer`, running `before` first.
  void Then(Answer answer, std::function<void()> before = {}) {
    script.push_back([answer, before](const Question&) {
      if (before) before();
      return answer;
    });
  }

  int centred = 0, repaints = 0, events = 0;
  bool hourglass = false;
  std::vector<std::string> messages;
  std::vector<Question> questions;
  std::deque<Script> script;
  std::optional<ExitStatus> ended;
};

class FixedClock : public UpdateClock {
 public:
  Date Now() override { return DateTimeSerial({2026, 3, 14, 10, 20, 30}); }
  void Pause(int milliseconds) override { pauses.push_back(milliseconds); }
  std::vector<int> pauses;
};

// The program's texts, string 2 (the version marker) replaced by `marker`.
inline Texts ProgramTexts(std::string marker = "0") {
  return [marker](int n) {
    if (n == 2) return marker;
    return strings::DbupdateLibStringTable().LoadResString(n);
  };
}

// The lines of a log file, without their CR LF.
inline std::vector<std::string> LogLines(const std::filesystem::path& file) {
  std::string text = ::narvos::testing::ReadBytes(file);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A dated line as the log holds it.
inline std::string Dated(std::string_view text) { return std::string(kStamp) + std::string(text); }

// A program folder with the services of a run around it.
class Bench {
 public:
  explicit Bench(std::string marker = "0")
      : folder(dir.path() / "prog"),
        log(folder / "dbupdateLog.txt", [this] { return clock.Now(); }),
        workspace("default"),
        ctx{view, clock, ProgramTexts(std::move(marker)), folder, log, workspace, 50} {
    std::filesystem::create_directories(folder);
  }
  std::vector<std::string> Log() const { return LogLines(folder / "dbupdateLog.txt"); }

  ::narvos::testing::TempDir dir;
  std::filesystem::path folder;
  ScriptedView view;
  FixedClock clock;
  UpdateLog log;
  Workspace workspace;
  UpdateContext ctx;
};

// All rows of a query as text, "|"-separated, Null as "<null>".
inline std::vector<std::string> Rows(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  for (auto cur = conn.Query(sql); !cur->Eof(); cur->MoveNext()) {
    std::string row;
    for (int i = 0; i < cur->ColumnCount(); ++i) {
      if (i) row += '|';
      db::Value v = cur->Get(i);
      row += v.IsNull() ? std::string("<null>") : v.AsText();
    }
    rows.push_back(row);
  }
  return rows;
}

// The currency mark of a database (`Opzioni`: `Configurazione`, `Valuta`),
// or what stands in its place.
inline std::string Valuta(db::Connection& conn) {
  if (!conn.TableExists("Opzioni")) return "<no table>";
  auto v = conn.QueryScalar(
      "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry = 'Valuta'");
  return !v ? "<no row>" : v->IsNull() ? "<null>" : v->AsText();
}

// The rows of the generated preselection.mdb with a prefix, as Rows gives
// them ("prefix|description"), in key order.
inline const std::vector<std::string>& PrefissiPreselection() {
  static const std::vector<std::string> rows = {
      "1055|Carrier Voxitalia", "1088|Carrier Linea Azzurra", "1022|Preselezione Nordest",
      "1077|Preselezione Tirrenica"};
  return rows;
}

inline int64_t Count(db::Connection& conn, const std::string& sql) {
  auto v = conn.QueryScalar(sql);
  return v ? v->AsInt() : -1;
}

inline std::unique_ptr<db::Connection> OpenFile(const std::filesystem::path& path) {
  return db::OpenSqliteFile(path.string());
}

// A connection that holds `path` in a write transaction (so that no other
// connection can open it exclusively) until it rolls back.
inline std::unique_ptr<db::Connection> Hold(const std::filesystem::path& path) {
  auto holder = OpenFile(path);
  holder->Begin();
  holder->Execute("CREATE TABLE nv_tenuta (x LONG)");
  return holder;
}

// Every table of a database with its rows, in key order, as text: what
// "unchanged" is measured by.
inline std::vector<std::string> Dump(const std::filesystem::path& path) {
  db::OpenOptions read_only;
  read_only.read_only = true;
  auto conn = db::OpenSqliteFile(path.string(), read_only);
  std::vector<std::string> out;
  for (const std::string& table : conn->Tables()) {
    std::string columns;
    for (const auto& c : conn->Columns(table)) {
      columns += c.name + ":" + db::DeclaredTypeName(c.type, c.size) + " ";
    }
    out.push_back("[" + table + "] " + columns);
    for (const auto& r : Rows(*conn, "SELECT * FROM " + table + " ORDER BY 1")) out.push_back(r);
  }
  return out;
}

// A program folder of an older release (gendata --older-release, small),
// built once per test binary and copied for each test into the bench's
// folder, with the paths in Narvos2000.ini and Carrier.sDbTariffe pointing
// into the copy.
class OlderFolder : public ::testing::Test {
 protected:
  static const fixtures::FixtureModel& Model() {
    static const fixtures::FixtureModel model = [] {
      fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
      plan.calls = 300;
      return fixtures::BuildModel(plan);
    }();
    return model;
  }
  static const fixtures::ProgramFolder& Template() {
    static const ::narvos::testing::TempDir dir;
    static const fixtures::ProgramFolder folder = [] {
      fixtures::ProgramFolder f = fixtures::BuildProgramFolder(dir.path() / "prog", Model());
      fixtures::AddOlderRelease(f, Model());
      return f;
    }();
    return folder;
  }

  void SetUp() override {
    namespace fs = std::filesystem;
    const fixtures::ProgramFolder& t = Template();
    fs::remove_all(bench_.folder);
    fs::copy(t.root, bench_.folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    product_ = bench_.folder / "Narvos2000.mdb";
    in_use_.clear();
    for (const auto& p : t.price_lists) in_use_.push_back(bench_.folder / "Carrier" / p.filename());
    ini::IniFile(bench_.folder / "Narvos2000.ini")
        .Write("Configurazione", "DbForImp", product_.string());
    auto conn = db::OpenSqliteFile(product_.string());
    const db::Value paths[] = {t.root.string(), bench_.folder.string()};
    conn->Execute("UPDATE Carrier SET sDbTariffe = replace(sDbTariffe, ?, ?)", paths);
  }
  // The program folder's own price lists (older form).
  std::vector<std::filesystem::path> LocalLists() const {
    std::vector<std::filesystem::path> out;
    for (const auto& c : Model().carriers) out.push_back(bench_.folder / c.file_name);
    return out;
  }

  Bench bench_;
  std::filesystem::path product_;
  std::vector<std::filesystem::path> in_use_;  // WorkDir/Carrier, in the Carrier table's order
};

}  // namespace narvos::dbupdate::testing
