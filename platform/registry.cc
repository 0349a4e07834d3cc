/*
 * Implements KeyStore over a hand-editable text file, with no state kept between calls. Each
 * public call builds a fresh Node tree on the stack: Load reads the file and Parse turns it into
 * keys and values. Reads then walk the tree and copy out the value's bytes. Writes change the tree
 * and Save rewrites the whole file through Serialise, so comments and layout written by hand in
 * the file are not kept. Value data is always held as raw bytes, and its type decides how
 * WriteNode prints it and how the typed reads interpret it.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/db/values.h"

namespace narvos::reg {
namespace fs = std::filesystem;

namespace {

struct Value {
  std::string name;
  ValueType type = ValueType::kSz;
  // For example, the dword 45 is stored as the bytes 2d 00 00 00. QueryValue hands these bytes out
  // as they are.
  std::string data;  // texts without a terminating NUL; a dword as 4 bytes little-endian
};

// One key. Children are owned through unique_ptr, so erasing a child in DeleteKey frees its whole
// subtree.
struct Node {
  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Node>> children;

  // Linear search that ignores case. A duplicate spelling can never become a second child, because
  // every insertion goes through AddChild.
  Node* Child(std::string_view n) const {
    for (const auto& c : children) {
      if (EqualsNoCase(c->name, n)) return c.get();
    }
    return nullptr;
  }
  // Returns an existing child when one matches without regard to case. The child keeps its first
  // spelling: adding "Foo" after "foo" returns "foo".
  Node* AddChild(std::string_view n) {
    if (Node* c = Child(n)) return c;
    children.push_back(std::make_unique<Node>());
    children.back()->name = std::string(n);
    return children.back().get();
  }
  Value* FindValue(std::string_view n) {
    for (Value& v : values) {
      if (EqualsNoCase(v.name, n)) return &v;
    }
    return nullptr;
  }
};

// Builds the bytes least significant first, so 0x12345678 becomes 78 56 34 12.
std::string DwordBytes(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// Reads at most 4 bytes. Shorter data leaves the high bytes zero, so the two bytes 2d 00 give 45.
std::uint32_t BytesDword(std::string_view b) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < b.size(); ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return v;
}

bool IsText(ValueType t) { return t == ValueType::kSz || t == ValueType::kExpandSz; }

// --- the file format ------------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes two lowercase digits, so 0x3a becomes "3a". HexDigit reads them back.
void AppendHex(std::string* out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  out->push_back(kDigits[c >> 4]);
  out->push_back(kDigits[c & 15]);
}

// Escapes a value name (`is_name`) or a text.
std::string Escape(std::string_view s, bool is_name) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    // A name's '=' is written as \x3d, so Unescape does not stop there. A leading blank is escaped
    // because Parse tests the trimmed line for '#'; otherwise a name such as " #x" would be read
    // as a comment line. A leading '[' would otherwise be taken for a key header. A leading '@'
    // would otherwise look like the default value. Bytes of 0x80 and above pass through unchanged,
    // which keeps UTF-8 as it is.
    if (c < 0x20 || c == 0x7F || (is_name && c == '=') ||
        (is_name && i == 0 && (c == '#' || c == '[' || c == '@' || c == ' '))) {
      out += "\\x";
      AppendHex(&out, c);
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Reads an escaped text from `s` starting at `*pos` until `stop` (not escaped)
// or the end. False on a malformed escape.
bool Unescape(std::string_view s, size_t* pos, char stop, std::string* out) {
  size_t i = *pos;
  while (i < s.size() && s[i] != stop) {
    if (s[i] != '\\') {
      out->push_back(s[i++]);
      continue;
    }
    // A lone backslash at the end of the input is malformed. A truncated "\x4" is caught just
    // below.
    if (i + 1 >= s.size()) return false;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case '0': out->push_back('\0'); break;
      case 'x': {
        if (i + 2 > s.size()) return false;
        const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      case '\\':
      case '=':
      case '[':
      case '@':
      case '#':
        out->push_back(e);
        break;
      default:  // any other "\c" stays as written
        out->push_back('\\');
        out->push_back(e);
        break;
    }
  }
  *pos = i;
  return true;
}

// Returns the tags that ParseValueLine reads back for the four stored types.
const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::kSz: return "sz";
    case ValueType::kExpandSz: return "expand_sz";
    case ValueType::kBinary: return "binary";
    case ValueType::kDword: return "dword";
    default: return "none";
  }
}

// Writes depth first, giving each key a header that holds its full path joined with '\'. A key
// with no values still gets its header, so empty keys survive a save and a load. Path components
// are written without escaping; ValidKeyPath keeps control characters out of them.
void WriteNode(const Node& n, const std::string& path, std::string* out) {
  *out += "[" + path + "]\n";
  for (const Value& v : n.values) {
    *out += v.name.empty() ? std::string("@") : Escape(v.name, true);
    *out += "=";
    *out += TypeName(v.type);
    *out += ":";
    if (IsText(v.type)) {
      *out += Escape(v.data, false);
    } else if (v.type == ValueType::kDword) {
      *out += std::to_string(BytesDword(v.data));
    } else {
      for (size_t i = 0; i < v.data.size(); ++i) {
        if (i > 0) out->push_back(' ');
        AppendHex(out, static_cast<unsigned char>(v.data[i]));
      }
    }
    out->push_back('\n');
  }
  out->push_back('\n');
  for (const auto& c : n.children) WriteNode(*c, path + "\\" + c->name, out);
}

std::string Serialise(const Node& root) {
  std::string out =
      "# Narvos key store (HKEY_LOCAL_MACHINE). UTF-8; one [key path] line per key,\n"
      "# then its values as name=type:data (types sz, expand_sz, dword, binary).\n\n";
  // The root itself gets no header. Parse never puts values on the root, and ValidKeyPath keeps
  // writes off it.
  for (const auto& c : root.children) WriteNode(*c, c->name, &out);
  return out;
}

bool ParseValueLine(std::string_view line, Node* key) {
  std::string name;
  size_t pos = 0;
  // For "@=...", pos is left on the '='. A bare "@" has no '=' and fails the check just below.
  if (line == "@" || line.substr(0, 2) == "@=") {
    pos = 1;
  } else if (!Unescape(line, &pos, '=', &name)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  const size_t colon = line.find(':', pos);
  if (colon == std::string_view::npos) return false;
  const std::string_view type = line.substr(pos, colon - pos);
  const std::string_view data = line.substr(colon + 1);
  Value v;
  v.name = std::move(name);
  if (type == "sz" || type == "expand_sz") {
    v.type = type == "sz" ? ValueType::kSz : ValueType::kExpandSz;
    size_t p = 0;
    // Lines are split on '\n' beforehand, so the text runs to the end of the data.
    if (!Unescape(data, &p, '\n', &v.data)) return false;
  } else if (type == "dword") {
    const std::string d(Trim(data));
    if (d.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hexadecimal and, as strtoull does, a leading 0 for octal, so
    // "010" reads as 8.
    const unsigned long long n = std::strtoull(d.c_str(), &end, 0);
    // A leading minus is rejected on its own because strtoull would wrap it into range. For
    // example, "-18446744073709551615" would read as 1.
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull || d[0] == '-') return false;
    v.type = ValueType::kDword;
    v.data = DwordBytes(static_cast<std::uint32_t>(n));
  } else if (type == "binary") {
    v.type = ValueType::kBinary;
    int hi = -1;
    for (char c : data) {
      // A separator may only come between whole byte pairs. "01 ff" is two bytes, while "0 1" and
      // the odd "0a1" fail.
      if (c == ' ' || c == '\t' || c == ',') {
        if (hi >= 0) return false;
        continue;
      }
      const int d = HexDigit(c);
      if (d < 0) return false;
      if (hi < 0) {
        hi = d;
      } else {
        v.data.push_back(static_cast<char>(hi * 16 + d));
        hi = -1;
      }
    }
    if (hi >= 0) return false;
  } else {
    return false;
  }
  // A later line with the same name, compared without regard to case, is dropped, but the line
  // still counts as parsed.
  if (key->FindValue(v.name) == nullptr) key->values.push_back(std::move(v));  // the first wins
  return true;
}

bool Parse(std::string_view text, Node* root) {
  Node* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Accepts CRLF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (line.front() == '[') {
      // Uses rfind, so a path may itself contain ']'. Only blanks may follow the last ']'.
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos || Trim(line.substr(close + 1)).size() != 0) return false;
      current = root;
      // A header naming a key that already exists reopens it through AddChild, so its values
      // merge. A header such as "[]" or "[\]" leaves current at root and fails the parse.
      for (const std::string& part : SplitKeyPath(line.substr(1, close - 1))) {
        current = current->AddChild(part);
      }
      if (current == root) return false;
      continue;
    }
    // A value line before any header makes the whole file unreadable.
    if (current == nullptr || !ParseValueLine(line, current)) return false;
  }
  return true;
}

enum class Loaded { kOk, kMissing, kUnreadable };

Loaded Load(const fs::path& file, Node* root) {
  // A store past the bound of a settings file is unreadable, unread.
  std::string text;
  std::error_code ec;
  // A read error other than "no such file" is reported as unreadable, never as missing. This keeps
  // LoadForWrite from overwriting a file it could not read.
  if (!paths::ReadFile(file, &text, &ec, ini::kMaxFileSize)) {
    return ec == std::errc::no_such_file_or_directory ? Loaded::kMissing : Loaded::kUnreadable;
  }
  // On a failed parse the root may hold part of the file. Every caller discards it.
  return Parse(text, root) ? Loaded::kOk : Loaded::kUnreadable;
}

Status Save(const fs::path& file, const Node& root) {
  std::error_code ec;
  // Errors from creating the directories are not checked here; only the write's result decides the
  // status.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  return paths::AtomicWriteFile(file, Serialise(root)) ? Status::kWriteFailed : Status::kOk;
}

// An empty path, or one made only of separators, yields the root itself, so KeyExists("") reports
// kOk.
Node* Walk(Node* root, std::string_view key) {
  Node* n = root;
  for (const std::string& part : SplitKeyPath(key)) {
    n = n->Child(part);
    if (n == nullptr) return nullptr;
  }
  return n;
}

bool ValidKeyPath(std::string_view key) {
  for (char c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  // Requires at least one component, so writes can never target the root.
  return !SplitKeyPath(key).empty();
}

// Loads the store, finds the value; kOk with *out pointing at it.
Status FindValue(const fs::path& file, Node* root, std::string_view key, std::string_view name,
                 Value** out) {
  switch (Load(file, root)) {
    case Loaded::kUnreadable: return Status::kUnreadable;
    case Loaded::kMissing: return Status::kNotFound;
    case Loaded::kOk: break;
  }
  Node* n = Walk(root, key);
  if (n == nullptr) return Status::kNotFound;
  *out = n->FindValue(name);
  return *out ? Status::kOk : Status::kNotFound;
}

std::uint32_t ReportedSize(const Value& v) {
  // A text reports Utf8Length of its data plus one for the NUL that QueryValue appends. Other
  // types report their byte count; a dword reports 4.
  if (IsText(v.type)) return static_cast<std::uint32_t>(Utf8Length(v.data) + 1);
  return static_cast<std::uint32_t>(v.data.size());
}

}  // namespace

const char* StatusName(Status s) {
  switch (s) {
    case Status::kOk: return "ok";
    case Status::kNotFound: return "not found";
    case Status::kMoreData: return "more data";
    case Status::kUnreadable: return "store unreadable";
    case Status::kWriteFailed: return "store not written";
    case Status::kWrongType: return "wrong type";
    case Status::kInvalidArg: return "invalid key path";
  }
  return "?";
}

// "\a//b\" gives {"a", "b"}, and an empty or all-separator path gives an empty list.
std::vector<std::string> SplitKeyPath(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '\\' || key[i] == '/') {
      if (i > start) parts.emplace_back(key.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

KeyStore::KeyStore(fs::path file) : file_(std::move(file)) {}

fs::path KeyStore::DefaultPath() {
  const char* reg = std::getenv("NARVOS_REGISTRY");
  // A variable that is set but empty counts as unset.
  if (reg != nullptr && *reg != '\0') return fs::path(reg);
  const char* home = std::getenv("NARVOS_HOME");
  if (home != nullptr && *home != '\0') return fs::path(home) / "registry.txt";
  return fs::path("/etc/narvos/registry.txt");
}

KeyStore KeyStore::FromEnvironment() { return KeyStore(DefaultPath()); }

Status KeyStore::KeyExists(std::string_view key) const {
  Node root;
  switch (Load(file_, &root)) {
    case Loaded::kUnreadable: return Status::kUnreadable;
    // With no file, only the root exists.
    case Loaded::kMissing: return SplitKeyPath(key).empty() ? Status::kOk : Status::kNotFound;
    case Loaded::kOk: break;
  }
  return Walk(&root, key) ? Status::kOk : Status::kNotFound;
}

Status KeyStore::QueryValue(std::string_view key, std::string_view name, std::size_t buffer_size,
                            RawValue* out) const {
  *out = RawValue{};
  Node root;
  Value* v = nullptr;
  const Status s = FindValue(file_, &root, key, name, &v);
  if (s != Status::kOk) return s;
  out->type = v->type;
  out->size = ReportedSize(*v);
  // Example: the text "hello" reports size 6, so a buffer_size of 5 returns kMoreData with type
  // and size set and data empty.
  if (buffer_size < out->size) return Status::kMoreData;
  out->data = v->data;
  if (IsText(v->type)) out->data.push_back('\0');
  return Status::kOk;
}

Status KeyStore::QueryInfo(std::string_view key, std::string_view name, RawValue* out) const {
  *out = RawValue{};
  Node root;
  Value* v = nullptr;
  const Status s = FindValue(file_, &root, key, name, &v);
  if (s != Status::kOk) return s;
  out->type = v->type;
  out->size = ReportedSize(*v);
  return Status::kOk;
}

Status KeyStore::ReadString(std::string_view key, std::string_view name, std::string* out) const {
  Node root;
  Value* v = nullptr;
  const Status s = FindValue(file_, &root, key, name, &v);
  if (s != Status::kOk) return s;
  if (!IsText(v->type)) return Status::kWrongType;
  *out = v->data;
  return Status::kOk;
}

Status KeyStore::ReadDword(std::string_view key, std::string_view name, std::uint32_t* out) const {
  Node root;
  Value* v = nullptr;
  const Status s = FindValue(file_, &root, key, name, &v);
  if (s != Status::kOk) return s;
  if (v->type != ValueType::kDword) return Status::kWrongType;
  *out = BytesDword(v->data);
  return Status::kOk;
}

namespace {

// Loads the store for a change; a missing file is an empty store, an
// unreadable one is never overwritten.
Status LoadForWrite(const fs::path& file, Node* root) {
  return Load(file, root) == Loaded::kUnreadable ? Status::kUnreadable : Status::kOk;
}

Status SetValue(const fs::path& file, std::string_view key, std::string_view name, ValueType type,
                std::string data) {
  if (!ValidKeyPath(key)) return Status::kInvalidArg;
  Node root;
  if (Status s = LoadForWrite(file, &root); s != Status::kOk) return s;
  Node* n = &root;
  // Creates any missing parents, as CreateKey does.
  for (const std::string& part : SplitKeyPath(key)) n = n->AddChild(part);
  Value* v = n->FindValue(name);
  if (v == nullptr) {
    n->values.push_back(Value{std::string(name), type, {}});
    v = &n->values.back();
  }
  // An existing value keeps its original name spelling, while its type and data are both replaced.
  v->type = type;
  v->data = std::move(data);
  return Save(file, root);
}

}  // namespace

Status KeyStore::CreateKey(std::string_view key) const {
  if (!ValidKeyPath(key)) return Status::kInvalidArg;
  Node root;
  if (Status s = LoadForWrite(file_, &root); s != Status::kOk) return s;
  Node* n = &root;
  // The file is rewritten even when the key already exists.
  for (const std::string& part : SplitKeyPath(key)) n = n->AddChild(part);
  return Save(file_, root);
}

Status KeyStore::SetString(std::string_view key, std::string_view name, std::string_view text,
                           ValueType type) const {
  if (!IsText(type)) return Status::kWrongType;
  return SetValue(file_, key, name, type, std::string(text));
}

Status KeyStore::SetDword(std::string_view key, std::string_view name, std::uint32_t value) const {
  return SetValue(file_, key, name, ValueType::kDword, DwordBytes(value));
}

Status KeyStore::SetBinary(std::string_view key, std::string_view name,
                           std::string_view bytes) const {
  return SetValue(file_, key, name, ValueType::kBinary, std::string(bytes));
}

// Unlike the writes, DeleteValue takes any path. An empty path looks among the root's values,
// which Parse never fills.
Status KeyStore::DeleteValue(std::string_view key, std::string_view name) const {
  Node root;
  switch (Load(file_, &root)) {
    case Loaded::kUnreadable: return Status::kUnreadable;
    case Loaded::kMissing: return Status::kNotFound;
    case Loaded::kOk: break;
  }
  Node* n = Walk(&root, key);
  if (n == nullptr) return Status::kNotFound;
  for (auto it = n->values.begin(); it != n->values.end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      n->values.erase(it);
      return Save(file_, root);
    }
  }
  return Status::kNotFound;
}

Status KeyStore::DeleteKey(std::string_view key) const {
  const std::vector<std::string> parts = SplitKeyPath(key);
  // The root can never be deleted.
  if (parts.empty()) return Status::kInvalidArg;
  Node root;
  switch (Load(file_, &root)) {
    case Loaded::kUnreadable: return Status::kUnreadable;
    case Loaded::kMissing: return Status::kNotFound;
    case Loaded::kOk: break;
  }
  Node* parent = &root;
  // Walks the parents with Child, not AddChild, so a failed delete creates nothing.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->Child(parts[i]);
    if (parent == nullptr) return Status::kNotFound;
  }
  for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
    if (EqualsNoCase((*it)->name, parts.back())) {
      parent->children.erase(it);
      return Save(file_, root);
    }
  }
  return Status::kNotFound;
}

Status KeyStore::EnumSubkeys(std::string_view key, std::vector<std::string>* out) const {
  out->clear();
  Node root;
  switch (Load(file_, &root)) {
    case Loaded::kUnreadable: return Status::kUnreadable;
    case Loaded::kMissing: return SplitKeyPath(key).empty() ? Status::kOk : Status::kNotFound;
    case Loaded::kOk: break;
  }
  Node* n = Walk(&root, key);
  if (n == nullptr) return Status::kNotFound;
  for (const auto& c : n->children) out->push_back(c->name);
  // Case-insensitive duplicates cannot occur among siblings, so the order depends only on
  // LessNoCase.
  std::stable_sort(out->begin(), out->end(), LessNoCase());
  return Status::kOk;
}

Status KeyStore::EnumValues(std::string_view key, std::vector<std::string>* out) const {
  out->clear();
  Node root;
  switch (Load(file_, &root)) {
    case Loaded::kUnreadable: return Status::kUnreadable;
    case Loaded::kMissing: return SplitKeyPath(key).empty() ? Status::kOk : Status::kNotFound;
    case Loaded::kOk: break;
  }
  Node* n = Walk(&root, key);
  if (n == nullptr) return Status::kNotFound;
  // Values come in file order, and each new value is appended at the end.
  for (const Value& v : n->values) out->push_back(v.name);
  return Status::kOk;
}

}  // namespace narvos::reg
