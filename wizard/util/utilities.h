// Small routines the wizard's start-up and pages share: file and folder
// tests, splitting paths, text edits for times and SQL literals, a
// membership test and the emptiness of a result. They keep no state and
// never change their arguments.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace narvos::wizard {

// ---------------------------------------------------------------- files

// True when a search for `path` finds an ordinary file. The last part may
// hold "*" and "?" (any matching file counts) and is matched without regard
// to case, and so is the folder part; folders and hidden files (names
// beginning with ".") do not count. A path ending in "/" names no file.
// False for an empty path and on any failure.
bool TrovaFile(std::string_view path);

// True when a search for `path` that includes folders finds an entry: an
// existing folder or an ordinary file, matched as TrovaFile matches (hidden
// entries do not count). A path ending in "/" asks whether that folder
// exists. False on any failure.
bool EsisteDirectory(std::string_view path);

// The part of `path` before its last "/" or "\" (the separator left out);
// empty when it holds neither.
std::string EstraiCartella(std::string_view path);
// The part of `path` after its last "/" or "\"; empty when it holds neither
// or ends with one.
std::string EstraiNomeFile(std::string_view path);

// ---------------------------------------------------------------- texts

// `text` with every occurrence of the character `search` replaced by
// `replacement`; the scan goes on after each inserted replacement, so a
// replacement holding the character is not scanned again. A `search` that is
// not exactly one character (UTF-8) replaces nothing.
std::string Sostituisci(std::string_view text, std::string_view search,
                        std::string_view replacement);

// Every apostrophe doubled, for a text that stands between apostrophes in a
// statement kept as text. Statements the wizard runs bind their values as
// parameters instead.
std::string RaddoppiaApici(std::string_view text);

// A time written with dots (12.30.45) with its first two dots turned into
// colons (12:30:45); a text with fewer than two dots comes back unchanged,
// and dots after the second stay.
std::string OraConDuePunti(std::string_view text);

// True when `text` equals an element of `elenco`, letter case included.
bool InElenco(std::span<const std::string> elenco, std::string_view text);

// ---------------------------------------------------------------- databases

// Opens a price list or a prefix database read-only, resolved without regard
// to case, never created. db::DbError when it cannot be opened.
std::unique_ptr<db::Connection> ApriSolaLettura(const std::filesystem::path& path);

// ---------------------------------------------------------------- results

// True when the result has no row: before its first row and after its last
// at once. A key set read to its end, or a cursor that had rows, is not empty.
bool RecordsetVuoto(const db::KeySet& result);
bool RecordsetVuoto(const db::Cursor& result);

}  // namespace narvos::wizard
