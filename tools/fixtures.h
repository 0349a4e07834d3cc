// Demo and fixture data: a complete program folder (settings files, the
// product database, the price lists and the prefix database) built from a
// plan or a model, and the recorder's settings file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixture_databases.h"
#include "tools/fixture_model.h"

namespace narvos::fixtures {

// The recorder settings file (`Narvosrec.ini`) of the recorder folder
// `folder` whose recording sites are `sites`, the recorder on port `com`
// ("COM1"): `General` with `Com` and `Log`, `Siti` with each site's code
// and name, and each site's section, with its data file `<code>.dat` and
// its history `Storico<code>.txt` in the folder. Every site is enabled, as
// recordercfg accepts them: a single site acquires continuously, with the
// exchange file `VRemoto.txt`; several acquire every hour, their start
// times spread over the hour, each with an exchange file of its own,
// `VRemoto<code>.txt`. The text in UTF-8.
std::string RecorderSettings(const std::vector<const Site*>& sites,
                             const std::filesystem::path& folder, const std::string& com);

// What a generator says when `root` holds a product database already: the
// folder, and the file that is in the way.
std::string FolderInUse(const std::filesystem::path& root, const std::filesystem::path& product_db);

// A complete program folder.
struct ProgramFolder {
  std::filesystem::path root;         // the program folder
  std::filesystem::path ini;          // Narvos2000.ini
  std::filesystem::path vproc_ini;    // vproc.ini
  std::filesystem::path product_db;   // Narvos2000.mdb
  std::filesystem::path prefissi_db;  // Prefissi.mdb
  std::filesystem::path work_dir;     // WorkDir (the program folder itself)
  std::filesystem::path recorder_dir; // NarvosRec1, with every site in its Narvosrec.ini
  std::vector<std::filesystem::path> price_lists;  // WorkDir/Carrier/*.mdb, by carrier
};

// Builds the folder `dir` (created when missing; it must not hold a product
// database yet). The product database is left in WAL mode; the price lists
// and Prefissi.mdb in rollback-journal mode. `DbForImp` names the product
// database relative to the program folder, so that a copy of the folder
// works on its own database. Throws db::DbError or std::runtime_error.
ProgramFolder BuildProgramFolder(const std::filesystem::path& dir, const FixturePlan& plan);
// The same from a model that a test has adjusted (rows removed or changed);
// the calls are generated from the model's plan.
ProgramFolder BuildProgramFolder(const std::filesystem::path& dir, const FixtureModel& model);

// The carriers' price lists as delivered, in the program folder under their
// file names (what the wizard's carrier page lists and its final save
// imports), by carrier.
std::vector<std::filesystem::path> WriteDeliveredPriceLists(const ProgramFolder& folder,
                                                            const FixtureModel& model);

}  // namespace narvos::fixtures
