/*
 * Answers file and folder questions through the platform's case-blind path lookup and pattern
 * listing, splits paths at either separator, edits texts one UTF-8 character at a time, and opens
 * databases read-only. Each routine works only on its arguments and keeps no state between calls.
 */
#include "wizard/util/utilities.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/db/values.h"
#include "shared/form_rules.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Either separator counts, so a mixed path such as "C:\Rec/sub\dati.txt" splits at the last one of
// either kind; npos when neither occurs.
size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// The length of the UTF-8 sequence that `lead` begins; 0 for a byte that
// begins none.
size_t Utf8SequenceLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  // Continuation bytes and leads that UTF-8 does not allow end here with 0, so Sostituisci refuses
  // a search that starts with one.
  return 0;
}

bool Hidden(const paths::DirEntry& entry) {
  // An empty name is treated like a dot name, so it never makes a search succeed.
  return entry.name.empty() || entry.name.front() == '.';
}

}  // namespace

bool TrovaFile(std::string_view path) {
  if (path.empty() || path.back() == '/') return false;
  return EsisteFile(path);
}

bool EsisteDirectory(std::string_view path) {
  if (path.empty()) return false;
  try {
    std::error_code ec;
    if (path.back() == '/') {
      // A trailing slash skips pattern matching: the whole path, resolved without regard to case,
      // must be a folder.
      return fs::is_directory(paths::ResolvePathNoCase(fs::path(path)), ec);
    }
    // Only "/" splits here: "/srv/x" searches "/srv" for "x", "x" searches ".", and "/x" searches
    // "/" rather than an empty folder.
    const size_t slash = path.rfind('/');
    const std::string_view folder_part = slash == std::string_view::npos ? std::string_view(".")
                                         : slash == 0                    ? std::string_view("/")
                                                                         : path.substr(0, slash);
    const std::string_view pattern =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    const fs::path folder = paths::ResolvePathNoCase(fs::path(folder_part));
    if (!fs::is_directory(folder, ec)) return false;
    const auto entries = paths::ListMatching(folder, pattern);
    return std::any_of(entries.begin(), entries.end(), [](const paths::DirEntry& e) {
      return !Hidden(e) && (e.is_directory || e.is_regular);
    });
  } catch (const std::exception&) {
    return false;
  }
}

std::string EstraiCartella(std::string_view path) {
  const size_t sep = LastSeparator(path);
  if (sep == std::string_view::npos) return {};
  return std::string(path.substr(0, sep));
}

std::string EstraiNomeFile(std::string_view path) {
  const size_t sep = LastSeparator(path);
  if (sep == std::string_view::npos) return {};
  return std::string(path.substr(sep + 1));
}

std::string Sostituisci(std::string_view text, std::string_view search,
                        std::string_view replacement) {
  // One whole UTF-8 character: its lead byte never occurs inside another
  // character, so a byte search finds only whole characters.
  if (search.empty() || search.size() != Utf8SequenceLength(search[0]) || Utf8Length(search) != 1) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Each search restarts at `from`, past the last match, so inserted text is never scanned: "aaa"
  // with "a" to "aa" matches at 0, 1 and 2 and gives "aaaaaa".
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + search.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string RaddoppiaApici(std::string_view text) { return Sostituisci(text, "'", "''"); }

std::string OraConDuePunti(std::string_view text) {
  std::string out(text);
  const size_t first = out.find('.');
  if (first == std::string::npos) return out;
  const size_t second = out.find('.', first + 1);
  if (second == std::string::npos) return out;
  out[first] = ':';
  out[second] = ':';
  return out;
}

bool InElenco(std::span<const std::string> elenco, std::string_view text) {
  return std::find(elenco.begin(), elenco.end(), text) != elenco.end();
}

std::unique_ptr<db::Connection> ApriSolaLettura(const std::filesystem::path& path) {
  db::OpenOptions options;
  options.read_only = true;
  return db::OpenSqliteFile(paths::ResolvePathNoCase(path).string(), options);
}

// Bof and Eof hold together only when the result has no row; reading a result to its end leaves
// Bof false.
bool RecordsetVuoto(const db::KeySet& result) { return result.Bof() && result.Eof(); }

bool RecordsetVuoto(const db::Cursor& result) { return result.Bof() && result.Eof(); }

}  // namespace narvos::wizard
