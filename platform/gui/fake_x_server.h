// A stand-in X server for tests on one TCP port of the loopback interface:
// it answers each client's connection set-up, either accepting it (a server
// with no screens) or refusing it as a server refuses an unauthorised client,
// and then closes the connection, or (kAcceptAndKeep) keeps an accepted one
// open until its client closes it. DISPLAY "127.0.0.1:<display_number()>"
// reaches it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace narvos::gui::testing {

class FakeXServer {
 public:
  enum class Answer { kAccept, kRefuse, kAcceptAndKeep };

  explicit FakeXServer(Answer answer);
  ~FakeXServer();
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::string display() const;
  // Connections answered so far.
  int answered() const { return answered_; }
  // Kept connections their clients closed so far: the closes one look at
  // the connections finds are counted together.
  int closed_by_clients() const { return closed_; }

 private:
  void Serve();

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// A display name on the loopback interface where nothing listens (a port
// that was free a moment ago).
std::string UnreachableDisplay();

}  // namespace narvos::gui::testing
