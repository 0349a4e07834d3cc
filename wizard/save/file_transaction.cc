#include "wizard/save/file_transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/causes.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDaParte = ".ripristino";
constexpr std::string_view kTemporaneo = ".tmp";
constexpr const char* kSezioneSegno = "wizardcfg";
constexpr const char* kVoceSegno = "SalvataggioInCorso";
// The files SQLite keeps beside a database.
constexpr const char* kFileAccanto[] = {"-journal", "-wal", "-shm"};

std::error_code Errno(int e = errno) { return {e, std::generic_category()}; }

// The work folder `work_dir` of this computer, as a save's mark names it: 16
// hexadecimal digits of a digest of the computer's name and the folder's
// absolute path, which fit the column whatever bytes the path holds.
std::string ChiaveCartella(const fs::path& work_dir) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::error_code ec;
  fs::path cartella = fs::absolute(work_dir, ec);
  if (!ec) cartella = fs::weakly_canonical(cartella, ec);
  if (ec) cartella = work_dir;
  const std::string testo = std::string(host) + '\0' + cartella.string();
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : testo) h = (h ^ c) * 1099511628211ull;
  char cifre[17];
  std::snprintf(cifre, sizeof cifre, "%016llx", static_cast<unsigned long long>(h));
  return cifre;
}

// Removes the entry `path` names (never what a link leads to); none there is
// no error.
std::error_code Rimuovi(const fs::path& path) {
  if (!paths::EntryIdentityOf(path)) return {};
  PuntoDiControllo("rimuovi");
  return paths::RemoveEntry(path);
}

// `path`, and when it is a database the files SQLite keeps beside it, those
// first: nothing is ever left under its name.
std::error_code RimuoviFile(const fs::path& path, bool database) {
  std::error_code primo;
  if (database) {
    for (const char* accanto : kFileAccanto) {
      if (std::error_code ec = Rimuovi(path.string() + accanto); ec && !primo) primo = ec;
    }
  }
  if (std::error_code ec = Rimuovi(path); ec && !primo) primo = ec;
  return primo;
}

std::error_code Rinomina(const fs::path& da, const fs::path& a) {
  PuntoDiControllo("rinomina");
  if (rename(da.c_str(), a.c_str()) != 0) return Errno();
  paths::SyncFolder(a.parent_path());
  if (da.parent_path() != a.parent_path()) paths::SyncFolder(da.parent_path());
  return {};
}

// A copy of the entry at `file` as `copia`, created exclusively: a symbolic
// link as a link to the same place, a file byte for byte with its mode (no
// set-id or sticky bits), owner and times.
std::error_code CopiaDaParte(const fs::path& file, const fs::path& copia) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return Errno();
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path dove = fs::read_symlink(file, ec);
    if (ec) return ec;
    if (symlink(dove.c_str(), copia.c_str()) != 0) return Errno();
    return {};
  }
  if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
  const paths::FileReader da(file);
  if (da.error()) return da.error();
  paths::AtomicFileWriter out(copia, 0600, paths::Existing::kCreateNew);
  std::error_code ec = out.Open();
  if (!ec) ec = paths::CopyInto(da, out, 0, da.size());
  if (!ec) ec = out.Commit();
  if (!ec) ComeOriginale(file, copia);
  return ec;
}

// The line that says what could not be put back, and where the file is
// now when it is still there to put back.
std::string NonRimesso(const fs::path& file, const std::string& causa, const fs::path& ora = {}) {
  std::string riga = "non è stato possibile rimettere al suo posto " + file.string() + ": " + causa;
  if (!ora.empty()) riga += "; il file è ora in " + ora.string();
  return riga;
}

// The line that says an entry of the save's own could not be taken away.
std::string NonTolto(const fs::path& voce, const std::string& causa) {
  return "non è stato possibile togliere " + voce.string() + ": " + causa;
}

// Whether what could not be done can still be done by a later undo
// (`kResta`: the file is there to put back, the entry there to take away),
// or never (`kPerso`: the file is gone).
enum class Esito { kResta, kPerso };

void Annota(Annullamento& esito, Voce::Categoria categoria, std::string riga, Esito come) {
  (categoria == Voce::Categoria::kConfigurazione ? esito.configurazione : esito.riserva)
      .push_back(std::move(riga));
  if (come == Esito::kResta) esito.da_finire = true;
}

