// The final save as a transaction over files as well as over the product
// database: every step that moves, keeps aside, writes or removes a file or
// a folder goes through `TransazioneFile`, which announces it in the save's
// record (save_record.h) before taking it and marks it done after, so that
// the save can be undone (before the product database's commit) or
// completed (after it) from the record alone, by this process or, after a
// kill, by the next start (RecuperaSalvataggio).
//
// Nothing the save did not create is ever removed: a file the save replaces
// is kept aside first under a name of the save's own (".<name>.<id>-<n>.
// ripristino", a hard link where the file system allows one), a file it
// takes away is renamed to such a name, and a new file is written whole
// under a temporary name of its own (".<name>.<id>-<n>.tmp"), named in the
// record before it is created, created exclusively and renamed into place.
// Whether a step announced but not marked done was taken is told from the
// entries the record names, by their device and inode.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/db/db.h"
#include "wizard/save/save_record.h"

namespace narvos::wizard {

// What an undo could not put back, one line each (naming where the file
// is now): of the configuration itself, and of the files the save only kept
// (older backups, launchers).
struct Annullamento {
  std::vector<std::string> configurazione;
  std::vector<std::string> riserva;
  // Something the record names can still be put back, once what stood in
  // its way is gone (a file at its name, a folder that refused the rename):
  // the undo is not finished.
  bool da_finire = false;
  // The record was kept for that: the next undo from it (the next start, a
  // save about to begin) finishes the work. Until then no save may begin.
  bool registro_conservato = false;
};

class TransazioneFile {
 public:
  using Categoria = Voce::Categoria;
  // Writes a new file exclusively at the path it is given.
  using Produttore = std::function<std::error_code(const std::filesystem::path& nuovo)>;

  // A transaction recorded in `registro` (the work folder's record); with an
  // empty path its record lives in memory only.
  explicit TransazioneFile(std::filesystem::path registro);
  // A transaction read back from a record, for its recovery.
  TransazioneFile(std::filesystem::path registro, Registro letto);

  // Writes the record for the first time; its error means the save must
  // not begin (nothing was done).
  std::error_code Inizia();
  const std::string& id() const { return registro_.id; }
  const Registro& registro() const { return registro_; }
  const std::filesystem::path& file_registro() const { return file_; }
  // The record could not be written at a step: every later step is refused
  // with that error, and the save must be undone from what is in memory.
  bool Guasta() const { return static_cast<bool>(guasto_); }
  const std::error_code& errore_registro() const { return guasto_; }

  // The steps. Each gives its error (the step not taken, or taken back).

  // Makes each missing folder of `cartella`, outermost first.
  std::error_code CreaCartelle(const std::filesystem::path& cartella,
                               Categoria categoria = Categoria::kConfigurazione);
  // Moves `da` to `a`, replacing what stands at `a` (kept aside first, with
  // `categoria_a`): renamed on one file system; across two, copied beside
  // `a` (with the mode without the set-user-ID, set-group-ID and sticky
  // bits, the owner where this user may set it, and the modification time)
  // and renamed over it, `da` taken away. `rimuovi` false: copied only,
  // `da` stays. `in_a` (when given) tells whether `a` holds the file now,
  // also when `da` could not be taken away.
  std::error_code Sposta(const std::filesystem::path& da, const std::filesystem::path& a,
                         Categoria categoria_a, bool rimuovi = true, bool* in_a = nullptr);
  // Takes `file` away: renamed to a name of the save's own, dropped at the
  // confirmation.
  std::error_code Togli(const std::filesystem::path& file, Categoria categoria);
  // Replaces `file` (what stands there kept aside first) with the file
  // `scrivi` makes; `database`: a SQLite file, its side files its own too.
  std::error_code Scrivi(const std::filesystem::path& file, const Produttore& scrivi, bool database,
                         Categoria categoria = Categoria::kConfigurazione);

  // The product database's commit is about to be made, and was.
  std::error_code AnnunciaCommit();
  std::error_code CommitFatto();

  // Before the commit: `file` is to be replaced by `contenuto` once the
  // commit is made (by EseguiDopo, or after a kill by the recovery, from the
  // record); an undo leaves it as it is.
  std::error_code ScriviDopo(const std::filesystem::path& file, std::string contenuto, mode_t modo);
  // After the commit: each file announced by ScriviDopo written, its
  // folders made, through a new file renamed over it. The first error.
  std::error_code EseguiDopo();

  // After the commit: what the steps kept aside goes, a file written after
  // the commit that is not in place yet is written, and the record goes,
  // unless something kept aside or left beside could not be removed: the
  // record then stays (DaFinire), so that a later completion from it (the
  // next start, a save about to begin) removes it. Gives the causes of what
  // could not be done.
  std::vector<std::string> Conferma();
  // The last confirmation kept the record for what it could not remove.
  bool DaFinire() const { return da_finire_; }
  // Before the commit (or without it): every step taken back, the last
  // first, and the record goes once nothing it names is left to put back;
  // else it stays (written whole once more when a step could not write it),
  // so that a later undo finishes the work.
  Annullamento Annulla();

