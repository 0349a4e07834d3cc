#include "wizard/save/restorable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/causes.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffisso = ".ripristino";

}  // namespace

std::string NomeMessoDaParte(const std::string& nome) {
  return "." + nome + std::string(kSuffisso);
}

FileRipristinabile::FileRipristinabile(fs::path file)
    : file_(std::move(file)),
      a_parte_(file_.parent_path() / NomeMessoDaParte(file_.filename().string())) {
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
  struct stat st {};
  if (lstat(file_.c_str(), &st) == 0) voce_ = {st.st_dev, st.st_ino};
  // A copy left by an earlier save that ended half way is this program's own.
  fs::remove(a_parte_, ec);
  if (link(file_.c_str(), a_parte_.c_str()) == 0) return;
  ec.clear();
  fs::copy_file(file_, a_parte_, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    errore_ = ec;
    fs::remove(a_parte_, ec);
    return;
  }
  // Put back, the copy is the file: its mode, and its owner where this user
  // may set it.
  ComeOriginale(file_, a_parte_);
}

std::vector<std::string> FileRipristinabile::Ripristina() {
  std::vector<std::string> cause;
  std::error_code ec;
  switch (prima_) {
    case Prima::kCartella:
      break;
    case Prima::kFile:
      if (Intatto()) {
        // Nothing replaced it: it stays as it is and the file kept aside
        // goes (a rename between two links of one file would leave both).
        if (!errore_) fs::remove(a_parte_, ec);
      } else if (errore_) {
        cause.push_back(DescribeError(errore_, file_.string()));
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

bool FileRipristinabile::Intatto() const {
  struct stat st {};
  return voce_ && lstat(file_.c_str(), &st) == 0 && st.st_dev == voce_->first &&
         st.st_ino == voce_->second;
}

std::vector<std::string> RimettiFileMessiDaParte(const fs::path& cartella) {
  std::vector<std::string> nomi;
  std::error_code ec;
  for (fs::directory_iterator it(cartella, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string nome = it->path().filename().string();
    if (nome.size() > 1 + kSuffisso.size() && nome.front() == '.' && nome.ends_with(kSuffisso)) {
      nomi.push_back(std::move(nome));
    }
  }
  std::vector<std::string> cause;
  for (const std::string& nome : nomi) {
    const fs::path a_parte = cartella / nome;
    const fs::path file = cartella / nome.substr(1, nome.size() - 1 - kSuffisso.size());
    // A file or a link is kept aside; a folder of that name is none.
    if (fs::is_directory(fs::symlink_status(a_parte, ec))) continue;
    if (fs::exists(fs::symlink_status(file, ec))) {
      if (fs::remove(a_parte, ec); ec) cause.push_back(DescribeError(ec, a_parte.string()));
    } else if (fs::rename(a_parte, file, ec); ec) {
      cause.push_back(DescribeError(ec, file.string()));
    }
  }
  return cause;
}

void FileRipristinabile::Conferma() {
  if (prima_ != Prima::kFile || errore_) return;
  std::error_code ec;
  fs::remove(a_parte_, ec);
}

}  // namespace narvos::wizard
