/*
 * Holds the collection's folders through descriptors and makes, locks, empties and removes them.
 * ApriRaccolta opens or makes the collection folder and refuses a link, another user's folder
 * (root aside) or one writable by group or others. CartellaPrivata::Crea first clears this user's
 * private folders that no run holds locked, then tries up to 100 random names for a 0700 folder
 * that it locks with flock; Elimina, also called by the destructor, empties and removes it.
 * Emptying walks sub-folders with openat and O_NOFOLLOW down to a fixed depth, and a folder is
 * unlinked only while its name still leads to the same device and inode.
 */
#include "diag/collection/cartelle.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/collection/crea_file_dati.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// The default argument is read at the call, so Errno must run before any other system call changes
// errno.
std::error_code Errno(int e = errno) { return std::error_code(e, std::generic_category()); }

// O_DIRECTORY and O_NOFOLLOW make the open fail on anything but a real folder, a symbolic link
// included.
constexpr int kFlagCartella = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// The deepest a folder is emptied.
constexpr int kProfonditaMassima = 16;

// The names in the folder held by `fd` ("." and ".." left out).
std::vector<std::string> Nomi(int fd) {
  std::vector<std::string> nomi;
  // fdopendir takes over the descriptor it gets and closedir closes it, so it works on a copy; the
  // copy shares the file offset, hence rewinddir.
  const int copia = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copia < 0) return nomi;
  DIR* dir = fdopendir(copia);
  if (dir == nullptr) {
    close(copia);
    return nomi;
  }
  rewinddir(dir);
  while (dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") nomi.emplace_back(n);
  }
  closedir(dir);
  return nomi;
}

