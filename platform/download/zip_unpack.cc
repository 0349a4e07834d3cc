#include "platform/download/zip_unpack.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/causes.h"

namespace narvos::download {
namespace fs = std::filesystem;
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct Entry {
  zip_uint64_t index;
  fs::path path;
  bool directory;
  zip_uint64_t size;
};

// Removes a folder and all it holds at the end of the scope.
class TempFolder {
 public:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Why an archive is refused or cannot be unpacked: the cause in Italian, the
// entry it concerns (empty: the archive as a whole) and the library's or the
// system's own text.
struct Motivo {
  std::string causa;
  std::string voce;
  std::string originale;
};

// The cause of one of libzip's error codes.
std::string ZipCause(int code) {
  switch (code) {
    case ZIP_ER_NOZIP: return "il file non è un archivio zip";
    case ZIP_ER_INCONS: return "archivio zip incoerente";
    case ZIP_ER_CRC: return "dati dell'archivio danneggiati (controllo CRC non superato)";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "dati compressi dell'archivio danneggiati";
    case ZIP_ER_EOF: return "archivio troncato";
    case ZIP_ER_COMPNOTSUPP: return "metodo di compressione non supportato";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "archivio cifrato";
    case ZIP_ER_MULTIDISK: return "archivio diviso in più parti";
    case ZIP_ER_MEMORY: return "memoria esaurita";
    case ZIP_ER_NOENT: return "file inesistente";
    case ZIP_ER_OPEN: return "impossibile aprire l'archivio";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return "errore di lettura dell'archivio";
    default: return "archivio zip non leggibile (codice " + std::to_string(code) + ")";
  }
}

// A failure libzip reports in `error`, about `voce`.
Motivo DaZip(zip_error_t* error, std::string voce) {
  std::string causa = ZipCause(zip_error_code_zip(error));
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    causa += ": " + ErrnoCause(zip_error_code_system(error));
  }
  return {std::move(causa), std::move(voce), zip_error_strerror(error)};
}

// A system call's failure (`error`, an errno value) about `voce`.
Motivo DalSistema(int error, std::string voce) {
  return {ErrnoCause(error), std::move(voce), std::strerror(error)};
}
Motivo DalSistema(const std::error_code& error, std::string voce) {
  return {ErrnoCause(error.value()), std::move(voce), error.message()};
}

// The entry's file type from its Unix mode, when the archive records one;
// 0 when it does not.
mode_t UnixType(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return 0;
  if (opsys != ZIP_OPSYS_UNIX && opsys != ZIP_OPSYS_OS_X) return 0;
  return static_cast<mode_t>(attributes >> 16) & S_IFMT;
}

// Reads the whole archive's table and checks every entry. False with `why`
// when the archive is refused.
bool ListEntries(zip_t* z, std::vector<Entry>* out, Motivo* why) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
      *why = DaZip(zip_get_error(z), "n. " + std::to_string(i + 1));
      return false;
    }
    const std::string_view name = st.name;
    auto path = EntryPath(name);
    if (!path) {
      *why = {"la voce porterebbe fuori dalla cartella di destinazione", std::string(name), ""};
      return false;
    }
    const mode_t type = UnixType(z, index);
    const bool directory = type == S_IFDIR || name.back() == '/' || name.back() == '\\';
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      *why = {"la voce è un collegamento o un file speciale", std::string(name), ""};
      return false;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      *why = {"la voce è cifrata", std::string(name), ""};
      return false;
    }
    if (!directory && path->empty()) {
      *why = {"la voce non ha un nome di file", std::string(name), ""};
      return false;
    }
    out->push_back({index, *path, directory, (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
  }
  return true;
}

// Creates the folders of `rel` below `base` as needed. Every folder on the way
// must be a real folder: a symbolic link or a file there fails (ENOTDIR).
std::error_code MakeFolders(const fs::path& base, const fs::path& rel) {
  fs::path current = base;
  for (const auto& part : rel) {
    current /= part;
    struct stat st;
    if (lstat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      continue;
    }
    if (errno != ENOENT) return std::error_code(errno, std::generic_category());
    if (mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::error_code(errno, std::generic_category());
    }
  }
  return {};
}

// Checks, before anything is moved, that the file `rel` can land in `base`:
// its folders are real folders or missing, and it is no folder itself.
std::error_code CheckLanding(const fs::path& base, const fs::path& rel) {
  fs::path current = base;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    current /= *it;
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return std::error_code(errno, std::generic_category());
    }
    const bool last = std::next(it) == rel.end();
    if (!last && !S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (last && S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  }
  return {};
}

bool Extract(zip_t* z, const Entry& e, const fs::path& file, Motivo* why) {
  const std::string voce = e.path.string();
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z, e.index, 0),
                                                        &zip_fclose);
  if (!in) {
    *why = DaZip(zip_get_error(z), voce);
    return false;
  }
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = DalSistema(errno, voce);
    return false;
  }
  char buffer[64 * 1024];
  zip_uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      *why = DaZip(zip_file_get_error(in.get()), voce);
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    for (zip_int64_t off = 0; off < n;) {
      const ssize_t w = write(fd, buffer + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *why = DalSistema(errno, voce);
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  if (ok && total != e.size) {
    *why = {"la voce è più corta di quanto dice l'archivio", voce, ""};
    ok = false;
  }
  if (ok && fsync(fd) != 0) {
    *why = DalSistema(errno, voce);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *why = DalSistema(errno, voce);
    ok = false;
  }
  const int closed = zip_fclose(in.release());
  if (ok && closed != 0) {
    *why = DaZip(zip_get_error(z), voce);
    ok = false;
  }
  return ok;
}

}  // namespace