// A second name for the file at `da`, made at `a` (where nothing stands):
// a hard link, so that neither name is ever empty. Its error when the file
// system refuses one (another user's file, a file system without links).
std::error_code Collega(const fs::path& da, const fs::path& a) {
  PuntoDiControllo("collega");
  if (link(da.c_str(), a.c_str()) != 0) return Errno();
  paths::SyncFolder(a.parent_path());
  return {};
}

// Whether a step before `i` (taken back after it) puts a file back at
// `file`: the file kept aside there while it is still the save's own, or a
// file moved or taken away from there that still stands where it went.
bool TornaUnFile(const std::vector<Voce>& voci, size_t i, const fs::path& file) {
  for (size_t j = 0; j < i; ++j) {
    const Voce& v = voci[j];
    if (v.stato == Voce::Stato::kFallita || v.a != file) continue;
    const std::optional<paths::FileIdentity> b = paths::EntryIdentityOf(v.b);
    if (v.tipo == Voce::Tipo::kDaParte && b &&
        (v.stato == Voce::Stato::kAnnunciata || b == v.fatta)) {
      return true;
    }
    if (v.tipo == Voce::Tipo::kSposta && b && b == v.prima) return true;
  }
  return false;
}

// The step after `i` that wrote the entry `ora` now at `file` (a new file
// renamed into place), when there is one: that entry is the save's own, and
// what goes back there goes over it.
const Voce* ScrittaDopo(const std::vector<Voce>& voci, size_t i, const fs::path& file,
                        const std::optional<paths::FileIdentity>& ora) {
  if (!ora) return nullptr;
  for (size_t j = i + 1; j < voci.size(); ++j) {
    const Voce& v = voci[j];
    if (v.tipo == Voce::Tipo::kScrivi && v.stato != Voce::Stato::kFallita && v.a == file &&
        v.fatta == ora) {
      return &v;
    }
  }
  return nullptr;
}

// Whether the entry `ora` at `file` is the save's own, made by a step after
// `i`: a new file written there, or a file moved there that stands at its
// first name again too (put back by a link).
bool PropriaDopo(const std::vector<Voce>& voci, size_t i, const fs::path& file,
                 const std::optional<paths::FileIdentity>& ora) {
  if (!ora) return false;
  if (ScrittaDopo(voci, i, file, ora) != nullptr) return true;
  for (size_t j = i + 1; j < voci.size(); ++j) {
    const Voce& v = voci[j];
    if (v.tipo == Voce::Tipo::kSposta && !v.da_parte && v.stato != Voce::Stato::kFallita &&
        v.b == file && v.prima == ora && paths::EntryIdentityOf(v.a) == ora) {
      return true;
    }
  }
  return false;
}

