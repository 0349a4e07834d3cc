// Preloaded into a program by the tests (LD_PRELOAD): a gate in one of its
// write transactions on a database file, and a second one just after the
// transaction has let the file's write lock go, so that another program
// has the lock before the program goes on.
//
// SQLite keeps no queue for the write lock: a program waiting for it polls
// with sleeps and gets in only if it looks while the lock is free, which on
// a loaded machine it may miss however long the lock is left free. With
// these gates the test says when the run goes on, and the other program
// takes the lock while the run waits.
//
// Each connection the program opens gets the SQL function cancello(), for
// a test's trigger. With the variable NARVOS_CANCELLO naming a file PATH:
// called (inside the run's write transaction, the lock held), it makes the
// file PATH.raggiunto (the run is at the gate) and waits while PATH
// stands; the test removes it to open the gate. Then, once that
// connection's transaction lets the write lock go (the release of WAL
// mode's write lock byte in the "-shm" file, at its commit or rollback),
// the program makes PATH.rilasciato and waits while PATH.turno stands.
// The gate stands once: called again, cancello() does nothing. Nothing
// else the program does changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "procfront/testing/fcntl_preload.h"

namespace {

// The byte of the "-shm" file that is WAL mode's write lock (SQLite's
// unix VFS: 120 + WAL_WRITE_LOCK).
constexpr off_t kByteScrittura = 120;

// Set once the gate has opened: the next release of the write lock in the
// "-shm" file `shm` (device and inode) waits at the second gate.
std::atomic<bool> dopo{false};
struct stat shm {};
std::atomic<bool> passato{false};

using FcntlVera = int (*)(int, int, ...);
using ApriVera = int (*)(const char*, sqlite3**, int, const char*);

std::string Porta() {
  const char* porta = std::getenv("NARVOS_CANCELLO");
  return porta != nullptr ? porta : "";
}

bool Crea(const std::string& nome) {
  const int fd = open(nome.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void MentreEsiste(const std::string& nome) {
  while (access(nome.c_str(), F_OK) == 0) usleep(5000);
}

void Cancello(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_null(ctx);
  if (passato.exchange(true)) return;
  const std::string porta = Porta();
  const std::string nome =
      std::string(sqlite3_db_filename(sqlite3_context_db_handle(ctx), "main")) + "-shm";
  if (porta.empty() || stat(nome.c_str(), &shm) != 0 || !Crea(porta + ".raggiunto")) {
    sqlite3_result_error(ctx, "cancello(): NARVOS_CANCELLO o il file -shm non utilizzabili", -1);
    return;
  }
  MentreEsiste(porta);
  dopo = true;
}

// Whether `fd` is open on the file `shm`.
bool FileShm(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == shm.st_dev && st.st_ino == shm.st_ino;
}

// Whether the lock `l` set by `cmd` lets the write lock byte go.
bool Rilascio(int cmd, const struct flock* l) {
  return (cmd == F_SETLK || cmd == F_SETLKW) && l != nullptr && l->l_type == F_UNLCK &&
         l->l_whence == SEEK_SET && l->l_start <= kByteScrittura &&
         (l->l_len == 0 || l->l_start + l->l_len > kByteScrittura);
}

int Chiama(const char* nome, int fd, int cmd, void* arg) {
  const auto vera = reinterpret_cast<FcntlVera>(dlsym(RTLD_NEXT, nome));
  const int r = vera(fd, cmd, arg);
  if (r == 0 && dopo && Rilascio(cmd, static_cast<const struct flock*>(arg)) && FileShm(fd)) {
    dopo = false;
    const std::string porta = Porta();
    if (Crea(porta + ".rilasciato")) MentreEsiste(porta + ".turno");
  }
  return r;
}

}  // namespace

NARVOS_FCNTL_PRELOAD(Chiama)

extern "C" {

int sqlite3_open_v2(const char* file, sqlite3** db, int flags, const char* vfs) {
  const auto vera = reinterpret_cast<ApriVera>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  const int rc = vera(file, db, flags, vfs);
  if (rc == SQLITE_OK) {
    sqlite3_create_function(*db, "cancello", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, Cancello,
                            nullptr, nullptr);
  }
  return rc;
}

}  // extern "C"
