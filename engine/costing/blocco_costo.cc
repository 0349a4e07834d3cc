#include "engine/costing/blocco_costo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/callengine.h"
#include "engine/core/collezione.h"
#include "engine/core/modulo.h"
#include "platform/causes.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

// String-table entries of the lock's causes.
constexpr int kTestoInUso = 20520;         // "database già in uso per il costo delle chiamate"
constexpr int kTestoTitolareIgnoto = 20521;  // ": lo tiene un'altra elaborazione ..."
constexpr int kTestoTitolare = 20522;      // ": lo tiene "
constexpr int kTestoFinestraLoop = 20523;  // " (una finestra ... in modalità Loop ...)"
constexpr int kTestoNonBloccabile = 20524;
constexpr int kTestoRiprova = 20530;       // "; riprovare più tardi"
constexpr int kTestoRegistroAltrui = 20532;  // ": un altro programma usa ancora ... il registro"

constexpr const char* kSorgente = "clsChiamate.Cache";

// ---------------------------------------------------------------- on a file

// The byte the lock takes. SQLite's own locks on a database file sit at
// 1 GiB (its pending byte 0x40000000, the reserved byte after it and the
// 510 shared bytes after that), and with the WAL log its other locks are in
// the -shm file. A lock on a byte never conflicts with reading or writing
// it, but an open-file-description lock does conflict with SQLite's classic
// record locks on the same bytes, even within one process: so the byte is
// far from them, at 2^62, past the end of any database file (SQLite's are
// at most 2^48 bytes) and inside the 63-bit offsets that the kernel and the
// network file systems' lock protocols take.
constexpr off_t kByteBlocco = off_t{1} << 62;

// The descriptors of the lock, by file (device and inode). Closing a
// descriptor of a file drops every classic record lock the process holds
// on it, SQLite's included, while a connection of this process (the run's,
// the front-end's own) may be open on it. So a descriptor opened for the
// lock is never closed: released, it is unlocked and kept for the next
// lock of the same file. Each holder needs a descriptor of its own (locks
// of one open file description never conflict with each other), so a file
// locked by two objects at once gets two.
struct Descrittori {
  std::mutex m;
  std::map<std::pair<dev_t, ino_t>, std::vector<int>> liberi;
};

Descrittori& Pool() {
  static Descrittori* d = new Descrittori;  // never destroyed: see above
  return *d;
}

struct flock ByteBlocco(short tipo) {
  struct flock l {};
  l.l_type = tipo;
  l.l_whence = SEEK_SET;
  l.l_start = kByteBlocco;
  l.l_len = 1;
  l.l_pid = 0;  // required by open-file-description locks
  return l;
}

class BloccoFile final : public BloccoCosto {
 public:
  BloccoFile(std::pair<dev_t, ino_t> file, int fd, int percorso)
      : file_(file), fd_(fd), percorso_(percorso) {}
  ~BloccoFile() override;
  bool Tenuto() override { return true; }
  std::optional<db::FileIdentity> File() const override {
    return db::FileIdentity{file_.first, file_.second};
  }

 private:
  std::pair<dev_t, ino_t> file_;
  int fd_;
  int percorso_;  // the path's lock file, locked (see FileDelPercorso)
};

void Rendi(std::pair<dev_t, ino_t> file, int fd);

BloccoFile::~BloccoFile() {
  struct flock l = ByteBlocco(F_UNLCK);
  (void)fcntl(fd_, F_OFD_SETLK, &l);
  Rendi(file_, fd_);
  ::close(percorso_);  // a file of the lock's own: its lock goes with it
}

// ------------------------------------------------ the path

// SQLite names a database's log and index after the path it opened (links
// resolved), not after the file: a file renamed over that path (a restore)
// takes them over while a run still has the old file open, and two
// connections on two files then share one log. The lock on the file's own
// byte cannot see that, so a run also holds, for as long as it holds the
// file, an open-file-description lock on a file of the path's own: in the
// database's folder, named after it. It records nothing (it stays empty),
// it is never removed (a run that removed it could lock a new one while
// another run holds the old), and it is created with the database file's
// permissions and group, so that whoever may cost the database may lock it.
std::filesystem::path FileDelPercorso(const std::filesystem::path& vero) {
  return vero.parent_path() / ("." + vero.filename().string() + ".narvos-lock");
}

// Opens the lock file of `vero` (the database file's real path, `db` its
// status), creating it when missing and `crea`; -1 with errno when it
// cannot, ENOENT when it is missing and not to be created. A link or
// anything but a regular file in its place is refused (ELOOP, EINVAL).
int ApriFileDelPercorso(const std::filesystem::path& vero, const struct stat& db, bool crea) {
  const std::filesystem::path file = FileDelPercorso(vero);
  const int cartella = ::open(vero.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cartella < 0) return -1;
  const std::string nome = file.filename().string();
  constexpr int kModi = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  for (int prova = 0; prova < 3 && fd < 0; ++prova) {
    if (crea) {
      const mode_t modo = db.st_mode & 0666;
      fd = ::openat(cartella, nome.c_str(), O_RDWR | O_CREAT | O_EXCL | kModi, modo);
      if (fd >= 0) {
        // Never more open than the database, whatever the umask took away.
        (void)::fchmod(fd, modo);
        (void)!::fchown(fd, static_cast<uid_t>(-1), db.st_gid);
        break;
      }
      if (errno != EEXIST) break;
    }
    fd = ::openat(cartella, nome.c_str(), O_RDWR | kModi);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = ::openat(cartella, nome.c_str(), O_RDONLY | kModi);
    }
    if (fd < 0 && errno != ENOENT) break;  // removed meanwhile: made again
  }
  const int errore = errno;
  ::close(cartella);
  if (fd < 0) {
    errno = errore;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Whether the lock file open as `fd` is still the one its name gives (not
// removed, nor another put in its place, since it was opened).
bool AncoraAlSuoPosto(int fd, const std::filesystem::path& file) {
  struct stat aperto {}, ora {};
  return ::fstat(fd, &aperto) == 0 && ::lstat(file.c_str(), &ora) == 0 &&
         aperto.st_dev == ora.st_dev && aperto.st_ino == ora.st_ino;
}

struct flock TuttoIlFile(short tipo) {
  struct flock l {};
  l.l_type = tipo;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  l.l_pid = 0;
  return l;
}

// The cause of a database file another run holds, by its real path.
std::string RifiutoFile(const std::string& nome) {
  return CaricaStringa(kTestoInUso) + " (" + nome + ")" + CaricaStringa(kTestoTitolareIgnoto);
}

[[noreturn]] void NonBloccabile(const std::string& nome, int errore) {
  throw ErroreMotore(kErrBloccoImpossibile, kSorgente,
                     CaricaStringa(kTestoNonBloccabile) + ": " +
                         JoinCause(ErrnoCause(errore), nome, std::generic_category().message(errore)));
}

// ---------------------------------------------------------------- on the server

// The advisory lock's key: one per database (the server keeps advisory
// locks by database). pg_locks shows a bigint key as classid (its high 32
// bits) and objid (its low 32 bits) with objsubid 1.
constexpr int64_t kChiaveAlta = 0x4E415256;  // "NARV"
constexpr int64_t kChiaveBassa = 0x434F5354;  // "COST"
constexpr int64_t kChiave = (kChiaveAlta << 32) | kChiaveBassa;

class BloccoServer final : public BloccoCosto {
 public:
  explicit BloccoServer(std::unique_ptr<db::Connection> conn) : conn_(std::move(conn)) {}
  ~BloccoServer() override {
    // Closing the session releases its advisory lock.
    try {
      conn_->Close();
    } catch (...) {
    }
  }
  bool Tenuto() override {
    if (!vivo_) return false;
    try {
      // The lock is the session's: it holds while the session answers.
      conn_->QueryScalar("SELECT 1");
    } catch (...) {
      vivo_ = false;
    }
    return vivo_;
  }

 private:
  std::unique_ptr<db::Connection> conn_;
  bool vivo_ = true;
};

// Who holds the lock, from pg_stat_activity: "la sessione <pid> (utente
// <u>, postazione <h>, programma <p>, dal <t>)", and its program; empty
// when it is gone.
struct Chi {
  std::string testo;
  std::string programma;
};
Chi Titolare(db::Connection& conn) {
  auto cur = conn.Query(
      "SELECT a.pid, coalesce(a.usename, ''), "
      "coalesce(a.client_hostname, host(a.client_addr), ''), coalesce(a.application_name, ''), "
      "coalesce(to_char(a.backend_start, 'DD/MM/YYYY HH24:MI:SS'), '') "
      "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
      "AND l.classid::bigint = " + std::to_string(kChiaveAlta) +
      " AND l.objid::bigint = " + std::to_string(kChiaveBassa) +
      " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())");
  if (cur->Eof()) return {};
  const std::string programma = cur->Get(3).AsText();
  std::string testo = "la sessione " + cur->Get(0).AsText() + " (";
  std::string dettagli;
  auto aggiungi = [&](const char* cosa, const std::string& valore) {
    if (valore.empty()) return;
    dettagli += (dettagli.empty() ? "" : ", ") + std::string(cosa) + valore;
  };
  aggiungi("utente ", cur->Get(1).AsText());
  aggiungi("postazione ", cur->Get(2).AsText());
  aggiungi("programma ", programma);
  aggiungi("dal ", cur->Get(4).AsText());
  if (dettagli.empty()) return {"la sessione " + cur->Get(0).AsText(), programma};
  return {testo + dettagli + ")", programma};
}

}  // namespace

namespace {

// A descriptor of the file `nome` leads to for the lock, and in `file` the
// device and inode of the file it is open on: a free one of the file the
// path leads to, else a new one, named by the file it opened (another file
// renamed over the path since the look-up is that one). -1 with errno when
// there is none.
int Descrittore(const std::string& nome, std::pair<dev_t, ino_t>& file) {
  struct stat st {};
  if (::stat(nome.c_str(), &st) != 0) return -1;
  file = {st.st_dev, st.st_ino};
  {
    Descrittori& d = Pool();
    std::lock_guard<std::mutex> g(d.m);
    auto& liberi = d.liberi[file];
    if (!liberi.empty()) {
      const int fd = liberi.back();
      liberi.pop_back();
      return fd;
    }
  }
  // A write lock needs a descriptor open for writing; a file this user may
  // only read gets a read lock, which still refuses every writer's lock.
  int fd = ::open(nome.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = ::open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return -1;
  // A descriptor whose file is not known stays open all the same (closing
  // it could drop this process's other locks on the file), and is never
  // given again.
  if (::fstat(fd, &st) != 0) return -1;
  file = {st.st_dev, st.st_ino};
  return fd;
}

void Rendi(std::pair<dev_t, ino_t> file, int fd) {
  Descrittori& d = Pool();
  std::lock_guard<std::mutex> g(d.m);
  d.liberi[file].push_back(fd);
}

}  // namespace

namespace {

// Who keeps a run from the database file at `percorso`, by its real path.
enum class Occupante { kNessuno, kUnBlocco, kIlRegistro };

Occupante ChiOccupa(const std::filesystem::path& vero) {
  const std::string nome = vero.string();
  std::pair<dev_t, ino_t> file;
  const int fd = Descrittore(nome, file);
  if (fd < 0) return Occupante::kNessuno;
  struct flock l = ByteBlocco(F_WRLCK);
  bool occupato = fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
  struct stat db {};
  if (!occupato && ::fstat(fd, &db) == 0) {
    // The path's lock, without making its file.
    const int p = ApriFileDelPercorso(vero, db, /*crea=*/false);
    if (p >= 0) {
      struct flock t = TuttoIlFile(F_WRLCK);
      occupato = fcntl(p, F_OFD_GETLK, &t) == 0 && t.l_type != F_UNLCK;
      ::close(p);
    }
  }
  Rendi(file, fd);
  if (occupato) return Occupante::kUnBlocco;
  // The lock file alone is not the path's whole lock: one removed or put
  // back while a run holds the path would let a second run in beside it,
  // on another file that has taken the path meanwhile. A run keeps the
  // log at the path in use for as long as it has the file open.
  return db::LogInUseForAnotherFile(vero) ? Occupante::kIlRegistro : Occupante::kNessuno;
}

}  // namespace

bool BloccoCosto::OccupatoFile(const std::string& percorso) {
  std::error_code ec;
  const std::filesystem::path vero = std::filesystem::canonical(percorso, ec);
  return !ec && ChiOccupa(vero) != Occupante::kNessuno;
}

std::string BloccoCosto::RifiutoPerFile(const std::string& percorso) {
  std::error_code ec;
  const std::filesystem::path vero = std::filesystem::canonical(percorso, ec);
  if (ec) return "";
  switch (ChiOccupa(vero)) {
    case Occupante::kNessuno:
      return "";
    case Occupante::kUnBlocco:
      return RifiutoFile(vero.string());
    case Occupante::kIlRegistro:
      return CaricaStringa(kTestoInUso) + " (" + vero.string() + ")" +
             CaricaStringa(kTestoRegistroAltrui);
  }
  return "";
}

std::unique_ptr<BloccoCosto> BloccoCosto::SuFile(const std::string& percorso,
                                                std::string& rifiuto) {
  // The real file: a link to it, or another path of it, locks the same byte.
  std::error_code ec;
  const std::filesystem::path vero = std::filesystem::canonical(percorso, ec);
  if (ec) NonBloccabile(FullPathName(percorso), ec.value());
  const std::string nome = vero.string();
  // The lock is on the file the descriptor opened, whatever took the path
  // since the look-up.
  std::pair<dev_t, ino_t> file;
  const int fd = Descrittore(nome, file);
  if (fd < 0) NonBloccabile(nome, errno);
  short tipo = F_WRLCK;
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) tipo = F_RDLCK;

  struct flock l = ByteBlocco(tipo);
  if (fcntl(fd, F_OFD_SETLK, &l) != 0) {
    const int errore = errno;
    Rendi(file, fd);
    if (errore != EAGAIN && errore != EACCES) NonBloccabile(nome, errore);
    rifiuto = RifiutoFile(nome);
    return nullptr;
  }
  // Then the path's own lock (see FileDelPercorso); with the file's lock
  // let go again when it cannot be had.
  auto lascia = [&] {
    struct flock u = ByteBlocco(F_UNLCK);
    (void)fcntl(fd, F_OFD_SETLK, &u);
    Rendi(file, fd);
  };
  struct stat db {};
  if (::fstat(fd, &db) != 0) {
    const int errore = errno;
    lascia();
    NonBloccabile(nome, errore);
  }
  const std::filesystem::path del_percorso = FileDelPercorso(vero);
  for (int prova = 0;; ++prova) {
    const int p = ApriFileDelPercorso(vero, db, /*crea=*/true);
    if (p < 0) {
      const int errore = errno;
      lascia();
      NonBloccabile(del_percorso.string(), errore);
    }
    const short tipo_percorso = (fcntl(p, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    struct flock t = TuttoIlFile(tipo_percorso);
    if (fcntl(p, F_OFD_SETLK, &t) != 0) {
      const int errore = errno;
      ::close(p);
      lascia();
      if (errore != EAGAIN && errore != EACCES) NonBloccabile(del_percorso.string(), errore);
      rifiuto = RifiutoFile(nome);
      return nullptr;
    }
    // Locked, but perhaps a file removed from under its name meanwhile.
    if (AncoraAlSuoPosto(p, del_percorso)) return std::make_unique<BloccoFile>(file, fd, p);
    ::close(p);
    if (prova == 2) {
      lascia();
      NonBloccabile(del_percorso.string(), EAGAIN);
    }
  }
}

std::unique_ptr<BloccoCosto> BloccoCosto::SulServer(std::unique_ptr<db::Connection> conn,
                                                   const std::string& nome,
                                                   const std::string& programma,
                                                   std::string& rifiuto) {
  if (!programma.empty()) {
    const db::Value p[] = {db::Value(programma)};
    conn->QueryScalar("SELECT set_config('application_name', CAST(? AS text), 1 = 0)", p);
  }
  const std::string prova = "SELECT CASE WHEN pg_try_advisory_lock(" + std::to_string(kChiave) +
                            ") THEN 1 ELSE 0 END";
  if (conn->QueryScalar(prova)->AsInt() == 1) {
    return std::make_unique<BloccoServer>(std::move(conn));
  }
  Chi titolare;
  try {
    titolare = Titolare(*conn);
  } catch (...) {
  }
  rifiuto = CaricaStringa(kTestoInUso) + " (" + nome + ")";
  if (titolare.testo.empty()) {
    rifiuto += CaricaStringa(kTestoTitolareIgnoto);
  } else {
    rifiuto += CaricaStringa(kTestoTitolare) + titolare.testo;
    // Only a loop window holds it until it is closed; any other holder
    // until the end of its run.
    rifiuto += titolare.programma.ends_with(kSuffissoLoop) ? CaricaStringa(kTestoFinestraLoop)
                                                           : CaricaStringa(kTestoRiprova);
  }
  try {
    conn->Close();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace narvos::engine
