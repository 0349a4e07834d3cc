#include "platform/ini.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/causes.h"
#include "platform/cp1252.h"
#include "platform/paths.h"
#include "platform/db/values.h"

namespace narvos::ini {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrLf = "\r\n";

struct Line {
  std::string text;   // UTF-8, without its line end
  bool ended = true;  // false for a last line without a line end
};

enum class Kind { kOutside, kHeader, kKey, kOther };

struct LineInfo {
  Kind kind = Kind::kOutside;
  std::string name;               // section name (kHeader) or key name (kKey)
  std::optional<std::string> value;  // kKey: the value, nullopt without '='
};

// An INI file as lines, with what each line means.
class Document {
 public:
  // The file began with a UTF-8 byte-order mark, which a write keeps.
  bool utf8_mark = false;
  // How its text is kept on disk; set before Parse.
  Encoding encoding = Encoding::kCp1252;

  void Parse(std::string_view text) {
    lines_.clear();
    size_t pos = 0;
    size_t crlf = 0, lf = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      Line l;
      if (nl == std::string_view::npos) {
        l.text = std::string(text.substr(pos));
        l.ended = false;
        pos = text.size();
      } else {
        size_t end = nl;
        if (end > pos && text[end - 1] == '\r') {
          --end;
          ++crlf;
        } else {
          ++lf;
        }
        l.text = std::string(text.substr(pos, end - pos));
        pos = nl + 1;
      }
      lines_.push_back(std::move(l));
    }
    const bool lf_wins = lf > crlf || (lf == crlf && encoding == Encoding::kBytes);
    eol_ = lf_wins ? "\n" : std::string(kCrLf);
    Analyse();
  }

  // The whole file with one line ending, the one most of its lines had: a
  // file of LF lines stays so, whatever lines a write added or rewrote. A
  // last line without an ending stays without one.
  std::string Serialise() const {
    std::string out;
    for (const Line& l : lines_) {
      out += l.text;
      if (l.ended) out += eol_;
    }
    return out;
  }

  const std::vector<LineInfo>& info() const { return info_; }

