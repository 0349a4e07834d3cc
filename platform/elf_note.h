// Notes of an ELF file (executable or shared library), read from its bytes:
// the file is never loaded or run. Used to read the version fields the
// build writes into each deliverable (platform/version_note.h).
//
// Sections of type SHT_NOTE are read when the file has section headers,
// else segments of type PT_NOTE; 32- and 64-bit files of either byte order.
// Every size and offset is checked against the file, so a damaged or hostile
// file gives an error or fewer notes, never a read outside the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace narvos::elf {

struct Note {
  std::string owner;  // the name without its NUL
  uint32_t type = 0;
  std::string descriptor;
};

// The notes of the file in file order. An error (`ec`, when given) and no
// notes for a file that cannot be read or is no ELF file; notes whose sizes
// run past their section end the reading of that section.
std::vector<Note> ReadNotes(const std::filesystem::path& file, std::error_code* ec = nullptr);

// The descriptor of the first note with this owner and type, or nullopt.
std::optional<std::string> FindNote(const std::filesystem::path& file, std::string_view owner,
                                    uint32_t type);

}  // namespace narvos::elf
