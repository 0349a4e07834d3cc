// A program folder as installed before the set-up wizard first runs, for the
// wizard's demo folders and tests:
//   - Narvos2000.ini (Client NO, the Access form, WorkDir the program folder);
//   - the product database with the reference data an installation delivers
//     (settings, calendar, destinations, the index of the delivered PBX
//     drivers) but no site, carrier, carrier assignment, extension or call;
//   - Prefissi.mdb and the carriers' price lists in the program folder;
//   - NarvosRec1/Narvosrec.ini naming one recording site (code "01", name
//     "Sede") whose data file NarvosRec1/NarvosRec.txt holds a few captured
//     lines;
//   - WorkDir/driver with a few PBX driver files.
// The suite's other programs (the import program, the PBX connection set-up)
// are not there: tests copy their stand-ins in.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::fixtures {

// A delivered PBX driver: its file in WorkDir/driver, and its brand and model
// (section `Centralino`, keys `Marca` and `Modello`).
struct DeliveredDriver {
  const char* file;
  const char* marca;
  const char* modello;
};
std::span<const DeliveredDriver> DeliveredDrivers();

// The recording site that NarvosRec1/Narvosrec.ini names.
inline constexpr const char* kRecordingSiteCode = "01";
inline constexpr const char* kRecordingSiteName = "Sede";

struct InstallationBeforeWizard {
  std::filesystem::path root;                      // the program folder (and WorkDir)
  std::filesystem::path ini;                       // Narvos2000.ini
  std::filesystem::path product_db;                // Narvos2000.mdb
  std::filesystem::path prefissi_db;               // Prefissi.mdb
  std::filesystem::path driver_dir;                // WorkDir/driver
  std::filesystem::path recorder_dir;              // NarvosRec1
  std::filesystem::path recorder_ini;              // NarvosRec1/Narvosrec.ini
  std::filesystem::path data_file;                 // the site's data file
  std::vector<std::filesystem::path> price_lists;  // in the program folder, by carrier
};

// The reference rows of a product database before the wizard, written into
// the caller's connection (the product schema created, no transaction of its
// own): the settings (home country "39", international prefix "00",
// currency "Euro"), the calendar, the destinations and one `Pabx` row per
// delivered driver.
void WriteReferenceDataBeforeWizard(db::Connection& product, const FixtureModel& model);

// Builds the folder `dir` (created when missing; it must not hold a product
// database yet). The product database is left in WAL mode. Throws
// db::DbError or std::runtime_error.
InstallationBeforeWizard BuildInstallationBeforeWizard(const std::filesystem::path& dir,
                                                       const FixtureModel& model);

}  // namespace narvos::fixtures