// Takes step `i` back, whatever of it was taken: the entries the record
// names are looked at, and only they are touched. Done twice, the second
// time does nothing. A file is put back by a rename over what stands at its
// name when that is the save's own (never removed first), so that no name
// is ever left empty, also when the undo is killed part way: the record,
// the settings file among the rest, is always there for the next start.
void AnnullaVoce(const std::vector<Voce>& voci, size_t i, Annullamento& esito) {
  const Voce& v = voci[i];
  const std::optional<paths::FileIdentity> a = paths::EntryIdentityOf(v.a);
  const std::optional<paths::FileIdentity> b = paths::EntryIdentityOf(v.b);
  std::error_code ec;
  switch (v.tipo) {
    case Voce::Tipo::kCartella:
      if (v.stato == Voce::Stato::kFallita || !a || (v.fatta && a != v.fatta)) return;
      PuntoDiControllo("rimuovi cartella");
      // One that holds something else now stays, as it is.
      if (rmdir(v.a.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
        Annota(esito, v.categoria, NonTolto(v.a, DescribeError(Errno(), v.a.string())),
               Esito::kResta);
      }
      return;
    case Voce::Tipo::kDaParte: {
      if (v.stato == Voce::Stato::kFallita) {
        // Not kept aside: replaced, it is lost.
        if (a != v.prima) Annota(esito, v.categoria, NonRimesso(v.a, v.causa), Esito::kPerso);
        return;
      }
      // Made under a name of the save's own: whatever is there is its own
      // until the step is marked done, then the entry it named.
      const bool propria = b && (v.stato == Voce::Stato::kAnnunciata || b == v.fatta);
      if (!propria) {
        if (!a) {
          Annota(esito, v.categoria, NonRimesso(v.a, "il file messo da parte non c'è più"),
                 Esito::kPerso);
        }
        return;
      }
      if (a == v.prima) {
        if ((ec = Rimuovi(v.b))) {
          Annota(esito, v.categoria, NonTolto(v.b, DescribeError(ec, v.b.string())), Esito::kResta);
        }
        return;
      }
      if (!a || PropriaDopo(voci, i, v.a, a)) {
        ec = Rinomina(v.b, v.a);
      } else {
        Annota(esito, v.categoria, NonRimesso(v.a, "al suo posto c'è un altro file", v.b),
               Esito::kResta);
        return;
      }
      if (ec) {
        Annota(esito, v.categoria, NonRimesso(v.a, DescribeError(ec, v.a.string()), v.b),
               Esito::kResta);
      }
      return;
    }
    case Voce::Tipo::kSposta: {
      if (v.stato == Voce::Stato::kFallita || !b || b != v.prima) return;
      // Moved where a file kept aside comes back (a working copy over an
      // older backup of its name): the file goes back to its first name by
      // a link, so that the name it leaves is not empty before the kept
      // file comes back over it.
      const bool torna = !v.da_parte && TornaUnFile(voci, i, v.b);
      if (a == v.prima) {
        // Linked back by an undo killed since.
        if (!torna) ec = Rimuovi(v.b);
      } else if (!a) {
        // Where no link can be made, renamed: the kept file then comes back
        // to a name left empty.
        if (torna) ec = Collega(v.b, v.a);
        if (!torna || (ec && ec != std::errc::file_exists)) ec = Rinomina(v.b, v.a);
      } else if (PropriaDopo(voci, i, v.a, a)) {
        // Over the save's own new file: where a link is to be made, made
        // under that file's temporary name (the record names it) and renamed
        // over it. Where none can be, the file itself is renamed over it,
        // never to that temporary name, which a recovery removes.
        const Voce* scritta = torna ? ScrittaDopo(voci, i, v.a, a) : nullptr;
        if (scritta != nullptr && !(ec = Rimuovi(scritta->b)) && !Collega(v.b, scritta->b)) {
          ec = Rinomina(scritta->b, v.a);
        } else if (!ec) {
          ec = Rinomina(v.b, v.a);
        }
      } else {
        Annota(esito, v.categoria, NonRimesso(v.a, "al suo posto c'è un altro file", v.b),
               Esito::kResta);
        return;
      }
      if (ec) {
        Annota(esito, v.categoria, NonRimesso(v.a, DescribeError(ec, v.a.string()), v.b),
               Esito::kResta);
      }
      return;
    }
    case Voce::Tipo::kScrivi:
      if ((ec = RimuoviFile(v.b, v.database))) {
        Annota(esito, v.categoria, NonTolto(v.b, DescribeError(ec, v.b.string())), Esito::kResta);
      }
      if (v.stato != Voce::Stato::kFallita && v.fatta && a == v.fatta) {
        // What stood there before comes back over it: only the files SQLite
        // keeps beside it go now, so that none of them is taken for the
        // returning file's own.
        const bool torna = TornaUnFile(voci, i, v.a);
        if (torna && v.database) {
          for (const char* accanto : kFileAccanto) {
            if ((ec = Rimuovi(v.a.string() + accanto))) break;
          }
        } else if (!torna) {
          ec = RimuoviFile(v.a, v.database);
        }
        if (ec) {
          Annota(esito, v.categoria, NonTolto(v.a, DescribeError(ec, v.a.string())), Esito::kResta);
        }
      }
      return;
    case Voce::Tipo::kScriviDopo:
      RimuoviFile(v.b, false);
      return;
    case Voce::Tipo::kCommit:
      return;
  }
}

// Writes the file of a step after the commit: its folders made, the new
// file written whole beside it and renamed over it.
std::error_code ScriviVoceDopo(const Voce& v) {
  std::error_code ec;
  fs::create_directories(v.a.parent_path(), ec);
  if (ec) return ec;
  if ((ec = Rimuovi(v.b))) return ec;
  PuntoDiControllo("scrivi");
  ec = paths::AtomicWriteFile(v.b, v.contenuto, v.modo, paths::Existing::kCreateNew);
  if (!ec) ec = Rinomina(v.b, v.a);
  if (ec) Rimuovi(v.b);
  return ec;
}

// What the confirmation does for one step; its cause when it could not.
std::error_code ConfermaVoce(Voce& v) {
  const std::optional<paths::FileIdentity> b = paths::EntryIdentityOf(v.b);
  switch (v.tipo) {
    case Voce::Tipo::kDaParte:
      if (v.stato != Voce::Stato::kFallita && b &&
          (v.stato == Voce::Stato::kAnnunciata || b == v.fatta)) {
        return Rimuovi(v.b);
      }
      return {};
    case Voce::Tipo::kSposta:
      if (v.da_parte && v.stato != Voce::Stato::kFallita && b && b == v.prima) {
        return Rimuovi(v.b);
      }
      return {};
    case Voce::Tipo::kScrivi:
      if (v.stato != Voce::Stato::kFatta) return RimuoviFile(v.b, v.database);
      return {};
    case Voce::Tipo::kScriviDopo:
      if (v.stato != Voce::Stato::kAnnunciata) return RimuoviFile(v.b, false);
      if (std::error_code ec = ScriviVoceDopo(v)) return ec;
      v.stato = Voce::Stato::kFatta;
      return {};
    case Voce::Tipo::kCartella:
    case Voce::Tipo::kCommit:
      return {};
  }
  return {};
}

}  // namespace

