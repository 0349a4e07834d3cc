// Launchers: freedesktop desktop entries that start a program from the
// applications menu or at log-on, in place of shell links.
//
// An entry holds `Type=Application`, `Name`, `Exec`, `Path` (the working
// folder) and `Terminal=false`; no icon. `Exec` is built from an argument
// vector by the Desktop Entry rules, so every argument comes back as given
// whatever it holds (blanks, quotes, '%', '$', backslashes), and nothing of it
// is ever read by a shell.
//
// Folders: the key store's values `Common Programs` and `Common Startup`
// under `software\microsoft\windows\currentversion\explorer\Shell Folders`
// when they hold an absolute path; otherwise the user's
// $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/autostart, which default to
// $HOME/.local/share/applications and $HOME/.config/autostart (relative XDG
// values are ignored, as the XDG rules say). A program group is a sub-folder,
// created when missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/registry.h"

namespace narvos::launcher {

inline constexpr std::string_view kShellFoldersKey =
    "software\\microsoft\\windows\\currentversion\\explorer\\Shell Folders";

enum class LauncherFolder {
  kPrograms,  // the applications menu (`Common Programs`)
  kStartup,   // programs started at log-on (`Common Startup`)
};

// The folder where launchers of that kind go, or nullopt when neither the key
// store nor the environment names a usable one. Environment read at this call.
std::optional<std::filesystem::path> LocateFolder(LauncherFolder kind, const reg::KeyStore& store);
// The user's own folder of that kind ($XDG_DATA_HOME/applications or
// $XDG_CONFIG_HOME/autostart, as above), whatever the key store says.
std::optional<std::filesystem::path> UserFolder(LauncherFolder kind);

struct DesktopEntry {
  std::string name;                      // `Name`, shown in menus
  std::vector<std::string> command;      // the program's path, then its arguments
  std::filesystem::path working_folder;  // `Path`; left out when empty
};

// One argument as `Exec` writes it, before the string-level escaping: quoted
// when it is empty or holds a reserved character (blank, tab, newline, any of
// " ' \ > < ~ | & ; $ * ? # ( ) `), with " ` $ \ escaped inside the quotes; every
// '%' doubled.
std::string QuoteExecArgument(std::string_view arg);
// The escaping every string value of a desktop entry gets: "\\" for '\',
// "\n", "\t", "\r" for those characters and "\s" for a leading blank.
std::string EscapeValue(std::string_view value);
// The whole `Exec` value (string-level escaping included). EINVAL: a part holds
// a control character other than tab, newline and carriage return, or the
// command is empty.
std::error_code BuildExec(const std::vector<std::string>& command, std::string* out);
// The whole file's text.
std::error_code RenderDesktopEntry(const DesktopEntry& entry, std::string* out);

// Creates or replaces the entry at `file` (the parent folders created as
// needed) through a temporary file and a rename: a reader sees the old entry
// or the new one, never a part.
std::error_code WriteDesktopEntry(const std::filesystem::path& file, const DesktopEntry& entry);

// The file `<folder>/<group...>/<file_name>.desktop` in the folder of `kind`,
// as CreateLauncher writes it: nullopt when there is no usable folder; EINVAL
// in `ec` (and nullopt) when the group's folders or the file name are not
// bare names. Nothing is created.
std::optional<std::filesystem::path> LauncherFile(LauncherFolder kind,
                                                  const std::vector<std::string>& group,
                                                  std::string_view file_name,
                                                  const reg::KeyStore& store,
                                                  std::error_code* ec = nullptr);

// Writes `<folder>/<group...>/<file_name>.desktop` in the folder of `kind`.
// The group's folders and the file name must be bare names (EINVAL). Gives the
// file's path, or nullopt when there is no usable folder (then nothing is
// created and `ec` stays clear) or the entry could not be written (`ec` says
// why).
std::optional<std::filesystem::path> CreateLauncher(
    LauncherFolder kind, const std::vector<std::string>& group, std::string_view file_name,
    const DesktopEntry& entry, const reg::KeyStore& store, std::error_code* ec = nullptr);

}  // namespace narvos::launcher
