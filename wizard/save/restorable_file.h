// A file that a step of the final save is about to replace or create, kept
// so that the step can be undone: what stood at its path is kept aside in
// the same folder until the step is confirmed or undone.
//
// The file kept aside is a hard link to what stood there (a copy where the
// file system has no links), named "." + the file's name + ".ripristino",
// so that it matches no pattern the save lists ("*.mdb", "*.desktop"). A
// replacement written through a temporary file renamed over the path (as
// every writer of the save does) leaves it untouched. The object does
// nothing when it ends: one neither undone nor confirmed leaves the file
// kept aside on disk, so that nothing is lost; the next start-up puts it
// back or drops it (RimettiFileMessiDaParte).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace narvos::wizard {

class FileRipristinabile {
 public:
  // Notes what is at `file` now: a file (or link) kept aside; nothing, with
  // the folders above it that are missing; or a folder, which no step
  // replaces and which is left alone.
  explicit FileRipristinabile(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }
  // Why what stood at the path could not be kept aside (then Ripristina
  // cannot give it back once the step replaced it, and says so); clear when
  // it was.
  const std::error_code& errore() const { return errore_; }

  // Puts back what stood at the path: the file kept aside renamed over
  // whatever is there now, or dropped when the step did not replace the
  // file (the entry at the path is still the one noted, which stays as it
  // is); or, when nothing stood there, whatever is there now removed and
  // then the folders that were missing, each when empty (a folder that
  // holds something else stays). Gives the causes of what could not be put
  // back, one line each; empty when all was.
  std::vector<std::string> Ripristina();
  // The step stands: the file kept aside is removed.
  void Conferma();

 private:
  enum class Prima { kNiente, kFile, kCartella };

  // Whether the entry at the path is still the file noted (its device and
  // inode): the step did not replace it.
  bool Intatto() const;

  std::filesystem::path file_;
  std::filesystem::path a_parte_;  // the file kept aside
  Prima prima_ = Prima::kNiente;
  std::vector<std::filesystem::path> cartelle_mancanti_;  // the deepest first
  std::error_code errore_;
  std::optional<std::pair<dev_t, ino_t>> voce_;  // the file noted, as a kFile
};

// The name of the file kept aside for the file named `nome`:
// "." + nome + ".ripristino".
std::string NomeMessoDaParte(const std::string& nome);

// After a save that ended half way (the program killed before it confirmed
// or undid a step): each file of `cartella` whose name is that of a file
// kept aside, and no other, goes back in the place of the file it stands
// for when that file is missing, and is removed otherwise. Gives the causes
// of what could be neither put back nor removed, one line each.
std::vector<std::string> RimettiFileMessiDaParte(const std::filesystem::path& cartella);

}  // namespace narvos::wizard
