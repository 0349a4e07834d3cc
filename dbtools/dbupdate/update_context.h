// What the updater's procedures share for the length of a run: the window,
// the clock and texts, the program folder, the log and the default
// workspace (setup.mdb and the program folder's price lists).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dbtools/dbupdate/update_log.h"
#include "dbtools/dbupdate/update_view.h"
#include "dbtools/dbupdate/workspace.h"
#include "platform/db/db.h"
#include "platform/ini.h"

namespace narvos::dbupdate {

// How long an exclusive open waits for a file that another connection
// holds before the file counts as one that cannot be opened.
inline constexpr int kAttesaFileOccupatoMs = 1000;

struct UpdateContext {
  UpdateView& view;
  UpdateClock& clock;
  Texts texts;
  std::filesystem::path program_folder;
  UpdateLog& log;
  Workspace& default_workspace;
  int busy_timeout_ms = kAttesaFileOccupatoMs;
  // Where the run's workspaces record what they commit and undo (none in
  // tests of a single step).
  Outcomes* outcomes = nullptr;
  // The program folder's `Narvos2000.ini` as the run read it at its start
  // (main_settings::Load): every key of the run is taken from it. Not yet
  // read (a single step under test), a key is read from the file.
  std::optional<ini::IniSnapshot> settings_file = std::nullopt;

  std::string Text(int number) const { return texts(number); }
  // The version marker: string 2 read as a number, each time it is needed.
  double Marker() const;
  void Log(std::string_view riga, int tab = 0) { log.Log(riga, tab); }
  // A key of `Configurazione` in the program folder's `Narvos2000.ini`
  // (`settings_file` once read).
  std::string Setting(std::string_view key, std::string_view default_value) const;
  // Options of an exclusive open (a price list; `wal` for the product
  // database) and of a shared one.
  db::OpenOptions Exclusive(bool wal = false) const;
  db::OpenOptions Shared() const;
  // A file of the program folder, its name looked up without regard to case.
  std::filesystem::path ProgramFile(std::string_view name) const;
};

// Logs the data layer's errors behind `e` at column 1, one line each:
// "Errore <n> - <description>", counting from 0.
void LogEngineErrors(UpdateContext& ctx, const std::exception& e);
// Logs, at column 1, the files a workspace committed before its commit
// failed.
void LogCommitted(UpdateContext& ctx, const Workspace& workspace);

}  // namespace narvos::dbupdate
