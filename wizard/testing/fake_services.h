// Scripted services for the wizard's tests: message boxes answered from a
// script and recorded, a clock that moves only when waited on, the real
// process layer and the wizard's own texts.
#pragma once

#include <deque>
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

struct FakeServices {
  ScriptedMessageBoxes messages;
  SystemProcesses processes;
  ManualClock clock;
  Texts texts;

  Services services() { return {messages, processes, clock, texts}; }
};

}  // namespace narvos::wizard::testing
