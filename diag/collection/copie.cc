#include "diag/collection/copie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "diag/collection/cartelle.h"
#include "platform/db/db.h"
#include "platform/db/values.h"
#include "platform/file_reader.h"
#include "platform/paths.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// `length` bytes of `src` from `offset` into the new file `dst`; on failure
// `coinvolto` names the file that failed, the one read or the one written.
std::error_code Scrivi(const paths::FileReader& src, const fs::path& sorgente, const fs::path& dst,
                       mode_t modo, uint64_t offset, uint64_t length, fs::path* coinvolto) {
  auto fallita = [&](const fs::path& file, std::error_code ec) {
    if (coinvolto) *coinvolto = file;
    return ec;
  };
  paths::AtomicFileWriter out(dst, modo, paths::Existing::kReplace);
  if (std::error_code ec = out.Open()) return fallita(dst, ec);
  std::vector<char> buf(1 << 16);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    size_t n = 0;
    if (std::error_code ec = src.ReadAt(offset, buf.data(), want, &n)) {
      return fallita(sorgente, ec);
    }
    if (n == 0) break;  // the file shrank meanwhile: what was there is copied
    if (std::error_code ec = out.Write(std::string_view(buf.data(), n))) return fallita(dst, ec);
    offset += n;
    length -= n;
  }
  if (std::error_code ec = out.Commit()) return fallita(dst, ec);
  return {};
}

// Whether `sorgente` is the file not to be opened, by its entry (a link
// there is no such file: it is refused when opened).
bool DaNonAprireQui(const fs::path& sorgente, const DaNonAprire& da_non_aprire) {
  if (!da_non_aprire) return false;
  const auto voce = paths::EntryIdentityOf(sorgente);
  return voce && *voce == *da_non_aprire;
}

std::error_code Occupato() { return std::make_error_code(std::errc::device_or_resource_busy); }

// The folder of `sorgente`, held open (its links followed: where the
// installation put it), and the path to the file through it, so that only
// the name's last part counts from here on.
std::error_code ApriCartellaDi(const fs::path& sorgente, CartellaAperta* cartella,
                               fs::path* attraverso) {
  if (std::error_code ec = ApriCartella(
          sorgente.has_parent_path() ? sorgente.parent_path() : fs::path("."), cartella)) {
    return ec;
  }
  *attraverso = cartella->percorso() / sorgente.filename();
  return {};
}

bool Separatore(char c) { return c == '/' || c == '\\'; }
bool Controllo(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The keys of the main settings file whose values are secrets: the login's
// password and the user list's default password and PIN.
bool ChiaveSegreta(std::string_view chiave) {
  for (std::string_view segreta : {"PwdID", "PasswordUtenti", "PinUtenti"}) {
    if (EqualsNoCase(chiave, segreta)) return true;
  }
  return false;
}

// The key of a line, also of one commented out (";PwdID=...", "# PwdID"):
// an old password kept under a comment is a password all the same.
std::string_view ChiaveAncheCommentata(std::string_view prima_di_uguale) {
  std::string_view chiave = Trim(prima_di_uguale);
  while (!chiave.empty() && (chiave.front() == ';' || chiave.front() == '#')) {
    chiave = Trim(chiave.substr(1));
  }
  return chiave;
}

}  // namespace

