/*
 * Adapts the engine's clsChiamate object to the front end's Engine interface. CallEngineFactory
 * builds a CallEngine that owns the engine object and a Listener, which forwards each engine
 * callback to the caller's EngineEvents. On construction the engine gets the listener, the yield
 * callback, ConsoleView's stop-signal check and a warning handler. Calls that can fail pass
 * through Guard, which converts engine, database and standard exceptions into EngineFailure;
 * Database, Cache and Process also go through Chiama.
 */
#include "procfront/engine_adapter.h"

#include <utility>

#include "engine/callengine.h"
#include "platform/db/db.h"
#include "procfront/console_view.h"

namespace narvos::procfront {

namespace {

// The front end's error numbers must equal the engine's, so front-end checks against these
// constants match what the engine raises; a mismatch stops the build.
static_assert(kErrAperturaDsn == engine::kErrAperturaDsn);
static_assert(kErrDatabaseInUso == engine::kErrDatabaseInUso);
static_assert(kErrBloccoPersoAllInizio == engine::kErrBloccoPersoAllInizio);

// Holds only a reference to the events object, so that object must outlive the listener and the
// engine that calls it.
class Listener : public engine::ChiamateListener {
 public:
  explicit Listener(EngineEvents& events) : events_(events) {}
  void ProgressChange(int32_t& done, int32_t& total) override {
    events_.ProgressChange(done, total);
  }
  bool LeggeLaChiamata() const override { return false; }
  void Done() override { events_.Done(); }
  void CacheStart(int32_t& total) override { events_.CacheStart(total); }
  void CacheChange(int32_t& done, int32_t& total, std::string& name) override {
    events_.CacheChange(done, total, name);
  }
  void CacheDone() override { events_.CacheDone(); }
  void SaveDataError(int16_t& attempt, std::string& desc, int16_t& code) override {
    events_.SaveDataError(attempt, desc, code);
  }

 private:
  EngineEvents& events_;
};

// Runs an engine member and turns whatever it raises into EngineFailure.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const engine::ErroreMotore& e) {
    throw EngineFailure(e.Number(), e.Description());
  } catch (const db::DbError& e) {
    throw EngineFailure(e.native_code(), e.what());
  } catch (const EngineFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw EngineFailure(0, e.what());
  }
}

class CallEngine : public Engine {
 public:
  CallEngine(EngineEvents& events, std::function<void()> yield,
             std::function<void(const std::string&)> warning, std::string origine_non_nominata)
      : listener_(events), origine_non_nominata_(std::move(origine_non_nominata)) {
    // listener_ is declared before obj_, so it is built before the engine that points to it and
    // destroyed after it.
    obj_.ImpostaListener(&listener_);
    obj_.ImpostaLasciaPassareEventi(std::move(yield));
    // SIGTERM or SIGINT asks the run to stop as Termina does (the window
    // and the unattended run both turn it into a stop): a wait for a lock
    // hears it even while the run's thread cannot let events through (a
    // server statement waiting).
    obj_.ImpostaFermoEsterno(&ConsoleView::StopSignalReceived);
    // Drops the engine's first argument and passes only the text on; with an empty warning
    // callback, warnings are discarded.
    obj_.ImpostaGestoreAvvisi(
        [warning = std::move(warning)](const std::string&, const std::string& text) {
          if (warning) warning(text);
        });
  }

  void SetFilter(const std::string& v) override { obj_.Filter(v); }
  void SetLuoghiFiltro(const std::vector<db::jet::Place>& v) override { obj_.LuoghiFiltro(v); }
  void SetNomeTitolare(const std::string& v) override { obj_.ImpostaNomeTitolare(v); }
  void SetUsoRiproc(bool v) override { obj_.UsoRiproc(v); }
  void SetTipoDb(int32_t v) override { obj_.TipoDb(v); }
  void SetUser(const std::string& v) override { obj_.User(v); }
  void SetPwd(const std::string& v) override { obj_.Pwd(v); }
  void SetDatabase(const std::string& v) override {
    Chiama([&] { obj_.Database(v); });
  }
  void SetOperation(const std::string& v) override { obj_.Operation(v); }
  void SetTipoAggiornamento(int32_t v) override { obj_.TipoAggiornamento(v); }
  void SetTipoCache(int32_t v) override { obj_.TipoCache(v); }
  void SetNoUndo(bool v) override { obj_.NoUndo(v); }
  void SetNoCount(bool v) override { obj_.NoCount(v); }
  bool Cached() const override { return obj_.Cached(); }
  void Cache() override {
    Chiama([&] { obj_.Cache(); });
  }
  void Process() override {
    Chiama([&] { obj_.Process(); });
  }
  void PauseIt() override { obj_.PauseIt(); }
  void RestartIt() override { obj_.RestartIt(); }
  void StopIt() override { obj_.StopIt(); }
  void UnCache() override {
    Guard([&] { obj_.UnCache(); });
  }
  int32_t Memoria(int16_t kind) override { return obj_.Memoria(kind); }
  std::string Errore() const override { return obj_.Errore(); }
  int64_t RigheNonSalvate() const override { return obj_.RigheNonSalvate(); }
  int64_t RigheScomparse() const override { return obj_.RigheScomparse(); }
  int64_t RigheSalvate() const override { return obj_.RigheSalvate(); }

 private:
  // Runs an engine member. A failure while the engine holds no connection,
  // when no key of the settings names its data source, says so after the
  // engine's own text.
  template <typename F>
  void Chiama(F&& f) {
    try {
      Guard(std::forward<F>(f));
    } catch (const EngineFailure& e) {
      // Rethrows unchanged when the settings name the source or a connection is open. Otherwise
      // the engine's text, a carriage return and the extra text follow one another, and
      // WriteMessage shows the return as a line break.
      if (origine_non_nominata_.empty() || obj_.ConnessioneAperta()) throw;
      throw EngineFailure(e.number(), std::string(e.what()) + "\r" + origine_non_nominata_);
    }
  }

  Listener listener_;
  std::string origine_non_nominata_;
  engine::clsChiamate obj_;
};

}  // namespace

// Each engine carries the factory's origine_non_nominata_ as it stands at creation.
std::unique_ptr<Engine> CallEngineFactory::Create(
    EngineEvents& events, std::function<void()> yield,
    std::function<void(const std::string&)> warning) {
  return std::make_unique<CallEngine>(events, std::move(yield), std::move(warning),
                                      origine_non_nominata_);
}

}  // namespace narvos::procfront
