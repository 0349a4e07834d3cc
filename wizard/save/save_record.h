// The record a final save keeps of its own steps over files, so that after
// a kill at any instruction the next start finishes or undoes the save from
// it, never by guessing from the files present.
//
// The record is a small text file of the work folder, `kFileRegistro`. It
// holds the save's identity and one entry for each step over a file or a
// folder, each announced (with the names the step will create and the
// device and inode of the entries it will change) before the step is taken
// and marked done once it is, and the commit of the product database's part.
// It is always written whole: to `kFileRegistro` + `kSuffissoNuovo`, created
// exclusively, flushed to disk, renamed over the record, its folder flushed
// too; a check sum on its last line tells a record damaged since.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace narvos::wizard {

inline constexpr std::string_view kFileRegistro = "wizardcfg.salvataggio";
inline constexpr std::string_view kSuffissoNuovo = ".nuovo";

// The record of the work folder `work_dir`.
std::filesystem::path FileRegistro(const std::filesystem::path& work_dir);

// One step of a save over the file system.
struct Voce {
  enum class Tipo {
    // A folder made: `a`.
    kCartella,
    // The entry at `a` kept aside as `b` (a hard link to it, a copy where
    // there can be none; for the older backup a move replaces, renamed to
    // `b` where it can be neither linked nor read), so that a later step may
    // replace `a`; `b` goes at the confirmation. Failed (`causa`): it could
    // not be, and a later step replaces `a` all the same.
    kDaParte,
    // `a` renamed to `b` (one file system); with `da_parte`, `b` is a name
    // of the save's own, dropped at the confirmation (a file taken away).
    kSposta,
    // `a` replaced by a new file: written whole as `b`, created exclusively
    // beside it, and renamed over it. `database`: a SQLite file, whose
    // "-journal", "-wal" and "-shm" files are its own too.
    kScrivi,
    // After the commit: `a` replaced by `contenuto` (mode `modo`) through
    // `b`, as kScrivi; a recovery writes it again from the record.
    kScriviDopo,
    // The commit of the product database's part.
    kCommit,
  };
  enum class Stato { kAnnunciata, kFatta, kFallita };
  // What the step touches, for the summary of an undo that could not put it
  // all back: the configuration itself (the working copies, the product
  // database's companions), or a file the save only kept (an older backup
  // of backcarr, a launcher).
  enum class Categoria { kConfigurazione, kRiserva };

  Tipo tipo = Tipo::kCartella;
  Stato stato = Stato::kAnnunciata;
  Categoria categoria = Categoria::kConfigurazione;
  std::filesystem::path a, b;
  // The entries by their device and inode (paths::EntryIdentityOf: a link's
  // own): the one at `a` when the step was announced, and the one the step
  // made (kDaParte: `b`; kScrivi: `a`).
  std::optional<paths::FileIdentity> prima;
  std::optional<paths::FileIdentity> fatta;
  bool database = false;
  bool da_parte = false;
  mode_t modo = 0;
  std::string contenuto;
  std::string causa;
};

struct Registro {
  std::string id;  // the save's identity, also in the product database's mark
  std::vector<Voce> voci;
};

// The record as text, and back. Deserializza gives nullopt for a text that is not
// a whole record (its check sum does not hold, a line that cannot be read).
std::string Serializza(const Registro& registro);
std::optional<Registro> Deserializza(std::string_view testo);

// A new identity: 32 hexadecimal digits drawn at random.
std::string NuovaIdentita();

// Writes `registro` whole to `file` as said above. Its error goes back.
std::error_code ScriviRegistro(const std::filesystem::path& file, const Registro& registro);

// What a start finds at `file`.
struct RegistroLetto {
  enum class Stato { kAssente, kPresente, kDanneggiato } stato = Stato::kAssente;
  Registro registro;
  std::error_code errore;  // kDanneggiato: why it could not be read (clear: its text is no record)
};
RegistroLetto LeggiRegistro(const std::filesystem::path& file);

// The record gone: `file`, and its temporary of an interrupted write, with
// the folder flushed. Its error goes back (none for a record not there).
std::error_code RimuoviRegistro(const std::filesystem::path& file);

// For tests: a function called before each operation of a save, of its undo
// and of a recovery over the file system (the step, the record written),
// and at the commit, with a word naming it; a test may end the process
// there. None by default.
void ImpostaPuntoDiControllo(std::function<void(std::string_view)> punto);
void PuntoDiControllo(std::string_view operazione);

}  // namespace narvos::wizard
