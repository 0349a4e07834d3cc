// Scripted services for the wizard's tests: message boxes answered from a
// script and recorded, a clock that moves only when waited on, the real
// process layer, the wizard's own texts, an application that records pointer
// changes, event pumps and the end of the program, file dialogs answered
// from a script, and download components for a local test server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/download/downloader.h"
#include "wizard/services/services.h"

namespace narvos::wizard::testing {

// Records every box; answers questions in the order the test scripted them.
// A question with no answer left fails the test (and is answered No).
class ScriptedMessageBoxes : public MessageBoxes {
 public:
  void Answer(MessageAnswer answer) { answers_.push_back(answer); }
  // Runs while each box is up, before it is answered: a test looks at the
  // windows behind it.
  std::function<void(const Message&)> on_show;

  MessageAnswer Show(const Message& message) override {
    shown_.push_back(message);
    if (on_show) on_show(message);
    if (message.buttons == MessageButtons::kOk) return MessageAnswer::kOk;
    if (answers_.empty()) {
      ADD_FAILURE() << "no scripted answer for " << message;
      return MessageAnswer::kNo;
    }
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  const std::vector<Message>& shown() const { return shown_; }
  // Scripted answers not used yet.
  size_t unanswered() const { return answers_.size(); }

 private:
  std::deque<MessageAnswer> answers_;
  std::vector<Message> shown_;
};

// Time passes only through Wait and Advance; nothing sleeps.
class ManualClock : public Clock {
 public:
  int64_t Millis() override { return millis_; }
  void Wait(int64_t ms) override {
    if (ms > 0) millis_ += ms;
    waits_.push_back(ms);
  }
  void Advance(int64_t ms) { millis_ += ms; }
  const std::vector<int64_t>& waits() const { return waits_; }
  // The date is fixed until the test sets another.
  Date Today() override { return today_; }
  void SetToday(Date today) { today_ = today; }

 private:
  int64_t millis_ = 1'000'000;
  Date today_ = DateSerial(2026, 12, 14);
  std::vector<int64_t> waits_;
};

// Records what the wizard asks of the program as a whole. End does not stop
// anything: the code that called it returns, and the test looks at status().
class RecordingApplication : public Application {
 public:
  void SetPointer(PointerShape shape) override { pointers_.push_back(shape); }
  void ProcessPendingEvents() override {
    ++pending_events_;
    if (on_pending_events) on_pending_events();
  }
  void End(int status) override {
    if (!status_) status_ = status;
    ++ends_;
  }
  bool Ended() const override { return status_.has_value(); }
  void Beep() override { ++beeps_; }
  int beeps() const { return beeps_; }

  // The pointer now shown (the default before any change).
  PointerShape pointer() const {
    return pointers_.empty() ? PointerShape::kDefault : pointers_.back();
  }
  const std::vector<PointerShape>& pointers() const { return pointers_; }
  int pending_events() const { return pending_events_; }
  // The status of the first End; nullopt while the program runs.
  std::optional<int> status() const { return status_; }
  int ends() const { return ends_; }

  // Runs at each ProcessPendingEvents: a test looks at the windows then.
  std::function<void()> on_pending_events;

 private:
  std::vector<PointerShape> pointers_;
  int pending_events_ = 0;
  std::optional<int> status_;
  int ends_ = 0;
  int beeps_ = 0;
};

// Answers each file dialog with the next scripted answer (a path, or nullopt
// for Cancel); a dialog with no answer left fails the test and is cancelled.
class ScriptedFileDialogs : public FileDialogs {
 public:
  void Answer(std::optional<std::string> answer) { answers_.push_back(std::move(answer)); }

  std::optional<std::string> Open(const FileDialogRequest& request) override {
    requests_.push_back(request);
    if (answers_.empty()) {
      ADD_FAILURE() << "no scripted answer for the file dialog \"" << request.title << "\"";
      return std::nullopt;
    }
    std::optional<std::string> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  const std::vector<FileDialogRequest>& requests() const { return requests_; }

 private:
  std::deque<std::optional<std::string>> answers_;
  std::vector<FileDialogRequest> requests_;
};

// A clock for tests that wait on another process (a stand-in started by the
// code under test): each wait really sleeps, for a `divisor`-th of the period
// asked, so that the other side has time to act while the waits keep their
// counts. Millis() is the real time elapsed, multiplied by the divisor. A
// test may have each wait begin with a step of its own (`before_wait`), to
// let the other side reach a known point first.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(int64_t divisor, std::function<void(int64_t ms)> before_wait = nullptr)
      : divisor_(divisor), before_wait_(std::move(before_wait)) {}

  int64_t Millis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() *
           divisor_;
  }
  void Wait(int64_t ms) override {
    waits_.push_back(ms);
    if (before_wait_) before_wait_(ms);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / divisor_));
  }
  const std::vector<int64_t>& waits() const { return waits_; }
  // How many waits of `ms` were asked for.
  size_t WaitsOf(int64_t ms) const {
    size_t n = 0;
    for (const int64_t w : waits_) n += w == ms ? 1 : 0;
    return n;
  }

 private:
  int64_t divisor_;
  std::function<void(int64_t)> before_wait_;
  std::vector<int64_t> waits_;
};

// Real (libcurl) download components with short time-outs, for a local test
// server. While `interrompi` is set, every listing and download is
// interrupted as the progress window's Interrompi does; with `failure` set
// no component can be set up.
class TestDownloads : public Downloads, public download::TransferListener {
 public:
  download::Timeouts timeouts{std::chrono::milliseconds(2000), std::chrono::seconds(1), 1};
  std::optional<std::string> failure;
  bool interrompi = false;

  std::unique_ptr<download::Downloader> Create(std::string* error) override {
    ++created_;
    if (failure) {
      if (error != nullptr) *error = *failure;
      return nullptr;
    }
    std::unique_ptr<download::Downloader> d = download::CreateCurlDownloader(timeouts, error);
    if (d != nullptr) d->SetListener(this);
    return d;
  }
  bool Progress(std::string_view title, std::uint64_t, std::uint64_t) override {
    titles_.emplace_back(title);
    return !interrompi;
  }

  int created() const { return created_; }
  // The title of each progress call, in order.
  const std::vector<std::string>& titles() const { return titles_; }

 private:
  int created_ = 0;
  std::vector<std::string> titles_;
};

struct FakeServices {
  ScriptedMessageBoxes messages;
  SystemProcesses processes;
  ManualClock clock;
  Texts texts;
  RecordingApplication application;
  ScriptedFileDialogs files;
  TestDownloads downloads;

  Services services() {
    return {messages, processes, clock, texts, application, files, &downloads};
  }
};

}  // namespace narvos::wizard::testing
