// The suite's import program (outside this system) seen from the wizard:
// finding it running, closing it, starting it again.
//
// Its "window" is a running instance of the program folder's import program,
// `Vminer` (found without regard to case), run by the same user. An instance
// with an argument equal to "/N" is a driver-detection run and does not
// count: the detection starts and ends it itself. Closing is SIGTERM, not
// waited for. With no window stacking to walk, every counting instance is
// closed, where the window search closed the first it met.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "wizard/services/services.h"

namespace narvos::wizard {

// The import program's file name in the program folder.
inline constexpr std::string_view kNomeMiner = "Vminer";
// The last argument of a detection run.
inline constexpr std::string_view kArgomentoRilevamento = "/N";

// The import program of `program_folder`: the entry named `Vminer` without
// regard to case, or folder/Vminer when there is none.
std::filesystem::path PercorsoMiner(const std::filesystem::path& program_folder);

class ImportProgram {
 public:
  ImportProgram(std::filesystem::path program_folder, Services services);

  // True when an instance runs; `finestra` receives its process id only then
  // (the lowest, when several run).
  bool TrovaFinestraMiner(pid_t& finestra);
  // Asks every running instance to end and returns without waiting;
  // `finestra` receives the first one's id. Nothing happens when none runs.
  void ChiudiMiner(pid_t& finestra);
  // Starts the import program with no arguments unless an instance runs
  // (`finestra` receives that one's id, or the started one's). When it is
  // missing or cannot be started, shows 20537 + its path (exclamation icon,
  // title 51); the caller goes on either way.
  void AvviaMiner(pid_t& finestra);

 private:
  std::filesystem::path program_folder_;
  Services services_;
};

}  // namespace narvos::wizard
