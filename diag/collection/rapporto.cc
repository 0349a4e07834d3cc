#include "diag/collection/rapporto.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp1252.h"
#include "platform/paths.h"

namespace narvos::diag {

namespace {

std::error_code Errno() { return std::error_code(errno, std::generic_category()); }

}  // namespace

Rapporto::~Rapporto() { Chiudi(); }

std::error_code Rapporto::Apri(const std::filesystem::path& file) {
  Chiudi();
  errore_ = paths::RemoveEntry(file);
  if (errore_) return errore_;
  // O_EXCL: a new file, never one that an entry made meanwhile leads to.
  // Owner only: it holds what the settings file, itself owner only, says.
  const int fd =
      open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, paths::kOwnerOnly);
  if (fd < 0) return errore_ = Errno();
  file_ = fdopen(fd, "ab");
  if (file_ == nullptr) {
    errore_ = Errno();
    close(fd);
  }
  return errore_;
}

void Rapporto::Testo(std::string_view text) {
  if (file_ == nullptr || errore_) return;
  const std::string bytes = Utf8ToCp1252(text);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) errore_ = Errno();
}

void Rapporto::Riga(std::string_view text) {
  Testo(text);
  Testo("\r\n");
}

std::error_code Rapporto::Chiudi() {
  if (file_ == nullptr) return errore_;
  if (std::fclose(file_) != 0 && !errore_) errore_ = Errno();
  file_ = nullptr;
  return errore_;
}

}  // namespace narvos::diag
