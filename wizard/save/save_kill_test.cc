// The final save killed part way, on both forms of the product database:
// a save is run in a process of its own, on the wizard as start-up leaves
// it, and killed at one of its operations over files (each step, each write
// of its record, the commit, the confirmation, the undo after a failed
// step); then the wizard is started again as the start-up tests start it.
// Every working copy, older backup and launcher is where it was before the
// save, byte for byte, or, once the commit was made, where a completed save
// puts it; nothing kept aside, temporary or beside a new copy is left; the
// product database and the files agree (the engine prices a call with what
// is there); and the next save completes. The recovery itself is killed at
// each of its operations too; a second wizard started during a save is
// refused and the save ends as it would alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test_own_process.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "wizard/pages/frm_fine.h"
#include "wizard/save/final_save.h"
#include "wizard/save/save_record.h"
#include "wizard/save/save_test_support.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/file_faults.h"
#include "wizard/testing/odbc.h"
#include "wizard/testing/vminer_standin.h"
#include "wizard/util/instance_lock.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using Strings = std::vector<std::string>;

// The installation the save runs on: the generated program folder (also the
// work folder) with the model's price lists delivered, a product database of
// the form asked for with the model's reference data, named in
// Narvos2000.ini, and the launchers' folders of its own. A first complete
// set-up with the model's first carrier is saved.
class Impianto {
 public:
  explicit Impianto(const std::string& forma) : forma_(forma) {
    folder = fixtures::BuildProgramFolder(dir.path() / "Narvos", model);
    fixtures::WriteDeliveredPriceLists(folder, model);
    std::error_code ec;
    fs::remove(folder.product_db, ec);
    if (forma == testing::kSqlite) {
      db::OpenOptions wal;
      wal.wal = true;
      auto conn = schema::CreateProductDatabase(folder.product_db, wal);
      testing::ScriviDatiDiRiferimento(*conn, model, folder.work_dir);
    } else {
      if (!testing::PostgresConfigured()) return;
      odbc.emplace();
      pg.emplace(*odbc);
      {
        auto conn = db::Open(pg->ConnectionText());
        testing::ScriviDatiDiRiferimento(*conn, model, folder.work_dir);
      }
      pg->AddDataSource(*odbc, pg->name());
      const ini::IniFile settings(folder.ini);
      settings.Write("Configurazione", "VersioneDB", "SQLSERVER");
      settings.Write("Configurazione", "DSNNarvos", pg->name());
      settings.Write("Configurazione", "LoginID", pg->login());
      settings.Write("Configurazione", "PwdID", pg->password());
    }
    disponibile = true;
  }

  bool server() const { return forma_ != testing::kSqlite; }
  const fixtures::Carrier& Carrier(size_t i) const { return model.carriers.at(i); }

  // The choices of a complete one-carrier set-up with carrier `i`, or of a
  // tariffs-only session.
  DatiSalvataggio Scelte(size_t i, bool solo_tariffe) const {
    DatiSalvataggio s = testing::SceltePerUnCarrier(folder, model);
    s.file_scelti = {Carrier(i).file_name};
    s.file_principale = s.file_urbano = Carrier(i).file_name;
    s.carrier_principale = s.carrier_urbano = Carrier(i).name;
    if (solo_tariffe) {
      s.tipo_sessione = s.sito.tipo_sessione = s.assegnazioni.tipo_sessione = kSessioneSoloTariffe;
    }
    return s;
  }

  // A wizard started on the installation, as the start-up tests start it.
  std::unique_ptr<testing::FakeWizard> Avvia() const {
    auto w = std::make_unique<testing::FakeWizard>(folder.root);
    const EsitoAvvio esito = w->program.Start({});
    EXPECT_EQ(esito, EsitoAvvio::kPronto)
        << (w->fake.messages.shown().empty() ? "" : w->fake.messages.shown()[0].text);
    return w;
  }

  // The final save of a set-up with carrier `i` on the started wizard `w`,
  // with the program's own launchers, as the final page runs it; `prepara`
  // may wrap its connection.
  EsitoSalvataggio Salva(testing::FakeWizard& w, size_t i, bool solo_tariffe = false,
                         const std::function<void(WizardState&)>& prepara = {},
                         const std::function<void(DatiSalvataggio&)>& scelte = {}) const {
    WizardState& s = w.state();
    DatiSalvataggio dati = Scelte(i, solo_tariffe);
    if (scelte) scelte(dati);
    dati.nuova_connessione = [testo = s.sConnessionePrincipale,
                              opzioni = s.opzioniConnessionePrincipale] {
      return db::Open(testo, opzioni);
    };
    if (prepara) prepara(s);
    // A wizard that did not start (said by Avvia) has nothing to save with.
    if (s.cnPrincipale == nullptr) {
      ADD_FAILURE() << "the wizard did not start";
      return {};
    }
    testing::PaginaProva page;
    return wizard::Salva(*s.cnPrincipale, dati, PassiDelProgramma(w.context()), w.fake.services(),
                         page);
  }

  // A connection as start-up opens one.
  std::unique_ptr<db::Connection> Connessione() const {
    if (!server()) {
      db::OpenOptions wal;
      wal.wal = true;
      return db::OpenSqliteFile(folder.product_db.string(), wal);
    }
    return db::Open(pg->ConnectionText());
  }

  // The rows a set-up writes.
  Strings Righe() const {
    if (verifica_ == nullptr) verifica_ = Connessione();
    db::Connection* c = verifica_.get();
    Strings out;
    for (const char* sql :
         {"SELECT sNomeCarrier, sPrefissoInterconn, sDbTariffe FROM Carrier ORDER BY sNomeCarrier",
          "SELECT sSito_e, sCarrier_e, sGruppoDestinazioni, iPriorita FROM CarrierSiti "
          "ORDER BY sCarrier_e, sGruppoDestinazioni",
          "SELECT sCodice, sNome, sAreaLocale, sMarca, sModello FROM Siti",
          "SELECT sDenominazione, sNazione, sArea FROM GruppoDiDestinazioni "
          "ORDER BY sDenominazione, sNazione, sArea",
          "SELECT sSection, sEntry, sValue FROM Opzioni WHERE sSection = 'wizardcfg'"}) {
      for (std::string& r : testing::Righe(*c, sql)) out.push_back(std::move(r));
    }
    return out;
  }

