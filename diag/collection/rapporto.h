// The report `debuginfo.txt`: text in the Windows ANSI code page (CP1252;
// characters it lacks become "?"), one item a line, each line ended by CR LF.
// A new file each time it is opened: whatever entry has its name (an earlier
// report, a link, a FIFO) is removed first and never written through. It is
// readable by its owner only, as the settings file it reports on.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace narvos::diag {

class Rapporto {
 public:
  Rapporto() = default;
  ~Rapporto();
  Rapporto(const Rapporto&) = delete;
  Rapporto& operator=(const Rapporto&) = delete;

  // Removes the entry `file` names and creates the file anew; a folder of
  // that name is refused (EISDIR) and stays.
  std::error_code Apri(const std::filesystem::path& file);
  bool aperto() const { return file_ != nullptr; }

  // Writes `text` (UTF-8) and CR LF; an empty text writes a blank line.
  void Riga(std::string_view text = {});
  // Writes `text` as it is (its own line ends).
  void Testo(std::string_view text);

  // Closes the file. The first error of any write or of the closing; later
  // writes after an error are not attempted.
  std::error_code Chiudi();
  std::error_code errore() const { return errore_; }

 private:
  std::FILE* file_ = nullptr;
  std::error_code errore_;
};

}  // namespace narvos::diag
