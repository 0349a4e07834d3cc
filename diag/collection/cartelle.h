// The folders of the collection, held open: the program folder, the
// collection folder `DebugInfo` and the run's private folder inside it.
// Each is opened once; every later step inside it goes through its
// descriptor (openat, renameat, unlinkat, or a path through the descriptor,
// "/proc/self/fd/N/name", which the kernel leads to the folder held), never
// through its name, which another user who may write the program folder can
// point elsewhere between two steps.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/paths.h"

namespace narvos::diag {

// A folder held open for the length of a run; the descriptor is the
// object's own and closes with it.
class CartellaAperta {
 public:
  CartellaAperta() = default;
  explicit CartellaAperta(int fd) : fd_(fd) {}
  ~CartellaAperta();
  CartellaAperta(CartellaAperta&& altra) noexcept;
  CartellaAperta& operator=(CartellaAperta&& altra) noexcept;
  CartellaAperta(const CartellaAperta&) = delete;
  CartellaAperta& operator=(const CartellaAperta&) = delete;

  bool aperta() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // "/proc/self/fd/N": a path through the descriptor for what takes a path
  // (SQLite, the file writers and readers), whatever name the folder has
  // by then.
  std::filesystem::path percorso() const;
  paths::FileIdentity identita() const;

 private:
  int fd_ = -1;
};

// Opens the folder `percorso` as it is named (links on the way followed:
// where the installation put it).
std::error_code ApriCartella(const std::filesystem::path& percorso, CartellaAperta* cartella);

// Opens the folder `nome` of `cartella` as a sub-folder the program knows by
// name (a recorder's "narvosrecpro"): a symbolic link of that name is
// refused (ELOOP), so that nobody who may write `cartella` leads the run
// into another folder.
std::error_code ApriSottocartella(const CartellaAperta& cartella, const std::string& nome,
                                  CartellaAperta* sottocartella);

// Why the collection folder is not used, before anything is written in it.
enum class RifiutoRaccolta {
  kCollegamento = 1,   // a symbolic link
  kAltroUtente,        // it belongs to another user than the one collecting (root aside)
  kScrivibileDaAltri,  // its group or other users may write it
};

struct AperturaRaccolta {
  CartellaAperta cartella;
  std::error_code errore;  // it could not be made or opened (the system's cause)
  std::optional<RifiutoRaccolta> rifiuto;
  uid_t proprietario = 0;  // for kAltroUtente
  mode_t modo = 0;         // for kScrivibileDaAltri: its permission bits
};

// The collection folder `nome` of the program folder, opened without
// following a link; made (0755 less the umask) when missing. A link, a
// folder of another user (but root), or one its group or others may write
// is refused: nothing is then written in it.
AperturaRaccolta ApriRaccolta(const CartellaAperta& programma, const std::string& nome);

// The run's private folder inside the collection folder: ".raccolta-XXXXXX",
// mode 0700, this user's, locked (flock) by the run for as long as it holds
// it. A collection removes only private folders of this user's that no
// running collection holds: those of a run that ended without removing its
// own (killed midway).
class CartellaPrivata {
 public:
  CartellaPrivata() = default;
  ~CartellaPrivata() { Elimina(); }
  CartellaPrivata(const CartellaPrivata&) = delete;
  CartellaPrivata& operator=(const CartellaPrivata&) = delete;

  // Removes the abandoned private folders of `raccolta`, then makes a new one.
  std::error_code Crea(const CartellaAperta& raccolta);
  const CartellaAperta& cartella() const { return cartella_; }
  std::filesystem::path percorso() const { return cartella_.percorso(); }
  // Removes what the folder holds and the folder itself, when it still
  // lies in the collection folder under its name; releases it.
  void Elimina();

 private:
  const CartellaAperta* raccolta_ = nullptr;
  std::string nome_;
  CartellaAperta cartella_;
};

// Removes everything inside the folder held by `fd`, sub-folders included,
// through descriptors (a link is removed as a link). Failures are passed over.
void SvuotaCartella(int fd);

// "nome (uid N)" for a user.
std::string DescriviUtente(uid_t uid);

}  // namespace narvos::diag
