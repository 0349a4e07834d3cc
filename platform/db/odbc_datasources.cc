// ODBC data-source enumeration through unixODBC, and the data sources'
// file written by this system, read back through unixODBC's installer
// library (odbcinst).
#include <fcntl.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/causes.h"
#include "platform/db/db.h"
#include "platform/db/values.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace narvos::db {

namespace {

std::mutex& InstallerMutex() {
  static std::mutex mu;
  return mu;
}

// Puts the installer in system or user mode and back to both.
class ConfigMode {
 public:
  explicit ConfigMode(bool system) { SQLSetConfigMode(system ? ODBC_SYSTEM_DSN : ODBC_USER_DSN); }
  ~ConfigMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
};

// An ODBC 3 environment handle for the listings, freed with the object.
class Environment {
 public:
  Environment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      throw DbError(ErrorCode::kGeneric, "ambiente ODBC non disponibile");
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV get() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

}  // namespace

std::vector<DataSourceInfo> ListDataSources() {
  std::vector<DataSourceInfo> out;
  const Environment environment;
  SQLHENV env = environment.get();
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR driver[256];
  SQLSMALLINT nl = 0, dl = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDataSources(env, dir, name, sizeof name, &nl, driver, sizeof driver, &dl))) {
    out.push_back({reinterpret_cast<char*>(name), reinterpret_cast<char*>(driver)});
    dir = SQL_FETCH_NEXT;
  }
  std::sort(out.begin(), out.end(),
            [](const DataSourceInfo& a, const DataSourceInfo& b) { return CompareNoCase(a.name, b.name) < 0; });
  return out;
}

std::vector<DriverInfo> ListDrivers() {
  std::vector<DriverInfo> out;
  const Environment environment;
  SQLHENV env = environment.get();
  std::vector<SQLCHAR> name(512), attributes(4096);
  SQLSMALLINT nl = 0, al = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  for (;;) {
    const SQLRETURN rc =
        SQLDrivers(env, dir, name.data(), static_cast<SQLSMALLINT>(name.size()), &nl,
                   attributes.data(), static_cast<SQLSMALLINT>(attributes.size()), &al);
    if (!SQL_SUCCEEDED(rc)) break;
    DriverInfo d;
    d.name = reinterpret_cast<const char*>(name.data());
    // "key=value\0key=value\0\0", cut at the buffer when it did not fit.
    const size_t length = std::min(static_cast<size_t>(al < 0 ? 0 : al), attributes.size() - 1);
    std::string_view rest(reinterpret_cast<const char*>(attributes.data()), length);
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\0'), rest.size());
      const std::string_view pair = rest.substr(0, end);
      if (pair.empty()) break;
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos) {
        d.attributes.emplace_back(std::string(pair.substr(0, eq)),
                                  std::string(pair.substr(eq + 1)));
      }
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    out.push_back(std::move(d));
    dir = SQL_FETCH_NEXT;
  }
  return out;
}

