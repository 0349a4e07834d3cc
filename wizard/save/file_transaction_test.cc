// The save's transaction over files on its own: each kind of step taken
// back or confirmed, from memory and from the record after a kill at each of
// its operations (the recovery killed in turn included), a record that
// cannot be written or read, a file that cannot be kept aside, and copies
// across file systems.
#include "wizard/save/file_transaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/db/db.h"
#include "platform/paths.h"
#include "platform/test_support.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"
#include "wizard/testing/file_faults.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ChiamataFile;
using narvos::testing::GuastiFile;
using narvos::testing::GuastoFile;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::Tree;
using narvos::testing::WriteBytes;
using Strings = std::vector<std::string>;
using Categoria = TransazioneFile::Categoria;

TransazioneFile::Produttore Testo(std::string testo) {
  return [testo](const fs::path& nuovo) {
    return paths::AtomicWriteFile(nuovo, testo, 0644, paths::Existing::kCreateNew);
  };
}

mode_t Modo(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A folder as the save finds it: a working copy in Carrier, an older backup
// of its name in backcarr, the prefix database, a start-up launcher, and a
// product database of its own (`db`, outside the tree) holding `Opzioni`
// for the save's mark.
struct Cartella {
  Cartella() {
    fs::create_directories(dir / "Carrier");
    fs::create_directories(dir / "backcarr");
    WriteBytes(dir / "Carrier" / "A.mdb", "copia di lavoro");
    WriteBytes(dir / "backcarr" / "A.mdb", "più vecchia");
    WriteBytes(dir / "Prefissi.mdb", "prefissi");
    WriteBytes(dir / "avvio.desktop", "avvio di prima");
    chmod((dir / "avvio.desktop").c_str(), 0600);
    db::OpenOptions wal;
    wal.wal = true;
    db::CreateSqliteFile(db.string(), wal)
        ->Execute("CREATE TABLE Opzioni (sSection TEXT, sEntry TEXT, sValue TEXT, sDefault TEXT)");
  }
  std::unique_ptr<db::Connection> Database() const {
    db::OpenOptions wal;
    wal.wal = true;
    return db::OpenSqliteFile(db.string(), wal);
  }
  // Every entry of the tree, with the modes of its files.
  Strings Stato() const {
    Strings out = Tree(dir);
    for (const std::string& v : Tree(dir)) {
      const std::string nome = v.substr(0, v.find('='));
      if (v.find('=') != std::string::npos)
        out.push_back(nome + " " + std::to_string(Modo(dir / nome)));
    }
    return out;
  }

  TempDir base;
  fs::path dir = base.path() / "lavoro";
  fs::path db = base.path() / "prodotto.db";
};

// The steps of a save over the folder up to its commit: a folder made, the
// working copy moved into backcarr over the older backup, a new working
// copy (a database, whose journal SQLite leaves beside it while it writes),
// the prefix database taken away, the launcher replaced.
void Passi(const Cartella& c, TransazioneFile& t) {
  ASSERT_FALSE(t.Inizia());
  ASSERT_FALSE(t.CreaCartelle(c.dir / "nuova" / "sotto"));
  ASSERT_FALSE(
      t.Sposta(c.dir / "Carrier" / "A.mdb", c.dir / "backcarr" / "A.mdb", Categoria::kRiserva));
  ASSERT_FALSE(t.Scrivi(c.dir / "Carrier" / "A.mdb", Testo("nuova copia"), true));
  WriteBytes(c.dir / "Carrier" / "A.mdb-journal", "giornale");
  ASSERT_FALSE(t.Togli(c.dir / "Prefissi.mdb", Categoria::kConfigurazione));
  ASSERT_FALSE(t.Scrivi(c.dir / "avvio.desktop", Testo("avvio nuovo"), false, Categoria::kRiserva));
}

// The whole save: those steps, a launcher to write after the commit, the
// commit with the mark (the journal gone by then), the confirmation.
void Salvataggio(const Cartella& c, TransazioneFile& t) {
  ASSERT_NO_FATAL_FAILURE(Passi(c, t));
  ASSERT_FALSE(t.ScriviDopo(c.dir / "gruppo" / "g.desktop", "gruppo", 0644));
  fs::remove(c.dir / "Carrier" / "A.mdb-journal");
  auto conn = c.Database();
  conn->Begin();
  ScriviSegno(*conn, t.id(), c.dir);
  ASSERT_FALSE(t.AnnunciaCommit());
  conn->Commit();
  ASSERT_FALSE(t.CommitFatto());
  ASSERT_FALSE(t.EseguiDopo());
  EXPECT_EQ(t.Conferma(), Strings{});
  RimuoviSegno(*conn, t.id());
}

// The same save undone before its commit.
void SalvataggioAnnullato(const Cartella& c, TransazioneFile& t) {
  ASSERT_NO_FATAL_FAILURE(Passi(c, t));
  const Annullamento a = t.Annulla();
  EXPECT_EQ(a.configurazione, Strings{});
  EXPECT_EQ(a.riserva, Strings{});
}

// Runs `passi` in a child process killed at the `n`-th operation (0: never);
// true when it was killed.
bool UccisoAl(int n, const std::function<void()>& passi) {
  int contate = 0;
  return testing::Ucciso([&](std::string_view) { return ++contate == n; }, passi);
}

// How many operations `passi` goes through.
int Operazioni(const std::function<void()>& passi) {
  int contate = 0;
  ImpostaPuntoDiControllo([&](std::string_view) { ++contate; });
  passi();
  ImpostaPuntoDiControllo({});
  return contate;
}

// Undone from memory, the folder is as it was, modes included, the new
// copy's side files gone; confirmed, it holds what the save made and
// nothing kept aside or temporary is left, nor the record.
TEST(TransazioneFileTest, UndoneOrConfirmedTheFolderIsAsBeforeOrAsTheSaveMadeIt) {
  Cartella prima;
  const Strings iniziale = prima.Stato();
  {
    TransazioneFile t(FileRegistro(prima.dir));
    SalvataggioAnnullato(prima, t);
    EXPECT_EQ(prima.Stato(), iniziale);
  }
  Cartella dopo;
  TransazioneFile t(FileRegistro(dopo.dir));
  Salvataggio(dopo, t);
  EXPECT_EQ(Tree(dopo.dir),
            (Strings{"Carrier/", "Carrier/A.mdb=nuova copia", "avvio.desktop=avvio nuovo",
                     "backcarr/", "backcarr/A.mdb=copia di lavoro", "gruppo/",
                     "gruppo/g.desktop=gruppo", "nuova/", "nuova/sotto/"}));
  EXPECT_EQ(Modo(dopo.dir / "gruppo" / "g.desktop"), 0644u);
  EXPECT_FALSE(SegnoPresente(*dopo.Database(), t.id()));
}

// The names a save gives what it keeps aside are told from any other,
// an earlier version's ".<name>.ripristino" included.
TEST(TransazioneFileTest, ItsOwnKeptAsideNamesAreToldFromOthers) {
  TempDir dir;
  WriteBytes(dir / "A.mdb", "copia");
  TransazioneFile t(FileRegistro(dir.path()));
  ASSERT_FALSE(t.Inizia());
  ASSERT_FALSE(t.Togli(dir / "A.mdb", Categoria::kConfigurazione));
  const std::string propria = t.registro().voci.at(0).b.filename().string();
  EXPECT_TRUE(NomeDaParte(propria)) << propria;
  const std::pair<const char*, bool> cases[] = {
      {".A.mdb.0123abcd-4.ripristino", true},
      {".A.b.c.FFFFffff-12.ripristino", true},
      {".A.mdb.ripristino", false},
      {".A.mdb.0123abcd-.ripristino", false},
      {".A.mdb.0123abcg-4.ripristino", false},
      {".A.mdb.123abcd-4.ripristino", false},
      {"..0123abcd-4.ripristino", false},
      {".A.mdb.0123abcd-4.tmp", false},
      {"A.mdb.0123abcd-4.ripristino", false},
  };
  for (const auto& [nome, proprio] : cases) EXPECT_EQ(NomeDaParte(nome), proprio) << nome;
  t.Annulla();
}

// A save killed at each of its operations (the record's writes, each step,
// the commit, the confirmation), then recovered from its record: before
// the commit the folder is as it was, after it as the save makes it; a
// recovery killed in turn at each of its own operations runs again to the
// same end; the mark is gone.
TEST(TransazioneFileTest, AKillAtAnyOperationIsFinishedOrUndoneFromTheRecord) {
  const narvos::testing::ScopedEnv tmpdir("TMPDIR", testing::CartellaInMemoria());
  const Strings prima = Cartella().Stato();
  Strings dopo;
  int operazioni = 0;
  {
    Cartella c;
    TransazioneFile t(FileRegistro(c.dir));
    operazioni = Operazioni([&] { Salvataggio(c, t); });
    dopo = c.Stato();
  }
  ASSERT_GT(operazioni, 20);
  for (int n = 1; n <= operazioni; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    Cartella c;
    std::string id;
    ASSERT_TRUE(UccisoAl(n, [&] {
      TransazioneFile t(FileRegistro(c.dir));
      Salvataggio(c, t);
    }));
    // After the commit was made, the mark tells even before the record does.
    const RegistroLetto letto = LeggiRegistro(FileRegistro(c.dir));
    bool confermato = false;
    if (letto.stato == RegistroLetto::Stato::kPresente) {
      confermato = SegnoPresente(*c.Database(), letto.registro.id);
      for (const Voce& v : letto.registro.voci) {
        if (v.tipo == Voce::Tipo::kCommit && v.stato == Voce::Stato::kFatta) confermato = true;
      }
    } else {
      // No record: not begun, or ended (the mark's removal the last step).
      confermato = paths::EntryIdentityOf(c.dir / "gruppo").has_value();
    }
    // The recovery, itself killed at each of its operations first.
    const auto recupera = [&] {
      auto conn = c.Database();
      return RecuperaSalvataggio(c.dir, [&]() -> db::Connection* { return conn.get(); });
    };
    for (int m = 1;; ++m) {
      if (!UccisoAl(m, [&] { recupera(); })) break;
    }
    const EsitoRecupero esito = recupera();
    EXPECT_NE(esito.stato, EsitoRecupero::Stato::kDanneggiato);
    EXPECT_EQ(esito.non_ripristinati.configurazione, Strings{});
    EXPECT_EQ(esito.non_ripristinati.riserva, Strings{});
    EXPECT_EQ(esito.non_completati, Strings{});
    EXPECT_EQ(c.Stato(), confermato ? dopo : prima);
    EXPECT_EQ(c.Database()->QueryScalar("SELECT count(*) FROM Opzioni")->AsInt(), 0);
  }
}

// An undo from the record killed at any of its operations leaves no name
// empty that held a file when it began: a kept file goes back over the
// save's own by a rename, and the working copy goes back to Carrier by a
// link before the older backup comes back over it in backcarr. The next
// recovery then puts everything back. Where the file system refuses a link
// (another user's working copy), the working copy goes back over the new
// one by a rename and backcarr's name alone is empty until the older backup
// comes back: a kill anywhere loses no file.
TEST(TransazioneFileTest, AnUndoKilledAtAnyOperationLeavesNoNameEmpty) {
  const narvos::testing::ScopedEnv tmpdir("TMPDIR", testing::CartellaInMemoria());
  const Strings prima = Cartella().Stato();
  struct Case {
    const char* name;
    bool senza_link;
    Strings mai_vuoti;
  };
  const Case cases[] = {
      {"links", false, {"Carrier/A.mdb", "backcarr/A.mdb", "avvio.desktop"}},
      {"no links", true, {"Carrier/A.mdb", "avvio.desktop"}},
  };
  for (const Case& caso : cases) {
    SCOPED_TRACE(caso.name);
    const auto recupera = [&](const Cartella& c) {
      std::vector<GuastoFile> regole;
      if (caso.senza_link) {
        regole.push_back(
            {ChiamataFile::kCollega, [](const fs::path&, const fs::path&) { return true; }, EPERM});
      }
      const GuastiFile guasti(std::move(regole));
      auto conn = c.Database();
      return RecuperaSalvataggio(c.dir, [&]() -> db::Connection* { return conn.get(); });
    };
    int operazioni = 0;
    {
      Cartella c;
      TransazioneFile t(FileRegistro(c.dir));
      Passi(c, t);
      operazioni = Operazioni([&] { recupera(c); });
      ASSERT_EQ(c.Stato(), prima);
    }
    ASSERT_GT(operazioni, 8);
    for (int m = 1; m <= operazioni; ++m) {
      SCOPED_TRACE("the undo killed at its operation " + std::to_string(m));
      Cartella c;
      {
        TransazioneFile t(FileRegistro(c.dir));
        ASSERT_NO_FATAL_FAILURE(Passi(c, t));
      }
      ASSERT_TRUE(UccisoAl(m, [&] { recupera(c); }));
      for (const std::string& nome : caso.mai_vuoti) {
        EXPECT_TRUE(paths::EntryIdentityOf(c.dir / nome).has_value()) << nome << " is empty";
      }
      const EsitoRecupero esito = recupera(c);
      EXPECT_EQ(esito.stato, EsitoRecupero::Stato::kAnnullato);
      EXPECT_EQ(esito.non_ripristinati.configurazione, Strings{});
      EXPECT_EQ(esito.non_ripristinati.riserva, Strings{});
      EXPECT_EQ(c.Stato(), prima);
    }
  }
}

// Nothing at the settings file's name while a record names it kept aside
// (an undo of an earlier version killed after it removed the new one): the
// start-up puts the kept file back from the record before it requires it;
// with no record, or a record that does not name it, nothing is done.
TEST(TransazioneFileTest, TheSettingsFileKeptAsideIsPutBackFromTheRecord) {
  Cartella c;
  const fs::path ini = c.dir / "Narvos2000.ini";
  WriteBytes(ini, "[Configurazione]\r\nNazione=Italia\r\n");
  EXPECT_FALSE(RimettiFileDaParte(c.dir, ini));  // no record
  TransazioneFile t(FileRegistro(c.dir));
  ASSERT_NO_FATAL_FAILURE(Passi(c, t));
  ASSERT_FALSE(t.Scrivi(ini, Testo("[Configurazione]\r\nNazione=Svizzera\r\n"), false));
  EXPECT_FALSE(RimettiFileDaParte(c.dir, ini));  // it is there
  EXPECT_FALSE(RimettiFileDaParte(c.dir, c.dir / "altro.ini"));
  fs::remove(ini);
  EXPECT_TRUE(RimettiFileDaParte(c.dir, ini));
  EXPECT_EQ(ReadBytes(ini), "[Configurazione]\r\nNazione=Italia\r\n");
  // The recovery then undoes the rest and keeps it.
  auto conn = c.Database();
  const EsitoRecupero esito =
      RecuperaSalvataggio(c.dir, [&]() -> db::Connection* { return conn.get(); });
  EXPECT_EQ(esito.stato, EsitoRecupero::Stato::kAnnullato);
  EXPECT_EQ(esito.non_ripristinati.configurazione, Strings{});
  EXPECT_EQ(ReadBytes(ini), "[Configurazione]\r\nNazione=Italia\r\n");
  EXPECT_EQ(ReadBytes(c.dir / "Prefissi.mdb"), "prefissi");
}

// The record written whole and read back, with names and texts that hold
// tabs, line ends and backslashes; a record changed since it was written, or
// cut short, is no record.
TEST(RegistroTest, ReadsBackWhatItWroteAndTellsADamagedOne) {
  Registro r;
  r.id = NuovaIdentita();
  Voce v;
  v.tipo = Voce::Tipo::kScriviDopo;
  v.stato = Voce::Stato::kFallita;
  v.categoria = Voce::Categoria::kRiserva;
  v.a = "/una cartella/con\ttab/e\\barra.desktop";
  v.b = "/a/capo\nqui";
  v.prima = paths::FileIdentity{12, 345};
  v.fatta = paths::FileIdentity{6, 7890};
  v.database = true;
  v.da_parte = true;
  v.modo = 0640;
  v.contenuto = "[Desktop Entry]\r\nName=x\\s\n";
  v.causa = "perché sì";
  r.voci = {v, Voce{}};
  const std::string testo = Serializza(r);
  const std::optional<Registro> letto = Deserializza(testo);
  ASSERT_TRUE(letto.has_value());
  EXPECT_EQ(Serializza(*letto), testo);
  EXPECT_EQ(letto->voci[0].a, v.a);
  EXPECT_EQ(letto->voci[0].b, v.b);
  EXPECT_EQ(letto->voci[0].contenuto, v.contenuto);
  EXPECT_EQ(letto->voci[0].fatta, v.fatta);
  EXPECT_EQ(letto->voci[1].prima, std::nullopt);
  for (size_t i = 0; i < testo.size(); i += 7) {
    std::string cambiato = testo;
    cambiato[i] = static_cast<char>(cambiato[i] ^ 1);
    EXPECT_FALSE(Deserializza(cambiato).has_value()) << i;
  }
  EXPECT_FALSE(Deserializza(testo.substr(0, testo.size() - 1)).has_value());
  EXPECT_FALSE(Deserializza("").has_value());
}

// A record that cannot be written: at the first write the save may not
// begin and nothing is left; at a later step the step is refused, every
// later one too, and the undo from memory puts everything back.
TEST(TransazioneFileTest, ARecordThatCannotBeWrittenStopsTheStepsAndTheUndoPutsBack) {
  for (const int scritture_buone : {0, 3}) {
    SCOPED_TRACE(scritture_buone);
    Cartella c;
    const Strings prima = c.Stato();
    const fs::path registro = FileRegistro(c.dir);
    int scritture = 0;
    GuastiFile guasti({{ChiamataFile::kApri,
                        [&](const fs::path& da, const fs::path&) {
                          return da.filename() == std::string(kFileRegistro) + ".nuovo" &&
                                 ++scritture > scritture_buone;
                        },
                        ENOSPC, true}});
    TransazioneFile t(registro);
    const std::error_code inizio = t.Inizia();
    if (scritture_buone == 0) {
      EXPECT_EQ(inizio, std::errc::no_space_on_device);
      EXPECT_EQ(c.Stato(), prima);
      continue;
    }
    ASSERT_FALSE(inizio);
    // The older backup kept aside, then the move's announcement refused.
    EXPECT_EQ(
        t.Sposta(c.dir / "Carrier" / "A.mdb", c.dir / "backcarr" / "A.mdb", Categoria::kRiserva),
        std::errc::no_space_on_device);
    EXPECT_TRUE(t.Guasta());
    EXPECT_EQ(t.Scrivi(c.dir / "Carrier" / "A.mdb", Testo("nuova"), true),
              std::errc::no_space_on_device);
    EXPECT_EQ(ReadBytes(c.dir / "Carrier" / "A.mdb"), "copia di lavoro");
    const Annullamento a = t.Annulla();
    EXPECT_EQ(a.configurazione, Strings{});
    EXPECT_EQ(c.Stato(), prima);
  }
}

// A file that can be neither linked nor read (another user's, mode 0600):
// an older backup in backcarr is renamed aside before the working copy
// takes its name, so that an undo puts it back and a confirmation drops it,
// nothing named and nothing left; a launcher, which no move replaces, is
// replaced all the same when the step needs it, and the undo puts back all
// the rest and names that file alone, among the kept files.
TEST(TransazioneFileTest, AFileThatCannotBeLinkedOrReadIsRenamedAsideOrNamedByTheUndo) {
  for (const bool backcarr : {true, false}) {
    for (const bool annulla : {true, false}) {
      SCOPED_TRACE(std::string(backcarr ? "an older backup" : "a launcher") +
                   (annulla ? ", undone" : ", confirmed"));
      Cartella c;
      const fs::path vecchio = backcarr ? c.dir / "backcarr" / "A.mdb" : c.dir / "avvio.desktop";
      const std::string prima = ReadBytes(vecchio);
      const auto colpisce = [&](const fs::path& da, const fs::path&) { return da == vecchio; };
      GuastiFile guasti(
          {{ChiamataFile::kCollega, colpisce, EPERM}, {ChiamataFile::kApri, colpisce, EACCES}});
      TransazioneFile t(FileRegistro(c.dir));
      ASSERT_FALSE(t.Inizia());
      if (backcarr) {
        EXPECT_FALSE(t.Sposta(c.dir / "Carrier" / "A.mdb", vecchio, Categoria::kRiserva));
        EXPECT_EQ(ReadBytes(vecchio), "copia di lavoro");
      } else {
        EXPECT_FALSE(t.Scrivi(vecchio, Testo("avvio nuovo"), false, Categoria::kRiserva));
        EXPECT_EQ(ReadBytes(vecchio), "avvio nuovo");
      }
      if (!annulla) {
        EXPECT_EQ(t.Conferma(), Strings{});
        EXPECT_EQ(ReadBytes(vecchio), backcarr ? "copia di lavoro" : "avvio nuovo");
        EXPECT_EQ(testing::Nascosti(c.dir), Strings{});
        continue;
      }
      const Annullamento a = t.Annulla();
      EXPECT_EQ(a.configurazione, Strings{});
      EXPECT_FALSE(a.registro_conservato);
      EXPECT_FALSE(fs::exists(FileRegistro(c.dir)));
      if (backcarr) {
        EXPECT_EQ(a.riserva, Strings{});
        EXPECT_EQ(ReadBytes(vecchio), prima);
        EXPECT_EQ(ReadBytes(c.dir / "Carrier" / "A.mdb"), "copia di lavoro");
      } else {
        ASSERT_EQ(a.riserva.size(), 1u);
        EXPECT_NE(a.riserva[0].find(vecchio.string()), std::string::npos) << a.riserva[0];
        EXPECT_FALSE(fs::exists(vecchio));
      }
    }
  }
}

// Across file systems (renames between the two folders refused with EXDEV)
// a move copies: the copy takes the mode of the file it stands for without
// its set-user-ID, set-group-ID and sticky bits, and its modification
// time; a symbolic link in its place in backcarr is replaced, never written
// through, and an undo puts the link back where it led, its target as it
// was.
TEST(TransazioneFileTest, ACopyAcrossFileSystemsKeepsModeAndTimeAndNeverWritesThroughALink) {
  for (const bool annulla : {false, true}) {
    SCOPED_TRACE(annulla ? "undone" : "confirmed");
    Cartella c;
    const fs::path copia = c.dir / "Carrier" / "A.mdb";
    const fs::path vecchia = c.dir / "backcarr" / "A.mdb";
    const fs::path utente = c.base.path() / "utente.mdb";
    WriteBytes(utente, "file dell'utente");
    fs::remove(vecchia);
    fs::create_symlink(utente, vecchia);
    ASSERT_EQ(chmod(copia.c_str(), 07750), 0);
    const struct timespec tempi[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, copia.c_str(), tempi, 0), 0);
    const Strings prima = c.Stato();
    GuastiFile guasti({{ChiamataFile::kRinomina,
                        [&](const fs::path& da, const fs::path& a) {
                          return da.parent_path().filename() != a.parent_path().filename();
                        },
                        EXDEV}});
    TransazioneFile t(FileRegistro(c.dir));
    ASSERT_FALSE(t.Inizia());
    bool in_a = false;
    ASSERT_FALSE(t.Sposta(copia, vecchia, Categoria::kRiserva, true, &in_a));
    EXPECT_TRUE(in_a);
    EXPECT_FALSE(fs::exists(copia));
    EXPECT_FALSE(fs::is_symlink(vecchia));
    EXPECT_EQ(ReadBytes(vecchia), "copia di lavoro");
    EXPECT_EQ(Modo(vecchia), 0750u);
    struct stat st {};
    ASSERT_EQ(stat(vecchia.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    if (annulla) {
      EXPECT_EQ(t.Annulla().riserva, Strings{});
      EXPECT_EQ(c.Stato(), prima);
      EXPECT_EQ(Modo(copia), 07750u);
    } else {
      ASSERT_FALSE(t.AnnunciaCommit());
      ASSERT_FALSE(t.CommitFatto());
      EXPECT_EQ(t.Conferma(), Strings{});
      EXPECT_EQ(Tree(c.dir / "Carrier"), Strings{});
    }
    EXPECT_EQ(ReadBytes(utente), "file dell'utente");
  }
}

// A new file that replaces one takes its mode without the set-user-ID,
// set-group-ID and sticky bits.
TEST(TransazioneFileTest, ANewFileTakesTheModeOfTheOneItReplacesWithoutSpecialBits) {
  Cartella c;
  const fs::path file = c.dir / "Prefissi.mdb";
  ASSERT_EQ(chmod(file.c_str(), 06755), 0);
  TransazioneFile t(FileRegistro(c.dir));
  ASSERT_FALSE(t.Inizia());
  ASSERT_FALSE(t.Scrivi(
      file,
      [&](const fs::path& nuovo) {
        if (std::error_code ec = Testo("nuovi")(nuovo)) return ec;
        ModoDelSostituito(file, nuovo);
        return std::error_code();
      },
      true));
  EXPECT_EQ(Modo(file), 0755u);
  t.Annulla();
  EXPECT_EQ(Modo(file), 06755u);
}

}  // namespace
}  // namespace narvos::wizard
