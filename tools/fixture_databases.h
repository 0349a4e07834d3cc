// Demo and fixture data: the generated model written into databases: the
// product database's reference data and calls, the carriers' price lists and
// the country's prefix database.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "tools/fixture_model.h"

namespace narvos::fixtures {

// The exchange of every generated site, and the driver file it names.
inline constexpr const char* kPbxBrand = "Astra";
inline constexpr const char* kPbxModel = "AX 100";
inline constexpr const char* kPbxDriver = "astra_ax100.drv";

// Writers: each fills tables that the matching schema created (empty), in the
// caller's connection; none commits, so callers wrap them in a transaction.
// `work_dir` is where the price lists' working copies live (Carrier.sDbTariffe).
void WriteReferenceData(db::Connection& product, const FixtureModel& model,
                        const std::filesystem::path& work_dir);
void WriteCalls(db::Connection& product, const FixtureModel& model, int64_t count);
void WritePriceList(db::Connection& listino, const FixtureModel& model, size_t carrier_index);
void WritePrefissi(db::Connection& prefissi, const FixtureModel& model);
// The model's destinations into `table` (Destinazioni, or a copy of its shape).
void WriteDestinations(db::Connection& conn, const FixtureModel& model, const char* table);
// Sets an Opzioni entry (updating the row when there is one); a null
// `default_value` leaves sDefault Null.
void SetOption(db::Connection& conn, const char* section, const char* entry, const char* value,
               const char* default_value);

// Throws the interruption ("costruzione interrotta", as the calls stopped by
// the plan's `stop` do) when `stop` has turned true.
void StopIfAsked(const FixturePlan& plan);

// What a build makes, noted in the plan's `made` (FixturePlan::made) before
// it is made. WillMake notes `path` when nothing is there by that name (a
// link to nothing counts as there); WillMakeDatabase notes a database file
// and, when it is new, the files SQLite keeps beside it ("-journal", "-wal",
// "-shm"); MakeFolders makes the folder `dir` and the missing folders above
// it, noted from the highest down; WriteFile writes `bytes` to `path` through
// a temporary file renamed over it (paths::AtomicWriteFile), throwing
// std::filesystem::filesystem_error.
void WillMake(const FixturePlan& plan, const std::filesystem::path& path);
void WillMakeDatabase(const FixturePlan& plan, const std::filesystem::path& path);
void MakeFolders(const FixturePlan& plan, const std::filesystem::path& dir);
void WriteFile(const FixturePlan& plan, const std::filesystem::path& path, std::string_view bytes,
               mode_t mode = 0644);

// Creates each carrier's price list in `folder` under the carrier's file name
// (rollback-journal mode) and gives their paths, by carrier.
std::vector<std::filesystem::path> CreatePriceLists(const std::filesystem::path& folder,
                                                    const FixtureModel& model);
// Creates the prefix database at `path`, filled from the model.
void CreatePrefissi(const std::filesystem::path& path, const FixtureModel& model);

// A carrier's price list at `path`, as delivered or as its working copy
// (created, failing when the file exists; rollback-journal mode): the rows of
// WritePriceList.
void WritePriceListFile(const std::filesystem::path& path, const FixtureModel& model,
                        size_t carrier_index);

}  // namespace narvos::fixtures
