// A scripted costing engine and a hand-driven clock for the window tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "procfront/engine_port.h"
#include "procfront/run_controller.h"

namespace narvos::procfront::testing {

// What the scripted engine does; shared by every object the factory makes.
struct EngineScript {
  int rows = 5;
  int32_t reported_total = -1;  // -1: the number of rows
  bool starts_cached = false;
  std::optional<EngineFailure> database_failure;
  std::optional<EngineFailure> cache_failure;
  int process_failure_at_row = 0;  // 0: none; rows + 1: after the last row
  // Thrown by Process before its first row.
  std::optional<EngineFailure> process_refusal;
  std::string errore_after_process;
  int64_t unsaved_rows = 0;
  int64_t vanished_rows = 0;
  // After a stop, the rows still told (held rows the engine writes and
  // tells before it returns), and whether the last row told was one the
  // stop left unsaved.
  int rows_told_after_stop = 0;
  bool stop_leaves_last_row = false;
  // The calls the engine says it saved (RigheSalvate); -1: the rows told
  // but those unsaved, deleted, or left by a stop.
  int64_t saved_rows = -1;
  // Called before each row's ProgressChange (1-based row), and while paused.
  std::function<void(int row)> on_row = [](int) {};
  std::function<void()> on_paused = [] {};
  // Called after each block of the reference data is loaded.
  std::function<void(int block)> on_cache_block = [](int) {};
  // How many times the engine yields per row.
  int yields_per_row = 3;
};

class FakeEngine;

class FakeEngineFactory : public EngineFactory {
 public:
  explicit FakeEngineFactory(EngineScript& script) : script_(script) {}
  std::unique_ptr<Engine> Create(EngineEvents& events, std::function<void()> yield,
                                 std::function<void(const std::string&)> warning) override;

  // Every member call on any object, in order ("Filter=...", "Cache", ...).
  std::vector<std::string> log;
  int created = 0;
  int alive = 0;
  // What the last object was told of the yield (SetEventiNelleAttese).
  std::optional<bool> eventi_nelle_attese;

 private:
  EngineScript& script_;
};

class FakeEngine : public Engine {
 public:
  FakeEngine(FakeEngineFactory& factory, EngineScript& script, EngineEvents& events,
             std::function<void()> yield)
      : factory_(factory), script_(script), events_(events), yield_(std::move(yield)) {
    ++factory_.alive;
  }
  ~FakeEngine() override {
    --factory_.alive;
    factory_.log.push_back("released");
  }

