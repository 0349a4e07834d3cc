// What the diagnostic collector gathers, added to a generated program folder:
// the PBX driver's companion library (named by `DllFile` in the driver
// file's `Prescanning` section), two recorder folders `NarvosRec1` and
// `NarvosRec2` with each site's data file, history file and the recorder's
// `Narvosrec.ini` and `Narvosrec.log` (the sites alternate between them and
// `Siti.sFileDati` names their data files), and log files in the program
// folder. Deterministic, like the rest of the folder.
#pragma once

#include <cstdint>

#include "tools/fixtures.h"

namespace narvos::fixtures {

// Sizes of the files written: data and history files longer than the
// collector's 32 000-byte tails.
inline constexpr int64_t kRecorderDataBytes = 45000;
inline constexpr int64_t kRecorderHistoryBytes = 36000;

// The companion library's name in the driver folder.
inline constexpr const char* kPbxLibrary = "astra_ax100.so";

// Adds the files to `folder` (built by BuildProgramFolder from `model`) and
// points each site's `sFileDati` at its recorder folder. Throws
// db::DbError or std::runtime_error.
void AddDiagnosticFiles(const ProgramFolder& folder, const FixtureModel& model);

}  // namespace narvos::fixtures
