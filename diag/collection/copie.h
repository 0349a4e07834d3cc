// File copies of the collection: whole copies, tail copies of logs and
// recorder files, the masked copy of the main settings file, and the rules
// that turn names and paths read from data into files inside the collection
// folder.
//
// A source is read through a descriptor opened without following a link
// at its name (a link there is refused, ELOOP), without waiting (a FIFO or a
// device is refused, never waited on) and checked to be a regular file
// before a byte is read. A whole copy is read by SQLite (CopiaFile), so that
// a database is copied consistent and the locks of this process's own
// connections to it stay: through the source's folder, held open, with a
// link at the name refused. A tail copy reads through a descriptor of its
// own, so a source that is `da_non_aprire` (the product database, which a
// connection of this process holds: closing another descriptor of it would
// drop that connection's locks) is refused unopened (EBUSY).
//
// Every copy writes its destination through a temporary file beside it and
// renames it over the old one, so a failed copy leaves the destination as it
// was. The destination is a new file: whatever entry has its name (a link to
// any file, a FIFO, a device node) is replaced, never written through; a
// folder of that name refuses the copy (paths::Existing::kReplace). A copy
// has a mode of its own: its source's permission bits without set-user-ID,
// set-group-ID and sticky, within the umask (paths::OwnMode), less what the
// folders on the way to the source keep from others (ModoDellaCopia), never
// the mode of an entry it replaces; it is never more readable than its
// source as it lies.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ini.h"
#include "platform/paths.h"

namespace narvos::diag {

// The mode of a copy of a file whose mode is `modo_sorgente` and that lies
// in the folder held by `cartella`: its own (paths::OwnMode), without what
// the source does not give as it lies. Others get no right when a folder
// on the way to the source (from its own up to the root, through "..")
// does not let them pass, and the group none when a folder lets neither
// group nor others pass: a file of mode 0644 in a folder of root's of mode
// 0700 is copied owner only. A folder that cannot be looked at leaves the
// owner alone.
mode_t ModoDellaCopia(int cartella, mode_t modo_sorgente);

// A file a copy must not open (see above); nullopt: none.
using DaNonAprire = std::optional<paths::FileIdentity>;

// The most a log copy keeps: its last 5 000 000 bytes.
inline constexpr uint64_t kLimiteCoda = 5000000;
// The most a recorder data or history copy keeps.
inline constexpr uint64_t kLimiteCodaRegistratore = 32000;

// Copies `sorgente` whole into `destinazione`, a new file in the
// collection folder; a database (`setup.mdb`, a price list) through the
// data layer (db::CopyFile), whole and consistent while other programs use
// it.
std::error_code CopiaFile(const std::filesystem::path& sorgente,
                          const std::filesystem::path& destinazione);

// Writes the last `limite` bytes of `sorgente` (the whole file when it is
// shorter) into `destinazione`. With `anche_vuota` an empty or missing source
// still gives an empty destination (a missing one is then no error, and its
// copy, with no mode to take, is owner only);
// without it an empty source writes nothing. On failure `coinvolto` (when
// given) names the file the cause is about: the source when it cannot be
// read, the destination when it cannot be written (a folder of its name).
std::error_code CopiaCoda(const std::filesystem::path& sorgente,
                          const std::filesystem::path& destinazione, uint64_t limite,
                          bool anche_vuota, std::filesystem::path* coinvolto = nullptr,
                          const DaNonAprire& da_non_aprire = std::nullopt);

// The log copy: the last 5 000 000 bytes of an existing, non-empty source;
// every failure is ignored and leaves the destination unchanged.
void CopiaCodaFile(const std::filesystem::path& sorgente, const std::filesystem::path& destinazione,
                   const DaNonAprire& da_non_aprire = std::nullopt);

// The INI text `testo` (bytes as on disk) with the value of every secret
// key (`PwdID`, `PasswordUtenti`, `PinUtenti`), in any section and any
// letter case, also on a line commented out with ";" or "#", replaced by
// eight asterisks when it is not empty; every other byte kept.
std::string MascheraPassword(std::string_view testo);
// Writes the masked copy of the settings file `letto`, as it was read once,
// into `destinazione` (owner read and write only); the password never
// reaches the destination. Nothing is written for a file that was not read
// (its cause: ENOENT for a missing one, kTooLarge for one past the bound)
// nor for one whose name is a symbolic link (ELOOP: a link is not copied).
std::error_code CopiaImpostazioniMascherate(const ini::IniSnapshot& letto,
                                            const std::filesystem::path& destinazione);

// Copies the settings file `sorgente` (an INI file: `vproc.ini`, a PBX
// driver, a recorder's `Narvosrec.ini`) whole into `destinazione`, read as
// a tail copy reads its source, unless it holds more than a settings file
// may (ini::kMaxFileSize): that one is not opened for reading, nothing is
// written, and the result is paths::ReadRefusal::kTooLarge with its size
// in `dimensione`.
std::error_code CopiaImpostazioni(const std::filesystem::path& sorgente,
                                  const std::filesystem::path& destinazione, uint64_t* dimensione,
                                  const DaNonAprire& da_non_aprire = std::nullopt);
// Copies as CopiaImpostazioni does, and gives what the run reports of it:
// for a file left out for its size, its size, the bound and its path
// (ini::TooLargeCause); empty when it was copied, and when it failed
// otherwise (passed over, as every copy of the run).
std::string CopiaImpostazioniDaSegnalare(const std::filesystem::path& sorgente,
                                         const std::filesystem::path& destinazione,
                                         const DaNonAprire& da_non_aprire = std::nullopt);

// A name read from data used as a file name inside the collection folder:
// nullopt when it is empty or holds "/", "\", ".." or a control character.
std::optional<std::string> NomeSicuro(std::string_view nome);
// A site code inside a copy's name: separators and control characters
// become "_", and so does each dot of "..".
std::string CodiceSicuro(std::string_view codice);

// A path from data (`sDbTariffe`, `sFileDati`, `Storico`) split at its last
// "/" or "\": the folder (empty for a path with no separator) and the name.
struct PercorsoDati {
  std::string cartella;
  std::string nome;
  bool ha_cartella = false;
};
PercorsoDati DividiPercorso(std::string_view percorso);

// The file a path from data names: its folder against `base` when relative
// ("/" and "\" both separate its parts), every part resolved without regard
// to case.
std::filesystem::path RisolviPercorsoDati(std::string_view percorso,
                                          const std::filesystem::path& base);

}  // namespace narvos::diag
