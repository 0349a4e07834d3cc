// Scripted services for the wizard's tests: message boxes answered from a
// script and recorded, a clock that moves only when waited on, the real
// process layer and the wizard's own texts.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wizard/services/services.h"

namespace narvos::wizard::testing {

// Records every box; answers questions in the order the test scripted them.
// A question with no answer left fails the test (and is answered No).
class ScriptedMessageBoxes : public MessageBoxes {
 public:
  void Answer(MessageAnswer answer) { answers_.push_back(answer); }

  MessageAnswer Show(const Message& message) override {
    shown_.push_back(message);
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

 private:
  int64_t millis_ = 1'000'000;
  std::vector<int64_t> waits_;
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

struct FakeServices {
  ScriptedMessageBoxes messages;
  SystemProcesses processes;
  ManualClock clock;
  Texts texts;

  Services services() { return {messages, processes, clock, texts}; }
};

}  // namespace narvos::wizard::testing
