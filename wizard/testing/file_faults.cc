// The C library's checked forms of open() would stand in the way of the
// functions defined here.
#undef _FORTIFY_SOURCE

#include "wizard/testing/file_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace narvos::testing {
namespace {

// Holds the active rules while a GuastiFile lives; null lets every caught call go straight to the
// C library. Every caught call, on any thread, reads it with an atomic load.
std::atomic<std::vector<GuastoFile>*> g_regole{nullptr};
// Set while a rule is being tested, so that what the test does there is not
// looked at again.
thread_local bool t_dentro = false;

// The error number the call fails with (-1: none, the call goes ahead).
int Colpita(ChiamataFile chiamata, const char* da, const char* a, int flags = 0) {
  std::vector<GuastoFile>* regole = g_regole.load();
  // A null path passes through untouched, and so does a call made while a rule's predicate runs on
  // this thread, which would otherwise recurse when colpisce itself opens files.
  if (regole == nullptr || t_dentro || da == nullptr) return -1;
  t_dentro = true;
  int esito = -1;
  for (const GuastoFile& r : *regole) {
    // An opening counts as writing when its access mode is not read-only or it creates or
    // truncates; link and rename pass flags 0, so they count as reads and solo_scrittura rules
    // skip them.
    const bool scrive = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    if (r.solo_scrittura && !scrive) continue;
    // The first matching rule in order wins; for an open, `a` reaches the predicate as an empty
    // path.
    if (r.chiamata == chiamata && r.colpisce(da, a == nullptr ? "" : a)) {
      esito = r.errore;
      break;
    }
  }
  t_dentro = false;
  // Error number 0 ends the process before the real call: stdio buffers are flushed first so
  // output written so far survives, and SIGKILL cannot be caught or ignored.
  if (esito == 0) {
    std::fflush(nullptr);
    kill(getpid(), SIGKILL);
  }
  return esito;
}

template <typename F>
F Vera(const char* nome) {
  // RTLD_NEXT finds the next definition after this object, normally the C library's, so the real
  // call does not come back here.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, nome));
}

mode_t Modo(int flags, va_list& argomenti) {
  // The mode argument exists only when the flags create a file, so it is read from the variable
  // arguments only then; otherwise 0 is passed on.
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(argomenti, int)) : 0;
}

// True, with errno set, when a rule fails the call.
bool Rifiuta(ChiamataFile chiamata, const char* da, const char* a, int flags = 0) {
  const int e = Colpita(chiamata, da, a, flags);
  // -1 (no rule hit) lets the call through; 0 never arrives here, because Colpita has already
  // killed the process.
  if (e <= 0) return false;
  errno = e;
  return true;
}

}  // namespace

GuastiFile::GuastiFile(std::vector<GuastoFile> regole) {
  // The rule set is moved to the heap and published for the caught calls of every thread.
  g_regole.store(new std::vector<GuastoFile>(std::move(regole)));
}

// Unpublishes the set before deleting it, so later calls pass straight through.
GuastiFile::~GuastiFile() { delete g_regole.exchange(nullptr); }

}  // namespace narvos::testing

using narvos::testing::ChiamataFile;
using narvos::testing::Rifiuta;
using narvos::testing::Modo;
using narvos::testing::Vera;

extern "C" {

int open(const char* path, int flags, ...) {
  va_list argomenti;
  va_start(argomenti, flags);
  const mode_t modo = Modo(flags, argomenti);
  va_end(argomenti);
  // Looked up on the first call only and kept for the rest of the process.
  static const auto vera = Vera<int (*)(const char*, int, ...)>("open");
  // A refused call returns -1 with errno already set by Rifiuta, the way a failing open reports.
  return Rifiuta(ChiamataFile::kApri, path, nullptr, flags) ? -1 : vera(path, flags, modo);
}

int open64(const char* path, int flags, ...) {
  va_list argomenti;
  va_start(argomenti, flags);
  const mode_t modo = Modo(flags, argomenti);
  va_end(argomenti);
  static const auto vera = Vera<int (*)(const char*, int, ...)>("open64");
  return Rifiuta(ChiamataFile::kApri, path, nullptr, flags) ? -1 : vera(path, flags, modo);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list argomenti;
  va_start(argomenti, flags);
  const mode_t modo = Modo(flags, argomenti);
  va_end(argomenti);
  static const auto vera = Vera<int (*)(int, const char*, int, ...)>("openat");
  // The directory descriptor is not given to the rules, so a relative path is matched as written.
  return Rifiuta(ChiamataFile::kApri, path, nullptr, flags) ? -1 : vera(dir, path, flags, modo);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list argomenti;
  va_start(argomenti, flags);
  const mode_t modo = Modo(flags, argomenti);
  va_end(argomenti);
  static const auto vera = Vera<int (*)(int, const char*, int, ...)>("openat64");
  return Rifiuta(ChiamataFile::kApri, path, nullptr, flags) ? -1 : vera(dir, path, flags, modo);
}

// A check of the right to write counts as an opening for writing.
int faccessat(int dir, const char* path, int modo, int flags) noexcept {
  static const auto vera = Vera<int (*)(int, const char*, int, int)>("faccessat");
  // W_OK maps to a write opening, so solo_scrittura rules hit a write check; any other check
  // counts as a read opening.
  const int apertura = (modo & W_OK) != 0 ? O_WRONLY : O_RDONLY;
  return Rifiuta(ChiamataFile::kApri, path, nullptr, apertura) ? -1 : vera(dir, path, modo, flags);
}

int link(const char* da, const char* a) noexcept {
  static const auto vera = Vera<int (*)(const char*, const char*)>("link");
  // link and rename hand the rule both paths.
  return Rifiuta(ChiamataFile::kCollega, da, a) ? -1 : vera(da, a);
}

int rename(const char* da, const char* a) noexcept {
  static const auto vera = Vera<int (*)(const char*, const char*)>("rename");
  return Rifiuta(ChiamataFile::kRinomina, da, a) ? -1 : vera(da, a);
}

}  // extern "C"
