// What the steps of the final save share: the fixed texts they write, the
// edition code, the way they write to the product database, reading rows
// whole, and copying a file so that its target is whole or untouched.
//
// Writing to the product database. Every statement of a step is a unit of
// its own: a statement the database refuses undoes only itself, and whatever
// ran before an error that ends the step stays written. Bulk stretches run
// inside one transaction for speed (KeepingWhatRan), and every statement in
// them goes through Execute/TryExecute/ReadRows, which hold a savepoint of
// their own around it: on PostgreSQL a failed statement would otherwise leave
// the whole transaction aborted. Outside a transaction they run as they stand.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/db/db.h"
#include "platform/paths.h"
#include "wizard/services/texts.h"
#include "wizard/state/wizard_state.h"

namespace narvos::wizard {

// ---------------------------------------------------------------- texts

inline constexpr int kTestoEdizione = 56;               // "1" single country, "2" international
inline constexpr int kTestoTipoDistrettuali = 23010;    // "Distrettuali"
inline constexpr int kTestoTipoLocali = 23011;          // "Locali"
inline constexpr int kTestoTipoNazionali = 23012;       // "Nazionali"
inline constexpr int kTestoTipoAdiacenti = 23013;       // "Adiacenti"
inline constexpr int kTestoTipoRegionali = 23014;       // "Regionali"
inline constexpr int kTestoLineaTutte = 23015;          // "Tutte"
inline constexpr int kTestoImportazioneOraria = 23016;  // "Oraria"

// The edition code, string 56 read as a number.
int CodiceEdizione(const Texts& texts);

// ---------------------------------------------------------------- statements

// Runs `work` inside one transaction on `conn` (a savepoint when `conn` is in
// one already) and commits what it did, also when it ends with an error,
// which then goes on to the caller.
void KeepingWhatRan(db::Connection& conn, const std::function<void()>& work);

// One statement; inside a transaction under a savepoint of its own, so that
// a failure undoes the statement alone before its error goes on.
int64_t Execute(db::Connection& conn, std::string_view sql, std::span<const db::Value> params = {});
// The same, for a statement whose refusal is expected: false when the
// database refuses it (the statement undone), true when it ran.
bool TryExecute(db::Connection& conn, std::string_view sql, std::span<const db::Value> params = {});

// The rows of one SELECT, read whole (a failure leaves nothing half read).
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<db::Value>> rows;
  // Index of a column by name, letter case ignored; -1 when absent.
  int Column(std::string_view name) const;
};
Rows ReadRows(db::Connection& conn, std::string_view sql, std::span<const db::Value> params = {});

// The values of `column` of `table` in the order of the rows (`order_by`),
// each kept once: a value equal to an earlier one without regard to letter
// case (as the databases compare text) is left out, and Null reads as the
// empty text. How a SELECT DISTINCT over the column returns its names.
std::vector<std::string> DistinctNames(db::Connection& conn, std::string_view table,
                                       std::string_view column, std::string_view order_by);

// The column that orders the rows of `table` of a price list or a prefix
// database (SQLite files) in the order they were written: its key `lPKId`
// where it has one, else the row number every such table keeps (`rowid`),
// since not every delivered file keys every table. Rows are then picked
// out by their `rowid`, which every such table has.
std::string OrdineRighe(db::Connection& conn, std::string_view table);

// ---------------------------------------------------------------- files

// Opens a carrier's price list (a delivered one or a working copy) as the
// system names it, through the Access connection text; never creates it.
std::unique_ptr<db::Connection> OpenPriceList(const std::filesystem::path& path);

// Copies `from` to `to`, replacing it: the data go to a temporary file beside
// `to` that is renamed over it, so `to` is either the whole copy or left as it
// was, and no temporary file stays behind. A price list is copied through
// the data layer (db::CopyFile), whole even while another program uses it.
// With paths::Existing::kCreateNew, `to` is a new file, created exclusively
// and written in place.
std::error_code CopyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                              paths::Existing existing = paths::Existing::kFollow);

// Gives `copia`, a copy that stands for `originale` (a file moved by copying,
// or kept aside as a copy), the original's mode without its set-user-ID,
// set-group-ID and sticky bits, its owner and group as far as this user may
// set them (a change the system refuses is left out), and its times.
void ComeOriginale(const std::filesystem::path& originale, const std::filesystem::path& copia);
// Gives `nuovo`, a new file about to replace `sostituito`, the mode of the
// file it replaces without its set-user-ID, set-group-ID and sticky bits;
// nothing when there is none.
void ModoDelSostituito(const std::filesystem::path& sostituito, const std::filesystem::path& nuovo);
// Copies `from` whole (CopyFileWhole) into `nuovo`, a new file created
// exclusively that is to replace `sostituito`, with the mode of the file it
// replaces (ModoDelSostituito): the new file of a step of the save's
// transaction over files that puts a copy in place of a file.
std::error_code CopiaAlPostoDi(const std::filesystem::path& from,
                               const std::filesystem::path& nuovo,
                               const std::filesystem::path& sostituito);

}  // namespace narvos::wizard
