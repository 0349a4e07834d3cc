// Faults of the file system for tests that cannot make them for real (a
// file another user owns, when the tests do not run as root; a folder on
// another file system): while a `GuastiFile` lives, the calls of this
// process that open, link or rename a file and that one of its rules hits
// fail with the rule's error number, or kill the process there and then, as
// a power cut or `kill -9` would end a program between two of its calls.
//
// The calls are caught by name (open, open64, openat, openat64, faccessat
// as an opening, link, rename) in the test program itself, which comes before the C library when
// the dynamic linker looks them up; the calls the C library makes within
// itself are not caught. Link this file only into test programs.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace narvos::testing {

enum class ChiamataFile { kApri, kCollega, kRinomina };

struct GuastoFile {
  ChiamataFile chiamata;
  // Whether the rule hits the call: the path it opens, or the two paths it
  // links or renames (`a` empty for an open).
  std::function<bool(const std::filesystem::path& da, const std::filesystem::path& a)> colpisce;
  // The error number the call fails with; 0: the process is killed with
  // SIGKILL before the call does anything.
  int errore = 0;
  // Only an opening for writing (or creating) is hit, as on a read-only
  // file system.
  bool solo_scrittura = false;
};

class GuastiFile {
 public:
  explicit GuastiFile(std::vector<GuastoFile> regole);
  ~GuastiFile();
  GuastiFile(const GuastiFile&) = delete;
  GuastiFile& operator=(const GuastiFile&) = delete;
};

}  // namespace narvos::testing
