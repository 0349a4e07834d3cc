// The collector's connection to the product database, opened from the main
// settings file `Narvos2000.ini` of the program folder (section
// `Configurazione`; each key read with the default "notfound" into a buffer
// of 250 characters, so a value keeps at most 249).
//
// "ACCESS" opens `DbForImp` as a SQLite file, resolved without regard to case
// and against the program folder when it is relative; "SQLSERVER" opens the
// data source `DbForImp` with `LoginID` and `PwdID`. Both open read-only: the
// collector only reads, and a statement that is no query fails. Nothing asks
// for missing details.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/db.h"
#include "platform/ini.h"

namespace narvos::diag {

// The sentinel a missing key or file reads as.
inline constexpr std::string_view kNonTrovato = "notfound";

struct ImpostazioniDatabase {
  std::string versione;    // VersioneDB
  std::string work_dir;    // WorkDir
  std::string db_for_imp;  // DbForImp: the Access file or the data source
  std::string login;       // LoginID
  std::string password;    // PwdID
};

ImpostazioniDatabase LeggiImpostazioniDatabase(const std::filesystem::path& program_folder);
// The same from the settings file as read once.
ImpostazioniDatabase LeggiImpostazioniDatabase(const ini::IniSnapshot& impostazioni);

enum class TipoDatabase {
  kAccess,
  kSqlServer,
  kMancante,     // VersioneDB missing (or no settings file): "notfound"
  kSconosciuto,  // any other value
  kIlleggibile,  // the settings file exists but cannot be read (`errore` says why)
};

// VersioneDB compared without regard to case.
TipoDatabase TipoDi(std::string_view versione);

// The Access product database as the settings name it, a whole path (a
// link in it kept); empty when they name the server form, or no known kind.
std::filesystem::path PercorsoDatabase(const std::filesystem::path& program_folder,
                                       const ImpostazioniDatabase& impostazioni);
// The file SQLite works on for it, beside which it keeps its "-wal" and
// "-shm": the same path with its links resolved (db::DatabaseFile). Every
// check of where the collector writes compares with this one.
std::filesystem::path FileDatabase(const std::filesystem::path& program_folder,
                                   const ImpostazioniDatabase& impostazioni);
// The same, the settings read from the program folder's settings file.
std::filesystem::path FileDatabase(const std::filesystem::path& program_folder);

struct DatabaseAperto {
  TipoDatabase tipo = TipoDatabase::kMancante;
  // The settings file as it was read, once (the user list's defaults and
  // the collection's masked copy come from this read too); the settings
  // below come from it.
  std::optional<ini::IniSnapshot> file_impostazioni;
  ImpostazioniDatabase impostazioni;
  std::filesystem::path percorso;  // the Access file as named (PercorsoDatabase)
  std::filesystem::path file;  // the Access file (FileDatabase); empty for the server form
  std::unique_ptr<db::Connection> connessione;  // null when not opened
  std::string errore;  // why a known kind did not open (never holds the password)
  // Whether the Access file had a log or an index beside it ("-wal",
  // "-shm") before it was opened here.
  bool accanto_presenti = false;
};

// Reads the settings file once and works out the kind and the Access file,
// opening nothing. A settings file that exists but cannot be read (more
// bytes than a settings file holds included) is not taken for a missing
// one: the kind is kIlleggibile and `errore` names the file and the cause.
DatabaseAperto LeggiDatabase(const std::filesystem::path& program_folder);
// The same from the settings file `letto`, read once by the caller.
DatabaseAperto LeggiDatabase(const std::filesystem::path& program_folder, ini::IniSnapshot letto);
// Opens, read-only, the database that `letto` (from LeggiDatabase) names,
// the very file it worked out. Never throws for a database that cannot be
// opened: `connessione` stays null and `errore` says why.
DatabaseAperto ApriDatabase(DatabaseAperto letto);
// The two at once.
DatabaseAperto ApriDatabase(const std::filesystem::path& program_folder);
// Closes the connection. A read-only connection to a file in WAL mode makes
// its log and index beside it and cannot remove them as it closes (that
// takes the write lock it may not take): those it left, where none were
// there before it opened, are removed, copied back first, as the last
// connection of any program does (db::TidyWalLog), only while no other
// program has the file open; those that were there stay as they are.
// Every other connection of this process to the file must be closed
// already.
void ChiudiDatabase(DatabaseAperto& database);

}  // namespace narvos::diag