  // After the commit, the save's end, by the save itself or by a recovery:
  // the commit recorded as made (CommitFatto); with `dopo_fallito`, the
  // files announced by ScriviDopo written (EseguiDopo) and its error, when
  // there is one, passed to it (without, the confirmation writes them); the
  // confirmation; and the save's mark removed, on the connection `database`
  // gives then (nullptr: none), once the record says the commit was made or
  // is gone. Gives the causes of what the confirmation could not do.
  std::vector<std::string> Completa(
      const std::function<db::Connection*()>& database,
      const std::function<void(const std::error_code&)>& dopo_fallito = {});

 private:
  std::error_code Annuncia(Voce voce, size_t* indice);
  std::error_code Segna(size_t indice, Voce::Stato stato);
  std::error_code Registra();
  std::filesystem::path NomeProprio(const std::filesystem::path& accanto_a, size_t indice,
                                    std::string_view suffisso) const;
  // Keeps aside what stands at `file`, when anything does: a hard link, else
  // a copy; with `rinomina`, a file that can be neither linked nor read (an
  // older backup of another user's) is renamed aside instead, so that it is
  // never lost before the save is confirmed.
  std::error_code MettiDaParte(const std::filesystem::path& file, Categoria categoria,
                               bool rinomina = false);
  std::error_code ScriviNuovo(const std::filesystem::path& file, const Produttore& scrivi,
                              bool database, Categoria categoria);

  std::filesystem::path file_;
  Registro registro_;
  std::error_code guasto_;
  bool da_finire_ = false;
};

// Whether `nome` (a file name) is one a save of this wizard gives what it
// keeps aside, ".<name>.<8 hexadecimal digits of its identity>-<n>.
// ripristino": its record names it, or an undo that could not put it back
// did.
bool NomeDaParte(std::string_view nome);

// The mark of a save in the product database: a row of `Opzioni` (section
// "wizardcfg", entry "SalvataggioInCorso", the save's identity as its
// value, and as its default a digest of the computer's name and the work
// folder `work_dir`, whose record names the save), written in the save's
// transaction just before the commit and removed once the record says the
// commit was made, so that a recovery can tell a committed save from one
// that was not. No program reads that section.
void ScriviSegno(db::Connection& conn, const std::string& id,
                 const std::filesystem::path& work_dir);
bool SegnoPresente(db::Connection& conn, const std::string& id);
void RimuoviSegno(db::Connection& conn, const std::string& id);
// With no record in `work_dir`: the marks no record explains, those of
// saves of this computer and work folder (and those an earlier version left
// without a folder), removed. Marks of other work folders, another
// computer's among them, stay: their records are elsewhere. Errors pass.
void RimuoviSegniOrfani(db::Connection& conn, const std::filesystem::path& work_dir);

// What the start (or a save about to begin) made of a record left by a save
// that did not end.
struct EsitoRecupero {
  enum class Stato {
    kNessuno,      // no record
    kCompletato,   // the save had committed: its confirmation completed
    kAnnullato,    // it had not: every step taken back (non_ripristinati.da_finire: not all yet)
    kDanneggiato,  // a record that cannot be read: nothing touched, the record kept
    kInSospeso,    // the product database could not tell: nothing touched, the record kept
  };
  Stato stato = Stato::kNessuno;
  std::filesystem::path registro;
  std::string causa;  // kDanneggiato, kInSospeso: why
  Annullamento non_ripristinati;
  std::vector<std::string> non_completati;  // kCompletato: what could not be done
  // kCompletato: something kept aside could not be removed, and the record
  // was kept for it (TransazioneFile::DaFinire); until it is gone no save
  // may begin.
  bool completamento_da_finire = false;
};

// The recovery of the record of `work_dir`: when the save's commit was
// announced and not marked done, `database` (nullptr: not reachable) tells
// by the mark whether it was made; with no record, marks no record explains
// are removed through it. A recovery killed in turn runs again to the same
// end; an undo that could not put everything back keeps the record, and the
// next recovery goes on from it.
EsitoRecupero RecuperaSalvataggio(const std::filesystem::path& work_dir,
                                  const std::function<db::Connection*()>& database);

// Before the start-up requires the settings file `file` (it names the
// product database the recovery opens): when nothing stands at its name and
// the record of `work_dir` names it kept aside or taken away by the save,
// the kept file is renamed back, so that the start-up can go on to the
// recovery, which then finishes or undoes the save. True when it was put
// back.
bool RimettiFileDaParte(const std::filesystem::path& work_dir, const std::filesystem::path& file);

// Where nothing stands at the settings file `file`'s name, the work folder
// it named is not known from it: a copy a save kept aside beside it
// (".<name>.<id>-<n>.ripristino") names it, `cartella_di` reading it from
// the copy. The first such folder whose record names that copy as `file`
// kept aside or taken away; empty when none does.
std::optional<std::filesystem::path> CartellaDelFileDaParte(
    const std::filesystem::path& file,
    const std::function<std::filesystem::path(const std::filesystem::path&)>& cartella_di);

}  // namespace narvos::wizard