mode_t ModoDellaCopia(int cartella, mode_t modo_sorgente) {
  constexpr int kProfonditaMassima = 256;
  mode_t modo = paths::OwnMode(modo_sorgente);
  // Each folder from the source's up to the root, through "..", never a
  // name: the folders that lead to the source as it lies. One that cannot
  // be looked at, or a path without end, leaves the owner alone.
  CartellaAperta qui(fcntl(cartella, F_DUPFD_CLOEXEC, 0));
  for (int profondita = 0; profondita < kProfonditaMassima; ++profondita) {
    struct stat st, st_sopra;
    if (!qui.aperta() || fstat(qui.fd(), &st) != 0) break;
    if ((st.st_mode & S_IXOTH) == 0) modo &= ~mode_t{S_IRWXO};
    if ((st.st_mode & (S_IXGRP | S_IXOTH)) == 0) modo &= ~mode_t{S_IRWXG};
    CartellaAperta sopra(openat(qui.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!sopra.aperta() || fstat(sopra.fd(), &st_sopra) != 0) break;
    if (st_sopra.st_dev == st.st_dev && st_sopra.st_ino == st.st_ino) return modo;  // the root
    qui = std::move(sopra);
  }
  return modo & S_IRWXU;
}

std::error_code CopiaFile(const fs::path& sorgente, const fs::path& destinazione) {
  // Read by SQLite (a database whole and consistent while other programs
  // write it, and with the locks of this process's own connections kept):
  // through the source's folder, held open, so that only its last part
  // counts, and never through a link there.
  CartellaAperta cartella;
  fs::path attraverso;
  if (std::error_code ec = ApriCartellaDi(sorgente, &cartella, &attraverso)) return ec;
  struct stat st;
  if (lstat(attraverso.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  return db::CopyFile(attraverso, destinazione, paths::Existing::kReplace,
                      ModoDellaCopia(cartella.fd(), st.st_mode), false);
}

std::error_code CopiaCoda(const fs::path& sorgente, const fs::path& destinazione, uint64_t limite,
                          bool anche_vuota, fs::path* coinvolto, const DaNonAprire& da_non_aprire) {
  if (DaNonAprireQui(sorgente, da_non_aprire)) {
    if (coinvolto) *coinvolto = sorgente;
    return Occupato();
  }
  CartellaAperta cartella;
  fs::path attraverso;
  const std::error_code aperta = ApriCartellaDi(sorgente, &cartella, &attraverso);
  const paths::FileReader src(aperta ? sorgente : attraverso, false);
  if (src.error()) {
    if (anche_vuota && src.missing()) {
      std::error_code ec =
          paths::AtomicWriteFile(destinazione, "", paths::kOwnerOnly, paths::Existing::kReplace);
      if (ec && coinvolto) *coinvolto = destinazione;
      return ec;
    }
    if (coinvolto) *coinvolto = sorgente;
    return src.error();
  }
  uint64_t offset = 0;
  uint64_t n = src.size();
  if (n > limite) {
    offset = n - limite;
    n = limite;
  }
  if (n == 0 && !anche_vuota) return {};
  return Scrivi(src, sorgente, destinazione, ModoDellaCopia(cartella.fd(), src.mode()), offset, n,
                coinvolto);
}

void CopiaCodaFile(const fs::path& sorgente, const fs::path& destinazione,
                   const DaNonAprire& da_non_aprire) {
  (void)CopiaCoda(sorgente, destinazione, kLimiteCoda, false, nullptr, da_non_aprire);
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
    if (eq != std::string_view::npos && ChiaveSegreta(ChiaveAncheCommentata(line.substr(0, eq))) &&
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

std::error_code CopiaImpostazioniMascherate(const ini::IniSnapshot& letto,
                                            const fs::path& destinazione) {
  if (letto.missing()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (letto.error()) return letto.error();
  if (letto.info().through_link) {
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  return paths::AtomicWriteFile(destinazione, MascheraPassword(letto.bytes()), paths::kOwnerOnly,
                                paths::Existing::kReplace);
}

std::error_code CopiaImpostazioni(const fs::path& sorgente, const fs::path& destinazione,
                                  uint64_t* dimensione, const DaNonAprire& da_non_aprire) {
  if (DaNonAprireQui(sorgente, da_non_aprire)) return Occupato();
  CartellaAperta cartella;
  fs::path attraverso;
  if (std::error_code ec = ApriCartellaDi(sorgente, &cartella, &attraverso)) return ec;
  const paths::FileReader src(attraverso, false);
  if (src.error()) return src.error();
  // A file past the bound (one padded or sparse) is not read at all.
  if (src.size() > ini::kMaxFileSize) {
    if (dimensione) *dimensione = src.size();
    return paths::ReadRefusal::kTooLarge;
  }
  return Scrivi(src, sorgente, destinazione, ModoDellaCopia(cartella.fd(), src.mode()), 0,
                src.size(), nullptr);
}

std::string CopiaImpostazioniDaSegnalare(const fs::path& sorgente, const fs::path& destinazione,
                                         const DaNonAprire& da_non_aprire) {
  uint64_t dimensione = 0;
  if (CopiaImpostazioni(sorgente, destinazione, &dimensione, da_non_aprire) !=
      paths::ReadRefusal::kTooLarge) {
    return "";
  }
  return ini::TooLargeCause(sorgente, dimensione);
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
