// For tests: scripted message boxes and file dialogs, a recording view of
// the site dialog, and a recorder folder with its settings file.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "recorder/dialogs/dettaglio.h"
#include "recorder/services.h"
#include "recorder_lib_strings.h"

namespace narvos::recorder::testing {

inline std::string T(int n) { return strings::RecorderLibStringTable().LoadResString(n); }

// Every box shown, answered from a script: a question with no scripted
// answer fails the test and is answered No; an OK box needs none.
class ScriptedMessages : public MessageBoxes {
 public:
  MessageAnswer Show(const Message& message) override {
    shown.push_back(message);
    if (on_show) on_show(message);
    if (message.buttons == MessageButtons::kOk) return MessageAnswer::kOk;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question " << message;
      return MessageAnswer::kNo;
    }
    const MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  // The texts shown, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Message& m : shown) out.push_back(m.text);
    return out;
  }

  std::vector<Message> shown;
  std::deque<MessageAnswer> answers;
  std::function<void(const Message&)> on_show;
};

// The open-file dialog: each use records its folder and filter and gives
// the next scripted answer (nullopt: the user cancels).
class ScriptedFiles : public FileDialogs {
 public:
  std::optional<std::string> Open(const std::filesystem::path& folder,
                                      const std::string& filter) override {
    folders.push_back(folder);
    filters.push_back(filter);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }

  std::vector<std::filesystem::path> folders;
  std::vector<std::string> filters;
  std::deque<std::optional<std::string>> answers;
};

// 13 December 2026, 14:05:30.
inline Date Adesso() { return DateTimeSerial({2026, 12, 13, 14, 5, 30}); }

// A recorder folder of its own, with `Narvosrec.ini` written by the test.
class CartellaRecorder {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path Ini() const { return dir_ / "Narvosrec.ini"; }
  void ScriviIni(const std::string& bytes) const { narvos::testing::WriteBytes(Ini(), bytes); }
  std::string LeggiIni() const { return narvos::testing::ReadBytes(Ini()); }

 private:
  narvos::testing::TempDir dir_;
};

}  // namespace narvos::recorder::testing