namespace {

constexpr const char* kListSection = "ODBC Data Sources";

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

[[noreturn]] void Refuse(std::string_view name, std::string_view what) {
  throw DbError(ErrorCode::kGeneric,
                "impossibile scrivere l'origine dati " + std::string(name) + ": " + std::string(what));
}

void CheckText(std::string_view name, std::string_view text) {
  if (HasControlCharacter(text)) Refuse(name, "un nome o un valore contiene un carattere di controllo");
}

// One key of the data sources' file as the driver manager reads it: its
// value, or nullopt when the file, section or key is missing.
//
// The installer keeps what it answered in memory for the process's
// lifetime, keyed by every argument (the default included) and never
// checked against the file, which another program (or this one) may have
// replaced since: each question here brings a default never asked before,
// so that it is answered from the file.
std::optional<std::string> ReadBack(bool system, const std::string& section,
                                    const std::string& key) {
  static std::atomic<unsigned> asked{0};
  const std::string absent = "<assente " + std::to_string(getpid()) + "-" +
                             std::to_string(asked++) + ">";
  std::vector<char> buffer(4096, '\0');
  ConfigMode mode(system);
  const int length =
      SQLGetPrivateProfileString(section.c_str(), key.c_str(), absent.c_str(), buffer.data(),
                                 static_cast<int>(buffer.size()), "ODBC.INI");
  std::string value(buffer.data(), static_cast<size_t>(std::clamp(length, 0, 4095)));
  value = value.c_str();
  if (value == absent) return std::nullopt;
  return value;
}

// The keys of a section as the driver manager lists them (a list is read
// from the file every time).
std::vector<std::string> ReadBackKeys(bool system, const std::string& section) {
  std::vector<char> buffer(16384, '\0');
  ConfigMode mode(system);
  const int length = SQLGetPrivateProfileString(section.c_str(), nullptr, "", buffer.data(),
                                                static_cast<int>(buffer.size()), "ODBC.INI");
  std::vector<std::string> keys;
  const std::string_view all(buffer.data(),
                             static_cast<size_t>(std::clamp(length, 0, 16383)));
  size_t at = 0;
  while (at < all.size()) {
    const size_t end = std::min(all.find('\0', at), all.size());
    if (end > at) keys.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  return keys;
}

// What the steps leave in the file, for the read-back: each key set or
// removed by the last step that names it, and each section removed with
// the keys set in it since.
struct Expected {
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> keys;
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;

  explicit Expected(std::span<const ini::Change> changes) {
    for (const ini::Change& c : changes) {
      std::erase_if(keys, [&](const auto& k) {
        return EqualsNoCase(std::get<0>(k), c.section) &&
               (!c.key || EqualsNoCase(std::get<1>(k), *c.key));
      });
      if (!c.key) {
        std::erase_if(sections, [&](const auto& s) { return EqualsNoCase(s.first, c.section); });
        sections.emplace_back(c.section, std::vector<std::string>{});
        continue;
      }
      keys.emplace_back(c.section, *c.key, c.value);
      for (auto& [section, names] : sections) {
        if (!EqualsNoCase(section, c.section)) continue;
        std::erase_if(names, [&](const std::string& n) { return EqualsNoCase(n, *c.key); });
        if (c.value) names.push_back(*c.key);
      }
    }
  }

  // What the driver manager reads otherwise than the steps left it, or
  // empty when it reads it all as written.
  std::string Mismatch(bool system) const {
    for (const auto& [section, key, value] : keys) {
      if (ReadBack(system, section, key) != value) return "[" + section + "] " + key;
    }
    for (const auto& [section, names] : sections) {
      std::vector<std::string> read = ReadBackKeys(system, section);
      std::vector<std::string> want = names;
      for (auto* list : {&read, &want}) {
        for (std::string& n : *list) n = FoldCase(n);
        std::sort(list->begin(), list->end());
      }
      if (read != want) return "[" + section + "]";
    }
    return {};
  }
};

}  // namespace

DataSourceWriter::DataSourceWriter(bool system) : system_(system) {
  std::filesystem::path file;
  if (system) {
    const char* dir = std::getenv("ODBCSYSINI");
    file = std::filesystem::path(dir && *dir ? dir : "/etc") / "odbc.ini";
  } else if (const char* ini = std::getenv("ODBCINI"); ini && *ini) {
    file = ini;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    file = std::filesystem::path(home) / ".odbc.ini";
  }
  file_ = file.string();
}

void DataSourceWriter::Remove(std::string_view name) {
  CheckText(name, name);
  name_ = name;
  changes_.push_back(ini::Change::DeleteSection(name));
  changes_.push_back(ini::Change::DeleteKey(kListSection, name));
}

void DataSourceWriter::List(std::string_view name, std::string_view driver) {
  for (std::string_view text : {name, driver}) CheckText(name, text);
  name_ = name;
  changes_.push_back(ini::Change::Set(kListSection, name, driver));
}

void DataSourceWriter::Create(std::string_view name, std::string_view driver) {
  for (std::string_view text : {name, driver}) CheckText(name, text);
  name_ = name;
  changes_.push_back(ini::Change::Set(name, "Driver", driver));
}

void DataSourceWriter::Set(std::string_view name, std::string_view key, std::string_view value) {
  for (std::string_view text : {name, key, value}) CheckText(name, text);
  name_ = name;
  changes_.push_back(ini::Change::Set(name, key, value));
}

namespace {

// Replaces `file` with `bytes` beside it, keeping its mode, its owner and
// group where this user may give them, and the target of a link; into the
// file `only_into` names, when given. The cause and what it concerns (the
// file, or the folder in which the replacement could not be made) when it
// fails; the file is then as it was.
struct WriteFailure {
  std::error_code cause;
  std::string concerns;
};
WriteFailure ReplaceFile(const std::string& file, std::string_view bytes,
                         std::optional<paths::FileIdentity> only_into) {
  struct stat before {};
  const bool existed = stat(file.c_str(), &before) == 0;
  paths::AtomicFileWriter writer(file);
  std::error_code ec = writer.Open();
  if (ec && !writer.failed_folder().empty()) return {ec, writer.failed_folder().string()};
  if (!ec) ec = writer.Write(bytes);
  if (!ec && existed && !writer.in_place()) {
    // Refused to anyone but root for the owner: the group alone then.
    if (chown(writer.temporary().c_str(), before.st_uid, before.st_gid) != 0) {
      [[maybe_unused]] const int ignored = chown(writer.temporary().c_str(), -1, before.st_gid);
    }
  }
  if (!ec) ec = writer.Commit(only_into);
  if (ec) return {ec, file};
  return {};
}

}  // namespace

void DataSourceWriter::Write() {
  std::lock_guard<std::mutex> lock(InstallerMutex());
  if (file_.empty()) {
    Refuse(name_, "nessun file delle origini dati (HOME e ODBCINI non sono impostate)");
  }
  // The file read whole, the one the replacement may replace; none is an
  // empty one. A settings file past the bound (ini::kMaxFileSize) is
  // refused unread.
  std::error_code ec;
  std::optional<paths::FileIdentity> identity = paths::IdentityOf(file_, &ec);
  std::string old_bytes;
  paths::ReadInfo read;
  if (identity && !paths::ReadFile(file_, &old_bytes, &ec, ini::kMaxFileSize, &read)) {
    if (ec == paths::ReadRefusal::kTooLarge) Refuse(name_, ini::TooLargeCause(file_, read.size));
    Refuse(name_, DescribeError(ec, file_));
  }
  if (!identity && ec != std::errc::no_such_file_or_directory) {
    Refuse(name_, DescribeError(ec, file_));
  }
  // A file this user may not write is not replaced either, whoever may write
  // its folder.
  if (identity && faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0) {
    Refuse(name_, DescribeError(std::error_code(errno, std::generic_category()), file_));
  }
  const std::optional<std::string> bytes =
      ini::EditProfileBytes(old_bytes, changes_, ini::Encoding::kBytes);
  if (bytes) {
    if (const WriteFailure f = ReplaceFile(file_, *bytes, identity); f.cause) {
      if (f.concerns == file_) Refuse(name_, DescribeError(f.cause, file_));
      Refuse(name_ + " in " + file_, DescribeError(f.cause, f.concerns));
    }
  }
  // Read back through the driver manager: it reads the data source as
  // written, or what was written goes back to what was there.
  const std::string mismatch = Expected(changes_).Mismatch(system_);
  changes_.clear();
  if (mismatch.empty()) return;
  std::string what =
      JoinCause("il gestore ODBC non rilegge come scritto " + mismatch, file_, {});
  std::error_code put_back;
  const std::optional<paths::FileIdentity> written =
      bytes ? paths::IdentityOf(file_, &put_back) : std::nullopt;
  if (written && identity) {
    put_back = ReplaceFile(file_, old_bytes, written).cause;
  } else if (written) {
    // There was none: the file made (through a link, the file it leads
    // to) is removed again, unless another has replaced it meanwhile.
    put_back = paths::StillLeadsTo(file_, *written);
    const std::filesystem::path made = paths::ResolveLinks(file_);
    if (!put_back && unlink(made.c_str()) != 0) put_back = {errno, std::generic_category()};
  }
  if (put_back) what += "; il file non è tornato com'era: " + DescribeError(put_back, file_);
  Refuse(name_, what);
}

void WriteDataSource(std::string_view name, std::string_view driver,
                     std::span<const std::pair<std::string, std::string>> attributes, bool system) {
  DataSourceWriter writer(system);
  writer.Remove(name);
  writer.List(name, driver);
  writer.Create(name, driver);
  for (const auto& [key, value] : attributes) writer.Set(name, key, value);
  writer.Write();
}

}  // namespace narvos::db