TransazioneFile::TransazioneFile(fs::path registro) : file_(std::move(registro)) {
  registro_.id = NuovaIdentita();
}

TransazioneFile::TransazioneFile(fs::path registro, Registro letto)
    : file_(std::move(registro)), registro_(std::move(letto)) {}

std::error_code TransazioneFile::Inizia() { return Registra(); }

std::error_code TransazioneFile::Registra() {
  if (guasto_) return guasto_;
  if (file_.empty()) return {};
  if (std::error_code ec = ScriviRegistro(file_, registro_)) guasto_ = ec;
  return guasto_;
}

std::error_code TransazioneFile::Annuncia(Voce voce, size_t* indice) {
  if (guasto_) return guasto_;
  *indice = registro_.voci.size();
  registro_.voci.push_back(std::move(voce));
  return Registra();
}

std::error_code TransazioneFile::Segna(size_t indice, Voce::Stato stato) {
  registro_.voci[indice].stato = stato;
  return Registra();
}

fs::path TransazioneFile::NomeProprio(const fs::path& accanto_a, size_t indice,
                                      std::string_view suffisso) const {
  return accanto_a.parent_path() /
         ("." + accanto_a.filename().string() + "." + registro_.id.substr(0, 8) + "-" +
          std::to_string(indice) + std::string(suffisso));
}

std::error_code TransazioneFile::CreaCartelle(const fs::path& cartella, Categoria categoria) {
  std::vector<fs::path> mancanti;
  for (fs::path c = cartella; !c.empty() && c != c.root_path() && !paths::EntryIdentityOf(c);
       c = c.parent_path()) {
    mancanti.push_back(c);
  }
  for (auto it = mancanti.rbegin(); it != mancanti.rend(); ++it) {
    Voce v;
    v.tipo = Voce::Tipo::kCartella;
    v.categoria = categoria;
    v.a = *it;
    size_t i = 0;
    if (std::error_code ec = Annuncia(std::move(v), &i)) return ec;
    PuntoDiControllo("crea cartella");
    if (mkdir(it->c_str(), 0777) != 0) {
      const std::error_code ec = Errno();
      if (std::error_code r = Segna(i, Voce::Stato::kFallita)) return r;
      return ec;
    }
    paths::SyncFolder(it->parent_path());
    registro_.voci[i].fatta = paths::EntryIdentityOf(*it);
    if (std::error_code ec = Segna(i, Voce::Stato::kFatta)) return ec;
  }
  return {};
}

