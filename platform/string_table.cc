/*
 * Looks texts up by number in a sorted, read-only table by binary search, and keeps one
 * process-wide default table for callers without a table at hand. It also parses table source text
 * into sorted entries with their escapes resolved. The default pointer is atomic, so a lookup
 * after SetDefaultTable sees either the old table or the new one; until one is set, every default
 * lookup is missing.
 */
#include "platform/string_table.h"

#include <algorithm>
#include <atomic>

namespace narvos::strings {
namespace {

std::atomic<const Table*> g_default_table{nullptr};

}  // namespace

std::optional<std::string_view> Table::Lookup(int id) const {
  // Needs entries sorted by ascending id; with ids {2, 51, 300}, id 52 stops at 300, which
  // differs, so the result is nullopt.
  const Entry* e = std::lower_bound(begin(), end(), id,
                                    [](const Entry& a, int b) { return a.id < b; });
  if (e == end() || e->id != id) return std::nullopt;
  return e->text;
}

std::string Table::LoadResString(int id) const {
  auto t = Lookup(id);
  // A missing id and an entry with empty text both give an empty string here.
  return t ? std::string(*t) : std::string();
}

void SetDefaultTable(const Table* table) { g_default_table.store(table); }
const Table* DefaultTable() { return g_default_table.load(); }

std::optional<std::string_view> Lookup(int id) {
  const Table* t = DefaultTable();
  if (t == nullptr) return std::nullopt;
  return t->Lookup(id);
}

std::string LoadResString(int id) {
  const Table* t = DefaultTable();
  return t ? t->LoadResString(id) : std::string();
}

bool ParseTableSource(std::string_view source, std::vector<ParsedEntry>* out, std::string* error) {
  out->clear();
  size_t pos = 0;
  int line_no = 0;
  // A UTF-8 byte-order mark at the start is allowed and ignored.
  if (source.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  // Reports the line counted so far; the check for repeated numbers writes its own message without
  // a line.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (pos < source.size()) {
    size_t nl = source.find('\n', pos);
    if (nl == std::string_view::npos) nl = source.size();
    std::string_view line = source.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    // A CR before the LF is dropped, so CRLF files parse like LF ones; the last line may lack a
    // newline.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Lines of only spaces and tabs are skipped, while a line like "\tx" goes on and fails for its
    // empty number.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return fail("no TAB between number and text");
    std::string_view num = line.substr(0, tab);
    // Five digits at most keep stoi in range; 65536 to 99999 pass this check and are refused
    // below.
    if (num.empty() || num.size() > 5 || num.find_first_not_of("0123456789") != std::string_view::npos)
      return fail("the number must be 0 to 65535");
    const int id = std::stoi(std::string(num));
    if (id > 65535) return fail("the number must be 0 to 65535");
    std::string text;
    std::string_view raw = line.substr(tab + 1);
    // Only the escapes for tab, newline, CR and backslash are turned into characters; any other
    // backslash, including a final one, is kept, so "\q" stays two characters.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char n = raw[i + 1];
        if (n == 't' || n == 'n' || n == 'r' || n == '\\') {
          text.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : '\\');
          ++i;
          continue;
        }
      }
      text.push_back(raw[i]);
    }
    out->push_back({id, std::move(text)});
  }
  // A stable sort by id followed by a scan of neighbours finds a repeated number wherever its two
  // lines were.
  std::stable_sort(out->begin(), out->end(),
                   [](const ParsedEntry& a, const ParsedEntry& b) { return a.id < b.id; });
  for (size_t i = 1; i < out->size(); ++i) {
    if ((*out)[i].id == (*out)[i - 1].id) {
      line_no = 0;
      if (error) *error = "number " + std::to_string((*out)[i].id) + " is given twice";
      return false;
    }
  }
  return true;
}

}  // namespace narvos::strings
