// The errors by which dbupdate's procedures report a failed upgrade to the
// run: an application-defined error number (the application error base
// 0x80040000 plus 513, 514 or 515) with a description that the run shows,
// and the data layer's errors behind it, which the procedures list in the
// log as "Errore <n> - <description>".
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace narvos::dbupdate {

inline constexpr uint32_t kErroreBase = 0x80040000u;
inline constexpr int kErroreListino = 513;  // a price list failed, or could not be opened
inline constexpr int kErroreApertura =
    514;  // the product database was not opened; the user gave up
inline constexpr int kErroreDatabase = 515;  // a step of the product database upgrade failed

class UpgradeError : public std::runtime_error {
 public:
  UpgradeError(int code, const std::string& description, std::vector<std::string> engine_errors)
      : std::runtime_error(description), code_(code), engine_errors_(std::move(engine_errors)) {}

  int code() const { return code_; }
  uint32_t number() const { return kErroreBase + static_cast<uint32_t>(code_); }
  // What the run's message box shows; empty when the user has seen the
  // reason already.
  std::string description() const { return what(); }
  const std::vector<std::string>& engine_errors() const { return engine_errors_; }

 private:
  int code_;
  std::vector<std::string> engine_errors_;
};

// A line of the log that could not be written.
class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The data layer's errors behind a failure: those an UpgradeError carries,
// else the failure's own text.
std::vector<std::string> EngineErrors(const std::exception& e);

}  // namespace narvos::dbupdate
