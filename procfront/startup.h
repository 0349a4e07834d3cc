// Start-up of the processing window before it is shown: the program's own
// read-only connection to the product database, opened from the main
// settings file, and the settings of the run with the processed table's
// display name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/db.h"
#include "procfront/settings.h"

namespace narvos::procfront {

// The value of the first column of the first row of
// "SELECT <field> FROM <domain> [WHERE <criterion>]", nullopt when there is
// no row. `params` are bound to the criterion's placeholders.
std::optional<db::Value> DLookup(db::Connection& connection, std::string_view vsNomeCampo,
                                 std::string_view vsDominio, std::string_view vsCriterio = {},
                                 std::span<const db::Value> params = {});

// The display name of a table from NomiCampi (the row whose sNomeCampo is
// "-"); empty when there is none or it is Null. The table name is a bound
// value.
std::string NomeTabellaMostrato(db::Connection& connection, std::string_view table);

// True when the command line asks for an unattended run: one argument is
// exactly "/U" (upper-case U). `args` leaves out the program's own name.
bool RichiestoAutomatico(std::span<const std::string_view> args);

// The caption of the database file beside its path (the data source's has
// string 512).
inline constexpr std::string_view kDatabaseCaption = "Database:";

// The line that says the main settings file of `program_folder` is missing,
// with its full path (and that the folder itself is missing, when it is);
// empty when the file is there.
std::string FileImpostazioniMancante(const std::filesystem::path& program_folder);

// What an unattended run writes before anything else: the program folder,
// the main settings file and the database the run costs (the file's path,
// or the data source's name; never a connection text or a password), from
// `files` as the run read them. Only the folder when the settings file is
// missing, and no database when it cannot be read.
std::vector<std::string> RigheAvvio(const std::filesystem::path& program_folder,
                                    const FileImpostazioni& files,
                                    const std::function<std::string(int)>& load);

// The line that says why the run hands the engine no data source, or the
// text that stands for a missing key: the key of the main settings file of
// `program_folder` that should name it (DSNNarvos missing or empty; or
// VersioneDB, when it names neither form and the engine looks for a data
// source with no name), with the file's full path. Empty when the database
// the run hands the engine is named: an Access file (checked by
// ApriConnessione), or a data source that DSNNarvos names. `files` are the
// settings files as the run read them.
std::string OrigineDatiNonNominata(const std::filesystem::path& program_folder,
                                   const FileImpostazioni& files, const Impostazioni& settings);

// A start-up step that failed: the message the program shows before it ends.
struct StartupFailure {
  std::string message;
  // Another costing run holds the database file, or another program keeps
  // it locked: the program ends as a run refused for that does, having
  // written nothing.
  bool database_in_use = false;
};

// Opens the program's own connection, read-only, from `DbForImp` of the main
// settings file in `program_folder` as `files` holds it (an Access file path, resolved without
// regard to case and against the program folder when relative, or for SQL
// Server a data source with the `LoginID` and `PwdID` of the file).
// `load` gives the program's strings. An Access file another costing run
// holds (engine::BloccoCosto) fails with that run's refusal before it is
// opened: the path may lead to another file than the one the run has open
// (a restore renamed over it), whose log and index SQLite would then share
// with it. A missing settings file fails with
// FileImpostazioniMancante's line before the message of a missing
// `DbForImp`; one that exists but cannot be read fails with one line that
// names it and the cause (main_settings::FileNonLeggibile); an Access file that this process could not write (read-only,
// or in a folder that refuses the journal) fails with its path before it
// is opened, since no call could be saved. A database another program
// keeps locked past the wait (busy) fails with that said
// first, not the setting, as a database in use (status 5).
std::variant<std::unique_ptr<db::Connection>, StartupFailure> ApriConnessione(
    const std::filesystem::path& program_folder, const FileImpostazioni& files,
    const std::function<std::string(int)>& load);

// Before each pass of the window: the program's own connection on a file
// follows the file's path. When the path leads to another file than the one
// the connection opened (a copy renamed over it, as a restore does, or the
// file removed), the connection is closed and opened afresh, read-only, on
// the file the path leads to now. Kept on the old file, it would keep that
// file's log and index at the path in use by this process: SQLite would
// hand them to the engine's connection on the new file, and the layer's
// look for a log of another file (platform/db) leaves a path alone that
// this process already has open. Opened afresh, that look is made, and a
// log of the old file is moved aside. A connection that cannot be opened
// again (nothing at the path, another run holding the file, or the old
// file's log still in use by another program) stays closed (nullptr) and is tried again at the next
// call: the pass meets the cause itself. On the server form, and while the
// file at the path is the one opened, nothing changes.
void SeguiIlPercorso(std::unique_ptr<db::Connection>& connection, const Impostazioni& settings);

// The warning the run gives at start when the server counts its login a
// superuser (the selection's read-only pass does not hold one back);
// nullopt on a file and for any other login. Not a refusal: an
// installation may rely on such a login.
std::optional<std::string> AvvisoSuperutente(db::Connection& connection);

// The settings of the run and the processed table's display name.
struct Avvio {
  Impostazioni settings;
  std::string table_shown;
};

// Takes the settings from `files` and looks up the table's display name on
// `connection`. A failure of the look-up (a database without NomiCampi) is a
// start-up failure with the error's number and description.
std::variant<Avvio, StartupFailure> LeggiAvvio(const std::filesystem::path& program_folder,
                                               const FileImpostazioni& files,
                                               db::Connection& connection);

}  // namespace narvos::procfront