  void SetFilter(const std::string& v) override { Log("Filter=" + v); }
  void SetEventiNelleAttese(bool v) override { factory_.eventi_nelle_attese = v; }
  void SetUsoRiproc(bool v) override { Log(std::string("UsoRiproc=") + (v ? "1" : "0")); }
  void SetTipoDb(int32_t v) override { Log("TipoDb=" + std::to_string(v)); }
  void SetUser(const std::string& v) override { Log("User=" + v); }
  void SetPwd(const std::string& v) override { Log("Pwd=" + v); }
  void SetDatabase(const std::string& v) override {
    Log("Database=" + v);
    if (script_.database_failure) throw *script_.database_failure;
  }
  void SetOperation(const std::string& v) override { Log("Operation=" + v); }
  void SetTipoAggiornamento(int32_t v) override { Log("TipoAggiornamento=" + std::to_string(v)); }
  void SetTipoCache(int32_t v) override { Log("TipoCache=" + std::to_string(v)); }
  void SetNoUndo(bool v) override { Log(std::string("NoUndo=") + (v ? "1" : "0")); }
  void SetNoCount(bool v) override { Log(std::string("NoCount=") + (v ? "1" : "0")); }
  bool Cached() const override { return cached_; }
  void Cache() override {
    Log("Cache");
    int32_t total = 12;
    events_.CacheStart(total);
    for (int32_t done = 1; done <= 11; ++done) {
      std::string name = "Blocco" + std::to_string(done);
      events_.CacheChange(done, total, name);
      yield_();
      script_.on_cache_block(done);
      if (done == 3 && script_.cache_failure) throw *script_.cache_failure;
    }
    events_.CacheDone();
    cached_ = true;
  }
  void Process() override {
    Log("Process");
    stop_ = false;
    int32_t total = script_.reported_total >= 0 ? script_.reported_total : script_.rows;
    int told_after_stop = 0;
    told_ = 0;
    saved_ = 0;
    if (script_.process_refusal) throw *script_.process_refusal;
    for (int32_t row = 1; row <= script_.rows; ++row) {
      if (stop_ && told_after_stop++ >= script_.rows_told_after_stop) break;
      for (int y = 0; y < script_.yields_per_row; ++y) yield_();
      if (row == script_.process_failure_at_row) {
        saved_ = script_.saved_rows >= 0 ? script_.saved_rows : told_;
        throw EngineFailure(kObjectErrorBase + 1026, "riga non salvabile");
      }
      script_.on_row(row);
      int32_t done = row;
      ++told_;
      events_.ProgressChange(done, total);
      for (int guard = 0; pause_ && !stop_; ++guard) {
        if (guard > 1000) throw std::logic_error("pause never ended");
        script_.on_paused();
        yield_();
      }
    }
    // A failure at the row after the last: at the run's last commit.
    if (script_.process_failure_at_row == script_.rows + 1) {
      saved_ = script_.saved_rows >= 0 ? script_.saved_rows : told_;
      throw EngineFailure(kObjectErrorBase + 1026, "riga non salvabile");
    }
    errore_ = script_.errore_after_process;
    unsaved_ = script_.unsaved_rows;
    vanished_ = script_.vanished_rows;
    const bool fermata = stop_ && script_.stop_leaves_last_row;
    saved_ = script_.saved_rows >= 0 ? script_.saved_rows
                                     : told_ - unsaved_ - vanished_ - (fermata ? 1 : 0);
    Log("Done");
    events_.Done();
    Log("Process returned");
  }
  void PauseIt() override { Log("PauseIt"); pause_ = true; }
  void RestartIt() override { Log("RestartIt"); pause_ = false; }
  void StopIt() override { Log("StopIt"); stop_ = true; }
  void UnCache() override { Log("UnCache"); }
  int32_t Memoria(int16_t kind) override { return kind == 0 ? 4096 : 2048; }
  std::string Errore() const override { return errore_; }
  int64_t RigheNonSalvate() const override { return unsaved_; }
  int64_t RigheScomparse() const override { return vanished_; }
  int64_t RigheSalvate() const override { return saved_; }

  bool paused() const { return pause_; }

 private:
  void Log(std::string s) { factory_.log.push_back(std::move(s)); }

  FakeEngineFactory& factory_;
  EngineScript& script_;
  EngineEvents& events_;
  std::function<void()> yield_;
  bool cached_ = false;
  bool pause_ = false;
  bool stop_ = false;
  std::string errore_;
  int64_t unsaved_ = 0;
  int64_t vanished_ = 0;
  int64_t told_ = 0;
  int64_t saved_ = 0;

  friend class FakeEngineFactory;
};

inline std::unique_ptr<Engine> FakeEngineFactory::Create(EngineEvents& events,
                                                         std::function<void()> yield,
                                                         std::function<void(const std::string&)>) {
  ++created;
  log.push_back("created");
  auto e = std::make_unique<FakeEngine>(*this, script_, events, std::move(yield));
  if (script_.starts_cached) e->cached_ = true;
  return e;
}

// A clock that moves only when told.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Date now) : base_(now) {}
  Date Now() override { return Date(base_.value + seconds_ / 86400.0); }
  int64_t Millis() override { return millis_; }
  void Wait(int64_t ms) override { millis_ += ms; }
  // Moves both clocks on by whole seconds.
  void Advance(int seconds) {
    seconds_ += seconds;
    millis_ += seconds * 1000;
  }
  void AdvanceMillis(int64_t ms) { millis_ += ms; }
  void Set(Date now) {
    base_ = now;
    seconds_ = 0;
  }

 private:
  Date base_;
  int64_t seconds_ = 0;
  int64_t millis_ = 1'000'000;
};

}  // namespace narvos::procfront::testing
