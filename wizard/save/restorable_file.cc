#include "wizard/save/restorable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/causes.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Whether the two names lead to one and the same entry (a symbolic link
// itself, not what it leads to).
bool StessaVoce(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

FileRipristinabile::FileRipristinabile(fs::path file)
    : file_(std::move(file)),
      a_parte_(file_.parent_path() / ("." + file_.filename().string() + ".ripristino")) {
  std::error_code ec;
  const fs::file_status stato = fs::symlink_status(file_, ec);
  if (fs::is_directory(stato)) {
    prima_ = Prima::kCartella;
    return;
  }
  if (!fs::exists(stato)) {
    for (fs::path cartella = file_.parent_path();
         !cartella.empty() && cartella != cartella.root_path() &&
         !fs::exists(fs::symlink_status(cartella, ec));
         cartella = cartella.parent_path()) {
      cartelle_mancanti_.push_back(cartella);
    }
    return;
  }
  prima_ = Prima::kFile;
  // A copy left by an earlier save that ended half way is this program's own.
  fs::remove(a_parte_, ec);
  if (link(file_.c_str(), a_parte_.c_str()) == 0) return;
  ec.clear();
  fs::copy_file(file_, a_parte_, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    errore_ = ec;
    fs::remove(a_parte_, ec);
  }
}

std::vector<std::string> FileRipristinabile::Ripristina() {
  std::vector<std::string> cause;
  std::error_code ec;
  switch (prima_) {
    case Prima::kCartella:
      break;
    case Prima::kFile:
      if (errore_) {
        cause.push_back(DescribeError(errore_, file_.string()));
      } else if (StessaVoce(a_parte_, file_)) {
        // Nothing replaced it: a rename between two links of one file
        // would change nothing and leave the one aside.
        fs::remove(a_parte_, ec);
      } else if (fs::rename(a_parte_, file_, ec); ec) {
        cause.push_back(DescribeError(ec, file_.string()));
      }
      break;
    case Prima::kNiente:
      if (fs::remove(file_, ec); ec) cause.push_back(DescribeError(ec, file_.string()));
      for (const fs::path& cartella : cartelle_mancanti_) {
        // A folder that holds something else now stays, as it is.
        if (fs::remove(cartella, ec);
            ec && ec != std::errc::directory_not_empty && ec != std::errc::file_exists) {
          cause.push_back(DescribeError(ec, cartella.string()));
        }
      }
      break;
  }
  return cause;
}

void FileRipristinabile::Conferma() {
  if (prima_ != Prima::kFile || errore_) return;
  std::error_code ec;
  fs::remove(a_parte_, ec);
}

}  // namespace narvos::wizard