std::optional<fs::path> EntryPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive: "C:\x", "C:x"
  fs::path out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

bool UnpackZip(const fs::path& archive, const fs::path& folder, std::string* error) {
  // The cause, the archive and the entry named, the library's text after.
  auto fail = [&](const Motivo& why) {
    std::string nome = archive.string();
    if (!why.voce.empty()) nome += ", voce \"" + why.voce + "\"";
    *error = JoinCause(why.causa, nome, why.originale);
    return false;
  };
  int code = 0;
  ZipPtr z(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    const Motivo why = DaZip(&ze, "");
    zip_error_fini(&ze);
    return fail(why);
  }
  std::vector<Entry> entries;
  Motivo why;
  if (!ListEntries(z.get(), &entries, &why)) return fail(why);
  for (const auto& e : entries) {
    if (e.directory) continue;
    if (auto ec = CheckLanding(folder, e.path)) {
      Motivo landing = DalSistema(ec, e.path.string());
      landing.causa = "la voce non può essere messa in " + folder.string() + ": " + landing.causa;
      return fail(landing);
    }
  }

  auto cartella = [&](Motivo why) {
    why.causa = "impossibile preparare la cartella " + folder.string() + ": " + why.causa;
    return fail(why);
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cartella(DalSistema(ec, ""));
  std::string tmpl = (folder / ".unpack-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return cartella(DalSistema(errno, ""));
  const TempFolder staging{fs::path(tmpl)};

  for (const auto& e : entries) {
    const fs::path rel = e.directory ? e.path : e.path.parent_path();
    if (auto err = MakeFolders(staging.path(), rel)) {
      return fail(DalSistema(err, e.path.string()));
    }
    if (e.directory) continue;
    if (!Extract(z.get(), e, staging.path() / e.path, &why)) {
      return fail(why);
    }
  }

  // Everything was read whole: move it into place. Of entries with one name,
  // the last one read is the file there.
  std::set<fs::path> moved;
  for (const auto& e : entries) {
    const fs::path rel = e.directory ? e.path : e.path.parent_path();
    if (auto err = MakeFolders(folder, rel)) {
      return fail(DalSistema(err, e.path.string()));
    }
    if (e.directory || !moved.insert(e.path).second) continue;
    if (rename((staging.path() / e.path).c_str(), (folder / e.path).c_str()) != 0) {
      return fail(DalSistema(errno, e.path.string()));
    }
  }
  return true;
}

}  // namespace narvos::download
