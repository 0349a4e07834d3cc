#include "dbtools/sqlsetup/environment.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/paths.h"

namespace narvos::sqlsetup {

std::filesystem::path Environment::ProgramFolder() const {
  if (!program_folder.empty()) return program_folder;
  std::filesystem::path own = own_folder.lexically_normal();
  if (!own.has_filename()) own = own.parent_path();
  return own.parent_path();
}

std::filesystem::path Environment::LogFile() const {
  return paths::ResolveNoCase(ProgramFolder(), "NarvosSqlConf.log");
}

std::filesystem::path Environment::MainSettingsFile() const {
  return paths::ResolveNoCase(ProgramFolder(), "Narvos2000.ini");
}

namespace {

CivilDateTime LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The host name as the network knows the computer, cut to the 15 characters
// of a NetBIOS name.
std::string HostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  std::string out(name);
  if (out.size() > 15) out.resize(15);
  return out;
}

}  // namespace

Environment SystemEnvironment(const std::filesystem::path& executable, MessageBoxes& boxes) {
  Environment env;
  env.own_folder = executable.parent_path();
  if (const char* home = std::getenv("NARVOS_HOME"); home && *home) env.program_folder = home;
  env.language_file = executable.string() + ".lng";
  env.boxes = &boxes;
  env.now = LocalNow;
  env.computer_name = HostName;
  env.exit = [](int status) { EndProgramNow(status); };
  return env;
}

void EndProgramNow(int status) {
  std::fflush(nullptr);
  // Nothing is left to save (the log is closed after every line); static
  // destructors would run while the dialogs and the application still live.
  std::_Exit(status);
}

}  // namespace narvos::sqlsetup