  // Index of the first header of `section`, or npos.
  size_t FindSection(std::string_view section) const {
    for (size_t i = 0; i < info_.size(); ++i) {
      if (info_[i].kind == Kind::kHeader && EqualsNoCase(info_[i].name, section)) return i;
    }
    return std::string::npos;
  }
  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < info_.size() && info_[i].kind != Kind::kHeader) ++i;
    return i;
  }
  // Index of the first line of `key` in the section at `header`, or npos.
  size_t FindKey(size_t header, std::string_view key) const {
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
      if (info_[i].kind == Kind::kKey && EqualsNoCase(info_[i].name, key)) return i;
    }
    return std::string::npos;
  }

  std::vector<std::string> KeysOf(size_t header) const {
    std::vector<std::string> out;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
      if (info_[i].kind == Kind::kKey) out.push_back(info_[i].name);
    }
    return out;
  }

  std::vector<std::string> SectionNames() const {
    std::vector<std::string> out;
    for (const LineInfo& li : info_) {
      if (li.kind != Kind::kHeader) continue;
      bool seen = false;
      for (const std::string& n : out) seen = seen || EqualsNoCase(n, li.name);
      if (!seen) out.push_back(li.name);
    }
    return out;
  }

  // Sets `key` in `section`. The rewritten or added lines end as the file's
  // lines do (Serialise).
  void Set(std::string_view section, std::string_view key, std::string_view value) {
    const size_t header = FindSection(section);
    if (header == std::string::npos) {
      EndLastLine();
      if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back({""});
      lines_.push_back({"[" + std::string(section) + "]"});
      lines_.push_back({std::string(key) + "=" + std::string(value)});
    } else if (const size_t at = FindKey(header, key); at != std::string::npos) {
      lines_[at].text = info_[at].name + "=" + std::string(value);
      lines_[at].ended = true;
    } else {
      size_t after = header;
      const size_t end = SectionEnd(header);
      for (size_t i = header + 1; i < end; ++i) {
        if (info_[i].kind == Kind::kKey) after = i;
      }
      lines_[after].ended = true;
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                    Line{std::string(key) + "=" + std::string(value)});
    }
    Analyse();
  }

  // Deletes every line of `key` in the first section of that name.
  bool DeleteKey(std::string_view section, std::string_view key) {
    const size_t header = FindSection(section);
    if (header == std::string::npos) return false;
    bool any = false;
    for (size_t i = SectionEnd(header); i-- > header + 1;) {
      if (info_[i].kind == Kind::kKey && EqualsNoCase(info_[i].name, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        any = true;
      }
    }
    Analyse();
    return any;
  }

  // Deletes every section of that name: its header and every line up to the
  // next header.
  bool DeleteSection(std::string_view section) {
    bool any = false;
    for (size_t h = FindSection(section); h != std::string::npos; h = FindSection(section)) {
      const size_t end = SectionEnd(h);
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
                   lines_.begin() + static_cast<std::ptrdiff_t>(end));
      Analyse();
      any = true;
    }
    return any;
  }

 private:
  void EndLastLine() {
    if (!lines_.empty()) lines_.back().ended = true;
  }

  void Analyse() {
    info_.assign(lines_.size(), LineInfo{});
    bool in_section = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
      LineInfo& li = info_[i];
      const std::string_view t = Trim(lines_[i].text);
      if (!t.empty() && t.front() == '[') {
        const size_t close = t.find(']');
        const std::string_view inner =
            t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        li.kind = Kind::kHeader;
        li.name = std::string(Trim(inner));
        in_section = true;
        continue;
      }
      if (!in_section) continue;
      if (t.empty() || t.front() == ';') {
        li.kind = Kind::kOther;
        continue;
      }
      const size_t eq = t.find('=');
      std::string_view name = eq == std::string_view::npos ? t : Trim(t.substr(0, eq));
      if (name.empty()) {
        li.kind = Kind::kOther;  // "=value": no key to find or list
        continue;
      }
      li.kind = Kind::kKey;
      li.name = std::string(name);
      if (eq != std::string_view::npos) {
        std::string_view v = Trim(t.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
          v = v.substr(1, v.size() - 2);
        }
        li.value = std::string(v);
      }
    }
  }

  std::vector<Line> lines_;
  std::vector<LineInfo> info_;
  // The file's line ending: LF when more of its lines end so than in CR LF,
  // else CR LF; a new or empty file CR LF in CP1252, LF as bytes.
  std::string eol_ = std::string(kCrLf);
};

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Reads a file's bytes into `doc` as `encoding` says.
void ParseBytes(std::string_view bytes, Encoding encoding, Document* doc) {
  // Editors on Linux may put a UTF-8 byte-order mark before the first
  // section; it is no part of the text (CP1252 as always, or bytes).
  doc->encoding = encoding;
  doc->utf8_mark = bytes.starts_with(kUtf8Mark);
  if (doc->utf8_mark) bytes.remove_prefix(kUtf8Mark.size());
  doc->Parse(encoding == Encoding::kCp1252 ? Cp1252ToUtf8(bytes) : std::string(bytes));
}

enum class Load { kOk, kMissing, kFailed };

// Reads `resolved` (at most kMaxFileSize bytes) into `doc`, and its bytes
// into `bytes` and what the read saw into `info` when given.
Load LoadDocument(const fs::path& resolved, Document* doc, std::error_code* ec,
                  std::string* bytes = nullptr, paths::ReadInfo* info = nullptr) {
  std::string read;
  std::error_code e;
  if (!paths::ReadFile(resolved, &read, &e, kMaxFileSize, info)) {
    if (ec) *ec = e;
    doc->Parse("");
    return e == std::errc::no_such_file_or_directory ? Load::kMissing : Load::kFailed;
  }
  ParseBytes(read, Encoding::kCp1252, doc);
  if (bytes) *bytes = std::move(read);
  return Load::kOk;
}

// 1048576 as "1.048.576".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ".");
  }
  return digits;
}

std::size_t CopyText(std::string_view text, std::size_t size, std::string* buffer) {
  buffer->clear();
  if (size == 0) return 0;
  *buffer = Utf8Left(text, size - 1);
  const std::size_t n = Utf8Length(*buffer);
  buffer->push_back('\0');
  return n;
}

