// One wizard at a time per program folder and per work folder: an
// open-file-description lock (fcntl F_OFD_SETLK, a write lock on the whole
// file) on the file `kFileBlocco` of each folder, created when missing and
// held for the wizard's life. The system releases it when the wizard ends,
// a kill included; the file records nothing, and stays. Two folders that
// are one (the same file found in both) are locked once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace narvos::wizard {

inline constexpr std::string_view kFileBlocco = ".wizardcfg.lock";

class BloccoIstanza {
 public:
  BloccoIstanza() = default;
  ~BloccoIstanza();
  BloccoIstanza(const BloccoIstanza&) = delete;
  BloccoIstanza& operator=(const BloccoIstanza&) = delete;

  // Why a folder could not be locked.
  struct Rifiuto {
    std::filesystem::path cartella;
    bool occupata = false;   // another wizard holds it
    std::error_code errore;  // otherwise: why the lock could not be taken
  };
  // Locks `cartella` too (made of its own file); nullopt when it is locked
  // now (or was already, through another of its names).
  std::optional<Rifiuto> Blocca(const std::filesystem::path& cartella);

 private:
  std::vector<int> fd_;
};

}  // namespace narvos::wizard
