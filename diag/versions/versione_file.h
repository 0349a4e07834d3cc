// The version fields of a file and the report's product line.
//
// Our deliverables carry their fields in an ELF note the build writes
// (platform/version_note.h); they are read from the file's bytes, the file
// is never run. A file without the note (any other program or library, a
// file that is no ELF file) or a missing file gives eight empty fields.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "diag/collection/rapporto.h"

namespace narvos::diag {

// Slots 0 to 7: CompanyName, FileDescription, FileVersion, InternalName,
// LegalCopyright, OriginalFileName, ProductName, ProductVersion.
using CampiVersione = std::array<std::string, 8>;
inline constexpr size_t kFileVersion = 2;
// The most characters a field keeps.
inline constexpr size_t kLunghezzaCampo = 255;

// Fills the eight fields from the file's version note: the note's first
// translation gives the key ("041004B0"), under which each field is looked
// up; a field the note lacks stays empty; each value is cut at its first NUL
// and at 255 characters.
void LeggiVersioneFile(const std::filesystem::path& path, CampiVersione& valori);

// Appends a line to the page's information list.
using ScriviLista = std::function<void(const std::string&)>;

// The truth words of the report.
inline constexpr std::string_view kVero = "Vero";
inline constexpr std::string_view kFalso = "Falso";

// The product line of a file: into the list
//   <nome> installed=<Vero|Falso>
// and into the report, followed by a blank line,
//   <nome> installed=<Vero|Falso> FileVersion= <version>   Version date = <dd/mm/yyyy hh:nn:ss>
// the date being the file's last change (the zero date for a missing file).
void ScriviVersione(const std::filesystem::path& path, std::string_view nome, Rapporto& rapporto,
                    const ScriviLista& lista);

}  // namespace narvos::diag
