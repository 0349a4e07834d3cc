// Unpacking of downloaded zip archives, whole or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace narvos::download {

// Unpacks `archive` into `folder` (created when missing).
//
// Only regular files and folders are unpacked, and only below `folder`. The
// whole archive is refused, and nothing of it written, when an entry's name
// is empty, absolute ("/x", "\x", "C:x"), holds a ".." component or a control
// character, when an entry is a symbolic link or another special file, or
// when a file would land on or below a symbolic link or a non-folder already
// in `folder`. A '\' in a name separates folders, as archives made on Windows
// sometimes write it.
//
// The files are unpacked into a temporary folder inside `folder` first and
// moved into place by rename only when every entry was read whole (sizes and
// checksums checked), so a damaged archive changes nothing either. Files of
// the same name in `folder` are replaced.
//
// False with `error` on any failure: the cause in Italian, the archive's path
// and the entry concerned, then libzip's or the system's own text
// (platform/causes.h).
bool UnpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
               std::string* error);

// The relative path an entry name stands for, or nullopt when the name is not
// allowed (see above). An empty path stands for the folder itself ("./").
std::optional<std::filesystem::path> EntryPath(std::string_view name);

}  // namespace narvos::download