void Svuota(int fd, int profondita) {
  for (const std::string& nome : Nomi(fd)) {
    // Without AT_REMOVEDIR, unlinkat removes a file or a link itself and refuses a folder with
    // EISDIR or EPERM; any other failure passes the name over.
    if (unlinkat(fd, nome.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    if (profondita >= kProfonditaMassima) continue;
    // An entry swapped for a link after the failed unlink is refused here by O_NOFOLLOW.
    const int sotto = openat(fd, nome.c_str(), kFlagCartella);
    if (sotto < 0) continue;
    Svuota(sotto, profondita + 1);
    close(sotto);
    unlinkat(fd, nome.c_str(), AT_REMOVEDIR);
  }
}

// Whether `nome` in the folder `fd` is still the folder `identita`.
bool AncoraLi(int fd, const std::string& nome, const paths::FileIdentity& identita) {
  struct stat st;
  // Device and inode are compared, so a folder renamed away and replaced by another of the same
  // name is left alone.
  return fstatat(fd, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         paths::FileIdentity{st.st_dev, st.st_ino} == identita;
}

// Removes the private folders of this user's in `raccolta` that no running
// collection holds locked.
void EliminaAbbandonate(const CartellaAperta& raccolta) {
  for (const std::string& nome : Nomi(raccolta.fd())) {
    if (!nome.starts_with(kPrefissoPrivata)) continue;
    CartellaAperta vecchia(openat(raccolta.fd(), nome.c_str(), kFlagCartella));
    if (!vecchia.aperta()) continue;  // a link, a file, a FIFO: no folder of a run
    struct stat st;
    if (fstat(vecchia.fd(), &st) != 0 || st.st_uid != geteuid()) continue;
    // flock is released when the holder's descriptor closes, so a killed run's folder locks at
    // once, and a running one's does not.
    if (flock(vecchia.fd(), LOCK_EX | LOCK_NB) != 0) continue;  // a run holds it
    Svuota(vecchia.fd(), 0);
    if (AncoraLi(raccolta.fd(), nome, vecchia.identita())) {
      unlinkat(raccolta.fd(), nome.c_str(), AT_REMOVEDIR);
    }
  }
}

// A name for a new private folder.
std::string NomeNuovo() {
  // 62 symbols; sizeof minus one leaves out the terminating NUL.
  static constexpr char kLettere[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device caso;
  std::string nome(kPrefissoPrivata);
  for (int i = 0; i < 6; ++i) nome += kLettere[caso() % (sizeof kLettere - 1)];
  return nome;
}

}  // namespace

CartellaAperta::~CartellaAperta() {
  if (fd_ >= 0) close(fd_);
}

// The moved-from object keeps -1, so exactly one object closes each descriptor.
CartellaAperta::CartellaAperta(CartellaAperta&& altra) noexcept
    : fd_(std::exchange(altra.fd_, -1)) {}

CartellaAperta& CartellaAperta::operator=(CartellaAperta&& altra) noexcept {
  if (this != &altra) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(altra.fd_, -1);
  }
  return *this;
}

fs::path CartellaAperta::percorso() const {
  // E.g. descriptor 7 gives "/proc/self/fd/7", usable only while this process holds it open.
  return fs::path("/proc/self/fd") / std::to_string(fd_);
}

paths::FileIdentity CartellaAperta::identita() const {
  struct stat st {};
  // A closed folder or a failing fstat yields a default identity.
  if (fd_ < 0 || fstat(fd_, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

std::error_code ApriCartella(const fs::path& percorso, CartellaAperta* cartella) {
  const int fd = open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Errno();
  *cartella = CartellaAperta(fd);
  return {};
}

std::error_code ApriSottocartella(const CartellaAperta& cartella, const std::string& nome,
                                  CartellaAperta* sottocartella) {
  const int fd = openat(cartella.fd(), nome.c_str(), kFlagCartella);
  if (fd < 0) return Errno();
  *sottocartella = CartellaAperta(fd);
  return {};
}

AperturaRaccolta ApriRaccolta(const CartellaAperta& programma, const std::string& nome) {
  AperturaRaccolta a;
  const char* n = nome.c_str();
  int fd = openat(programma.fd(), n, kFlagCartella);
  // Only a missing name is made; EEXIST from mkdirat means another process made it meanwhile, and
  // the name is opened again.
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(programma.fd(), n, 0755) != 0 && errno != EEXIST) {
      a.errore = Errno();
      return a;
    }
    fd = openat(programma.fd(), n, kFlagCartella);
  }
  if (fd < 0) {
    // Saved because fstatat below may overwrite errno.
    const int e = errno;
    struct stat st;
    if (fstatat(programma.fd(), n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        a.rifiuto = RifiutoRaccolta::kCollegamento;
        return a;
      }
      // A file, a FIFO, a device where the folder goes: the folder cannot
      // be made, as mkdir says.
      if (!S_ISDIR(st.st_mode)) {
        a.errore = Errno(EEXIST);
        return a;
      }
    }
    a.errore = Errno(e);
    return a;
  }
  a.cartella = CartellaAperta(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    a.errore = Errno();
    return a;
  }
  // The owner is checked before the write bits, so only one reason is reported.
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    a.rifiuto = RifiutoRaccolta::kAltroUtente;
    a.proprietario = st.st_uid;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    a.rifiuto = RifiutoRaccolta::kScrivibileDaAltri;
    a.modo = st.st_mode & 07777;
  }
  // On a refusal the descriptor is closed, so the caller gets no open folder.
  if (a.rifiuto) a.cartella = CartellaAperta();
  return a;
}

std::error_code CartellaPrivata::Crea(const CartellaAperta& raccolta) {
  Elimina();
  EliminaAbbandonate(raccolta);
  // If all 100 names are taken the result is EEXIST; if the last failure came after mkdirat
  // succeeded, EAGAIN.
  std::error_code ultimo = Errno(EEXIST);
  for (int tentativo = 0; tentativo < 100; ++tentativo) {
    const std::string nome = NomeNuovo();
    if (mkdirat(raccolta.fd(), nome.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Errno();
    }
    CartellaAperta cartella(openat(raccolta.fd(), nome.c_str(), kFlagCartella));
    struct stat st;
    // Another collection that took it, in the moment before the lock below,
    // for one a run left removes it (a folder removed has no link left): a
    // new one is made.
    if (!cartella.aperta() || fstat(cartella.fd(), &st) != 0 || st.st_uid != geteuid() ||
        flock(cartella.fd(), LOCK_EX | LOCK_NB) != 0 || fstat(cartella.fd(), &st) != 0 ||
        st.st_nlink == 0) {
      ultimo = Errno(EAGAIN);
      continue;
    }
    // Sets exactly 0700, whatever bits the umask took from mkdirat.
    fchmod(cartella.fd(), 0700);
    // Only a pointer is kept: `raccolta` must outlive this object, since Elimina reaches through
    // it.
    raccolta_ = &raccolta;
    nome_ = nome;
    // The lock belongs to the open file, so it moves with the descriptor.
    cartella_ = std::move(cartella);
    return {};
  }
  return ultimo;
}

void CartellaPrivata::Elimina() {
  if (!cartella_.aperta()) return;
  Svuota(cartella_.fd(), 0);
  if (raccolta_ && AncoraLi(raccolta_->fd(), nome_, cartella_.identita())) {
    unlinkat(raccolta_->fd(), nome_.c_str(), AT_REMOVEDIR);
  }
  // Closing the descriptor releases the flock.
  cartella_ = CartellaAperta();
  raccolta_ = nullptr;
  nome_.clear();
}

void SvuotaCartella(int fd) { Svuota(fd, 0); }

std::string DescriviUtente(uid_t uid) {
  std::string nome;
  // When the lookup fails or finds no user, only "(uid N)" is returned; a found name gives e.g.
  // "nobody (uid 65534)".
  std::vector<char> buf(16384);
  passwd pw;
  passwd* trovato = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &trovato) == 0 && trovato != nullptr) {
    nome = std::string(trovato->pw_name) + " ";
  }
  return nome + "(uid " + std::to_string(uid) + ")";
}

}  // namespace narvos::diag
