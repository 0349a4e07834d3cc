// The costing engine as this program drives it: the members of the batch
// object `clsChiamate` that the processing window uses, and the events it
// raises. The window talks to the engine only through these two interfaces,
// so the run can be exercised with a scripted engine as well as with the
// library itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/jet/jet_source.h"

namespace narvos::procfront {

// An error raised by the engine: its number (for the engine's own errors,
// the object-error base 0x80040000 plus the error's code, as a signed 32-bit
// value) and its description.
class EngineFailure : public std::runtime_error {
 public:
  EngineFailure(int32_t number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int32_t number() const { return number_; }

 private:
  int32_t number_;
};

// The object-error base of the engine's error numbers.
inline constexpr int32_t kObjectErrorBase = -2147221504;  // 0x80040000
// The engine could not open its database (setting Database, or at the start
// of a pass whose connection was closed): nothing was written.
inline constexpr int32_t kErrAperturaDsn = kObjectErrorBase + 1042;
// The engine's refusal to load: another costing run holds the database
// (its text names the database and, where it can, the holder).
inline constexpr int32_t kErrDatabaseInUso = kObjectErrorBase + 1045;
// The engine's refusal to cost, at the start of a pass and before anything
// is written: its lock on the database was lost, or the database file was
// replaced since the load; what it held is dropped, and a new load (a new
// engine's Cache) reads the database afresh. Its load refuses the same way
// when the file was replaced as it opened it.
inline constexpr int32_t kErrBloccoPersoAllInizio = kObjectErrorBase + 1048;

// The engine's events. They are raised synchronously from inside `Cache`
// and `Process`; arguments are passed by reference as the engine passes them.
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  virtual void CacheStart(int32_t& lObjectsTotal) = 0;
  virtual void CacheChange(int32_t& lObjectsDone, int32_t& lObjectsTotal,
                           std::string& sOggetto) = 0;
  virtual void CacheDone() = 0;
  virtual void ProgressChange(int32_t& lCallsDone, int32_t& lCallsTotal) = 0;
  virtual void Done() = 0;
  virtual void SaveDataError(int16_t& iTentativo, std::string& sErrDesc, int16_t& iErrCode) = 0;
};

// One batch object. Setters that open something (`Database`) and the long
// operations (`Cache`, `Process`) report failures as EngineFailure.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual void SetFilter(const std::string& value) = 0;
  // The place of each value of vproc.ini in the Filter just set, for the
  // places a refusal of the selection names.
  virtual void SetLuoghiFiltro(const std::vector<db::jet::Place>& luoghi) { (void)luoghi; }
  // What another costing run refused on the server form reads of this one
  // (printable ASCII); a name that ends in " (Loop)" tells it that this one
  // holds the database between its passes until it is closed.
  virtual void SetNomeTitolare(const std::string& value) { (void)value; }
  // Whether the yield lets a person's input through (a window's buttons):
  // a statement waiting on the server for another session's lock then goes on
  // yielding, and a stop asked for meanwhile cancels it. Set before
  // Database.
  virtual void SetEventiNelleAttese(bool value) { (void)value; }
  virtual void SetUsoRiproc(bool value) = 0;
  virtual void SetTipoDb(int32_t value) = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual void SetPwd(const std::string& value) = 0;
  virtual void SetDatabase(const std::string& value) = 0;
  virtual void SetOperation(const std::string& value) = 0;
  virtual void SetTipoAggiornamento(int32_t value) = 0;
  virtual void SetTipoCache(int32_t value) = 0;
  virtual void SetNoUndo(bool value) = 0;
  virtual void SetNoCount(bool value) = 0;
  virtual bool Cached() const = 0;
  virtual void Cache() = 0;
  virtual void Process() = 0;
  virtual void PauseIt() = 0;
  virtual void RestartIt() = 0;
  virtual void StopIt() = 0;
  virtual void UnCache() = 0;
  // Bytes taken by the last `Cache` (kind 0) or given back by the last
  // `UnCache` (kind 1).
  virtual int32_t Memoria(int16_t kind) = 0;
  // The last error text the engine kept; after a run, what went wrong with
  // rows it could not save.
  virtual std::string Errore() const = 0;
  // Rows the last `Process` could not save.
  virtual int64_t RigheNonSalvate() const = 0;
  // Selected rows the last `Process` found deleted by another program and
  // skipped.
  virtual int64_t RigheScomparse() const = 0;
  // The calls the last `Process` saved, committed to the database (when it
  // failed, those committed before the failure): the progress events may
  // have told more (rows left unsaved, a row a stop left as it was, rows
  // taken back after a failure).
  virtual int64_t RigheSalvate() const = 0;
};

// Creates batch objects whose events go to `events`. The engine yields to
// the platform through `yield` many times per call; `warning` receives the
// texts the engine would otherwise show in a message box.
class EngineFactory {
 public:
  virtual ~EngineFactory() = default;
  virtual std::unique_ptr<Engine> Create(EngineEvents& events, std::function<void()> yield,
                                         std::function<void(const std::string&)> warning) = 0;
};

}  // namespace narvos::procfront