std::size_t CopyList(const std::vector<std::string>& names, std::size_t size, std::string* buffer) {
  buffer->clear();
  if (size == 0) return 0;
  if (size == 1) {
    buffer->push_back('\0');
    return 0;
  }
  std::size_t total = 0;
  for (const std::string& n : names) total += Utf8Length(n) + 1;
  if (total + 1 <= size) {
    for (const std::string& n : names) {
      *buffer += n;
      buffer->push_back('\0');
    }
    buffer->push_back('\0');
    return total;
  }
  std::size_t room = size - 2;
  for (const std::string& n : names) {
    if (room == 0) break;
    const std::size_t len = Utf8Length(n);
    if (len + 1 <= room) {
      *buffer += n;
      buffer->push_back('\0');
      room -= len + 1;
    } else {
      *buffer += Utf8Left(n, room);
      room = 0;
    }
  }
  buffer->append(2, '\0');
  return size - 2;
}

}  // namespace

struct IniSnapshot::State {
  fs::path path;
  std::string bytes;
  Document doc;
  std::error_code error;
  bool missing = false;
  paths::ReadInfo info;
};

IniSnapshot IniSnapshot::Load(const fs::path& file) {
  auto state = std::make_shared<State>();
  state->path = paths::ResolvePathNoCase(file);
  std::error_code ec;
  switch (LoadDocument(state->path, &state->doc, &ec, &state->bytes, &state->info)) {
    case Load::kOk:
      break;
    case Load::kMissing:
      state->missing = true;
      break;
    case Load::kFailed:
      state->error = ec;
      break;
  }
  return IniSnapshot(std::move(state));
}

const fs::path& IniSnapshot::path() const { return state_->path; }
std::error_code IniSnapshot::error() const { return state_->error; }
bool IniSnapshot::missing() const { return state_->missing; }
const std::string& IniSnapshot::bytes() const { return state_->bytes; }
const paths::ReadInfo& IniSnapshot::info() const { return state_->info; }

std::string IniSnapshot::Cause() const {
  const std::error_code& e = state_->error;
  if (!e) return "";
  if (e == paths::ReadRefusal::kTooLarge) return TooLargeCause(state_->path, state_->info.size);
  return DescribeError(e, FullPathName(state_->path.string()));
}

std::size_t IniSnapshot::GetProfileString(std::optional<std::string_view> section,
                                          std::optional<std::string_view> key,
                                          std::string_view default_value, std::string* buffer,
                                          std::size_t size) const {
  const Document& doc = state_->doc;
  if (!section) {
    const std::vector<std::string> names = doc.SectionNames();
    if (names.empty()) return CopyText(default_value, size, buffer);
    return CopyList(names, size, buffer);
  }
  const size_t header = doc.FindSection(*section);
  if (!key) {
    if (header == std::string::npos) return CopyText(default_value, size, buffer);
    const std::vector<std::string> keys = doc.KeysOf(header);
    if (keys.empty()) return CopyText(default_value, size, buffer);
    return CopyList(keys, size, buffer);
  }
  if (header != std::string::npos) {
    const size_t at = doc.FindKey(header, *key);
    if (at != std::string::npos && doc.info()[at].value) {
      return CopyText(*doc.info()[at].value, size, buffer);
    }
  }
  return CopyText(default_value, size, buffer);
}

std::string IniSnapshot::Read(std::string_view section, std::string_view key,
                              std::string_view default_value, std::size_t buffer_size) const {
  std::string buf;
  const std::size_t n = GetProfileString(section, key, default_value, &buf, buffer_size);
  return Utf8Left(buf, n);
}

std::optional<std::string> IniSnapshot::Find(std::string_view section,
                                             std::string_view key) const {
  const Document& doc = state_->doc;
  const size_t header = doc.FindSection(section);
  if (header == std::string::npos) return std::nullopt;
  const size_t at = doc.FindKey(header, key);
  if (at == std::string::npos) return std::nullopt;
  return doc.info()[at].value;
}

std::vector<std::string> IniSnapshot::Keys(std::string_view section) const {
  const Document& doc = state_->doc;
  const size_t header = doc.FindSection(section);
  if (header == std::string::npos) return {};
  return doc.KeysOf(header);
}

std::vector<std::string> IniSnapshot::Sections() const { return state_->doc.SectionNames(); }

bool IniSnapshot::HasSection(std::string_view section) const {
  return state_->doc.FindSection(section) != std::string::npos;
}