  // The carrier a national call from the site is priced with; the engine's
  // error when it cannot price it.
  testing::Costo Costa() const {
    const std::string& numero = model.national_numbers.at(0);
    const std::string& sito = model.sites.at(0).codice;
    const std::string& derivato = model.extensions.at(0).numero;
    if (!server()) return testing::CostaChiamata(folder.product_db, sito, derivato, numero);
    return testing::CostaChiamataSulServer(pg->name(), pg->login(), pg->password(), sito, derivato,
                                           numero);
  }

  // What the save touches: the working copies, backcarr, both launchers.
  struct Stato {
    std::map<std::string, std::string> carrier, backcarr;
    std::string avvio, gruppo;
    bool operator==(const Stato&) const = default;
  };
  Stato Fotografia() const {
    Stato s;
    s.carrier = testing::Impronte(folder.work_dir / "Carrier");
    s.backcarr = testing::Impronte(folder.work_dir / "backcarr");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(avvio, ec))) s.avvio = testing::Impronta(avvio);
    if (fs::exists(fs::symlink_status(gruppo, ec))) s.gruppo = testing::Impronta(gruppo);
    return s;
  }

  // Entries the save may have left: hidden names (but the wizard's lock),
  // SQLite's side files of anything but the product database, the record.
  Strings Avanzi() const {
    Strings out;
    for (const fs::path& radice : {folder.root, dir.path() / "config", dir.path() / "data"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(radice, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        const bool nascosto = nome.starts_with(".") && nome != kFileBlocco;
        const bool accanto =
            (nome.ends_with("-journal") || nome.ends_with("-wal") || nome.ends_with("-shm")) &&
            !nome.starts_with("Narvos2000.mdb-");
        if (nascosto || accanto || nome == kFileRegistro) out.push_back(it->path().string());
      }
    }
    return out;
  }

  // Marks the working copy of carrier `i` and writes a start-up launcher of
  // the user's own, so that this round's files differ from any before.
  void Segna(size_t i, int giro) const {
    const fs::path copia = folder.work_dir / "Carrier" / Carrier(i).file_name;
    auto c = db::OpenSqliteFile(copia.string());
    c->Execute("CREATE TABLE IF NOT EXISTS Segno (giro INTEGER)");
    const db::Value p[] = {int64_t{giro}};
    c->Execute("INSERT INTO Segno VALUES (?)", p);
    c->Close();
    fs::create_directories(avvio.parent_path());
    narvos::testing::WriteBytes(avvio,
                                "[Desktop Entry]\nName=dell'utente " + std::to_string(giro) + "\n");
  }

  std::string forma_;
  ScopedEnv tmpdir{"TMPDIR", testing::CartellaInMemoria()};
  TempDir dir;
  ScopedEnv registry{"NARVOS_REGISTRY", (dir.path() / "registry.txt").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  ScopedEnv slots{"NARVOS_MAILSLOTS", (dir.path() / "slots").string()};
  fixtures::FixtureModel model = testing::ModelloPiccolo(2);
  fixtures::ProgramFolder folder;
  std::optional<testing::OdbcFolder> odbc;
  std::optional<testing::PgProductDatabase> pg;
  fs::path avvio = dir.path() / "config" / "autostart" / "Narvo's Miner.desktop";
  fs::path gruppo = dir.path() / "data" / "applications" / "Ombrik Narvo's 2002" /
                    "Strumenti avanzati" / "Verifica Driver.desktop";
  bool disponibile = false;
  // The test's own connection for its checks, kept open.
  mutable std::unique_ptr<db::Connection> verifica_;
};

// Whether a kill at an operation tells something a kill elsewhere does
// not: every step's own operation (the step announced, not taken) and every
// write of the record; the record's temporary written and not yet renamed
// over it (which leaves that file too) at its first two writes and at the
// first after the commit. `ridotti` (the server form, slower to set up and
// check): of the writes of the record only the first, and those that mark
// a step done (the step taken, not yet marked): one that announces a step
// leaves what a kill at that step's own operation leaves, less its
// announcement.
class Punti {
 public:
  explicit Punti(bool ridotti) : ridotti_(ridotti) {}
  bool Scelto(std::string_view operazione) {
    const bool dopo_passo =
        !precedente_.empty() && precedente_ != "registro" && precedente_ != "registro scritto";
    precedente_ = std::string(operazione);
    if (operazione == "commit fatto") dopo_commit_ = true;
    if (operazione == "registro") {
      return !ridotti_ || ++registri_ == 1 || dopo_passo;
    }
    if (operazione != "registro scritto") return true;
    return ++scritti_ <= 2 || (dopo_commit_ && !dopo_scelto_ && (dopo_scelto_ = true));
  }

 private:
  bool ridotti_;
  std::string precedente_;
  int registri_ = 0, scritti_ = 0;
  bool dopo_commit_ = false, dopo_scelto_ = false;
};

// What a test process does in a child of its own, killed at the operation
// `uccidi` says (given each operation's word in turn); the operations it
// went through are written, one a line, to `passi`. True when it was
// killed.
bool Ucciso(const std::function<bool(std::string_view)>& uccidi, const fs::path& passi,
            const std::function<void()>& lavoro) {
  std::ofstream elenco(passi, std::ios::trunc);
  return testing::Ucciso(
      [&](std::string_view operazione) {
        elenco << operazione << std::endl;
        return uccidi(operazione);
      },
      lavoro);
}

// The same, killed at the `n`-th operation that Punti chooses.
bool UccisoAl(int n, bool ridotti, const fs::path& passi, const std::function<void()>& lavoro) {
  auto punti = std::make_shared<Punti>(ridotti);
  auto contate = std::make_shared<int>(0);
  return Ucciso(
      [=](std::string_view operazione) { return punti->Scelto(operazione) && ++*contate == n; },
      passi, lavoro);
}

// The same, killed at the `n`-th operation of any kind.
bool UccisoAllaOperazione(int n, const fs::path& passi, const std::function<void()>& lavoro) {
  auto contate = std::make_shared<int>(0);
  return Ucciso([=](std::string_view) { return ++*contate == n; }, passi, lavoro);
}

// The operations a child went through, in order.
Strings Passi(const fs::path& passi) {
  Strings out;
  std::ifstream in(passi);
  for (std::string riga; std::getline(in, riga);) out.push_back(riga);
  return out;
}

// The state a completed save with carrier `i` leaves, from one before.
struct Atteso {
  Impianto::Stato stato;
  Strings righe;
};

// What a complete save from `prima` to carrier `i` leaves: the working
// copies of Carrier in backcarr over the older backups of their names, the
// new working copy, the rows and both launchers as a completed save writes
// them (`riferimento`, the same save made once before); a tariffs-only
// session writes no launcher.
Impianto::Stato Completato(const Impianto::Stato& prima, const Atteso& riferimento,
                           bool solo_tariffe = false) {
  Impianto::Stato s;
  s.backcarr = prima.backcarr;
  for (const auto& [nome, impronta] : prima.carrier) s.backcarr[nome] = impronta;
  s.carrier = riferimento.stato.carrier;
  s.avvio = solo_tariffe ? prima.avvio : riferimento.stato.avvio;
  s.gruppo = solo_tariffe ? prima.gruppo : riferimento.stato.gruppo;
  return s;
}

// The checks after the start-up that followed a kill: the files as before
// the save or as a completed save leaves them, the rows with them, nothing
// left over, the record gone and the start-up's word on it, and the engine
// pricing a call with the carrier the rows name.
void Verifica(const Impianto& imp, const testing::FakeWizard& w, bool c_era_registro,
              const Impianto::Stato& prima, const Strings& righe_prima, const Atteso& dopo,
              bool confermato, bool solo_tariffe = false) {
  const Strings righe = imp.Righe();
  if (confermato) {
    EXPECT_EQ(righe, dopo.righe);
    EXPECT_TRUE(imp.Fotografia() == Completato(prima, dopo, solo_tariffe))
        << "not where a completed save puts it";
  } else {
    EXPECT_EQ(righe, righe_prima);
    EXPECT_TRUE(imp.Fotografia() == prima) << "not where it was before the save";
  }
  EXPECT_EQ(imp.Avanzi(), Strings{});
  const std::vector<Message>& detti = w.fake.messages.shown();
  if (c_era_registro) {
    ASSERT_EQ(detti.size(), 1u);
    EXPECT_EQ(detti[0].text, confermato ? w.fake.texts.Load(kTestoRecuperoCompletato)
                                        : w.fake.texts.Load(kTestoRecuperoAnnullato));
  } else {
    EXPECT_TRUE(detti.empty()) << detti[0].text;
  }
  const testing::Costo costo = imp.Costa();
  EXPECT_EQ(costo.errore, "");
  EXPECT_NE(righe.at(0).find(costo.carrier + "|"), std::string::npos) << costo.carrier;
}

// Which carrier the installation is set up with, by its rows.
size_t CarrierDi(const Impianto& imp, const Strings& righe) {
  return righe.at(0).starts_with(imp.Carrier(0).name + "|") ? 0 : 1;
}
size_t CarrierAttuale(const Impianto& imp) { return CarrierDi(imp, imp.Righe()); }

// A save from a set-up with one carrier to one with the other: its state
// before and the state a completed save leaves, by carrier and by kind of
// session, from one save of each made first.
struct Giri {
  explicit Giri(Impianto& imp) : imp(imp) {
    for (const bool solo_tariffe : {false, true}) {
      for (const size_t i : {size_t{1}, size_t{0}}) {
        auto w = imp.Avvia();
        const EsitoSalvataggio esito = imp.Salva(*w, i, solo_tariffe);
        EXPECT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
        w.reset();
        atteso[i][solo_tariffe] = {imp.Fotografia(), imp.Righe()};
      }
    }
  }

  // One round: the save to the other carrier (a complete set-up, or on even
  // rounds a tariffs-only session) killed at its `n`-th operation (`guasto`
  // may make it fail first), then the start-up and its checks, then the
  // next save completing. False once the save ran to its end unkilled.
  bool Giro(int n, bool guasto, int giro) {
    // A tariffs-only session goes through fewer operations: past its last,
    // the rounds are complete set-ups alone.
    const bool solo_tariffe = giro % 2 == 0 && !tariffe_finite;
    const Strings righe_prima = imp.Righe();
    const size_t da = CarrierDi(imp, righe_prima), a = 1 - da;
    imp.Segna(da, giro);
    const Impianto::Stato prima = imp.Fotografia();
    const fs::path passi = imp.dir.path() / "passi.txt";
    const bool ucciso = UccisoAl(n, imp.server(), passi, [&] {
      auto w = imp.Avvia();
      imp.Salva(*w, a, solo_tariffe, [&](WizardState& s) {
        if (guasto) {
          s.cnPrincipale = std::make_unique<testing::DiscoPieno>(std::move(s.cnPrincipale),
                                                                 "INSERT INTO CarrierSiti");
        }
      });
    });
    if (!ucciso && !solo_tariffe) return false;
    tariffe_finite = tariffe_finite || !ucciso;
    const Strings fatti = Passi(passi);
    const bool confermato = std::find(fatti.begin(), fatti.end(), "commit fatto") != fatti.end();
    SCOPED_TRACE("killed at " + (fatti.empty() ? std::string("?") : fatti.back()) +
                 (confermato ? ", committed" : "") + (solo_tariffe ? ", tariffs only" : ""));
    EXPECT_FALSE(guasto && confermato);
    const bool c_era_registro = fs::exists(FileRegistro(imp.folder.work_dir));
    auto w = imp.Avvia();
    Verifica(imp, *w, c_era_registro, prima, righe_prima, atteso[a][solo_tariffe], confermato,
             solo_tariffe);
    // The next save, on the wizard just started, completes.
    const size_t ora = confermato ? a : da;
    const EsitoSalvataggio esito = imp.Salva(*w, 1 - ora);
    EXPECT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
    w.reset();
    EXPECT_EQ(imp.Righe(), atteso[1 - ora][false].righe);
    EXPECT_EQ(imp.Avanzi(), Strings{});
    return true;
  }

  Impianto& imp;
  Atteso atteso[2][2];  // by carrier, by tariffs only
  bool tariffe_finite = false;
};

class UccisioneTest : public ::testing::TestWithParam<std::string> {};

// Runs `prova` on an installation of the form `forma`. The server form names
// its data source in the ODBC folder of the test's own, which unixODBC takes
// at a process's first connection and keeps: it runs in a process of its
// own, so that the tests run before it in the same program (all of them in
// one process, as a run of the program without ctest) do not decide which
// folder it reads.
void SuImpianto(const std::string& forma, const std::function<void(Impianto&)>& prova) {
  const auto esegui = [&] {
    Impianto imp(forma);
    if (!imp.disponibile) GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
    prova(imp);
  };
  if (forma == testing::kSqlite || !testing::PostgresConfigured()) return esegui();
  narvos::testing::InOwnProcess(esegui);
}

// The rounds of a save killed at each of its operations, one after the
// other, until one runs to its end; `guasto`: a save whose assignments fail.
void OgniOperazione(Impianto& imp, bool guasto) {
  Giri giri(imp);
  int n = 1;
  for (; n < 200; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    if (!giri.Giro(n, guasto, n)) break;
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(n, 15) << "the save went through few operations";
}

// A save killed at each of its operations: before the commit it is undone,
// after it completed, by the next start-up.
TEST_P(UccisioneTest, ASaveKilledAtEachOperationIsUndoneOrCompletedAtTheNextStart) {
  SuImpianto(GetParam(), [](Impianto& imp) { OgniOperazione(imp, false); });
}

// A save whose assignments fail (a full disk), killed at each operation of
// the save and of its undo: the next start-up undoes it.
TEST_P(UccisioneTest, ASaveKilledDuringItsUndoIsUndoneAtTheNextStart) {
  SuImpianto(GetParam(), [](Impianto& imp) { OgniOperazione(imp, true); });
}

// A save killed just before its commit (every step over files taken) and
// one killed just after it; the start-up that follows is killed in turn at
// each of its operations, and started again it ends as if the first had
// not been killed.
void RecuperoUccisoInTurno(Impianto& imp) {
  Giri giri(imp);
  const fs::path passi = imp.dir.path() / "passi.txt";
  for (const char* punto : {"commit", "commit fatto"}) {
    SCOPED_TRACE(std::string("the save killed at ") + punto);
    const bool confermato = std::string_view(punto) == "commit fatto";
    int m = 1;
    for (;; ++m) {
      SCOPED_TRACE("the recovery killed at its operation " + std::to_string(m));
      const size_t da = CarrierAttuale(imp), a = 1 - da;
      imp.Segna(da, m);
      const Impianto::Stato prima = imp.Fotografia();
      const Strings righe_prima = imp.Righe();
      ASSERT_TRUE(Ucciso([&](std::string_view o) { return o == punto; }, passi,
                         [&] {
                           auto w = imp.Avvia();
                           imp.Salva(*w, a);
                         }));
      const bool ucciso = UccisoAllaOperazione(m, passi, [&] { imp.Avvia(); });
      // Not killed, the recovery ran to its end and left nothing to say.
      const bool c_era_registro = fs::exists(FileRegistro(imp.folder.work_dir));
      EXPECT_EQ(c_era_registro, ucciso);
      auto w = imp.Avvia();
      Verifica(imp, *w, c_era_registro, prima, righe_prima, giri.atteso[a][false], confermato);
      if (::testing::Test::HasFatalFailure() || !ucciso) break;
    }
    EXPECT_GT(m, 3);
  }
}
TEST_P(UccisioneTest, ARecoveryKilledInTurnRunsAgainToTheSameEnd) {
  SuImpianto(GetParam(), RecuperoUccisoInTurno);
}

// What of the program folder a save may change, the product database (its
// rows are compared apart), the log and the wizard's lock left out.
std::map<std::string, std::string> CartellaProgramma(const Impianto& imp) {
  std::map<std::string, std::string> voci = testing::Impronte(imp.folder.root);
  std::erase_if(voci, [](const auto& voce) {
    const std::string nome = fs::path(voce.first).filename().string();
    return nome.starts_with("Narvos2000.mdb") || nome == "Wizard.log" || nome == kFileBlocco;
  });
  return voci;
}

// The international edition: a complete set-up that switches from Italia to
// Svizzera (whose folder holds the same prefix database and price lists) is
// killed at the rename of its new working copy into Carrier, after the
// switch replaced Narvos2000.ini, Prefissi.mdb and the price lists of the
// program folder. The start-up that follows is killed in turn at each of
// its operations (every rename and removal of its undo, the settings file's
// among them): Narvos2000.ini is always there, and the next start undoes the
// save (20548): the program folder, the working copies, the launchers and
// the rows as before it, nothing left over, and the engine prices a call.
void RecuperoDiUnCambioNazioneUccisoInTurno(Impianto& imp) {
  ini::IniFile(imp.folder.ini).Write("Configurazione", "Nazione", "Italia");
  {
    auto w = imp.Avvia();
    const EsitoSalvataggio esito = imp.Salva(*w, 0);
    ASSERT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
  }
  const fs::path svizzera = imp.folder.root / "International" / "Svizzera";
  fs::create_directories(svizzera);
  fs::copy_file(imp.folder.prefissi_db, svizzera / "Prefissi.mdb");
  for (size_t i = 0; i < 2; ++i) {
    fs::copy_file(imp.folder.root / imp.Carrier(i).file_name, svizzera / imp.Carrier(i).file_name);
  }
  const std::string ini_prima = narvos::testing::ReadBytes(imp.folder.ini);
  const auto cartella_prima = CartellaProgramma(imp);
  const Impianto::Stato prima = imp.Fotografia();
  const Strings righe_prima = imp.Righe();
  const fs::path passi = imp.dir.path() / "passi.txt";

  // The save, killed as the new working copy is renamed into Carrier.
  const auto salva = [&] {
    narvos::testing::GuastiFile guasti(
        {{narvos::testing::ChiamataFile::kRinomina, [](const fs::path& da, const fs::path& a) {
            return a.parent_path().filename() == "Carrier" &&
                   da.filename().string().ends_with(".tmp");
          }}});
    auto w = imp.Avvia();
    w->fake.texts.Override(kTestoEdizione, "2");
    imp.Salva(*w, 1, false, {}, [&](DatiSalvataggio& d) {
      d.cartella_listini = svizzera;
      d.cambio_nazione = true;
      d.nazione.program_folder = imp.folder.root;
      d.nazione.work_dir = imp.folder.work_dir;
      d.nazione.ini_principale = imp.folder.ini;
      d.nazione.nazione_sito = "Italia";
      d.nazione.nazione_scelta = "Svizzera";
      d.sito.nazione = "Svizzera";
    });
  };
  // Without the settings file (as an undo of an earlier version left it,
  // killed after it removed the new one): the start-up puts the kept one
  // back from the record before it requires it, then undoes the save.
  {
    SCOPED_TRACE("Narvos2000.ini removed after the kill");
    ASSERT_TRUE(Ucciso([](std::string_view) { return false; }, passi, salva));
    fs::remove(imp.folder.ini);
    auto w = imp.Avvia();
    Verifica(imp, *w, true, prima, righe_prima, {}, false);
    EXPECT_EQ(narvos::testing::ReadBytes(imp.folder.ini), ini_prima);
    EXPECT_TRUE(CartellaProgramma(imp) == cartella_prima) << "the program folder is not as before";
  }
  int m = 1;
  for (;; ++m) {
    SCOPED_TRACE("the recovery killed at its operation " + std::to_string(m));
    ASSERT_TRUE(Ucciso([](std::string_view) { return false; }, passi, salva));
    ASSERT_NE(narvos::testing::ReadBytes(imp.folder.ini), ini_prima) << "the switch did not run";
    const bool ucciso = UccisoAllaOperazione(m, passi, [&] { imp.Avvia(); });
    EXPECT_TRUE(fs::exists(imp.folder.ini)) << "no Narvos2000.ini after a kill at "
                                            << (Passi(passi).empty() ? "?" : Passi(passi).back());
    const bool c_era_registro = fs::exists(FileRegistro(imp.folder.work_dir));
    EXPECT_EQ(c_era_registro, ucciso);
    auto w = imp.Avvia();
    Verifica(imp, *w, c_era_registro, prima, righe_prima, {}, false);
    EXPECT_EQ(narvos::testing::ReadBytes(imp.folder.ini), ini_prima);
    EXPECT_TRUE(CartellaProgramma(imp) == cartella_prima) << "the program folder is not as before";
    if (::testing::Test::HasFailure() || !ucciso) break;
  }
  EXPECT_GT(m, 10) << "the recovery went through few operations";
}
TEST_P(UccisioneTest, ARecoveryOfACountrySwitchKilledInTurnNeverLosesTheSettingsFile) {
  SuImpianto(GetParam(), RecuperoDiUnCambioNazioneUccisoInTurno);
}

// A tariffs-only re-save (an older backup of the working copy's name in
// backcarr) undone with an obstacle that keeps the working copy from going
// back: another file put at its name after a kill just after it moved into
// backcarr; a Carrier where nothing may be linked or renamed, after a kill
// just after the new working copy went into Carrier; the same Carrier from
// the save's start, so that its import fails and its own undo cannot put the
// working copy back (1721, 1729, the lines and 20554 in the summary). The
// start that follows, with the obstacle, says so (20552, then 1729: the
// installation may not cost calls), each line naming where the file is now,
// never that the previous configuration was put back, and keeps the record
// (20554); a save is refused (20555) and moves nothing. Once the obstacle is
// gone the next start finishes the undo (20548): the working copies, the
// older backup and the rows as before the save, nothing left, the engine
// pricing a call, and the next save completes.
void RecuperoConUnOstacolo(Impianto& imp) {
  enum class Ostacolo { kAltroFile, kCarrierChiusa, kSalvataggioFallito };
  const char* nomi[] = {"another file in the way, after a kill",
                        "a Carrier closed to the first start, after a kill",
                        "a Carrier closed to the save and its undo"};
  for (const Ostacolo ostacolo :
       {Ostacolo::kAltroFile, Ostacolo::kCarrierChiusa, Ostacolo::kSalvataggioFallito}) {
    SCOPED_TRACE(nomi[static_cast<int>(ostacolo)]);
    const bool chiusa = ostacolo != Ostacolo::kAltroFile;
    {
      auto w = imp.Avvia();
      const EsitoSalvataggio esito = imp.Salva(*w, 0);
      ASSERT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
    }
    const std::string nome = imp.Carrier(0).file_name;
    const fs::path copia = imp.folder.work_dir / "Carrier" / nome;
    const fs::path salvata = imp.folder.work_dir / "backcarr" / nome;
    const fs::path registro = FileRegistro(imp.folder.work_dir);
    fs::create_directories(salvata.parent_path());
    narvos::testing::WriteBytes(salvata, "copia più vecchia");
    imp.Segna(0, static_cast<int>(ostacolo) + 1);
    const Impianto::Stato prima = imp.Fotografia();
    const Strings righe_prima = imp.Righe();
    const std::string impronta = testing::Impronta(copia);
    if (ostacolo != Ostacolo::kSalvataggioFallito) {
      ASSERT_TRUE(Ucciso(
          [](std::string_view) { return false; }, imp.dir.path() / "passi.txt",
          [&] {
            // Killed at the operation that follows the rename named.
            bool fatta = false;
            ImpostaPuntoDiControllo([&](std::string_view) {
              if (fatta) kill(getpid(), SIGKILL);
            });
            narvos::testing::GuastiFile guasti(
                {{narvos::testing::ChiamataFile::kRinomina,
                  [&](const fs::path& da, const fs::path& a) {
                    const bool in_backcarr = da.filename() == copia.filename() &&
                                             da.parent_path().filename() == "Carrier" &&
                                             a.parent_path().filename() == "backcarr";
                    const bool nuova = a.filename() == copia.filename() &&
                                       a.parent_path().filename() == "Carrier" &&
                                       da.filename().string().ends_with(".tmp");
                    fatta = fatta || (chiusa ? nuova : in_backcarr);
                    return false;
                  }}});
            auto w = imp.Avvia();
            imp.Salva(*w, 0, true);
          }));
    }

    fs::remove(imp.folder.root / "Wizard.log");
    std::optional<narvos::testing::GuastiFile> guasti;
    if (chiusa) {
      const auto in_carrier = [](const fs::path&, const fs::path& a) {
        return a.parent_path().filename() == "Carrier";
      };
      guasti.emplace(std::vector<narvos::testing::GuastoFile>{
          {narvos::testing::ChiamataFile::kCollega, in_carrier, EACCES},
          {narvos::testing::ChiamataFile::kRinomina, in_carrier, EACCES}});
    } else {
      narvos::testing::WriteBytes(copia, "un altro file");
    }
    // What says the undo is not finished: the lines under 1729, each naming
    // where the file is now, and 20554 naming the record.
    const auto da_finire = [&](const std::string& testo, const Texts& texts) {
      EXPECT_NE(testo.find("\n" + texts.Load(kTestoNonRipristinata) + "\n    "),
                std::string::npos)
          << testo;
      EXPECT_NE(testo.find("rimettere al suo posto " + copia.string() + ": " +
                           (chiusa ? "permesso negato" : "al suo posto c'è un altro file")),
                std::string::npos)
          << testo;
      EXPECT_NE(testo.find("; il file è ora in " + salvata.string() + "\n"), std::string::npos)
          << testo;
      EXPECT_TRUE(
          testo.ends_with("\n" + Componi(texts, kTestoRegistroConservato, {registro.string()})))
          << testo;
      EXPECT_EQ(testo.find("ripristinata"), std::string::npos) << testo;
      // Wizard.log, emptied before, has the same on its lines.
      std::string log;
      ASSERT_TRUE(paths::ReadFile(imp.folder.root / "Wizard.log", &log));
      EXPECT_NE(log.find("; il file è ora in " + salvata.string()), std::string::npos) << log;
      EXPECT_NE(log.find(Componi(texts, kTestoRegistroConservato, {registro.string()})),
                std::string::npos)
          << log;
      fs::remove(imp.folder.root / "Wizard.log");
      EXPECT_TRUE(fs::exists(registro));
    };
    if (ostacolo == Ostacolo::kSalvataggioFallito) {
      auto w = imp.Avvia();
      const EsitoSalvataggio esito = imp.Salva(*w, 0, true);
      const std::string riepilogo = RiepilogoSalvataggio(esito, w->fake.texts);
      EXPECT_TRUE(esito.annullato);
      EXPECT_EQ(esito.registro_conservato, registro);
      EXPECT_TRUE(riepilogo.starts_with(w->fake.texts.Load(kTestoNonTerminato) + "\n"))
          << riepilogo;
      da_finire(riepilogo, w->fake.texts);
    }
    ASSERT_EQ(testing::Impronta(salvata), impronta);

    // A start with the obstacle.
    {
      auto w = imp.Avvia();
      const std::vector<Message>& detti = w->fake.messages.shown();
      ASSERT_EQ(detti.size(), 1u);
      const Texts& texts = w->fake.texts;
      EXPECT_TRUE(detti[0].text.starts_with(texts.Load(kTestoRecuperoNonRipristinato) + "\n"))
          << detti[0].text;
      da_finire(detti[0].text, texts);
      EXPECT_EQ(detti[0].icon, MessageIcon::kExclamation);

      // A save meanwhile is refused and moves nothing.
      const Impianto::Stato ora = imp.Fotografia();
      const EsitoSalvataggio rifiutato = imp.Salva(*w, 1, true);
      ASSERT_TRUE(rifiutato.rifiuto.has_value());
      EXPECT_TRUE(rifiutato.rifiuto->starts_with(texts.Load(kTestoAnnullamentoDaFinire) + "\n" +
                                                 texts.Load(kTestoRecuperoNonRipristinato)))
          << *rifiutato.rifiuto;
      EXPECT_TRUE(imp.Fotografia() == ora) << "the refused save moved a file";
      EXPECT_TRUE(fs::exists(registro));
    }
    EXPECT_EQ(testing::Impronta(salvata), impronta);

    // The obstacle gone, the next start finishes the undo.
    guasti.reset();
    if (!chiusa) fs::remove(copia);
    auto w = imp.Avvia();
    ASSERT_EQ(w->fake.messages.shown().size(), 1u);
    EXPECT_EQ(w->fake.messages.shown()[0].text, w->fake.texts.Load(kTestoRecuperoAnnullato));
    EXPECT_TRUE(imp.Fotografia() == prima) << "not where it was before the save";
    EXPECT_EQ(narvos::testing::ReadBytes(salvata), "copia più vecchia");
    EXPECT_EQ(testing::Impronta(copia), impronta);
    EXPECT_EQ(imp.Righe(), righe_prima);
    EXPECT_EQ(imp.Avanzi(), Strings{});
    EXPECT_EQ(imp.Costa().errore, "");
    const EsitoSalvataggio esito = imp.Salva(*w, 1, true);
    EXPECT_TRUE(esito.fallimenti.empty() && !esito.rifiuto)
        << RiepilogoSalvataggio(esito, w->fake.texts) << esito.rifiuto.value_or("");
    EXPECT_EQ(imp.Avanzi(), Strings{});
    if (::testing::Test::HasFailure()) return;
  }
}
TEST_P(UccisioneTest, AnUndoThatCannotPutBackAWorkingCopyIsFinishedByALaterStart) {
  SuImpianto(GetParam(), RecuperoConUnOstacolo);
}

// A tariffs-only re-save (an older backup of the working copy's name in
// backcarr) killed at each of its operations in turn; the first start after
// the kill finds `cartella` (Carrier or backcarr) immutable, the one after
// finds it as it was. The first start ends the recovery (nothing to move or
// remove there) or names what it could not move or remove there, says the
// configuration is back only when it is (or the save completed), and keeps
// the record, refusing a save meanwhile; the next finishes it: the working
// copies, the older backup and the rows as before the save, or where a
// completed save puts them; nothing left; the engine pricing a call. The
// save left unkilled completes.
void UccisoEPoiCartellaImmutabile(Impianto& imp, const std::string& cartella) {
  {
    auto w = imp.Avvia();
    const EsitoSalvataggio esito = imp.Salva(*w, 0);
    ASSERT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
  }
  const fs::path chiusa = imp.folder.work_dir / cartella;
  {
    const testing::Immutabile prova(chiusa);
    if (!prova.fatto) GTEST_SKIP() << "a folder cannot be made immutable here (needs root)";
  }
  Atteso dopo;
  {
    auto w = imp.Avvia();
    const EsitoSalvataggio esito = imp.Salva(*w, 0, true);
    ASSERT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
    dopo = {imp.Fotografia(), imp.Righe()};
  }
  narvos::testing::WriteBytes(imp.folder.work_dir / "backcarr" / imp.Carrier(0).file_name,
                              "copia più vecchia");
  const fs::path registro = FileRegistro(imp.folder.work_dir);
  const fs::path passi = imp.dir.path() / "passi.txt";
  int n = 1, trattenuti = 0;
  for (;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    imp.Segna(0, n);
    const Impianto::Stato prima = imp.Fotografia();
    const Strings righe_prima = imp.Righe();
    const bool ucciso = UccisoAllaOperazione(n, passi, [&] {
      auto w = imp.Avvia();
      imp.Salva(*w, 0, true);
    });
    if (!ucciso) {
      EXPECT_TRUE(imp.Fotografia() == Completato(prima, dopo, true));
      EXPECT_EQ(imp.Righe(), dopo.righe);
      EXPECT_EQ(imp.Avanzi(), Strings{});
      break;
    }
    const Strings fatti = Passi(passi);
    const bool confermato = std::find(fatti.begin(), fatti.end(), "commit fatto") != fatti.end();
    SCOPED_TRACE("killed at " + fatti.back() + (confermato ? ", committed" : ""));
    {
      const testing::Immutabile ostacolo(chiusa);
      ASSERT_TRUE(ostacolo.fatto);
      testing::FakeWizard w(imp.folder.root);
      w.program.Start({});
      const std::vector<Message>& detti = w.fake.messages.shown();
      if (fs::exists(registro)) {
        // What it could not do named; the configuration said to be back
        // only when it is, or the save said completed; the record kept for
        // the rest. A save meanwhile is refused and moves nothing.
        ++trattenuti;
        ASSERT_EQ(detti.size(), 1u);
        const std::string& testo = detti[0].text;
        const Texts& texts = w.fake.texts;
        std::string primo, ultimo;
        if (confermato) {
          primo = texts.Load(kTestoRecuperoCompletato);
          ultimo = Componi(texts, kTestoRegistroConservatoCompletamento, {registro.string()});
        } else {
          primo = imp.Fotografia().carrier == prima.carrier
                      ? texts.Load(kTestoRecuperoAnnullato)
                      : texts.Load(kTestoRecuperoNonRipristinato) + "\n" +
                            texts.Load(kTestoNonRipristinata);
          ultimo = Componi(texts, kTestoRegistroConservato, {registro.string()});
        }
        EXPECT_TRUE(testo.starts_with(primo + "\n    ")) << testo;
        EXPECT_NE(testo.find(" " + chiusa.string() + "/"), std::string::npos) << testo;
        EXPECT_TRUE(testo.ends_with("\n" + ultimo)) << testo;
        const Impianto::Stato ora = imp.Fotografia();
        const EsitoSalvataggio rifiutato = imp.Salva(w, 0, true);
        ASSERT_TRUE(rifiutato.rifiuto.has_value());
        EXPECT_TRUE(rifiutato.rifiuto->starts_with(
            texts.Load(confermato ? kTestoCompletamentoDaFinire : kTestoAnnullamentoDaFinire) +
            "\n"))
            << *rifiutato.rifiuto;
        EXPECT_TRUE(imp.Fotografia() == ora) << "the refused save moved a file";
        EXPECT_TRUE(fs::exists(registro));
      }
    }
    const bool c_era_registro = fs::exists(registro);
    auto w = imp.Avvia();
    Verifica(imp, *w, c_era_registro, prima, righe_prima, dopo, confermato, true);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(n, 15) << "the save went through few operations";
  EXPECT_GT(trattenuti, 0) << "the folder never kept the recovery from finishing";
}
TEST_P(UccisioneTest, AnUndoKeptFromCarrierIsFinishedOnceItIsWritable) {
  SuImpianto(GetParam(), [](Impianto& imp) { UccisoEPoiCartellaImmutabile(imp, "Carrier"); });
}
TEST_P(UccisioneTest, ARecoveryKeptFromBackcarrIsFinishedOnceItIsWritable) {
  SuImpianto(GetParam(), [](Impianto& imp) { UccisoEPoiCartellaImmutabile(imp, "backcarr"); });
}

// Marks of saves in the product database that no record explains: one of
// this work folder (as a mark whose removal failed leaves it) and one an
// earlier version wrote without a folder go at the next start, silently;
// one of another work folder stays, its record being there. Nothing else of
// Opzioni changes.
void SegniSenzaRegistro(Impianto& imp) {
  {
    auto w = imp.Avvia();
    const EsitoSalvataggio esito = imp.Salva(*w, 0);
    ASSERT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, w->fake.texts);
  }
  const char* opzioni = "SELECT sSection, sEntry, sValue FROM Opzioni ORDER BY sSection, sEntry";
  const fs::path altra = imp.dir.path() / "altra";
  Strings prima;
  {
    auto conn = imp.Connessione();
    prima = testing::Righe(*conn, opzioni);
    ScriviSegno(*conn, "questa", imp.folder.work_dir);
    ScriviSegno(*conn, "altra", altra);
    conn->Execute(
        "INSERT INTO Opzioni (sSection, sEntry, sValue) "
        "VALUES ('wizardcfg', 'SalvataggioInCorso', 'precedente')");
  }
  auto w = imp.Avvia();
  EXPECT_TRUE(w->fake.messages.shown().empty()) << w->fake.messages.shown()[0].text;
  auto conn = imp.Connessione();
  EXPECT_FALSE(SegnoPresente(*conn, "questa"));
  EXPECT_FALSE(SegnoPresente(*conn, "precedente"));
  EXPECT_TRUE(SegnoPresente(*conn, "altra"));
  RimuoviSegno(*conn, "altra");
  EXPECT_EQ(testing::Righe(*conn, opzioni), prima);
}
TEST_P(UccisioneTest, AMarkNoRecordExplainsIsRemovedAtTheNextStart) {
  SuImpianto(GetParam(), SegniSenzaRegistro);
}

// A second wizard started on the same folders while a save is under way (the
// save held at the import of its new working copy) is refused before it
// reads or changes anything, the import program left running; the save then
// ends as it would alone.
void SecondaWizardDuranteUnSalvataggio(Impianto& imp) {
  Giri giri(imp);
  const size_t da = CarrierAttuale(imp), a = 1 - da;
  imp.Segna(da, 1);
  const Impianto::Stato prima = imp.Fotografia();
  const fs::path log = imp.dir.path() / "vminer.log";
  ScopedEnv vminer_log(testing::kVminerLogVariable, log.string());
  const fs::path miner = testing::InstallVminer(imp.folder.root);

  int fermo[2], via[2];
  ASSERT_EQ(pipe(fermo), 0);
  ASSERT_EQ(pipe(via), 0);
  std::fflush(nullptr);
  const pid_t figlio = fork();
  if (figlio == 0) {
    ImpostaPuntoDiControllo([&](std::string_view operazione) {
      if (operazione != "importazione") return;
      char c = 0;
      if (write(fermo[1], "x", 1) != 1 || read(via[0], &c, 1) != 1) std::_Exit(4);
    });
    auto w = imp.Avvia();
    const EsitoSalvataggio esito = imp.Salva(*w, a);
    std::_Exit(esito.fallimenti.empty() && !esito.annullato ? 0 : 3);
  }
  char c = 0;
  ASSERT_EQ(read(fermo[0], &c, 1), 1);

  ASSERT_FALSE(process::StartDetached(miner, {}));
  ASSERT_TRUE(narvos::testing::WaitUntil(
      [&] { return testing::VminerLogEvents(log, "start").size() == 1; }));
  const auto tutto = [&] {
    std::map<std::string, std::string> voci;
    for (const char* cartella : {"Narvos", "config", "data"}) {
      for (auto& [nome, impronta] : testing::Impronte(imp.dir.path() / cartella)) {
        voci[std::string(cartella) + "/" + nome] = impronta;
      }
    }
    return voci;
  };
  const auto durante = tutto();
  {
    testing::FakeWizard seconda(imp.folder.root);
    EXPECT_EQ(seconda.program.Start({}), EsitoAvvio::kTerminato);
    ASSERT_EQ(seconda.fake.messages.shown().size(), 1u);
    EXPECT_EQ(seconda.fake.messages.shown()[0].text,
              "Un'altra wizardcfg è in esecuzione sulla cartella " + imp.folder.root.string() +
                  ". Chiuderla prima di avviarne una nuova.");
    EXPECT_EQ(seconda.state().cnPrincipale, nullptr);
  }
  EXPECT_TRUE(tutto() == durante) << "the second wizard changed a file";
  EXPECT_TRUE(testing::VminerLogEvents(log, "signal").empty()) << "the import program was closed";
  testing::KillInstances(miner);

  ASSERT_EQ(write(via[1], "x", 1), 1);
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
  for (const int fd : {fermo[0], fermo[1], via[0], via[1]}) close(fd);
  EXPECT_TRUE(imp.Fotografia() == Completato(prima, giri.atteso[a][false]));
  EXPECT_EQ(imp.Righe(), giri.atteso[a][false].righe);
  EXPECT_EQ(imp.Avanzi(), Strings{});
  EXPECT_EQ(imp.Costa().errore, "");
}
TEST_P(UccisioneTest, ASecondWizardDuringASaveIsRefusedAndTheSaveEndsAsAlone) {
  SuImpianto(GetParam(), SecondaWizardDuranteUnSalvataggio);
}

INSTANTIATE_TEST_SUITE_P(Forme, UccisioneTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard
