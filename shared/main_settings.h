// The main settings file `Narvos2000.ini`: one file in the program folder,
// written by installation and by `sqlsetup`, read by every program of the
// system (`sqlsetup`: the one in NARVOS_HOME, else in the parent of its own
// folder). Only
// section `Configurazione` is used; keys are matched without regard to case
// (the INI layer), and each reader passes its own default for a missing key,
// so that the file itself has no defaults.
//
// Keys:
//   Client      "SI" or "NO": a client workstation of a database held elsewhere
//   WorkDir     the work folder (driver files, the carriers' working copies)
//   VersioneDB  "ACCESS" or "SQLSERVER", compared upper-cased
//   DbForImp    the Access product database's path, or (written by `sqlsetup`,
//               under the spelling `DBForImp`) the data source's name
//   DSNNarvos   the data source of the server database
//   LoginID     the server login; no user part in the connection when empty
//   PwdID       its password: the file is readable by its owner only
//   Nazione     the country chosen by the international edition's wizard
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ini.h"

namespace narvos::main_settings {

inline constexpr std::string_view kFileName = "Narvos2000.ini";
inline constexpr std::string_view kSection = "Configurazione";

inline constexpr std::string_view kClient = "Client";
inline constexpr std::string_view kWorkDir = "WorkDir";
inline constexpr std::string_view kVersioneDB = "VersioneDB";
inline constexpr std::string_view kDbForImp = "DbForImp";
inline constexpr std::string_view kDSNNarvos = "DSNNarvos";
inline constexpr std::string_view kLoginID = "LoginID";
inline constexpr std::string_view kPwdID = "PwdID";
inline constexpr std::string_view kNazione = "Nazione";

// The two values of `VersioneDB` (after upper-casing).
inline constexpr std::string_view kAccess = "ACCESS";
inline constexpr std::string_view kSqlServer = "SQLSERVER";

// The settings file of `program_folder`, its name found without regard to
// case (`program_folder`/Narvos2000.ini when there is none).
std::filesystem::path FileIn(const std::filesystem::path& program_folder);

// The settings file of `program_folder` read once, by its full path: a
// program reads it so at its start and takes every key from what was read.
ini::IniSnapshot Load(const std::filesystem::path& program_folder);

// The line that says the settings file of `program_folder` exists but cannot
// be read (no right to read it, more bytes than a settings file holds), with
// its full path and the cause; empty
// when it reads or does not exist. Read as the profile functions read it, such
// a file gives every key its default, as a missing file does: a program says
// this line and ends rather than take the defaults for the settings.
std::string FileNonLeggibile(const std::filesystem::path& program_folder);
// The same for the settings file as a program read it once.
std::string FileNonLeggibile(const ini::IniSnapshot& letto);

// The Access product database that `DbForImp` names: against the program
// folder when relative, every part found without regard to case; the letter
// case of parts that match nothing is kept.
std::filesystem::path AccessDatabase(const std::filesystem::path& program_folder,
                                     std::string_view db_for_imp);

}  // namespace narvos::main_settings