std::error_code TransazioneFile::MettiDaParte(const fs::path& file, Categoria categoria,
                                              bool rinomina) {
  struct stat st {};
  // Nothing there, or a folder, which no step replaces.
  if (lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  Voce v;
  v.tipo = Voce::Tipo::kDaParte;
  v.categoria = categoria;
  v.a = file;
  v.b = NomeProprio(file, registro_.voci.size(), kDaParte);
  v.prima = paths::FileIdentity{st.st_dev, st.st_ino};
  size_t i = 0;
  if (std::error_code ec = Annuncia(std::move(v), &i)) return ec;
  Voce& voce = registro_.voci[i];
  PuntoDiControllo("metti da parte");
  std::error_code ec;
  if (link(voce.a.c_str(), voce.b.c_str()) == 0) {
    paths::SyncFolder(voce.b.parent_path());
    voce.fatta = voce.prima;
  } else {
    // No link (the kernel refuses one to another user's file, a file system
    // without links): a copy.
    ec = CopiaDaParte(voce.a, voce.b);
    if (!ec) voce.fatta = paths::EntryIdentityOf(voce.b);
    if (ec && rinomina) {
      // Neither linked nor read: the file itself goes aside, its name empty
      // until the step that replaces it is taken; an undo renames it back.
      Rimuovi(voce.b);
      if (!(ec = Rinomina(voce.a, voce.b))) voce.fatta = voce.prima;
    }
  }
  if (!ec) return Segna(i, Voce::Stato::kFatta);
  Rimuovi(voce.b);
  voce.causa = DescribeError(ec, voce.a.string());
  if (std::error_code r = Segna(i, Voce::Stato::kFallita)) return r;
  return ec;
}

std::error_code TransazioneFile::ScriviNuovo(const fs::path& file, const Produttore& scrivi,
                                             bool database, Categoria categoria) {
  Voce v;
  v.tipo = Voce::Tipo::kScrivi;
  v.categoria = categoria;
  v.a = file;
  v.b = NomeProprio(file, registro_.voci.size(), kTemporaneo);
  v.prima = paths::EntryIdentityOf(file);
  v.database = database;
  size_t i = 0;
  if (std::error_code ec = Annuncia(std::move(v), &i)) return ec;
  PuntoDiControllo("scrivi");
  std::error_code ec = scrivi(registro_.voci[i].b);
  if (!ec) {
    // The new file named by its inode before it goes in place.
    registro_.voci[i].fatta = paths::EntryIdentityOf(registro_.voci[i].b);
    ec = Registra();
  }
  if (!ec) ec = Rinomina(registro_.voci[i].b, file);
  if (!ec) return Segna(i, Voce::Stato::kFatta);
  // A record that cannot be written leaves the rest to the undo.
  if (guasto_) return ec;
  RimuoviFile(registro_.voci[i].b, database);
  if (std::error_code r = Segna(i, Voce::Stato::kFallita)) return r;
  return ec;
}

std::error_code TransazioneFile::Scrivi(const fs::path& file, const Produttore& scrivi,
                                        bool database, Categoria categoria) {
  // What stands there is kept aside; where it cannot be, it is replaced all
  // the same (the step that needs it new says so), and named by an undo.
  if (std::error_code ec = MettiDaParte(file, categoria); ec && guasto_) return ec;
  return ScriviNuovo(file, scrivi, database, categoria);
}

std::error_code TransazioneFile::Togli(const fs::path& file, Categoria categoria) {
  const std::optional<paths::FileIdentity> prima = paths::EntryIdentityOf(file);
  if (!prima) return {};
  Voce v;
  v.tipo = Voce::Tipo::kSposta;
  v.categoria = categoria;
  v.a = file;
  v.b = NomeProprio(file, registro_.voci.size(), kDaParte);
  v.prima = prima;
  v.da_parte = true;
  size_t i = 0;
  if (std::error_code ec = Annuncia(std::move(v), &i)) return ec;
  if (std::error_code ec = Rinomina(file, registro_.voci[i].b)) {
    if (std::error_code r = Segna(i, Voce::Stato::kFallita)) return r;
    return ec;
  }
  return Segna(i, Voce::Stato::kFatta);
}

std::error_code TransazioneFile::Sposta(const fs::path& da, const fs::path& a,
                                        Categoria categoria_a, bool rimuovi, bool* in_a) {
  if (in_a != nullptr) *in_a = false;
  if (std::error_code ec = MettiDaParte(a, categoria_a, true); ec && guasto_) return ec;
  if (rimuovi) {
    Voce v;
    v.tipo = Voce::Tipo::kSposta;
    v.a = da;
    v.b = a;
    v.prima = paths::EntryIdentityOf(da);
    size_t i = 0;
    if (std::error_code ec = Annuncia(std::move(v), &i)) return ec;
    const std::error_code ec = Rinomina(da, a);
    if (!ec) {
      if (in_a != nullptr) *in_a = true;
      return Segna(i, Voce::Stato::kFatta);
    }
    if (std::error_code r = Segna(i, Voce::Stato::kFallita)) return r;
    if (ec != std::errc::cross_device_link) return ec;
  }
  // Across file systems, or kept where it is: a copy that stands for it,
  // then the file itself taken away.
  const std::error_code ec = ScriviNuovo(
      a,
      [&](const fs::path& nuovo) {
        if (std::error_code e = CopyFileWhole(da, nuovo, paths::Existing::kCreateNew)) return e;
        ComeOriginale(da, nuovo);
        return std::error_code();
      },
      false, categoria_a);
  if (ec) return ec;
  if (in_a != nullptr) *in_a = true;
  if (!rimuovi) return {};
  return Togli(da, Categoria::kConfigurazione);
}

std::error_code TransazioneFile::AnnunciaCommit() {
  Voce v;
  v.tipo = Voce::Tipo::kCommit;
  size_t i = 0;
  const std::error_code ec = Annuncia(std::move(v), &i);
  if (!ec) PuntoDiControllo("commit");
  return ec;
}

std::error_code TransazioneFile::CommitFatto() {
  const auto commit = std::find_if(registro_.voci.begin(), registro_.voci.end(),
                                   [](const Voce& v) { return v.tipo == Voce::Tipo::kCommit; });
  // Recorded already, by the save a recovery completes.
  if (commit != registro_.voci.end() && commit->stato == Voce::Stato::kFatta) return {};
  PuntoDiControllo("commit fatto");
  if (commit == registro_.voci.end()) return {};
  return Segna(static_cast<size_t>(commit - registro_.voci.begin()), Voce::Stato::kFatta);
}

std::error_code TransazioneFile::ScriviDopo(const fs::path& file, std::string contenuto,
                                            mode_t modo) {
  Voce v;
  v.tipo = Voce::Tipo::kScriviDopo;
  v.categoria = Categoria::kRiserva;
  v.a = file;
  v.b = NomeProprio(file, registro_.voci.size(), kTemporaneo);
  v.contenuto = std::move(contenuto);
  v.modo = modo;
  size_t i = 0;
  return Annuncia(std::move(v), &i);
}

std::error_code TransazioneFile::EseguiDopo() {
  std::error_code primo;
  for (size_t i = 0; i < registro_.voci.size(); ++i) {
    Voce& v = registro_.voci[i];
    if (v.tipo != Voce::Tipo::kScriviDopo || v.stato != Voce::Stato::kAnnunciata) continue;
    const std::error_code ec = ScriviVoceDopo(v);
    if (ec && !primo) primo = ec;
    // Marked failed, a recovery leaves it as the save left it.
    Segna(i, ec ? Voce::Stato::kFallita : Voce::Stato::kFatta);
  }
  return primo;
}

std::vector<std::string> TransazioneFile::Conferma() {
  std::vector<std::string> cause;
  bool resta = false;
  for (Voce& v : registro_.voci) {
    // Every confirmation but the write of a file announced for after the
    // commit removes something the save left: failed, that stays.
    const bool rimozione =
        v.tipo != Voce::Tipo::kScriviDopo || v.stato != Voce::Stato::kAnnunciata;
    if (std::error_code ec = ConfermaVoce(v)) {
      if (rimozione) {
        cause.push_back(NonTolto(v.b, DescribeError(ec, v.b.string())));
      } else {
        cause.push_back(DescribeError(ec, v.a.string()));
      }
      resta = resta || rimozione;
    }
  }
  da_finire_ = false;
  if (file_.empty()) return cause;
  if (resta) {
    // Kept, with what was written since, until what stays is removed; a
    // record that cannot be written again still names it.
    static_cast<void>(ScriviRegistro(file_, registro_));
    da_finire_ = paths::EntryIdentityOf(file_).has_value();
    if (da_finire_) return cause;
  }
  if (std::error_code ec = RimuoviRegistro(file_)) {
    cause.push_back(DescribeError(ec, file_.string()));
  }
  return cause;
}

Annullamento TransazioneFile::Annulla() {
  Annullamento esito;
  for (size_t i = registro_.voci.size(); i-- > 0;) AnnullaVoce(registro_.voci, i, esito);
  if (file_.empty()) return esito;
  if (esito.da_finire) {
    // Kept until everything is back. A record a step could not write lacks
    // the later steps: it is written whole once more; where it still cannot
    // be, what it names is still worth a later undo.
    if (guasto_ && !ScriviRegistro(file_, registro_)) guasto_.clear();
    esito.registro_conservato = paths::EntryIdentityOf(file_).has_value();
    if (esito.registro_conservato) return esito;
  }
  if (std::error_code ec = RimuoviRegistro(file_)) {
    esito.riserva.push_back(DescribeError(ec, file_.string()));
  }
  return esito;
}

std::vector<std::string> TransazioneFile::Completa(
    const std::function<db::Connection*()>& database,
    const std::function<void(const std::error_code&)>& dopo_fallito) {
  // Recorded as committed before the mark goes, so that a recovery killed
  // after that never takes the mark's absence for a commit not made; the
  // mark goes before the record, so that no kill leaves a mark that no
  // record explains.
  const bool registrato = !CommitFatto();
  const auto togli_segno = [&] {
    if (db::Connection* conn = database ? database() : nullptr) {
      try {
        RimuoviSegno(*conn, registro_.id);
      } catch (const std::exception&) {
        // Left, it is removed by a later start (RimuoviSegniOrfani).
      }
    }
  };
  if (registrato) togli_segno();
  if (dopo_fallito) {
    if (const std::error_code ec = EseguiDopo()) dopo_fallito(ec);
  }
  std::vector<std::string> cause = Conferma();
  if (!registrato && !paths::EntryIdentityOf(file_)) togli_segno();
  return cause;
}

bool NomeDaParte(std::string_view nome) {
  constexpr size_t kCifreId = 8;
  if (!nome.starts_with('.') || !nome.ends_with(kDaParte)) return false;
  nome.remove_suffix(kDaParte.size());
  const size_t trattino = nome.rfind('-');
  // At least one character of the name between the two dots.
  if (trattino == std::string_view::npos || trattino < kCifreId + 3) return false;
  const std::string_view n = nome.substr(trattino + 1);
  const std::string_view id = nome.substr(trattino - kCifreId, kCifreId);
  const auto cifre = [](std::string_view t, int (*cifra)(int)) {
    return std::all_of(t.begin(), t.end(),
                       [&](char c) { return cifra(static_cast<unsigned char>(c)) != 0; });
  };
  return !n.empty() && cifre(n, isdigit) && cifre(id, isxdigit) &&
         nome[trattino - kCifreId - 1] == '.';
}

void ScriviSegno(db::Connection& conn, const std::string& id, const fs::path& work_dir) {
  const db::Value p[] = {kSezioneSegno, kVoceSegno, id, ChiaveCartella(work_dir)};
  conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES (?, ?, ?, ?)", p);
}

bool SegnoPresente(db::Connection& conn, const std::string& id) {
  const db::Value p[] = {kSezioneSegno, kVoceSegno, id};
  const std::optional<db::Value> n = conn.QueryScalar(
      "SELECT count(*) FROM Opzioni WHERE sSection = ? AND sEntry = ? AND sValue = ?", p);
  return n && n->AsInt() > 0;
}

void RimuoviSegno(db::Connection& conn, const std::string& id) {
  const db::Value p[] = {kSezioneSegno, kVoceSegno, id};
  conn.Execute("DELETE FROM Opzioni WHERE sSection = ? AND sEntry = ? AND sValue = ?", p);
}

void RimuoviSegniOrfani(db::Connection& conn, const fs::path& work_dir) {
  constexpr const char* kDoveOrfani =
      " FROM Opzioni WHERE sSection = ? AND sEntry = ? AND (sDefault = ? OR sDefault IS NULL)";
  const db::Value p[] = {kSezioneSegno, kVoceSegno, ChiaveCartella(work_dir)};
  try {
    // Looked for first: a start writes nothing when there is none.
    const std::optional<db::Value> n =
        conn.QueryScalar(std::string("SELECT count(*)") + kDoveOrfani, p);
    if (n && n->AsInt() > 0) conn.Execute(std::string("DELETE") + kDoveOrfani, p);
  } catch (const std::exception&) {
    // Left for a later start.
  }
}

EsitoRecupero RecuperaSalvataggio(const fs::path& work_dir,
                                  const std::function<db::Connection*()>& database) {
  EsitoRecupero esito;
  esito.registro = FileRegistro(work_dir);
  RegistroLetto letto = LeggiRegistro(esito.registro);
  switch (letto.stato) {
    case RegistroLetto::Stato::kAssente:
      // A first write of a record that was interrupted: nothing was done.
      if (paths::EntryIdentityOf(esito.registro.string() + std::string(kSuffissoNuovo))) {
        RimuoviRegistro(esito.registro);
      }
      if (db::Connection* conn = database ? database() : nullptr) {
        RimuoviSegniOrfani(*conn, work_dir);
      }
      return esito;
    case RegistroLetto::Stato::kDanneggiato:
      esito.stato = EsitoRecupero::Stato::kDanneggiato;
      esito.causa = letto.errore ? DescribeError(letto.errore, esito.registro.string())
                                 : "il contenuto del registro non è integro";
      return esito;
    case RegistroLetto::Stato::kPresente:
      break;
  }
  bool commit_annunciato = false, commit_fatto = false;
  for (const Voce& v : letto.registro.voci) {
    if (v.tipo != Voce::Tipo::kCommit) continue;
    commit_annunciato = true;
    commit_fatto = v.stato == Voce::Stato::kFatta;
  }
  bool confermato = commit_fatto;
  db::Connection* conn = nullptr;
  if (commit_annunciato && !commit_fatto) {
    // The commit was being made: the product database tells by the mark.
    conn = database ? database() : nullptr;
    if (conn == nullptr) {
      esito.stato = EsitoRecupero::Stato::kInSospeso;
      esito.causa = "il database non è raggiungibile";
      return esito;
    }
    try {
      confermato = SegnoPresente(*conn, letto.registro.id);
    } catch (const std::exception& e) {
      esito.stato = EsitoRecupero::Stato::kInSospeso;
      esito.causa = DescribeError(e);
      return esito;
    }
  }
  TransazioneFile transazione(esito.registro, std::move(letto.registro));
  if (!confermato) {
    esito.stato = EsitoRecupero::Stato::kAnnullato;
    esito.non_ripristinati = transazione.Annulla();
    return esito;
  }
  esito.stato = EsitoRecupero::Stato::kCompletato;
  esito.non_completati = transazione.Completa([&]() -> db::Connection* {
    return conn != nullptr ? conn : database ? database() : nullptr;
  });
  esito.completamento_da_finire = transazione.DaFinire();
  return esito;
}

bool RimettiFileDaParte(const fs::path& work_dir, const fs::path& file) {
  const RegistroLetto letto = LeggiRegistro(FileRegistro(work_dir));
  if (letto.stato != RegistroLetto::Stato::kPresente) return false;
  // Through a link, the file it leads to, as the save wrote it.
  const fs::path nomi[] = {file, paths::ResolveLinks(file)};
  for (const Voce& v : letto.registro.voci) {
    if (std::find(std::begin(nomi), std::end(nomi), v.a) == std::end(nomi) ||
        v.stato == Voce::Stato::kFallita || paths::EntryIdentityOf(v.a)) {
      continue;
    }
    const std::optional<paths::FileIdentity> b = paths::EntryIdentityOf(v.b);
    const bool da_parte = v.tipo == Voce::Tipo::kDaParte && b &&
                          (v.stato == Voce::Stato::kAnnunciata || b == v.fatta);
    const bool tolto = v.tipo == Voce::Tipo::kSposta && v.da_parte && b && b == v.prima;
    if ((da_parte || tolto) && !Rinomina(v.b, v.a)) return true;
  }
  return false;
}

std::optional<fs::path> CartellaDelFileDaParte(
    const fs::path& file, const std::function<fs::path(const fs::path&)>& cartella_di) {
  const std::string prefisso = "." + file.filename().string() + ".";
  const fs::path nomi[] = {file, paths::ResolveLinks(file)};
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), fine; !ec && it != fine;
       it.increment(ec)) {
    const fs::path copia = it->path();
    const std::string nome = copia.filename().string();
    if (!nome.starts_with(prefisso) || !NomeDaParte(nome)) continue;
    const fs::path lavoro = cartella_di(copia);
    const RegistroLetto letto = LeggiRegistro(FileRegistro(lavoro));
    if (letto.stato != RegistroLetto::Stato::kPresente) continue;
    for (const Voce& v : letto.registro.voci) {
      if (v.b.filename() == copia.filename() &&
          std::find(std::begin(nomi), std::end(nomi), v.a) != std::end(nomi)) {
        return lavoro;
      }
    }
  }
  return std::nullopt;
}

}  // namespace narvos::wizard
