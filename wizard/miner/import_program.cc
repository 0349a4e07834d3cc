/*
 * Finds, stops and starts the program folder's import program through the process service.
 * Instances whose arguments after the program name include the detection argument are skipped by
 * both search and close. Starting first looks for a counting instance and starts a new one only
 * when none runs. A failed start shows a message and leaves `finestra` unchanged.
 */
#include "wizard/miner/import_program.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kAvvioImpossibile = 20537;  // "Impossibile avviare il programma di importazione: "

// The search starts after argv[0], and min keeps it in range when argv is empty.
bool IsDetectionRun(const process::RunningProcess& p) {
  return std::find(p.argv.begin() + std::min<size_t>(1, p.argv.size()), p.argv.end(),
                   kArgomentoRilevamento) != p.argv.end();
}

}  // namespace

fs::path PercorsoMiner(const fs::path& program_folder) {
  return paths::ResolveNoCase(program_folder, kNomeMiner);
}

ImportProgram::ImportProgram(fs::path program_folder, Services services)
    : program_folder_(std::move(program_folder)), services_(services) {}

bool ImportProgram::TrovaFinestraMiner(pid_t& finestra) {
  for (const process::RunningProcess& p :
       services_.processes.FindByExecutable(PercorsoMiner(program_folder_))) {
    if (IsDetectionRun(p)) continue;
    finestra = p.pid;
    return true;
  }
  return false;
}

void ImportProgram::ChiudiMiner(pid_t& finestra) {
  bool first = true;
  for (const process::RunningProcess& p :
       services_.processes.FindByExecutable(PercorsoMiner(program_folder_))) {
    if (IsDetectionRun(p)) continue;
    // `finestra` gets the first counting instance's id, but every counting instance is terminated.
    if (first) finestra = p.pid;
    first = false;
    services_.processes.Terminate(p.pid);  // one already gone needs nothing more
  }
}

void ImportProgram::AvviaMiner(pid_t& finestra) {
  if (TrovaFinestraMiner(finestra)) return;
  const fs::path program = PercorsoMiner(program_folder_);
  pid_t pid = 0;
  // Start's result is tested as a failure: when it is set, the message names the path that was
  // tried and `finestra` keeps its old value.
  if (services_.processes.Start(program, {}, &pid)) {
    services_.Notify(services_.texts.Load(kAvvioImpossibile) + program.string(),
                     MessageIcon::kExclamation, kTitoloAttenzione);
    return;
  }
  finestra = pid;
}

}  // namespace narvos::wizard