std::error_code ReadError(const fs::path& file) { return IniSnapshot::Load(file).error(); }

std::string TooLargeCause(const fs::path& file, uint64_t size) {
  return JoinCause("troppo grande per un file di impostazioni: " + Grouped(size) +
                       " byte, al massimo " + Grouped(kMaxFileSize),
                   FullPathName(file.string()), "");
}

bool IsPasswordFile(const fs::path& file) {
  return EqualsNoCase(file.filename().string(), "Narvos2000.ini");
}

std::size_t GetProfileString(std::optional<std::string_view> section,
                             std::optional<std::string_view> key, std::string_view default_value,
                             std::string* buffer, std::size_t size, const fs::path& file) {
  return IniSnapshot::Load(file).GetProfileString(section, key, default_value, buffer, size);
}

Change Change::Set(std::string_view section, std::string_view key, std::string_view value) {
  return {std::string(section), std::string(key), std::string(value)};
}

Change Change::DeleteKey(std::string_view section, std::string_view key) {
  return {std::string(section), std::string(key), std::nullopt};
}

Change Change::DeleteSection(std::string_view section) {
  return {std::string(section), std::nullopt, std::nullopt};
}

namespace {

// True when the change altered the document.
bool ApplyTo(Document& doc, std::string_view section, std::optional<std::string_view> key,
             std::optional<std::string_view> value) {
  if (!key) return doc.DeleteSection(section);
  if (!value) return doc.DeleteKey(section, *key);
  doc.Set(section, *key, *value);
  return true;
}

// A file whose owner may not write it is read-only: it is never replaced.
std::error_code CheckWritable(const fs::path& resolved) {
  struct stat st {};
  if (lstat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

// A failure, and what it concerns: the file, or the folder in which the
// replacement could not be created.
struct Failure {
  std::error_code cause;
  fs::path concerns;
};

// The bytes of `doc` on disk and the mode a write gives the file.
std::string Bytes(const Document& doc) {
  std::string bytes =
      doc.encoding == Encoding::kCp1252 ? Utf8ToCp1252(doc.Serialise()) : doc.Serialise();
  if (doc.utf8_mark) bytes.insert(0, kUtf8Mark);
  return bytes;
}
mode_t ModeOf(const fs::path& resolved, const WriteOptions& options) {
  return options.owner_only || IsPasswordFile(resolved) ? paths::kOwnerOnly : paths::kKeepMode;
}

Failure Replace(const fs::path& resolved, const Document& doc, const WriteOptions& options) {
  if (std::error_code e = CheckWritable(resolved)) return {e, resolved};
  paths::AtomicFileWriter writer(resolved, ModeOf(resolved, options));
  std::error_code e = writer.Open();
  if (e && !writer.failed_folder().empty()) return {e, writer.failed_folder()};
  if (!e) e = writer.Write(Bytes(doc));
  // Into the file read only (WriteOptions::only_into): checked once more
  // right before the rename.
  if (!e) e = writer.Commit(options.only_into);
  return {e, resolved};
}

// Applies `changes` to `doc` in order; true when any of them changed it.
bool ApplyAll(Document& doc, std::span<const Change> changes) {
  bool changed = false;
  for (const Change& c : changes) {
    const std::optional<std::string_view> key =
        c.key ? std::optional<std::string_view>(*c.key) : std::nullopt;
    const std::optional<std::string_view> value =
        c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    if (ApplyTo(doc, c.section, key, value)) changed = true;
  }
  return changed;
}

bool Fail(std::error_code* ec, fs::path* concerns, Failure failure) {
  if (ec) *ec = failure.cause;
  if (concerns) *concerns = std::move(failure.concerns);
  return false;
}

// The document of `file` with `apply` applied: `resolved` its name found
// without regard to case, `changed` whether `apply` changed it. False, with
// `ec` set, when the file cannot be read (or is no longer the one read).
template <typename ApplyFn>
bool Apply(const fs::path& file, ApplyFn apply, const WriteOptions& options, fs::path* resolved,
           Document* doc, bool* changed, std::error_code* ec, fs::path* concerns) {
  if (ec) ec->clear();
  *resolved = paths::ResolvePathNoCase(file);
  // A write into the file its caller read: the name must still lead to it.
  if (options.only_into) {
    if (std::error_code e = paths::StillLeadsTo(*resolved, *options.only_into)) {
      return Fail(ec, concerns, {e, *resolved});
    }
  }
  std::error_code load_ec;
  if (LoadDocument(*resolved, doc, &load_ec) == Load::kFailed) {
    return Fail(ec, concerns, {load_ec, *resolved});
  }
  *changed = apply(*doc);
  return true;
}

// Reads `file`, applies `apply` to it and, when that changed it, replaces it.
template <typename ApplyFn>
bool Rewrite(const fs::path& file, ApplyFn apply, const WriteOptions& options, std::error_code* ec,
             fs::path* concerns) {
  fs::path resolved;
  Document doc;
  bool changed = false;
  if (!Apply(file, apply, options, &resolved, &doc, &changed, ec, concerns)) return false;
  if (!changed) return true;
  if (Failure f = Replace(resolved, doc, options); f.cause) return Fail(ec, concerns, std::move(f));
  return true;
}

}  // namespace

bool WriteProfileString(std::optional<std::string_view> section,
                        std::optional<std::string_view> key,
                        std::optional<std::string_view> value, const fs::path& file,
                        const WriteOptions& options, std::error_code* ec) {
  if (!section) {
    if (ec) *ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return Rewrite(
      file, [&](Document& doc) { return ApplyTo(doc, *section, key, value); }, options, ec,
      nullptr);
}

bool WriteProfileStrings(const fs::path& file, std::span<const Change> changes,
                         const WriteOptions& options, std::error_code* ec, fs::path* concerns) {
  return Rewrite(
      file, [&](Document& doc) { return ApplyAll(doc, changes); }, options, ec, concerns);
}

bool RenderProfileStrings(const fs::path& file, std::span<const Change> changes, std::string* bytes,
                          mode_t* mode, const WriteOptions& options, std::error_code* ec) {
  bytes->clear();
  fs::path resolved;
  Document doc;
  bool changed = false;
  if (!Apply(file, [&](Document& d) { return ApplyAll(d, changes); }, options, &resolved, &doc,
             &changed, ec, nullptr) ||
      !changed) {
    return false;
  }
  if (std::error_code e = CheckWritable(resolved)) return Fail(ec, nullptr, {e, resolved});
  *bytes = Bytes(doc);
  *mode = ModeOf(resolved, options);
  return true;
}

std::optional<std::string> EditProfileBytes(std::string_view bytes, std::span<const Change> changes,
                                            Encoding encoding) {
  Document doc;
  ParseBytes(bytes, encoding, &doc);
  if (!ApplyAll(doc, changes)) return std::nullopt;
  return Bytes(doc);
}

IniFile::IniFile(fs::path path, WriteOptions options)
    : path_(std::move(path)), options_(options) {}

std::string IniFile::Read(std::string_view section, std::string_view key,
                          std::string_view default_value, std::size_t buffer_size) const {
  return IniSnapshot::Load(path_).Read(section, key, default_value, buffer_size);
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  return IniSnapshot::Load(path_).Find(section, key);
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  return IniSnapshot::Load(path_).Keys(section);
}

std::vector<std::string> IniFile::Sections() const { return IniSnapshot::Load(path_).Sections(); }

bool IniFile::HasSection(std::string_view section) const {
  return IniSnapshot::Load(path_).HasSection(section);
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value,
                    std::error_code* ec) const {
  return WriteProfileString(section, key, value, path_, options_, ec);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key, std::error_code* ec) const {
  return WriteProfileString(section, key, std::nullopt, path_, options_, ec);
}

bool IniFile::DeleteSection(std::string_view section, std::error_code* ec) const {
  return WriteProfileString(section, std::nullopt, std::nullopt, path_, options_, ec);
}

bool IniFile::Apply(std::span<const Change> changes, std::error_code* ec, fs::path* concerns,
                    std::optional<paths::FileIdentity> only_into) const {
  WriteOptions options = options_;
  if (only_into) options.only_into = only_into;
  return WriteProfileStrings(path_, changes, options, ec, concerns);
}

std::optional<paths::FileIdentity> IniFile::Identity(std::error_code* ec) const {
  return paths::IdentityOf(paths::ResolvePathNoCase(path_), ec);
}

}  // namespace narvos::ini
