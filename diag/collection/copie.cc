#include "diag/collection/copie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "platform/values.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

constexpr size_t kBlocco = 1 << 16;

// A source opened for reading; a missing one or one that is no regular file
// gives ENOENT.
class Sorgente {
 public:
  explicit Sorgente(const fs::path& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      errore_ = Errno(errno);
      return;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      errore_ = Errno(errno);
    } else if (!S_ISREG(st.st_mode)) {
      errore_ = Errno(ENOENT);
    } else {
      size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ~Sorgente() {
    if (fd_ >= 0) close(fd_);
  }
  Sorgente(const Sorgente&) = delete;
  Sorgente& operator=(const Sorgente&) = delete;

  std::error_code errore() const { return errore_; }
  uint64_t size() const { return size_; }

  // Copies `length` bytes from `offset` into `out`.
  std::error_code CopiaIn(paths::AtomicFileWriter& out, uint64_t offset, uint64_t length) {
    std::vector<char> buf(kBlocco);
    while (length > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
      const ssize_t n = pread(fd_, buf.data(), want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Errno(errno);
      if (n == 0) break;  // the file shrank meanwhile: what was there is copied
      if (std::error_code ec = out.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
        return ec;
      }
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return {};
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::error_code errore_;
};

std::error_code Scrivi(Sorgente& src, const fs::path& dst, uint64_t offset, uint64_t length,
                       mode_t mode = paths::kKeepMode) {
  paths::AtomicFileWriter out(dst, mode);
  if (std::error_code ec = out.Open()) return ec;
  if (std::error_code ec = src.CopiaIn(out, offset, length)) return ec;
  return out.Commit();
}

bool Separatore(char c) { return c == '/' || c == '\\'; }
bool Controllo(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::error_code CopiaFile(const fs::path& sorgente, const fs::path& destinazione) {
  Sorgente src(sorgente);
  if (src.errore()) return src.errore();
  return Scrivi(src, destinazione, 0, src.size());
}

std::error_code CopiaCoda(const fs::path& sorgente, const fs::path& destinazione, uint64_t limite,
                          bool anche_vuota) {
  Sorgente src(sorgente);
  if (src.errore()) {
    if (anche_vuota && src.errore() == std::errc::no_such_file_or_directory) {
      return paths::AtomicWriteFile(destinazione, "");
    }
    return src.errore();
  }
  uint64_t offset = 0;
  uint64_t n = src.size();
  if (n > limite) {
    offset = n - limite;
    n = limite;
  }
  if (n == 0 && !anche_vuota) return {};
  return Scrivi(src, destinazione, offset, n);
}

void CopiaCodaFile(const fs::path& sorgente, const fs::path& destinazione) {
  (void)CopiaCoda(sorgente, destinazione, kLimiteCoda, false);
}

std::string MascheraPassword(std::string_view testo) {
  std::string out;
  out.reserve(testo.size());
  size_t at = 0;
  while (at < testo.size()) {
    size_t end = testo.find('\n', at);
    end = end == std::string_view::npos ? testo.size() : end + 1;
    std::string_view line = testo.substr(at, end - at);
    at = end;
    std::string_view ending;
    const size_t body_end = line.find_first_of("\r\n");
    if (body_end != std::string_view::npos) {
      ending = line.substr(body_end);
      line = line.substr(0, body_end);
    }
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, eq)), "PwdID") &&
        !Trim(line.substr(eq + 1)).empty()) {
      out.append(line.substr(0, eq + 1));
      out.append("********");
    } else {
      out.append(line);
    }
    out.append(ending);
  }
  return out;
}

std::error_code CopiaImpostazioniMascherate(const fs::path& sorgente,
                                            const fs::path& destinazione) {
  Sorgente src(sorgente);
  if (src.errore()) return src.errore();
  std::string testo;
  std::error_code ec;
  if (!paths::ReadFile(sorgente, &testo, &ec)) return ec;
  return paths::AtomicWriteFile(destinazione, MascheraPassword(testo), paths::kOwnerOnly);
}

std::optional<std::string> NomeSicuro(std::string_view nome) {
  if (nome.empty() || nome.find("..") != std::string_view::npos) return std::nullopt;
  for (char c : nome) {
    if (Separatore(c) || Controllo(c)) return std::nullopt;
  }
  return std::string(nome);
}

std::string CodiceSicuro(std::string_view codice) {
  std::string out(codice);
  for (size_t i = 0; i < out.size(); ++i) {
    const bool in_dots = codice[i] == '.' && ((i > 0 && codice[i - 1] == '.') ||
                                              (i + 1 < codice.size() && codice[i + 1] == '.'));
    if (Separatore(codice[i]) || Controllo(codice[i]) || in_dots) out[i] = '_';
  }
  return out;
}

PercorsoDati DividiPercorso(std::string_view percorso) {
  PercorsoDati p;
  const size_t sep = percorso.find_last_of("/\\");
  if (sep == std::string_view::npos) {
    p.nome = std::string(percorso);
    return p;
  }
  p.ha_cartella = true;
  p.cartella = std::string(percorso.substr(0, sep));
  p.nome = std::string(percorso.substr(sep + 1));
  return p;
}

fs::path RisolviPercorsoDati(std::string_view percorso, const fs::path& base) {
  std::string testo(percorso);
  std::replace(testo.begin(), testo.end(), '\\', '/');
  fs::path p(testo);
  if (p.is_relative()) p = base / p;
  return paths::ResolvePathNoCase(p.lexically_normal());
}

}  // namespace narvos::diag
