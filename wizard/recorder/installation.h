// The local recorder's installation: the recorder folder `NarvosRec1`
// beneath the program folder, the delivered copies placed in it, its settings
// file written for the current site, and two launchers in the programs
// folder's group "Ombrik Narvo's Recorder".
//
// The program folder delivers packed copies whose names end in "_"; they are
// copied unchanged under the installed names, only when those are missing:
//
//   VRec2000.ex_     -> VRec2000       (mode 0755; a failure counts)
//   recordercfg.ex_  -> recordercfg    (mode 0755; a failure counts)
//   NarvosRec.in_    -> Narvosrec.ini  (a failure counts)
//   modem.dat        -> modem.dat      (a failure is tolerated)
//
// Names are found without regard to case, in the program folder and in the
// recorder folder alike.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/paths.h"
#include "platform/registry.h"
#include "wizard/frame/context.h"
#include "wizard/recorder/settings_file.h"

namespace narvos::wizard {

// The group of the recorder's launchers in the programs folder.
inline constexpr std::string_view kGruppoRecorder = "Ombrik Narvo's Recorder";

// Copies `sorgente` to `cartella`/`nome` (PercorsoCompleto: the program
// folder when `cartella` is empty) when no such file is there, giving the copy
// `mode`. True when the file was already there or the copy succeeded, and
// always for "modem.dat" (a missing modem list is tolerated). A copy is
// written whole or not at all.
bool CopiaSeMancante(const std::filesystem::path& sorgente, std::string cartella,
                     std::string_view nome, mode_t mode = paths::kKeepMode);

// The two launchers of a local recorder on `porta`, in the programs folder's
// group kGruppoRecorder: `sNomeRecorder` + " " + port starting the recorder
// and `sNomeConfigurazione` + " " + port starting recordercfg, both working in
// `cartella`. The first failure stops it and is returned; no usable programs
// folder creates nothing and is no failure.
std::error_code CreaCollegamentiRecorder(const std::filesystem::path& cartella,
                                         std::string_view porta, const FixedWords& parole,
                                         const reg::KeyStore& store);

// SalvaRecorder: installs the local recorder for the current site from
// `valori`, with the hourglass pointer meanwhile. Creates the recorder folder
// when missing, places the copies, writes the settings file
// (ScriviIniRecorder, dated by the clock) and creates the launchers. A folder
// that cannot be created, a counted copy that fails or a write of the
// settings file that fails shows message 20001 (critical, "Attenzione") and
// stops there: nothing further is written and no launcher is made. Launchers
// that cannot be written are not reported. True when the recorder was
// installed.
bool SalvaRecorder(Context& w, const ImpostazioniRecorder& valori);

}  // namespace narvos::wizard
