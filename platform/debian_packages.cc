/*
 * Finds which installed dpkg package lists a given file by reading dpkg's status file and
 * per-package file lists under a chosen root. Load keeps the paragraphs whose Status shows the
 * package at least unpacked, reads each one's list and maps every listed path to an index into
 * packages_. OwnerOf loads on its first call, then looks up each name Candidates builds for the
 * file: as given, canonical, and its merged-/usr alias. A missing status file leaves both tables
 * empty, and the database is not read again.
 */
#include "platform/debian_packages.h"

#include <string_view>

#include "platform/paths.h"

namespace narvos::debian {

namespace fs = std::filesystem;

namespace {

// Strips spaces and tabs at both ends and a carriage return at the end, so lines ending in CRLF
// compare cleanly.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One paragraph of the status file: the fields this reader needs.
struct Paragraph {
  std::string package, architecture, version, status;
};

// Only the last word of Status counts: "install ok installed" gives true, "deinstall ok
// config-files" gives false.
bool Installed(std::string_view status) {
  // "want flag state": the package's files are in place once it is at least
  // unpacked.
  const size_t last = status.rfind(' ');
  const std::string_view state = last == std::string_view::npos ? status : status.substr(last + 1);
  return state == "installed" || state == "unpacked" || state == "half-configured" ||
         state == "triggers-awaited" || state == "triggers-pending";
}

}  // namespace

PackageDatabase::PackageDatabase(fs::path root) : root_(std::move(root)) {}

void PackageDatabase::Load() {
  // Set before reading, so a missing status file is not tried again on each OwnerOf.
  loaded_ = true;
  const fs::path admin = root_ / "var/lib/dpkg";
  std::string status;
  if (!paths::ReadFile(admin / "status", &status)) return;
  std::vector<Paragraph> paragraphs;
  Paragraph current;
  auto flush = [&] {
    if (!current.package.empty() && Installed(current.status)) paragraphs.push_back(current);
    current = Paragraph();
  };
  size_t start = 0;
  // The bound is <= so a last line without a newline is still read; a blank line closes a
  // paragraph, and the empty piece after a final newline ends the loop.
  while (start <= status.size()) {
    size_t end = status.find('\n', start);
    if (end == std::string::npos) end = status.size();
    const std::string_view line(status.data() + start, end - start);
    start = end + 1;
    if (Trim(line).empty()) {
      flush();
      if (end == status.size()) break;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;  // a continued field
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    // Keys match case-sensitively and untrimmed; values are trimmed, and fields other than these
    // four are ignored.
    const std::string value(Trim(line.substr(colon + 1)));
    if (key == "Package")
      current.package = value;
    else if (key == "Architecture")
      current.architecture = value;
    else if (key == "Version")
      current.version = value;
    else if (key == "Status")
      current.status = value;
  }
  flush();

  for (const Paragraph& p : paragraphs) {
    // A list is named by the package, or by package:architecture for a
    // package that may be installed for several architectures.
    std::string list;
    std::error_code ec;
    // The multi-arch name comes first: libc6 with Architecture amd64 tries libc6:amd64.list, then
    // libc6.list.
    for (const std::string& name : {p.package + ":" + p.architecture, p.package}) {
      if (paths::ReadFile(admin / "info" / (name + ".list"), &list, &ec)) break;
      list.clear();
    }
    // A package with no readable or non-empty list gets no entry and owns no file.
    if (list.empty()) continue;
    const auto index = static_cast<uint32_t>(packages_.size());
    packages_.push_back({p.package, p.version});
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find('\n', at);
      if (end == std::string::npos) end = list.size();
      std::string_view line(list.data() + at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // emplace keeps an existing entry, so a path in several lists, such as "/.", stays with the
      // package read first.
      if (!line.empty()) files_.emplace(std::string(line), index);
      at = end + 1;
    }
  }
}

std::vector<std::string> PackageDatabase::Candidates(const fs::path& file) const {
  std::vector<std::string> out;
  auto under_root = [&](const fs::path& p) -> std::string {
    const fs::path rel = p.lexically_normal().lexically_relative(root_.lexically_normal());
    // Paths outside the root give an empty text, which add drops: with root /r, /r/usr/lib/a gives
    // "/usr/lib/a", /r itself gives "/", and /usr/lib/a gives nothing.
    if (rel.empty() || *rel.begin() == "..") return {};
    return "/" + (rel == "." ? std::string() : rel.string());
  };
  auto add = [&](const std::string& path) {
    if (path.empty()) return;
    for (const auto& known : out) {
      if (known == path) return;
    }
    out.push_back(path);
    // Merged /usr: each of these folders is reached under both names.
    for (std::string_view top : {"/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin"}) {
      const std::string usr = "/usr" + std::string(top);
      if (path.starts_with(usr + "/"))
        out.push_back(std::string(top) + path.substr(usr.size()));
      else if (path.starts_with(std::string(top) + "/"))
        out.push_back("/usr" + path);
    }
  };
  const fs::path absolute = file.is_absolute() ? file : root_ / file;
  add(under_root(absolute));
  std::error_code ec;
  // Resolves symlinks along the existing part of the path, so a link is also looked up by its
  // target; on error only the lexical form is tried.
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (!ec) add(under_root(canonical));
  return out;
}

PackageDatabase::Owner PackageDatabase::OwnerOf(const fs::path& file) {
  if (!loaded_) Load();
  for (const std::string& candidate : Candidates(file)) {
    const auto it = files_.find(candidate);
    if (it != files_.end()) return packages_[it->second];
  }
  return {};
}

}  // namespace narvos::debian
