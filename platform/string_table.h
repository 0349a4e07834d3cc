// Numbered text tables (language 1040, Italian), one per deliverable.
//
// Each deliverable keeps its table as a readable UTF-8 source file in its
// folder, for example engine/strings_it.txt:
//
//   # comment lines and blank lines are ignored
//   2<TAB>1
//   51<TAB>Attenzione
//   20519<TAB>Impossibile aprire il database:\t
//
// one entry per line: the number (0 to 65535), one TAB, the text to the end
// of the line. In the text "\t", "\n", "\r" and "\\" stand for a tab, a line
// feed, a carriage return and a backslash; any other "\" stays as written.
// A number given twice, or a line without a TAB, stops the build.
//
// In the deliverable's CMakeLists.txt:
//
//   narvos_string_table(callengine ${CMAKE_CURRENT_SOURCE_DIR}/strings_it.txt)
//
// (the target must link `platform`) compiles the table into the target and
// generates a header
// "<target>_strings.h" (on the target's include path) that declares
//
//   namespace narvos::strings { const Table& CallengineStringTable(); }
//
// The function's name is the target's name with its first letter and every
// letter after '_' or '-' in capitals, followed by "StringTable"
// (callengine -> CallengineStringTable, callproc -> CallprocStringTable); the
// table's name is the target's name. Tables of different targets linked into
// one process (callproc and callengine) are distinct objects with distinct
// names and never clash.
//
// Use:
//   #include "callengine_strings.h"
//   const auto& t = narvos::strings::CallengineStringTable();
//   if (auto s = t.Lookup(20519)) ...      // the number exists
//   std::string s = t.LoadResString(51);   // the text, or "" when missing
//
// A program may also make its table the process's default
// (SetDefaultTable(CallprocStringTable()) in main), so that code without the
// table at hand uses Lookup(id) / LoadResString(id).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::strings {

struct Entry {
  int id;
  std::string_view text;
};

// A table of numbered texts. Entries are sorted by number (the generator
// emits them so); the table refers to them and copies nothing.
class Table {
 public:
  constexpr Table(std::string_view name, const Entry* entries, std::size_t count)
      : name_(name), entries_(entries), count_(count) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  std::string_view name() const { return name_; }
  std::size_t size() const { return count_; }
  const Entry* begin() const { return entries_; }
  const Entry* end() const { return entries_ + count_; }

  // The text of number `id`, or nullopt when the table has no such number.
  // An entry may exist with an empty text.
  std::optional<std::string_view> Lookup(int id) const;
  // The text of number `id`, or the empty text when the number is missing
  // (as LoadResString gives for a missing string). Callers that must tell a
  // missing number from an empty text use Lookup.
  std::string LoadResString(int id) const;

 private:
  std::string_view name_;
  const Entry* entries_;
  std::size_t count_;
};

inline std::optional<std::string_view> Lookup(const Table& table, int id) { return table.Lookup(id); }
inline std::string LoadResString(const Table& table, int id) { return table.LoadResString(id); }

// The process's default table, used by Lookup(id)/LoadResString(id); none
// until a program sets one (then every lookup is missing). Set it once at
// start-up, before other threads run.
void SetDefaultTable(const Table* table);
const Table* DefaultTable();
std::optional<std::string_view> Lookup(int id);
std::string LoadResString(int id);

// Parses a table source file (the format above) into sorted entries; used by
// the build's generator and by tests. False with a message naming the line on
// a malformed line or a repeated number.
struct ParsedEntry {
  int id;
  std::string text;
};
bool ParseTableSource(std::string_view source, std::vector<ParsedEntry>* out, std::string* error);

}  // namespace narvos::strings
