/*
 * Implements the system clock and UpdateContext's helpers: reading settings, building open options
 * and finding files of the program folder. Two helpers write error and commit lines to the run's
 * log.
 */
#include "dbtools/dbupdate/update_context.h"

#include <chrono>
#include <thread>

#include "dbtools/dbupdate/update_error.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace narvos::dbupdate {

Date SystemClock::Now() { return narvos::Now(); }

void SystemClock::Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Re-read on every call; text 2 that does not read as a number gives whatever Val returns.
double UpdateContext::Marker() const { return Val(Text(2)); }

std::string UpdateContext::Setting(std::string_view key, std::string_view default_value) const {
  // The profile-string reads of the run take a buffer of 250 characters.
  constexpr size_t kBufferImpostazioni = 250;
  // Uses the snapshot once loaded; before that, every call reads `Narvos2000.ini` afresh.
  if (settings_file) {
    return settings_file->Read("Configurazione", key, default_value, kBufferImpostazioni);
  }
  return ini::IniFile(program_folder / "Narvos2000.ini")
      .Read("Configurazione", key, default_value, kBufferImpostazioni);
}

db::OpenOptions UpdateContext::Exclusive(bool wal) const {
  // Built on Shared, so exclusive opens keep the same busy timeout.
  db::OpenOptions options = Shared();
  options.exclusive = true;
  options.wal = wal;
  return options;
}

db::OpenOptions UpdateContext::Shared() const {
  db::OpenOptions options;
  options.busy_timeout_ms = busy_timeout_ms;
  return options;
}

std::filesystem::path UpdateContext::ProgramFile(std::string_view name) const {
  return paths::ResolveNoCase(program_folder, name);
}

void LogEngineErrors(UpdateContext& ctx, const std::exception& e) {
  const std::vector<std::string> errors = EngineErrors(e);
  // Two errors are logged as "Errore 0 - …" and then "Errore 1 - …".
  for (size_t i = 0; i < errors.size(); ++i) {
    ctx.Log("Errore " + std::to_string(i) + " - " + errors[i], 1);
  }
}

void LogCommitted(UpdateContext& ctx, const Workspace& workspace) {
  for (const std::string& file : workspace.committed()) {
    ctx.Log("Aggiornamento già confermato: " + file, 1);
  }
}

}  // namespace narvos::dbupdate
