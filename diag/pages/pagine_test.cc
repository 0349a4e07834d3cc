// The collector's pages offscreen: the welcome page, the collection page
// running the whole collection on generated program folders (Access and
// the server form), the packer's failures, saving and mailing the archive,
// and the page refusing to close while busy.
#include "diag/pages/pagine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "diag/collection/crea_file_dati.h"
#include "diag/collection/estratto.h"
#include "diag/database/apri_database.h"
#include "diag/pages/finestre.h"
#include "diag/testing/diag_test_support.h"
#include "diag/testing/pg_test_database.h"
#include "platform/causes.h"
#include "platform/cp1252.h"
#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test_own_process.h"
#include "platform/test_unprivileged.h"
#include "shared/form_helpers.h"
#include "shared/test_key_store.h"
#include "shared/testing/verifica_disposizione.h"

namespace narvos::diag {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using prova::Output;
using prova::Righe;

void EnsureApp() {
  static int argc = 1;
  static char name[] = "diag_pages_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

std::string S(const QString& s) { return s.toStdString(); }

std::string Testo(int n) { return prova::TestiProgramma()(n); }

// The names in a folder, sorted without regard to case.
std::vector<std::string> Nomi(const fs::path& cartella) {
  std::vector<std::string> out;
  for (const auto& e : paths::ListDirNoCase(cartella)) out.push_back(e.name);
  return out;
}

bool Contiene(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The names an archive holds, as the packer lists them.
std::vector<std::string> Voci(const fs::path& archivio) {
  std::vector<std::string> out;
  const std::string elenco = Output("gcab -t '" + archivio.string() + "'");
  for (size_t at = 0; at < elenco.size();) {
    size_t fine = elenco.find('\n', at);
    if (fine == std::string::npos) fine = elenco.size();
    out.push_back(elenco.substr(at, fine - at));
    at = fine + 1;
  }
  return out;
}

// Programs as the system starts them, with a hook that runs while the
// packer or the mail program is being waited for.
class ProgrammiConAggancio : public Programmi {
 public:
  EsitoProgramma Esegui(std::string_view nome, std::span<const std::string> argomenti,
                        const std::function<bool()>& attesa, const ModoEsecuzione& modo) override {
    nomi.emplace_back(nome);
    modi.push_back(modo);
    if (aggancio) aggancio();
    return sistema_.Esegui(nome, argomenti, attesa, modo);
  }
  std::function<void()> aggancio;
  std::vector<std::string> nomi;
  std::vector<ModoEsecuzione> modi;

 private:
  ProgrammiDiSistema sistema_;
};

// The collection page remembering every status it was given, with a hook
// that runs on each.
class FinestraSalvaDatiRegistrata : public FinestraSalvaDati {
 public:
  using FinestraSalvaDati::FinestraSalvaDati;
  void ImpostaStato(const std::string& testo, bool grassetto) override {
    stati.push_back(testo);
    if (aggancio) aggancio(testo);
    FinestraSalvaDati::ImpostaStato(testo, grassetto);
  }
  std::vector<std::string> stati;
  std::function<void(const std::string&)> aggancio;
};

// The two pages over a program folder, with scripted services.
class Sessione {
 public:
  Sessione(const fs::path& programma, const fs::path& root_pacchetti,
           const fs::path& librerie_sistema)
      : pacchetti_(root_pacchetti) {
    servizi_.cartella_programma = programma;
    servizi_.testi = prova::TestiProgramma();
    servizi_.messaggi = &messaggi;
    servizi_.dialogo = &dialogo;
    servizi_.programmi = &programmi;
    servizi_.versioni.cartella_programma = programma;
    servizi_.versioni.pacchetti = &pacchetti_;
    servizi_.versioni.cartelle_sistema = {librerie_sistema};
    servizi_.versioni.librerie_odbc = [] { return std::vector<std::string>{"psqlodbcw.so"}; };
    servizi_.termina = [this] { ++terminato; };
    salva = std::make_unique<FinestraSalvaDatiRegistrata>(servizi_.testi, &messaggi);
    inizio = std::make_unique<FinestraInizio>(servizi_.testi);
    pagina_salva = std::make_unique<PaginaSalvaDati>(*salva, servizi_);
    pagina_inizio = std::make_unique<PaginaInizio>(*inizio, *pagina_salva, servizi_);
    salva->Collega(pagina_salva.get());
    inizio->Collega(pagina_inizio.get());
  }
  ~Sessione() {
    salva->Collega(nullptr);
    inizio->Collega(nullptr);
  }

  // Loads and shows the welcome page.
  void Avvia() {
    pagina_inizio->Form_Load();
    inizio->show();
  }

  // Avanti, then the collection to its end.
  void Raccogli() {
    Avvia();
    inizio->cmdAvanti->click();
    const QString fine = QString::fromStdString(Testo(kTestoCreazioneTerminata));
    ASSERT_TRUE(QTest::qWaitFor([&] { return salva->lblCaptionStato->text() == fine; }, 120000));
  }

  std::string Stato() const { return S(salva->lblStato->text()); }
  std::vector<std::string> Info() const {
    std::vector<std::string> out;
    for (int i = 0; i < salva->lstInfo->count(); ++i)
      out.push_back(S(salva->lstInfo->item(i)->text()));
    return out;
  }

  ServiziPagine& servizi() { return servizi_; }

  prova::MessaggiRegistrati messaggi;
  prova::DialogoScriptato dialogo;
  ProgrammiConAggancio programmi;
  int terminato = 0;
  std::unique_ptr<FinestraSalvaDatiRegistrata> salva;
  std::unique_ptr<FinestraInizio> inizio;
  std::unique_ptr<PaginaSalvaDati> pagina_salva;
  std::unique_ptr<PaginaInizio> pagina_inizio;

 private:
  debian::PackageDatabase pacchetti_;
  ServiziPagine servizi_;
};

class PagineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApp(); }

  void SetUp() override {
    root_ = dir_ / "root";
    lib_ = root_ / "usr/lib/x86_64-linux-gnu";
    fs::create_directories(lib_);
    WriteBytes(lib_ / "libsqlite3.so.0", "");
    prova::ScriviDatabasePacchetti(
        root_, {prova::Pacchetto{
                   "libsqlite3-0", "3.40.1-2", {"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0"}}});
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
  }

  // A program folder with a blank in its name.
  fixtures::ProgramFolder Cartella() { return prova::CartellaConDiagnostica(dir_ / "Narvos 2000"); }

  std::unique_ptr<Sessione> NuovaSessione(const fs::path& programma) {
    return std::make_unique<Sessione>(programma, root_, lib_);
  }

  // The collection of `programma` in a process of its own where no file
  // may grow beyond `limite` bytes, as a full disk bounds it; `verifica`
  // looks at the session once the run is over.
  void RaccogliConLimite(const fs::path& programma, rlim_t limite,
                         const std::function<void(Sessione&)>& verifica) {
    narvos::testing::InOwnProcess([&] {
      ScopedEnv path("PATH", prova::PathCon(bin_));
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limiti = {limite, limite};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limiti), 0);
      auto s = NuovaSessione(programma);
      s->Raccogli();
      verifica(*s);
    });
  }

  // A packer on the test's PATH that makes the archive "MSCF archivio".
  void ConArchivioDiProva() {
    prova::StandIn(bin_, "gcab", "printf 'MSCF archivio' > \"$4\"");
    path_.emplace("PATH", prova::PathCon(bin_));
  }

  TempDir dir_;
  fs::path root_, lib_, bin_;
  std::optional<ScopedEnv> path_;
};

// ---------------------------------------------------------------- the collection

TEST_F(PagineTest, AccessInstallationIsCollectedIntoDebugInfoAndPacked) {
  const auto f = Cartella();
  const fs::path& p = f.root;
  const fs::path debug = p / "DebugInfo";
  // The settings with a password, the fixed files, logs of every kind.
  ASSERT_TRUE(ini::WriteProfileString("Configurazione", "LoginID", "sa", f.ini));
  ASSERT_TRUE(ini::WriteProfileString("Configurazione", "PwdID", "Segreta!", f.ini));
  WriteBytes(f.ini, ReadBytes(f.ini) + ";PwdID=VecchiaSegreta\r\n");  // commented out
  // setup.mdb with the free pages of a dropped table: its copy is compacted.
  {
    auto setup = db::CreateSqliteFile((p / "setup.mdb").string());
    setup->Execute("CREATE TABLE Opzioni (sSection TEXT(50))");
    setup->Execute("CREATE TABLE Scratch (sTesto TEXT)");
    const db::Value riga[] = {std::string(1 << 20, 's')};
    setup->Execute("INSERT INTO Scratch (sTesto) VALUES (?)", riga);
    setup->Execute("DROP TABLE Scratch");
  }
  for (const char* fisso :
       {"narhotel.ini", "narvos2000.dll", "dbupdateLog.txt", "NarvosUpdate.ini"}) {
    WriteBytes(p / fisso, std::string("contenuto di ") + fisso);
  }
  std::string grande(5000001, 'x');
  grande[0] = 'A';
  WriteBytes(p / "aaa.log", grande);
  for (int i = 0; i < 150; ++i) {
    char nome[32];
    std::snprintf(nome, sizeof nome, "log%03d.log", i);
    WriteBytes(p / nome, nome);
  }
  fs::create_directories(p / "narvosrecpro");
  WriteBytes(p / "narvosrecpro" / "Registra.log", "professionale");
  // An earlier run's copies: its text files go, a driver's library stays
  // (but is not packed: the archive holds the run's own files).
  fs::create_directories(debug);
  WriteBytes(debug / "vecchio.txt", "x");
  WriteBytes(debug / "vecchia.dll", "x");
  // The database: tallies, a system table, more calls than the extract keeps.
  {
    auto conn = db::OpenSqliteFile(f.product_db.string());
    db::Transaction tx(*conn);
    for (int i = 0; i < 500; ++i) {
      const db::Value r[] = {"0" + std::to_string(200000 + i), "MI"};
      conn->Execute("INSERT INTO Swing (sNumero, sSito) VALUES (?, ?)", r);
    }
    conn->Execute("CREATE TABLE MSysObjects (Id LONG)");
    conn->Execute("INSERT INTO MSysObjects (Id) VALUES (1)");
    tx.Commit();
  }
  // Site RM lost its Storico key (its folder's storico.txt counts); site
  // TO's data file is missing.
  const fs::path rec1 = p / "NarvosRec1", rec2 = p / "NarvosRec2";
  ASSERT_TRUE(ini::WriteProfileString("RM", "Storico", std::nullopt, rec2 / "Narvosrec.ini"));
  WriteBytes(rec2 / "storico.txt", "storico del registratore");
  fs::remove(rec1 / "TO.dat");
  const auto prima1 = Nomi(rec1), prima2 = Nomi(rec2);

  ScopedEnv path("PATH", prova::PathCon(bin_));
  auto s = NuovaSessione(p);
  s->Raccogli();

  // The page: the archive is offered, Save and Mail enabled, Annulla is Fine.
  const fs::path archivio = p / "vinfo.cab";
  EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
  EXPECT_TRUE(s->salva->lblStato->font().bold());
  EXPECT_TRUE(s->salva->cmdCopia->isEnabled());
  EXPECT_TRUE(s->salva->cmdMail->isEnabled());
  EXPECT_TRUE(s->salva->cmdAnnulla->isEnabled());
  EXPECT_EQ(S(s->salva->cmdAnnulla->text()), "&Fine");
  EXPECT_FALSE(s->salva->cmdAvanti->isEnabled());
  EXPECT_FALSE(s->salva->cmdIndietro->isEnabled());
  EXPECT_FALSE(s->pagina_salva->occupato());
  EXPECT_TRUE(s->messaggi.voci.empty());
  EXPECT_EQ(s->programmi.nomi, std::vector<std::string>{"gcab"});
  // The packer runs in the run's private folder and ends with the program.
  ASSERT_EQ(s->programmi.modi.size(), 1u);
  EXPECT_GE(s->programmi.modi[0].cartella, 0);
  EXPECT_TRUE(s->programmi.modi[0].termina_con_noi);

  const auto nomi = Nomi(debug);
  // Fixed files, the masked settings copy, no password anywhere.
  for (const char* fisso : {"setup.mdb", "Narvos2000.ini", "vproc.ini", "narhotel.ini",
                            "narvos2000.dll", "dbupdateLog.txt", "NarvosUpdate.ini"}) {
    EXPECT_TRUE(Contiene(nomi, fisso)) << fisso;
  }
  const std::string copia_ini = ReadBytes(debug / "Narvos2000.ini");
  EXPECT_NE(copia_ini.find("PwdID=********"), std::string::npos) << copia_ini;
  for (const auto& n : nomi) {
    EXPECT_EQ(ReadBytes(debug / n).find("Segreta"), std::string::npos) << n;
  }
  // Log tails: 101 of the program folder's logs, the big one without its
  // first byte; the professional recorder's with their prefix.
  EXPECT_EQ(std::count_if(
                nomi.begin(), nomi.end(),
                [](const std::string& n) { return n.starts_with("log") && n.ends_with(".log"); }),
            100);
  EXPECT_TRUE(Contiene(nomi, "log099.log"));
  EXPECT_FALSE(Contiene(nomi, "log100.log"));
  EXPECT_FALSE(Contiene(nomi, "Wizard.log"));
  EXPECT_EQ(ReadBytes(debug / "aaa.log"), grande.substr(1));
  EXPECT_EQ(ReadBytes(debug / "(RecPro)_Registra.log"), "professionale");
  EXPECT_FALSE(Contiene(nomi, "vecchio.txt"));
  EXPECT_TRUE(Contiene(nomi, "vecchia.dll"));
  // One driver and its library; the price lists in use.
  EXPECT_TRUE(Contiene(nomi, "astra_ax100.drv"));
  EXPECT_EQ(std::count_if(nomi.begin(), nomi.end(),
                          [](const std::string& n) { return n.ends_with(".drv"); }),
            1);
  EXPECT_TRUE(Contiene(nomi, fixtures::kPbxLibrary));
  for (const auto& listino : f.price_lists) {
    EXPECT_TRUE(Contiene(nomi, listino.filename().string())) << listino;
  }
  // The recorder copies.
  const std::string mi = ReadBytes(rec1 / "MI.dat");
  EXPECT_EQ(ReadBytes(debug / "narvosrec (MI).txt"), mi.substr(mi.size() - 32000));
  const std::string storico_mi = ReadBytes(rec1 / "StoricoMI.txt");
  EXPECT_EQ(ReadBytes(debug / "storico (MI).txt"), storico_mi.substr(storico_mi.size() - 32000));
  EXPECT_EQ(ReadBytes(debug / "narvosrec (MI).ini"), ReadBytes(rec1 / "Narvosrec.ini"));
  EXPECT_EQ(ReadBytes(debug / "narvosrec (RM).log"), ReadBytes(rec2 / "Narvosrec.log"));
  EXPECT_EQ(ReadBytes(debug / "storico (RM).txt"), "storico del registratore");
  EXPECT_TRUE(Contiene(nomi, "narvosrec (TO).txt"));
  EXPECT_EQ(ReadBytes(debug / "narvosrec (TO).txt"), "");
  EXPECT_TRUE(Contiene(s->salva->stati, Testo(716)));
  EXPECT_EQ(Nomi(rec1), prima1);  // nothing created in the recorder folders
  EXPECT_EQ(Nomi(rec2), prima2);
  // The reduced database, compacted in place; the settings database too.
  EXPECT_FALSE(Contiene(nomi, "db1.mdb"));
  EXPECT_LT(fs::file_size(debug / "setup.mdb"), fs::file_size(p / "setup.mdb") / 4);
  EXPECT_TRUE(db::OpenSqliteFile((debug / "setup.mdb").string())->TableExists("Opzioni"));
  {
    auto copia = db::OpenSqliteFile((debug / "narvos2000.mdb").string());
    auto sorgente = db::OpenSqliteFile(f.product_db.string());
    const int64_t ultima = sorgente->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt();
    EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM chiamate")->AsInt(), 200);
    EXPECT_EQ(copia->QueryScalar("SELECT min(lPKId) FROM chiamate")->AsInt(), ultima - 199);
    EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM swing")->AsInt(), 200);
    EXPECT_EQ(copia->QueryScalar("SELECT max(lPKId) FROM swing")->AsInt(), 200);
    EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM rubrica")->AsInt(), 0);
    EXPECT_EQ(copia->Columns("rubrica").size(), sorgente->Columns("Rubrica").size());
    EXPECT_EQ(copia->Columns("chiamate")[0].type, db::ColumnType::kCounter);
    EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM Siti")->AsInt(), 3);
    const auto tabelle = copia->Tables();
    EXPECT_FALSE(Contiene(tabelle, "MSysObjects"));
    EXPECT_TRUE(Contiene(tabelle, "Derivati"));
    EXPECT_TRUE(Contiene(tabelle, "scarti"));
  }
  // The report.
  const auto report = Righe(ReadBytes(debug / "debuginfo.txt"));
  ASSERT_GE(report.size(), 10u);
  const std::vector<std::string> testa = {
      "VerDB=ACCESS",
      "WorkDir=" + f.work_dir.string(),
      // DbForImp as the settings file writes it (relative to the folder).
      "Database=" + f.product_db.filename().string(),
      "UID=sa",
      "PWD=********",
      "Driver=" + f.work_dir.string() + "/driver/astra_ax100.drv",
      "[Configurazione]",
      "",
      "AppPath=" + p.string(),
      ""};
  EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + 10), testa);
  EXPECT_TRUE(report[10].starts_with("callproc installed=Falso FileVersion= ")) << report[10];
  // One driver line for the three sites of one model.
  EXPECT_EQ(std::count_if(report.begin(), report.end(),
                          [](const std::string& r) { return r.starts_with("Driver="); }),
            1);
  EXPECT_TRUE(Contiene(report, "[SQLite]"));
  EXPECT_TRUE(Contiene(report, "libsqlite3.so.0 - FileVersion= 3.40.1-2"));
  auto tariffe = std::find(report.begin(), report.end(), "Tariffe utilizzate:");
  ASSERT_NE(tariffe, report.end());
  EXPECT_EQ(*(tariffe - 1), "");
  EXPECT_EQ(*(tariffe - 2), "");
  EXPECT_EQ(*(tariffe + 1), "       " + f.price_lists[0].string());
  EXPECT_FALSE(Contiene(
      report, "*********************** DATABASE DUMP ************************************"));
  // The list.
  const auto info = s->Info();
  EXPECT_EQ(std::vector<std::string>(info.begin(), info.begin() + 6),
            std::vector<std::string>(testa.begin(), testa.begin() + 6));
  EXPECT_TRUE(Contiene(info, "Percorso applicazione: " + p.string()));
  EXPECT_TRUE(Contiene(info, "libsqlite3.so.0 FileVersion= 3.40.1-2"));
  EXPECT_EQ(s->salva->lstInfo->currentRow(), 0);
  // The archive holds the run's files, by their names alone.
  ASSERT_TRUE(fs::exists(archivio));
  const auto voci = Voci(archivio);
  for (const char* n :
       {"debuginfo.txt", "narvos2000.mdb", "Narvos2000.ini", "narvosrec (MI).txt"}) {
    EXPECT_TRUE(Contiene(voci, n)) << n;
  }
  EXPECT_FALSE(Contiene(voci, "vecchia.dll"));
  // Every file collected, and nothing else.
  std::vector<std::string> raccolti;
  for (const auto& n : nomi) {
    if (n != "vecchia.dll") raccolti.push_back(n);
  }
  std::vector<std::string> ordinate = voci;
  std::sort(ordinate.begin(), ordinate.end());
  std::sort(raccolti.begin(), raccolti.end());
  EXPECT_EQ(ordinate, raccolti);
  // No private folder is left, nor anything of the packer's.
  EXPECT_TRUE(paths::ListMatching(debug, ".*").empty());
  EXPECT_TRUE(paths::ListMatching(p, ".*").empty());
}

// A run that stops at its checks says why in the status label and a box;
// what it had gathered by then (the program folder's files, the report's
// first lines) is in DebugInfo, not lost with its private folder.
TEST_F(PagineTest, WithoutSettingsTheRunStopsAtItsChecks) {
  const std::string ini = "[Configurazione]\r\nVersioneDB=";
  struct Case {
    const char* name;
    std::string settings;  // empty: no settings file
    std::string want;      // the status label and the message
    bool debug_is_a_file = false;
    bool report_is_a_folder = false;
    bool settings_is_a_folder = false;
    // Whether the run had gathered the program folder's files when it
    // stopped: they are in DebugInfo then, beside the report.
    bool gathered = true;
    // A folder made at the report's place in DebugInfo while the run
    // gathers: the report stays out, and the list says why.
    bool report_taken_meanwhile = false;
    // The settings file padded with blanks to this size.
    uint64_t padded = 0;
  };
  const Case cases[] = {
      {"no settings file", "", Testo(106) + " (ini not found)"},
      {"an unknown kind", ini + "ORACLE\r\nPwdID=segreta\r\n", Testo(106) + ": "},
      {"a database that does not open",
       ini + "access\r\nDbForImp=manca.mdb\r\nPwdID=segreta\r\n",
       Testo(107) + "file inesistente ("},
      {"a file where the collection folder goes", ini + "ACCESS\r\n",
       Testo(726) + "il file esiste gi\xC3\xA0 (" + (dir_ / "prog4" / "DebugInfo").string() +
           ") \xE2\x80\x94 testo originale: File exists",
       true, false, false, false},
      {"a report that cannot be opened", ini + "ACCESS\r\n",
       Testo(724) + "\xC3\xA8 una cartella (" +
           (dir_ / "prog5" / "DebugInfo" / "debuginfo.txt").string() +
           ") \xE2\x80\x94 testo originale: Is a directory",
       false, true, false, false},
      {"a settings file that cannot be read", "",
       "Impossibile leggere il file delle impostazioni: è una cartella (" +
           (dir_ / "prog6" / "Narvos2000.ini").string() + ") — testo originale: Is a directory",
       false, false, true},
      {"a folder made meanwhile where the report goes", ini + "ORACLE\r\nPwdID=segreta\r\n",
       Testo(106) + ": ",
       false, false, false, true, true},
      {"a settings file padded past a settings file's size",
       ini + "ACCESS\r\nDbForImp=Narvos2000.mdb\r\nPwdID=segreta\r\n",
       "Impossibile leggere il file delle impostazioni: troppo grande per un file di "
       "impostazioni: 2.097.152 byte, al massimo 1.048.576 (" +
           (dir_ / "prog8" / "Narvos2000.ini").string() + ")",
       false, false, false, true, false, 2u << 20},
  };
  TestKeyStore store;
  store.SetOem({{"OriginalNames", "Narvo's"}, {"ChangedNames", "Quill's"}});
  ScopedEnv path("PATH", prova::PathCon(bin_));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / ("prog" + std::to_string(++n));
    fs::create_directories(p);
    if (!c.settings.empty()) {
      WriteBytes(p / "Narvos2000.ini",
                 c.settings + std::string(c.padded ? c.padded - c.settings.size() : 0, ' '));
    }
    if (c.debug_is_a_file) WriteBytes(p / "DebugInfo", "");
    if (c.report_is_a_folder) fs::create_directories(p / "DebugInfo" / "debuginfo.txt");
    if (c.settings_is_a_folder) fs::create_directories(p / "Narvos2000.ini");
    db::CreateSqliteFile((p / "setup.mdb").string())->Close();
    WriteBytes(p / "vproc.ini", "[Opzioni]\r\n");
    WriteBytes(p / "callproc.log", "una riga\r\n");
    auto s = NuovaSessione(p);
    const fs::path debug = p / "DebugInfo";
    if (c.report_taken_meanwhile) {
      s->salva->aggancio = [&](const std::string& stato) {
        if (stato == Testo(703)) fs::create_directories(debug / "debuginfo.txt");
      };
    }
    s->Raccogli();
    EXPECT_TRUE(s->Stato().starts_with(c.want)) << s->Stato();
    EXPECT_FALSE(s->salva->lblStato->font().bold());
    ASSERT_EQ(s->messaggi.voci.size(), 1u);
    EXPECT_EQ(s->messaggi.voci[0].testo, s->Stato());
    EXPECT_EQ(s->messaggi.voci[0].titolo, "Attenzione");
    EXPECT_FALSE(s->pagina_salva->esito());
    EXPECT_FALSE(s->salva->cmdCopia->isEnabled());
    EXPECT_FALSE(s->salva->cmdMail->isEnabled());
    EXPECT_TRUE(s->salva->cmdAnnulla->isEnabled());
    EXPECT_TRUE(s->programmi.nomi.empty());
    // OEM mode renamed the collection page's texts.
    EXPECT_EQ(S(s->salva->windowTitle()), "Quill's Info");
    EXPECT_NE(S(s->salva->lblDescrizione->text()).find("configurazione di Quill's."),
              std::string::npos);
    EXPECT_EQ(S(s->salva->lblCommesse->text()), "Creazione file dati di configurazione");
    for (const char* copia : {"setup.mdb", "vproc.ini", "callproc.log"}) {
      EXPECT_EQ(fs::is_regular_file(debug / copia), c.gathered) << copia;
    }
    // One past the bound is named, with its size, and not copied.
    const std::string non_copiato =
        Testo(725) + "Narvos2000.ini: " + c.want.substr(c.want.find(": ") + 2);
    EXPECT_EQ(Contiene(s->Info(), non_copiato), c.padded != 0) << non_copiato;
    EXPECT_EQ(fs::exists(debug / "Narvos2000.ini"), c.gathered && !c.settings.empty() && !c.padded);
    if (c.gathered && !c.settings.empty() && !c.padded) {
      const std::string impostazioni = ReadBytes(debug / "Narvos2000.ini");
      EXPECT_NE(impostazioni.find("PwdID="), std::string::npos) << impostazioni;
      EXPECT_EQ(impostazioni.find("segreta"), std::string::npos) << impostazioni;
    }
    const std::string rapporto_fuori =
        Testo(725) + DescribeError(paths::WriteRefusal::kDirectory,
                                   (debug / "debuginfo.txt").string());
    EXPECT_EQ(Contiene(s->Info(), rapporto_fuori), c.report_taken_meanwhile) << rapporto_fuori;
    if (c.gathered) {
      EXPECT_EQ(fs::is_regular_file(debug / "debuginfo.txt"), !c.report_taken_meanwhile);
      EXPECT_EQ(ReadBytes(debug / "callproc.log"), "una riga\r\n");
      EXPECT_TRUE(paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*").empty());
    }
    if (n == 1) {
      EXPECT_EQ(Righe(ReadBytes(p / "DebugInfo" / "debuginfo.txt")),
                (std::vector<std::string>{"VerDB=notfound", "WorkDir=notfound",
                                          "Database=notfound", "UID=notfound", "PWD=notfound"}));
    }
  }
}

// The settings files the run copies are copied only up to a settings
// file's size: a `vproc.ini`, a driver or a recorder's `Narvosrec.ini`
// grown past it (here sparse, 4 GB) is not read; the report and the list
// name it with its size, and the run goes on to its archive.
TEST_F(PagineTest, SettingsFilesPastASettingsFilesSizeAreNamedNotCopied) {
  const auto f = Cartella();
  const fs::path& p = f.root;
  const fs::path debug = p / "DebugInfo";
  const fs::path driver = f.work_dir / "driver" / "astra_ax100.drv";
  const fs::path registratore = f.recorder_dir / "Narvosrec.ini";
  ASSERT_TRUE(fs::exists(driver));
  ASSERT_TRUE(fs::exists(registratore));
  constexpr uint64_t kQuattroGiga = uint64_t{4} << 30;
  for (const fs::path& file : {f.vproc_ini, driver, registratore}) {
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kQuattroGiga)), 0) << file;
  }
  ScopedEnv path("PATH", prova::PathCon(bin_));
  auto s = NuovaSessione(p);
  alarm(120);  // a run that reads 4 GB ends the test here
  s->Raccogli();
  alarm(0);

  EXPECT_EQ(s->Stato(), Testo(723) + (p / "vinfo.cab").string());
  const std::string rapporto = Cp1252ToUtf8(ReadBytes(debug / "debuginfo.txt"));
  const std::string troppo = ": troppo grande per un file di impostazioni: 4.294.967.296 byte, "
                             "al massimo 1.048.576 (";
  for (const auto& [copia, sorgente] :
       std::vector<std::pair<std::string, fs::path>>{{"vproc.ini", f.vproc_ini},
                                                     {"astra_ax100.drv", driver},
                                                     {"narvosrec (MI).ini", registratore}}) {
    SCOPED_TRACE(copia);
    const std::string riga = Testo(725) + copia + troppo + sorgente.string() + ")";
    EXPECT_TRUE(Contiene(s->Info(), riga)) << riga;
    EXPECT_NE(rapporto.find(riga + "\r\n"), std::string::npos) << rapporto;
    EXPECT_FALSE(fs::exists(debug / copia));
  }
  // What is of a settings file's size is copied as before.
  EXPECT_TRUE(fs::is_regular_file(debug / "Narvos2000.ini"));
  EXPECT_TRUE(fs::is_regular_file(debug / "narvosrec (RM).ini"));
}

// SIGTERM or SIGINT while the collection runs: the run ends at its next
// yield (copying files, making the extract, or while the packer runs, which
// is stopped), shows no box, leaves no private folder and puts nothing of
// its own into DebugInfo; the program then ends. Each in a process of its
// own (a test's folders are its own there), whose handlers the program's
// own function installs.
TEST_F(PagineTest, AStoppedCollectionLeavesNoPrivateFolder) {
  const auto f = Cartella();
  const fs::path& p = f.root;
  const fs::path debug = p / "DebugInfo";
  const fs::path pid_packer = dir_ / "packer.pid";
  struct Case {
    const char* name;
    int segnale;
    std::string stato;  // the status at which the signal comes; empty: the packer's start
  };
  const Case cases[] = {
      {"copying the program folder's files", SIGTERM, Testo(703)},
      {"making the extract", SIGINT, Testo(708)},
      {"while the packer runs", SIGTERM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A packer that never ends.
    prova::StandIn(bin_, "gcab", "echo $$ > '" + pid_packer.string() + "'; exec sleep 600");
    fs::remove(pid_packer);
    narvos::testing::InOwnProcess([&] {
      ScopedEnv path("PATH", prova::PathCon(bin_));
      process::InstallStopRequests();
      auto s = NuovaSessione(p);
      s->servizi().fermata = [] { return process::StopRequested() != 0; };
      QTimer attesa_packer;
      if (c.stato.empty()) {
        // Once the packer has started.
        QObject::connect(&attesa_packer, &QTimer::timeout, [&] {
          if (!fs::exists(pid_packer)) return;
          attesa_packer.stop();
          raise(c.segnale);
        });
        s->programmi.aggancio = [&] { attesa_packer.start(50); };
      } else {
        s->salva->aggancio = [&](const std::string& stato) {
          if (stato.starts_with(c.stato)) raise(c.segnale);
        };
      }
      alarm(120);  // a run that does not end at the stop ends the test here
      s->Raccogli();
      alarm(0);
      EXPECT_EQ(process::StopRequested(), c.segnale);
      EXPECT_EQ(s->Stato(), Testo(733));
      EXPECT_TRUE(s->messaggi.voci.empty());
      EXPECT_EQ(s->terminato, 1);
      EXPECT_FALSE(s->pagina_salva->esito());
      EXPECT_TRUE(paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*").empty())
          << Nomi(debug).size();
      // Nothing of this run in DebugInfo (the earlier run's copies went at
      // its start), and no archive.
      for (const char* copia : {"debuginfo.txt", "Narvos2000.ini", "vproc.ini", "narvos2000.mdb"}) {
        EXPECT_FALSE(fs::exists(debug / copia)) << copia;
      }
      EXPECT_FALSE(fs::exists(p / "vinfo.cab"));
      // No log left beside the product database by the run's connection.
      EXPECT_FALSE(fs::exists(f.product_db.string() + "-shm"));
      if (c.stato.empty()) {
        std::string pid;
        ASSERT_TRUE(paths::ReadFile(pid_packer, &pid));
        EXPECT_TRUE(narvos::testing::ProcessEnded(std::atoi(pid.c_str())));
      }
    });
  }
}

// Annulla while the packer runs stops it; the run puts its files into
// DebugInfo, removes its private folder, and the program ends.
TEST_F(PagineTest, AnnullaWhileThePackerRunsLeavesNoPrivateFolder) {
  const auto f = Cartella();
  const fs::path debug = f.root / "DebugInfo";
  const fs::path pid_packer = dir_ / "packer.pid";
  prova::StandIn(bin_, "gcab", "echo $$ > '" + pid_packer.string() + "'; exec sleep 600");
  ScopedEnv path("PATH", prova::PathCon(bin_));
  auto s = NuovaSessione(f.root);
  QTimer attesa_packer;
  QObject::connect(&attesa_packer, &QTimer::timeout, [&] {
    if (!fs::exists(pid_packer)) return;
    attesa_packer.stop();
    s->salva->cmdAnnulla->click();
  });
  s->programmi.aggancio = [&] { attesa_packer.start(50); };
  alarm(120);  // a packer not stopped ends the test here
  s->Raccogli();
  alarm(0);
  EXPECT_EQ(s->terminato, 1);
  EXPECT_TRUE(paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*").empty());
  EXPECT_TRUE(fs::is_regular_file(debug / "debuginfo.txt"));
  EXPECT_FALSE(fs::exists(f.root / "vinfo.cab"));
  std::string pid;
  ASSERT_TRUE(paths::ReadFile(pid_packer, &pid));
  EXPECT_TRUE(narvos::testing::ProcessEnded(std::atoi(pid.c_str())));
}

// The run deletes and writes the files of the collection folder and writes
// the archive: a product database that lies in that folder, or that is the
// archive, stops the run before anything is written, naming the database and
// the place. `DbForImp` may name the database through a link, which SQLite
// follows, keeping the log and the shared memory beside the target: a link
// into the collection folder, a link there, an archive that is a link to
// the target, its log or its shared memory stop the run the same, while
// another program holds a committed change in the log; nothing of the
// database is deleted or written.
TEST_F(PagineTest, TheRunNeverWritesWhereTheProductDatabaseLies) {
  struct Case {
    const char* name;
    const char* db_for_imp;
    const char* file;      // where the database lies; nullptr: as named
    const char* archivio;  // vinfo.cab a link to the file + this suffix; nullptr: none
    const char* place;     // beneath the program folder
  };
  const Case cases[] = {
      {"a database in the collection folder", "debuginfo/narvos2000.mdb", nullptr, nullptr,
       "DebugInfo"},
      {"a database named as the extract's scratch file", "DebugInfo/db1.mdb", nullptr, nullptr,
       "DebugInfo"},
      {"a database that is the archive", "vinfo.cab", nullptr, nullptr, "vinfo.cab"},
      {"a link to a database in the collection folder", "Narvos2000.mdb", "DebugInfo/reale.mdb",
       nullptr, "DebugInfo"},
      {"a link in the collection folder to a database elsewhere", "DebugInfo/Narvos2000.mdb",
       "dati/reale.mdb", nullptr, "DebugInfo"},
      {"a link to a database that is the archive", "Narvos2000.mdb", "vinfo.cab", nullptr,
       "vinfo.cab"},
      {"an archive that is a link to the target", "Narvos2000.mdb", "dati/reale.mdb", "",
       "vinfo.cab"},
      {"an archive that is a link to the target's log", "Narvos2000.mdb", "dati/reale.mdb", "-wal",
       "vinfo.cab"},
      {"an archive that is a link to the target's shared memory", "Narvos2000.mdb",
       "dati/reale.mdb", "-shm", "vinfo.cab"},
  };
  ScopedEnv path("PATH", prova::PathCon(bin_));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = fs::canonical(dir_.path()) / ("sovrapposto" + std::to_string(++n));
    fs::create_directories(p / "DebugInfo");
    fs::create_directories(p / "dati");
    const fs::path named = paths::ResolvePathNoCase(p / c.db_for_imp);
    const fs::path database = c.file ? p / c.file : named;
    if (c.file) fs::create_symlink(database, named);
    if (c.archivio) fs::create_symlink(database.string() + c.archivio, p / "vinfo.cab");
    db::OpenOptions wal;
    wal.wal = true;
    std::unique_ptr<db::Connection> holder = db::CreateSqliteFile(database.string(), wal);
    holder->Query("PRAGMA journal_mode=WAL");
    holder->Query("PRAGMA wal_autocheckpoint=0");
    holder->Execute("CREATE TABLE Siti (sCodice TEXT(10))");
    holder->Execute("INSERT INTO Siti (sCodice) VALUES ('MI')");
    WriteBytes(p / "Narvos2000.ini", std::string("[Configurazione]\r\nVersioneDB=ACCESS\r\n"
                                                 "DbForImp=") +
                                         c.db_for_imp + "\r\n");
    const std::string bytes = ReadBytes(database);
    const std::string wal_bytes = ReadBytes(database.string() + "-wal");
    ASSERT_FALSE(wal_bytes.empty());
    const auto before = Nomi(p / "DebugInfo");
    auto s = NuovaSessione(p);
    s->Raccogli();
    const std::string want = "La raccolta non pu\xC3\xB2 scrivere dove si trova il database " +
                             database.string() + ", che legge: " + (p / c.place).string();
    EXPECT_EQ(s->Stato(), want);
    ASSERT_EQ(s->messaggi.voci.size(), 1u);
    EXPECT_EQ(s->messaggi.voci[0].testo, want);
    EXPECT_FALSE(s->pagina_salva->esito());
    EXPECT_TRUE(s->programmi.nomi.empty());
    EXPECT_EQ(ReadBytes(database), bytes);
    EXPECT_EQ(ReadBytes(database.string() + "-wal"), wal_bytes);
    EXPECT_EQ(Nomi(p / "DebugInfo"), before);
    if (c.file) {
      EXPECT_TRUE(fs::is_symlink(named));
    }
    EXPECT_EQ(holder->QueryScalar("SELECT count(*) FROM Siti")->AsInt(), 1);
  }
}

// Every file the collection writes into DebugInfo is a new file: a link
// already there under any name the collection writes, to the product
// database, to the log beside it (where another program holds a committed
// change) or to a file outside the folder, is replaced and never written
// through, and what it led to keeps its bytes; so is the archive beside the
// folder, a link to a file outside. (An archive that is a link to the
// database stops the run before anything is written: see
// TheRunNeverWritesWhereTheProductDatabaseLies.)
TEST_F(PagineTest, ALinkUnderANameTheCollectionWritesIsReplacedNeverWrittenThrough) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  const fs::path fuori = fs::canonical(dir_.path()) / "fuori.txt";
  WriteBytes(fuori, "un file di un altro programma");
  enum class Verso { kDatabase, kLog, kFuori };
  struct Case {
    const char* name;
    Verso verso;
  };
  const Case cases[] = {
      {"links to the product database", Verso::kDatabase},
      {"links to its log", Verso::kLog},
      {"links to a file outside the folder", Verso::kFuori},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = prova::CartellaConDiagnostica(dir_ / ("collegamenti" + std::to_string(++n)));
    const fs::path& p = f.root;
    const fs::path debug = p / "DebugInfo";
    fs::create_directories(debug);
    for (const char* fisso :
         {"vproc.ini", "narhotel.ini", "narvos2000.dll", "dbupdateLog.txt", "NarvosUpdate.ini"}) {
      if (!paths::ExistsNoCase(p / fisso)) WriteBytes(p / fisso, fisso);
    }
    if (!paths::ExistsNoCase(p / "setup.mdb")) {
      db::CreateSqliteFile((p / "setup.mdb").string())->Execute("CREATE TABLE Opzioni (s TEXT)");
    }
    fs::create_directories(p / "narvosrecpro");
    WriteBytes(p / "narvosrecpro" / "Registra.log", "professionale");
    // Another program holds a committed change in the database's log.
    const fs::path database = fs::canonical(f.product_db);
    db::OpenOptions wal;
    wal.wal = true;
    auto holder = db::OpenSqliteFile(database.string(), wal);
    holder->Query("PRAGMA wal_autocheckpoint=0");
    holder->Execute("DELETE FROM Eventi");
    const fs::path log = database.string() + "-wal";
    ASSERT_TRUE(fs::exists(log));

    // Every name the collection writes into DebugInfo.
    std::vector<std::string> nomi = {"setup.mdb",
                                     "Narvos2000.ini",
                                     "vproc.ini",
                                     "narhotel.ini",
                                     "narvos2000.dll",
                                     "dbupdateLog.txt",
                                     "NarvosUpdate.ini",
                                     "astra_ax100.drv",
                                     fixtures::kPbxLibrary,
                                     "narvos2000.mdb",
                                     "db1.mdb",
                                     "debuginfo.txt",
                                     "(RecPro)_Registra.log"};
    for (const auto& e : paths::ListMatching(p, "*.log")) nomi.push_back(e.name);
    for (const auto& listino : f.price_lists) nomi.push_back(listino.filename().string());
    for (auto siti = holder->Query("SELECT sCodice FROM Siti"); !siti->Eof(); siti->MoveNext()) {
      const std::string codice = siti->Get(0).AsText();
      for (const char* suffisso : {").ini", ").log", ").txt"}) {
        nomi.push_back("narvosrec (" + codice + suffisso);
      }
      nomi.push_back("storico (" + codice + ").txt");
    }
    const fs::path verso = c.verso == Verso::kDatabase ? database
                           : c.verso == Verso::kLog    ? log
                                                       : fuori;
    for (const std::string& nome : nomi) fs::create_symlink(verso, debug / nome);
    // A link under a name of no file of the collection's stays as it is,
    // and what it leads to is never packed.
    fs::create_symlink(verso, debug / "altrui.dat");
    const fs::path archivio = p / "vinfo.cab";
    if (c.verso == Verso::kFuori) fs::create_symlink(fuori, archivio);
    const std::string prima_database = ReadBytes(database), prima_log = ReadBytes(log),
                      prima_fuori = ReadBytes(fuori);

    auto s = NuovaSessione(p);
    s->Raccogli();
    EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
    EXPECT_EQ(ReadBytes(database), prima_database);
    EXPECT_EQ(ReadBytes(log), prima_log);
    EXPECT_EQ(ReadBytes(fuori), prima_fuori);
    for (const std::string& nome : nomi) {
      const fs::file_status st = fs::symlink_status(debug / nome);
      if (nome == "db1.mdb") {
        EXPECT_FALSE(fs::exists(st)) << nome;
      } else {
        EXPECT_TRUE(fs::is_regular_file(st)) << nome;
      }
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archivio)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(debug / "altrui.dat")));
    const std::string elenco = Output("gcab -t '" + archivio.string() + "'");
    EXPECT_EQ(elenco.find("altrui.dat"), std::string::npos) << elenco;
    EXPECT_NE(elenco.find("debuginfo.txt"), std::string::npos) << elenco;
    EXPECT_EQ(ReadBytes(debug / fixtures::kPbxLibrary),
              ReadBytes(f.work_dir / "driver" / fixtures::kPbxLibrary));
    EXPECT_EQ(holder->QueryScalar("SELECT count(*) FROM Eventi")->AsInt(), 0);
  }
}

// The collection folder of the program folder `p`, made, with a `setup.mdb`
// in the program folder (a database the run copies and compacts).
fs::path CartellaRaccoltaConSetup(const fs::path& p) {
  const fs::path debug = p / "DebugInfo";
  fs::create_directories(debug);
  if (!paths::ExistsNoCase(p / "setup.mdb")) {
    db::CreateSqliteFile((p / "setup.mdb").string())->Execute("CREATE TABLE Opzioni (s TEXT)");
  }
  return debug;
}

// A checksum of a file's bytes, to tell that it kept every one of them.
size_t Impronta(const fs::path& file) { return std::hash<std::string>{}(ReadBytes(file)); }

// What SQLite would take for the journal, the log or the log's index of a
// database the run opens (the extract, the copies it compacts, the scratch
// file) had it made them in DebugInfo, left there by someone else: a log
// with a hard link to the product database at its index, a FIFO at a
// journal, links that lead nowhere, folders. The run makes those files in
// a private folder of its own and renames them in when finished, so the
// product database keeps every byte, nothing waits on a FIFO (the run is
// bounded by an alarm that would end the test), the report has no error
// and the extract is packed whole; a folder left there stays.
TEST_F(PagineTest, TheNamesSQLiteKeepsBesideTheCopiesAreNeverWrittenThrough) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  struct Case {
    const char* name;
    std::function<void(const fs::path& debug, const fs::path& database,
                        const std::string& listino)>
        prepara;
    std::vector<std::string> cartelle;  // the folders left there
  };
  auto log_e_indice = [](const fs::path& debug, const fs::path& database, const std::string& nome) {
    WriteBytes(debug / (nome + "-wal"), "x");
    fs::create_hard_link(database, debug / (nome + "-shm"));
  };
  auto coda = [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); };
  const Case cases[] = {
      {"a log and the database at its index beside a price list, a FIFO at the extract's journal",
       [&](const fs::path& debug, const fs::path& database, const std::string& listino) {
         log_e_indice(debug, database, listino);
         coda(debug / "narvos2000.mdb-journal");
       },
       {}},
      {"the same beside the extract and the scratch file, FIFOs at the copies' journals",
       [&](const fs::path& debug, const fs::path& database, const std::string& listino) {
         log_e_indice(debug, database, "narvos2000.mdb");
         log_e_indice(debug, database, "db1.mdb");
         coda(debug / "setup.mdb-journal");
         coda(debug / (listino + "-journal"));
         coda(debug / "db1.mdb-journal");
       },
       {}},
      {"links that lead nowhere at the journals",
       [](const fs::path& debug, const fs::path&, const std::string& listino) {
         fs::create_symlink("/nonexistent", debug / "narvos2000.mdb-journal");
         fs::create_symlink("/nonexistent", debug / (listino + "-journal"));
         fs::create_symlink(debug / "narvos2000.mdb-wal", debug / "narvos2000.mdb-wal");
       },
       {}},
      {"folders at the extract's journal and at the log of setup.mdb's copy",
       [&](const fs::path& debug, const fs::path& database, const std::string&) {
         log_e_indice(debug, database, "narvos2000.mdb");
         fs::create_directory(debug / "narvos2000.mdb-journal");
         fs::create_directory(debug / "setup.mdb-wal");
       },
       {"narvos2000.mdb-journal", "setup.mdb-wal"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = prova::CartellaConDiagnostica(dir_ / ("compagni" + std::to_string(++n)));
    const fs::path& p = f.root;
    const fs::path debug = CartellaRaccoltaConSetup(p);
    const fs::path database = fs::canonical(f.product_db);
    const std::string listino = f.price_lists[0].filename().string();
    c.prepara(debug, database, listino);
    const size_t prima = Impronta(database);

    auto s = NuovaSessione(p);
    alarm(30);  // a run that waits on a FIFO ends the test here
    s->Raccogli();
    alarm(0);

    const fs::path archivio = p / "vinfo.cab";
    EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
    EXPECT_EQ(Impronta(database), prima);
    EXPECT_EQ(fs::hard_link_count(database), 1u);
    EXPECT_EQ(db::OpenSqliteFile(database.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
              "ok");
    for (const std::string& riga : s->Info()) EXPECT_FALSE(riga.starts_with(Testo(725))) << riga;
    for (const std::string& cartella : c.cartelle) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(debug / cartella))) << cartella;
    }
    // Nothing of what was left there is there as it was, but the folders.
    for (const auto& e : paths::ListDirNoCase(debug)) {
      if (fs::is_directory(fs::symlink_status(debug / e.name))) continue;
      EXPECT_EQ(fs::status(debug / e.name).type() == fs::file_type::fifo, false) << e.name;
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(debug / e.name))) << e.name;
    }
    // The private folder went with the run.
    EXPECT_TRUE(paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*").empty());
    const std::string elenco = Output("gcab -t '" + archivio.string() + "'");
    EXPECT_NE(elenco.find("debuginfo.txt"), std::string::npos) << elenco;
    EXPECT_NE(elenco.find("setup.mdb"), std::string::npos) << elenco;
    EXPECT_EQ(elenco.find("-shm"), std::string::npos) << elenco;
    EXPECT_EQ(elenco.find("-journal"), std::string::npos) << elenco;
    EXPECT_NE(elenco.find("narvos2000.mdb"), std::string::npos) << elenco;
    // Read where nothing lies beside it (a folder at its journal's name
    // would keep SQLite from opening it there).
    const fs::path estratto = dir_ / ("estratto" + std::to_string(n) + ".mdb");
    fs::copy_file(debug / "narvos2000.mdb", estratto);
    auto copia = db::OpenSqliteFile(estratto.string());
    EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM Siti")->AsInt(), 3);
  }
}

// Another program that keeps making, for the whole collection, a hard link
// to the product database under every name SQLite would keep beside a
// database the run opens in DebugInfo (the extract, the copies of the
// databases, the scratch file: "-journal", "-wal", "-shm"), each time the
// name is free. The run opens none of those names: the product database
// keeps every byte and its integrity, the run ends with the archive, and no
// link is packed.
TEST_F(PagineTest, HardLinksMadeDuringTheRunBesideTheCopiesNeverReachTheDatabase) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  const auto f = Cartella();
  const fs::path& p = f.root;
  const fs::path debug = CartellaRaccoltaConSetup(p);
  const fs::path database = fs::canonical(f.product_db);
  const size_t prima = Impronta(database);
  std::vector<std::string> nomi = {"narvos2000.mdb", "db1.mdb", "setup.mdb"};
  for (const auto& listino : f.price_lists) nomi.push_back(listino.filename().string());
  std::vector<fs::path> compagni;
  for (const std::string& nome : nomi) {
    for (const char* suffisso : {"-journal", "-wal", "-shm"}) {
      compagni.push_back(debug / (nome + suffisso));
    }
  }
  std::atomic<bool> fine{false};
  std::atomic<int64_t> fatti{0};
  std::thread altro([&] {
    while (!fine) {
      for (const fs::path& compagno : compagni) {
        if (link(database.c_str(), compagno.c_str()) == 0) ++fatti;
      }
    }
  });
  auto s = NuovaSessione(p);
  s->Raccogli();
  fine = true;
  altro.join();

  const fs::path archivio = p / "vinfo.cab";
  EXPECT_GT(fatti.load(), 0);
  EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
  EXPECT_EQ(Impronta(database), prima);
  for (const fs::path& compagno : compagni) fs::remove(compagno);
  EXPECT_EQ(fs::hard_link_count(database), 1u);
  EXPECT_EQ(db::OpenSqliteFile(database.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
            "ok");
  for (const std::string& riga : s->Info()) EXPECT_FALSE(riga.starts_with(Testo(725))) << riga;
  const std::string elenco = Output("gcab -t '" + archivio.string() + "'");
  EXPECT_EQ(elenco.find("-journal"), std::string::npos) << elenco;
  EXPECT_EQ(elenco.find("-wal"), std::string::npos) << elenco;
  EXPECT_EQ(elenco.find("-shm"), std::string::npos) << elenco;
  EXPECT_NE(elenco.find("narvos2000.mdb"), std::string::npos) << elenco;
  auto copia = db::OpenSqliteFile((debug / "narvos2000.mdb").string());
  EXPECT_EQ(copia->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
  EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM Siti")->AsInt(), 3);
}

// An entry left under the name of the driver's library (DllFile) with a
// mode of its own: set-user-ID and set-group-ID, writable by all, owned by
// another user where the test runs as root; or no right at all. The copy
// takes the mode of the library it copies (its permission bits, within the
// umask), never the leftover's, and the archive packs it.
TEST_F(PagineTest, ALeftoverUnderTheLibrarysNameGivesTheCopyAModeOfItsOwn) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  struct Case {
    const char* name;
    mode_t mode;
    bool altrui;  // owned by another user (when the test runs as root)
  };
  const Case cases[] = {
      {"set-user-ID, set-group-ID and writable by all, another user's", 06777, true},
      {"no right at all", 0, false},
  };
  // The library lies where every user reaches it: its copy takes its mode.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = prova::CartellaConDiagnostica(dir_ / ("modo" + std::to_string(++n)));
    const fs::path debug = f.root / "DebugInfo";
    fs::create_directories(debug);
    const fs::path avanzo = debug / fixtures::kPbxLibrary;
    WriteBytes(avanzo, "un avanzo");
    if (c.altrui && geteuid() == 0) {
      ASSERT_EQ(chown(avanzo.c_str(), narvos::testing::kUnprivilegedUid,
                      narvos::testing::kUnprivilegedGid),
                0);
    }
    ASSERT_EQ(chmod(avanzo.c_str(), c.mode), 0);
    const fs::path libreria = f.work_dir / "driver" / fixtures::kPbxLibrary;
    ASSERT_EQ(chmod(libreria.c_str(), 0755), 0);
    struct stat sorgente;
    ASSERT_EQ(stat(libreria.c_str(), &sorgente), 0);

    auto s = NuovaSessione(f.root);
    s->Raccogli();

    EXPECT_EQ(s->Stato(), Testo(723) + (f.root / "vinfo.cab").string());
    struct stat copia;
    ASSERT_EQ(lstat(avanzo.c_str(), &copia), 0);
    EXPECT_TRUE(S_ISREG(copia.st_mode));
    EXPECT_EQ(copia.st_mode & 07777, paths::OwnMode(sorgente.st_mode));
    EXPECT_EQ(copia.st_uid, geteuid());
    EXPECT_EQ(ReadBytes(avanzo), ReadBytes(libreria));
    const std::string elenco = Output("gcab -t '" + (f.root / "vinfo.cab").string() + "'");
    EXPECT_NE(elenco.find(fixtures::kPbxLibrary), std::string::npos) << elenco;
  }
}

// Only the run's own files are packed: nothing found in DebugInfo is, a
// hard link there (to the product database, to a price list) whatever its
// name, a FIFO, nor a plain file an earlier run copied (a driver's library
// no longer in use), which stays there as it was.
TEST_F(PagineTest, OnlyTheRunsOwnFilesArePacked) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  const auto f = Cartella();
  const fs::path& p = f.root;
  const fs::path debug = p / "DebugInfo";
  fs::create_directories(debug);
  const fs::path database = fs::canonical(f.product_db);
  fs::create_hard_link(database, debug / "copia.bin");
  fs::create_hard_link(f.price_lists[0], debug / "listino.dll");
  ASSERT_EQ(mkfifo((debug / "coda.bin").c_str(), 0600), 0);
  WriteBytes(debug / "vecchia.dll", "una libreria di un driver");
  const size_t prima = Impronta(database);

  auto s = NuovaSessione(p);
  s->Raccogli();

  const fs::path archivio = p / "vinfo.cab";
  EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
  EXPECT_EQ(Impronta(database), prima);
  const auto voci = Voci(archivio);
  for (const char* fuori : {"copia.bin", "listino.dll", "coda.bin", "vecchia.dll"}) {
    EXPECT_FALSE(Contiene(voci, fuori)) << fuori;
  }
  for (const char* dentro : {"narvos2000.mdb", "debuginfo.txt"}) {
    EXPECT_TRUE(Contiene(voci, dentro)) << dentro;
  }
  EXPECT_EQ(ReadBytes(debug / "vecchia.dll"), "una libreria di un driver");
}

// Every source owner only, the umask 022: each copy in DebugInfo (the
// settings, the logs, the driver and its library, the price lists, the
// recorder files, the extract, each compacted), the report and the archive
// are readable by their owner only. The program folder is one its group
// shares (group-writable, set-group-ID): the run uses it all the same.
TEST_F(PagineTest, CopiesAndTheArchiveAreNoMoreReadableThanTheirSources) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  const auto f = Cartella();
  const fs::path& p = f.root;
  ASSERT_EQ(chmod(p.c_str(), 02775), 0);
  if (!paths::ExistsNoCase(p / "setup.mdb")) {
    db::CreateSqliteFile((p / "setup.mdb").string())->Execute("CREATE TABLE Opzioni (s TEXT)");
  }
  WriteBytes(p / "callproc.log", "una riga\r\n");
  for (const auto& voce : fs::recursive_directory_iterator(p)) {
    if (voce.is_regular_file())
      fs::permissions(voce.path(), fs::perms::owner_read | fs::perms::owner_write);
  }
  const mode_t umask_prima = umask(022);
  auto s = NuovaSessione(p);
  s->Raccogli();
  umask(umask_prima);

  const fs::path archivio = p / "vinfo.cab";
  EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
  const fs::path debug = p / "DebugInfo";
  const auto nomi = Nomi(debug);
  for (const char* atteso : {"setup.mdb", "narvos2000.mdb", "callproc.log", "debuginfo.txt",
                             "astra_ax100.drv", "narvosrec (MI).txt"}) {
    EXPECT_TRUE(Contiene(nomi, atteso)) << atteso;
  }
  for (const std::string& nome : nomi) {
    struct stat st;
    ASSERT_EQ(lstat((debug / nome).c_str(), &st), 0) << nome;
    EXPECT_EQ(st.st_mode & 077, 0u) << nome << " " << std::oct << (st.st_mode & 07777);
  }
  struct stat st;
  ASSERT_EQ(lstat(archivio.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Sources readable by all (0644, the umask 022) that lie where others cannot
// reach them, as another user who may write the program folder could name
// them to a run of root's (the settings file names the database, the
// working folder the driver): the product database in a folder of mode
// 0700, the driver's folder 0700, the price lists' folder 0750. The
// extract, the driver and its library are copied owner only, the price
// lists without others' rights; a log of the program folder, which all
// reach, keeps its mode; the archive is owner only.
TEST_F(PagineTest, ACopyIsNoMoreReadableThanItsSourceAsItLies) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const auto f = Cartella();
  const fs::path& p = f.root;
  WriteBytes(p / "callproc.log", "una riga\r\n");
  const fs::path riservata = dir_ / "riservata";
  fs::create_directory(riservata);
  const fs::path database = riservata / f.product_db.filename();
  for (const char* accanto : {"", "-wal", "-shm"}) {
    const fs::path da = f.product_db.string() + accanto;
    if (fs::exists(da)) fs::rename(da, database.string() + accanto);
  }
  ASSERT_TRUE(ini::IniFile(f.ini).Write("Configurazione", "DbForImp", database.string()));
  for (const auto& voce : fs::recursive_directory_iterator(dir_.path())) {
    if (voce.is_regular_file()) {
      ASSERT_EQ(chmod(voce.path().c_str(), 0644), 0) << voce.path();
    }
  }
  ASSERT_EQ(chmod(riservata.c_str(), 0700), 0);
  ASSERT_EQ(chmod((f.work_dir / "driver").c_str(), 0700), 0);
  ASSERT_EQ(chmod(f.price_lists.front().parent_path().c_str(), 0750), 0);
  const mode_t umask_prima = umask(022);
  auto s = NuovaSessione(p);
  s->Raccogli();
  umask(umask_prima);

  EXPECT_EQ(s->Stato(), Testo(723) + (p / "vinfo.cab").string());
  const fs::path debug = p / "DebugInfo";
  auto modo = [&](const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(modo(debug / "narvos2000.mdb"), 0600u);
  EXPECT_EQ(modo(debug / "astra_ax100.drv"), 0600u);
  EXPECT_EQ(modo(debug / fixtures::kPbxLibrary), 0600u);
  for (const fs::path& listino : f.price_lists) {
    EXPECT_EQ(modo(debug / listino.filename()), 0640u) << listino;
  }
  EXPECT_EQ(modo(debug / "callproc.log"), 0644u);
  EXPECT_EQ(modo(p / "vinfo.cab"), 0600u);
}

// A listing of a folder tree: names and bytes, links as links.
std::map<std::string, std::string> Fotografia(const fs::path& radice) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(radice); it != fs::end(it); ++it) {
    const fs::path& voce = it->path();
    const auto st = fs::symlink_status(voce);
    out[voce.string()] = fs::is_symlink(st)        ? "-> " + fs::read_symlink(voce).string()
                         : fs::is_regular_file(st) ? ReadBytes(voce)
                                                   : "";
  }
  return out;
}

// Another process of the same user that, for the whole run, moves the run's
// private folder aside and puts a link to a root-only folder or a FIFO in
// its place, puts links to that folder's files and FIFOs at the names of the
// collected files in DebugInfo, and at the archive's name whenever it is
// free. Nothing outside the private folder and DebugInfo is read,
// written or removed (the root-only folder and the product database keep
// every byte), the archive holds only the run's own files, nothing waits on
// a FIFO; and with a packer that never ends, Annulla stops it, and the
// program ends.
TEST_F(PagineTest, AnotherProcessPuttingLinksAndFifosAtTheRunsNamesReachesNothing) {
  const auto f = Cartella();
  const fs::path& p = f.root;
  const fs::path debug = CartellaRaccoltaConSetup(p);
  const fs::path segreta = dir_ / "solo root";
  fs::create_directory(segreta);
  for (int i = 1; i <= 4; ++i) {
    WriteBytes(segreta / ("segreto-" + std::to_string(i) + ".txt"), "SEGRETO " + std::to_string(i));
  }
  fs::permissions(segreta, fs::perms::owner_all);
  const auto segreta_prima = Fotografia(segreta);
  const fs::path database = fs::canonical(f.product_db);
  const size_t database_prima = Impronta(database);
  const fs::path archivio = p / "vinfo.cab";
  std::vector<std::string> raccolti = {"debuginfo.txt", "Narvos2000.ini", "setup.mdb",
                                       "vproc.ini",     "narvos2000.mdb", "astra_ax100.drv"};
  for (const auto& listino : f.price_lists) raccolti.push_back(listino.filename().string());

  std::atomic<bool> fine{false};
  std::atomic<int> spostate{0}, sostituiti{0};
  std::thread altro([&] {
    int n = 0;
    // A link into the root-only folder or a FIFO, in turn.
    auto metti = [&](const fs::path& voce, const fs::path& verso) {
      if (++n % 2 == 0) return symlink(verso.c_str(), voce.c_str()) == 0;
      return mkfifo(voce.c_str(), 0666) == 0;
    };
    while (!fine) {
      for (const auto& e : paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*")) {
        const fs::path voce = debug / e.name;
        if (!fs::is_directory(fs::symlink_status(voce))) continue;
        if (rename(voce.c_str(), (debug / (".via-" + std::to_string(n++))).c_str()) == 0) {
          ++spostate;
          metti(voce, segreta);
        }
      }
      for (const std::string& nome : raccolti) {
        const fs::path voce = debug / nome;
        struct stat st;
        if (lstat(voce.c_str(), &st) == 0) {
          if (!S_ISREG(st.st_mode)) continue;
          unlink(voce.c_str());
        }
        if (metti(voce, segreta / "segreto-1.txt")) ++sostituiti;
      }
      // Where the name is free: never over the archive once it lies there.
      metti(archivio, segreta / "segreto-2.txt");
      usleep(200);
    }
  });
  // Stopped and joined whatever the test's outcome.
  struct Fermo {
    std::atomic<bool>& fine;
    std::thread& altro;
    ~Fermo() {
      fine = true;
      if (altro.joinable()) altro.join();
    }
  } fermo{fine, altro};

  ScopedEnv path("PATH", prova::PathCon(bin_));
  auto s = NuovaSessione(p);
  alarm(120);  // a run that waits on a FIFO ends the test here
  s->Raccogli();
  alarm(0);

  EXPECT_EQ(s->Stato(), Testo(723) + archivio.string());
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(archivio)));
  const auto voci = Voci(archivio);
  for (const char* n : {"debuginfo.txt", "narvos2000.mdb", "Narvos2000.ini", "setup.mdb"}) {
    EXPECT_TRUE(Contiene(voci, n)) << n;
  }
  const fs::path estratti = dir_ / "estratti";
  fs::create_directory(estratti);
  Output("gcab -x -C '" + estratti.string() + "' '" + archivio.string() + "'");
  EXPECT_EQ(Nomi(estratti).size(), voci.size());
  for (const auto& e : paths::ListDirNoCase(estratti)) {
    EXPECT_EQ(ReadBytes(estratti / e.name).find("SEGRETO"), std::string::npos) << e.name;
  }

  // With a packer that never ends: Annulla, enabled while it runs, stops
  // it, and the program ends.
  const fs::path pid_packer = dir_ / "packer.pid";
  prova::StandIn(bin_, "gcab", "echo $$ > '" + pid_packer.string() + "'; exec sleep 600");
  auto s2 = NuovaSessione(p);
  std::optional<bool> abilitato;
  s2->programmi.aggancio = [&] {
    QTimer::singleShot(300, [&] {
      abilitato = s2->salva->cmdAnnulla->isEnabled();
      s2->salva->cmdAnnulla->click();
    });
  };
  alarm(120);  // a packer not stopped ends the test here
  s2->Raccogli();
  alarm(0);
  fine = true;
  altro.join();

  EXPECT_EQ(abilitato, std::optional<bool>(true));
  EXPECT_EQ(s2->Stato(), Testo(732) + "\n" + Testo(722) + debug.string());
  EXPECT_EQ(s2->terminato, 1);
  EXPECT_FALSE(s2->salva->cmdCopia->isEnabled());
  std::string pid;
  ASSERT_TRUE(paths::ReadFile(pid_packer, &pid));
  EXPECT_TRUE(narvos::testing::ProcessEnded(std::atoi(pid.c_str())));

  EXPECT_GT(spostate.load(), 0);
  EXPECT_GT(sostituiti.load(), 0);
  EXPECT_EQ(Fotografia(segreta), segreta_prima);
  EXPECT_EQ(Impronta(database), database_prima);
  // What the other process moved aside was emptied by the run through its
  // descriptor.
  for (const auto& e : paths::ListMatching(debug, ".via-*")) {
    EXPECT_TRUE(fs::is_empty(debug / e.name)) << e.name;
  }
}

// A collection removes only the private folders of this user's that no
// running collection holds (a run holds its own locked for as long as it
// runs): one a run left when it was killed goes with what it holds; one a
// running collection holds stays with what it holds, and so do a link of
// such a name (what it leads to untouched) and another user's folder.
TEST_F(PagineTest, OnlyThePrivateFoldersOfRunsThatAreGoneAreRemoved) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  const auto f = Cartella();
  const fs::path debug = f.root / "DebugInfo";
  const fs::path tenuta = debug / ".raccolta-tenuta", lasciata = debug / ".raccolta-lasciata",
                 collegamento = debug / ".raccolta-collegata", altrui = debug / ".raccolta-altrui",
                 altrove = dir_ / "altrove";
  fs::create_directories(tenuta);
  WriteBytes(tenuta / "copia.txt", "di una raccolta in corso");
  fs::create_directories(lasciata / "sotto");
  WriteBytes(lasciata / "sotto" / "copia.txt", "di una raccolta finita male");
  fs::create_directories(altrove);
  WriteBytes(altrove / "file.txt", "altrove");
  fs::create_directory_symlink(altrove, collegamento);
  fs::create_directories(altrui);
  WriteBytes(altrui / "copia.txt", "di un altro utente");
  if (narvos::testing::RunningAsRoot()) narvos::testing::GiveToUnprivilegedUser(altrui);
  // The lock of a collection under way, on its own descriptor.
  const int in_corso = open(tenuta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(in_corso, 0);
  ASSERT_EQ(flock(in_corso, LOCK_EX | LOCK_NB), 0);

  auto s = NuovaSessione(f.root);
  s->Raccogli();
  close(in_corso);

  EXPECT_EQ(s->Stato(), Testo(723) + (f.root / "vinfo.cab").string());
  EXPECT_EQ(ReadBytes(tenuta / "copia.txt"), "di una raccolta in corso");
  EXPECT_FALSE(fs::exists(fs::symlink_status(lasciata)));
  EXPECT_TRUE(fs::is_symlink(collegamento));
  EXPECT_EQ(ReadBytes(altrove / "file.txt"), "altrove");
  EXPECT_EQ(ReadBytes(altrui / "copia.txt"), "di un altro utente");
  std::vector<std::string> private_ = {};
  for (const auto& e : paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*")) {
    private_.push_back(e.name);
  }
  EXPECT_EQ(private_, (std::vector<std::string>{".raccolta-altrui", ".raccolta-collegata",
                                                ".raccolta-tenuta"}));
}

// The run reads the product database (in WAL mode) through a read-only
// connection, which makes a log and its index beside it: none is left that
// was not there before; nor are they removed while another program uses
// them, one that opened the database during the run and holds a change in
// the log.
TEST_F(PagineTest, TheRunLeavesNoLogBesideTheDatabaseThatWasNotThere) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  for (const bool altro : {false, true}) {
    SCOPED_TRACE(altro ? "another program opens it during the run" : "nobody else uses it");
    const auto f = prova::CartellaConDiagnostica(dir_ / (altro ? "con altro" : "da solo"));
    const fs::path database = fs::canonical(f.product_db);
    auto accanto = [&](const char* suffisso) { return fs::exists(database.string() + suffisso); };
    ASSERT_FALSE(accanto("-wal"));
    ASSERT_FALSE(accanto("-shm"));
    auto s = NuovaSessione(f.root);
    std::unique_ptr<db::Connection> scrittore;
    if (altro) {
      s->salva->aggancio = [&](const std::string& stato) {
        if (stato != Testo(714) || scrittore) return;
        db::OpenOptions wal;
        wal.wal = true;
        scrittore = db::OpenSqliteFile(database.string(), wal);
        scrittore->Query("PRAGMA wal_autocheckpoint=0");
        scrittore->Execute("DELETE FROM Eventi");
      };
    }
    s->Raccogli();
    EXPECT_EQ(s->Stato(), Testo(723) + (f.root / "vinfo.cab").string());
    EXPECT_EQ(accanto("-wal"), altro);
    EXPECT_EQ(accanto("-shm"), altro);
    if (altro) {
      ASSERT_TRUE(scrittore);
      EXPECT_EQ(scrittore->QueryScalar("SELECT count(*) FROM Eventi")->AsInt(), 0);
      scrittore->Close();
      EXPECT_FALSE(accanto("-wal"));
    }
  }
}

// A write that fails while the extract is filled (the size of a file the
// run may write is bounded, as a full disk bounds it) names the extract in
// DebugInfo, never the product database, which is only read.
TEST_F(PagineTest, AWriteThatFailsWhileTheExtractIsFilledNamesTheExtract) {
  const auto f = Cartella();
  const fs::path estratto = f.root / "DebugInfo" / "narvos2000.mdb";
  const fs::path database = FileDatabase(f.root);
  RaccogliConLimite(f.root, 48 * 1024, [&](Sessione& s) {
    bool nominato = false;
    for (const std::string& riga : s.Info()) {
      if (!riga.starts_with(Testo(725) + Testo(709))) continue;
      EXPECT_EQ(riga.find("(" + database.string() + ")"), std::string::npos) << riga;
      if (riga.find("(" + estratto.string() + ")") != std::string::npos) nominato = true;
    }
    EXPECT_TRUE(nominato);
  });
}

// A recorder copy whose name a folder holds, in DebugInfo or in the run's
// private folder (made there while the run copies the recorders' files):
// the report and the list name the copy's place in DebugInfo, where the
// user looks for it, with the cause, never the private folder, which goes
// with the run; the recorder's own files are never named for it.
TEST_F(PagineTest, ARecorderCopyIntoAFolderNamesTheFolder) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  const std::vector<std::string> copie = {"narvosrec (MI).txt", "storico (RM).txt"};
  for (const bool privata : {false, true}) {
    SCOPED_TRACE(privata ? "folders in the private folder" : "folders in DebugInfo");
    const auto f = prova::CartellaConDiagnostica(dir_ / (privata ? "privata" : "raccolta"));
    const fs::path& p = f.root;
    const fs::path debug = p / "DebugInfo";
    auto s = NuovaSessione(p);
    if (privata) {
      s->salva->aggancio = [&](const std::string& stato) {
        if (stato != Testo(714)) return;
        for (const auto& e : paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*")) {
          for (const std::string& copia : copie) fs::create_directories(debug / e.name / copia);
        }
      };
    } else {
      for (const std::string& copia : copie) fs::create_directories(debug / copia);
    }

    s->Raccogli();

    EXPECT_EQ(s->Stato(), Testo(723) + (p / "vinfo.cab").string());
    const auto info = s->Info();
    for (const std::string& copia : copie) {
      const fs::path cartella = debug / copia;
      const std::string attesa = Testo(725) + copia + ": " +
                                 DescribeError(paths::WriteRefusal::kDirectory, cartella.string());
      EXPECT_TRUE(Contiene(info, attesa)) << attesa;
      if (!privata) {
        EXPECT_TRUE(fs::is_directory(cartella));
      }
    }
    for (const std::string& riga : info) {
      EXPECT_EQ(riga.find(kPrefissoPrivata), std::string::npos) << riga;
    }
  }
}

// The collection folder as the run finds it, refused before anything is
// written, named with why: a symbolic link (to the program folder, to the
// folder of the price lists in use), a folder of another user in a program
// folder that user may write (root runs the collection, the user is
// nobody), a folder of the runner's own that others may write. Nothing of
// the program folder, the collection folder or what the link leads to
// changes, no private folder is made, no packer starts.
TEST_F(PagineTest, ACollectionFolderALinkAnotherUsersOrWritableByOthersIsRefused) {
  ScopedEnv path("PATH", prova::PathCon(bin_));
  enum class Tipo { kCollegamento, kAltroUtente, kScrivibile };
  struct Case {
    const char* name;
    Tipo tipo;
    const char* verso;  // a link's target, from the program folder
  };
  const Case cases[] = {
      {"a link to the program folder", Tipo::kCollegamento, "."},
      {"a link to the folder of the price lists in use", Tipo::kCollegamento, "Carrier"},
      {"another user's, in a program folder that user may write", Tipo::kAltroUtente, nullptr},
      {"the runner's own, that others may write", Tipo::kScrivibile, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tipo == Tipo::kAltroUtente && !narvos::testing::RunningAsRoot()) continue;
    const auto f = prova::CartellaConDiagnostica(dir_ / ("rifiutata" + std::to_string(++n)));
    const fs::path& p = f.root;
    const fs::path debug = p / "DebugInfo";
    std::string perche;
    switch (c.tipo) {
      case Tipo::kCollegamento:
        fs::create_directory_symlink(c.verso, debug);
        perche = Testo(729);
        break;
      case Tipo::kAltroUtente:
        fs::create_directory(debug);
        WriteBytes(debug / "suo.txt", "un file dell'altro utente");
        narvos::testing::GiveToUnprivilegedUser(debug);
        ASSERT_EQ(
            chown(p.c_str(), narvos::testing::kUnprivilegedUid, narvos::testing::kUnprivilegedGid),
            0);
        perche = Testo(730);
        perche.replace(perche.find("%1"), 2, "nobody (uid 65534)");
        break;
      case Tipo::kScrivibile:
        fs::create_directory(debug);
        ASSERT_EQ(chmod(debug.c_str(), 0777), 0);
        perche = Testo(731);
        perche.replace(perche.find("%1"), 2, "0777");
        break;
    }
    const auto prima = Fotografia(p);

    auto s = NuovaSessione(p);
    s->Raccogli();

    std::string want = Testo(728);
    want.replace(want.find("%1"), 2, debug.string());
    want += perche;
    EXPECT_EQ(s->Stato(), want);
    ASSERT_EQ(s->messaggi.voci.size(), 1u);
    EXPECT_EQ(s->messaggi.voci[0].testo, want);
    EXPECT_FALSE(s->pagina_salva->esito());
    EXPECT_FALSE(s->salva->cmdCopia->isEnabled());
    EXPECT_TRUE(s->programmi.nomi.empty());
    EXPECT_EQ(Fotografia(p), prima);
  }
}

// A program folder its user may not write, or a collection folder there
// that it may not write: the run stops at the folder it could not make (the
// collection folder, or its private folder inside it), naming the
// collection folder and the cause (root, who may write anything, runs the
// scenario as nobody).
TEST_F(PagineTest, AProgramFolderThatCannotBeWrittenNamesTheFolderAndTheCause) {
  struct Case {
    const char* name;
    bool debug_info;  // the collection folder is there already
  };
  const Case cases[] = {
      {"a program folder that cannot be written", false},
      {"a collection folder that cannot be written", true},
  };
  const auto sola_lettura = fs::perms::owner_read | fs::perms::owner_exec |
                            fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / ("sola_lettura" + std::to_string(++n));
    fs::create_directories(p);
    WriteBytes(p / "Narvos2000.ini", "[Configurazione]\r\nVersioneDB=ACCESS\r\n");
    if (c.debug_info) fs::create_directory(p / "DebugInfo");
    fs::permissions(c.debug_info ? p / "DebugInfo" : p, sola_lettura);
    narvos::testing::InOwnProcess([&] {
      if (geteuid() == 0) {
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
      }
      ScopedEnv path("PATH", prova::PathCon(bin_));
      auto s = NuovaSessione(p);
      s->Raccogli();
      EXPECT_EQ(s->Stato(), Testo(726) + "permesso negato (" + (p / "DebugInfo").string() +
                                ") \xE2\x80\x94 testo originale: Permission denied");
      ASSERT_EQ(s->messaggi.voci.size(), 1u);
      EXPECT_EQ(s->messaggi.voci[0].testo, s->Stato());
      EXPECT_FALSE(s->pagina_salva->esito());
      EXPECT_TRUE(s->programmi.nomi.empty());
      // Checked here: the scenario's process has folders of its own.
      EXPECT_EQ(fs::exists(p / "DebugInfo"), c.debug_info);
      if (c.debug_info) {
        EXPECT_TRUE(fs::is_empty(p / "DebugInfo"));
      }
    });
  }
}

// A report that cannot be written whole (the size of a file the run may
// write is bounded, as a full disk bounds it): the list says so, naming
// the report in DebugInfo with the cause, and what the report holds is in
// DebugInfo all the same, not lost with the private folder.
TEST_F(PagineTest, AReportThatCannotBeWrittenWholeStillGoesIntoDebugInfo) {
  const auto f = Cartella();
  const fs::path debug = f.root / "DebugInfo";
  // Read with no log beside it: the log's index, which SQLite makes as it
  // opens the file, would not fit under the bound.
  db::OpenSqliteFile(f.product_db.string())->Execute("PRAGMA journal_mode=DELETE");
  constexpr rlim_t kLimite = 1024;
  RaccogliConLimite(f.root, kLimite, [&](Sessione& s) {
    EXPECT_TRUE(s.pagina_salva->esito());
    const std::string errore =
        Testo(725) + DescribeError(std::error_code(EFBIG, std::generic_category()),
                                   (debug / "debuginfo.txt").string());
    EXPECT_TRUE(Contiene(s.Info(), errore)) << errore;
    const std::string rapporto = ReadBytes(debug / "debuginfo.txt");
    EXPECT_EQ(rapporto.size(), kLimite);
    EXPECT_TRUE(rapporto.starts_with("VerDB=ACCESS\r\n")) << rapporto;
    EXPECT_TRUE(paths::ListMatching(debug, std::string(kPrefissoPrivata) + "*").empty());
  });
}

TEST_F(PagineTest, PackerThatIsMissingOrFailsLeavesTheFolderToPackByHand) {
  const auto f = Cartella();
  // No price list in use, a table the extract cannot find (the run says so
  // and goes on), a site code that would lead out of the collection folder,
  // a data file named without its folder (the site gives nothing), a history
  // file outside the recorder folder that does not exist (it is not
  // created), a settings database that is no database (it stays as copied).
  {
    auto conn = db::OpenSqliteFile(f.product_db.string());
    conn->Execute("DELETE FROM Carrier");
    conn->Execute("DROP TABLE Scarti");
    conn->Execute("UPDATE Siti SET sCodice = '../RM' WHERE sCodice = 'RM'");
    conn->Execute("UPDATE Siti SET sFileDati = 'TO.dat' WHERE sCodice = 'TO'");
    conn->Execute("DROP TABLE Pabx");
  }
  ASSERT_TRUE(ini::WriteProfileString("Configurazione", "PwdID", "", f.ini));
  const fs::path fuori = f.root.parent_path() / "storico fuori.txt";
  ASSERT_TRUE(ini::WriteProfileString("MI", "Storico", fuori.string(),
                                      f.root / "NarvosRec1" / "Narvosrec.ini"));
  WriteBytes(f.root / "setup.mdb", "non è un database");
  const auto attorno = Nomi(f.root.parent_path());
  struct Case {
    const char* name;
    const char* packer;  // nullptr: none on PATH
  };
  const Case cases[] = {
      {"no packer", nullptr},
      {"a packer that fails without an archive", "exit 1"},
      {"a packer that fails halfway through its archive", "printf 'MSCF' > \"$4\"; exit 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    if (c.packer) prova::StandIn(bin_, "gcab", c.packer);
    ScopedEnv path("PATH", prova::PathCon(bin_, false));
    auto s = NuovaSessione(f.root);
    s->Raccogli();
    EXPECT_EQ(s->Stato(), Testo(721) + "\n" + Testo(722) + (f.root / "DebugInfo").string());
    EXPECT_TRUE(s->salva->lblStato->font().bold());
    EXPECT_TRUE(s->pagina_salva->esito());
    // No archive: nothing to save or mail.
    EXPECT_FALSE(s->salva->cmdCopia->isEnabled());
    EXPECT_FALSE(s->salva->cmdMail->isEnabled());
    EXPECT_FALSE(fs::exists(f.root / "vinfo.cab"));
    const auto report = Righe(Cp1252ToUtf8(ReadBytes(f.root / "DebugInfo" / "debuginfo.txt")));
    auto tariffe = std::find(report.begin(), report.end(), "Tariffe utilizzate: Nessuna");
    ASSERT_NE(tariffe, report.end());
    EXPECT_EQ(*(tariffe - 1), "");
    EXPECT_EQ(*(tariffe - 2), "");
    // An empty password stays empty; the failing driver query is told.
    ASSERT_GE(report.size(), 6u);
    EXPECT_EQ(report[4], "PWD=");
    EXPECT_TRUE(report[5].starts_with("Driver= - (") && report[5].ends_with(")")) << report[5];
    EXPECT_NE(report[5].find("Pabx"), std::string::npos) << report[5];
    EXPECT_EQ(s->Info()[5], report[5]);
    const auto errore = std::find_if(report.begin(), report.end(), [](const std::string& r) {
      return r.starts_with("Errore: Creazione della tabella scarti: ");
    });
    ASSERT_NE(errore, report.end());
    EXPECT_TRUE(Contiene(s->Info(), *errore));
    auto copia = db::OpenSqliteFile((f.root / "DebugInfo" / "narvos2000.mdb").string());
    EXPECT_EQ(copia->QueryScalar("SELECT count(*) FROM swing")->AsInt(), 0);
    const auto nomi = Nomi(f.root / "DebugInfo");
    EXPECT_TRUE(Contiene(nomi, "narvosrec (___RM).txt"));
    EXPECT_TRUE(Contiene(nomi, "storico (___RM).txt"));
    for (const auto& n : nomi) EXPECT_EQ(n.find("(TO)"), std::string::npos) << n;
    EXPECT_EQ(ReadBytes(f.root / "DebugInfo" / "storico (MI).txt"), "");
    EXPECT_FALSE(fs::exists(fuori));
    EXPECT_EQ(Nomi(f.root.parent_path()), attorno);
    EXPECT_EQ(ReadBytes(f.root / "DebugInfo" / "setup.mdb"), "non è un database");
    EXPECT_FALSE(Contiene(nomi, "db1.mdb"));
    // The compaction that failed names the copy where the user finds it,
    // never the run's private folder, which went with the run.
    const std::string compattazione = Testo(725) + Testo(719) + "setup.mdb: ";
    const auto non_compattata =
        std::find_if(report.begin(), report.end(),
                     [&](const std::string& r) { return r.starts_with(compattazione); });
    ASSERT_NE(non_compattata, report.end());
    EXPECT_NE(non_compattata->find("(" + (f.root / "DebugInfo" / "setup.mdb").string() + ")"),
              std::string::npos)
        << *non_compattata;
    for (const std::string& riga : s->Info()) {
      EXPECT_EQ(riga.find(kPrefissoPrivata), std::string::npos) << riga;
    }
  }
}

TEST_F(PagineTest, ServerInstallationGetsTheDumpInsteadOfTheCopy) {
  if (prova::TestoServerDiProva().empty()) {
    if (prova::InCi()) FAIL() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  // unixODBC reads its files from where the environment says at the
  // process's first ODBC call: this test's own folder, holding the test
  // server's drivers and sources and this test's data source.
  const fs::path odbc = dir_ / "odbc";
  prova::CopiaFileOdbc(odbc);
  ScopedEnv sys("ODBCSYSINI", odbc.string());
  ScopedEnv user("ODBCINI", (odbc / "odbc.ini").string());
  const auto model = fixtures::BuildModel(fixtures::FixturePlan::Small());
  prova::PgDatabase pg(odbc, [&](db::Connection& conn) {
    fixtures::WriteReferenceData(conn, model, dir_ / "work");
    fixtures::WriteCalls(conn, model, 150);
  });
  const fs::path p = dir_ / "server";
  fs::create_directories(p);
  WriteBytes(p / "Narvos2000.ini", pg.Settings());
  ScopedEnv path("PATH", prova::PathCon(bin_));
  auto s = NuovaSessione(p);
  s->Raccogli();
  EXPECT_EQ(s->Stato(), Testo(723) + (p / "vinfo.cab").string());
  const fs::path debug = p / "DebugInfo";
  EXPECT_FALSE(fs::exists(debug / "narvos2000.mdb"));
  const auto report = Righe(ReadBytes(debug / "debuginfo.txt"));
  EXPECT_EQ(report[0], "VerDB=SQLSERVER");
  EXPECT_EQ(report[4], "PWD=********");
  auto dump =
      std::find(report.begin(), report.end(),
                "*********************** DATABASE DUMP ************************************");
  ASSERT_NE(dump, report.end());
  EXPECT_EQ(std::vector<std::string>(dump - 3, dump), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(*(dump + 3), "[Opzioni]");
  for (const char* blocco : {"[Derivati]", "[Siti]", "[CarrierSiti]", "[Carrier]", "[Calendario]",
                             "[Valute]", "[TimeZone]", "[Chiamate (last 100)]"}) {
    EXPECT_TRUE(Contiene(report, blocco)) << blocco;
  }
  auto chiamate = std::find(report.begin(), report.end(), "[Chiamate (last 100)]");
  ASSERT_NE(chiamate, report.end());
  // The name, the header, the rows, the dump's closing empty line and the
  // block's own line end.
  EXPECT_EQ(report.end() - chiamate, 1 + 1 + 100 + 1 + 1);
  for (const auto& n : Nomi(debug)) {
    EXPECT_EQ(ReadBytes(debug / n).find(pg.password()), std::string::npos) << n;
  }
}

// ---------------------------------------------------------------- the pages

TEST_F(PagineTest, WelcomePageOpensCentredWithAvantiFocused) {
  const fs::path p = dir_ / "vuota";
  fs::create_directories(p);
  auto s = NuovaSessione(p);
  s->Avvia();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s->inizio.get()));
  FinestraInizio& w = *s->inizio;
  EXPECT_EQ(w.width(), w.Px(7550));
  EXPECT_EQ(w.height(), w.Px(5775));
  const QRect schermo = w.screen()->geometry();
  const QRect cornice = w.frameGeometry();
  EXPECT_LE(std::abs(cornice.left() - schermo.left() - (schermo.width() - cornice.width()) / 2), 1);
  EXPECT_LE(std::abs(cornice.top() - schermo.top() - (schermo.height() - cornice.height()) / 2), 1);
  EXPECT_EQ(w.focusWidget(), w.cmdAvanti);
  EXPECT_FALSE(w.cmdIndietro->isEnabled());
  EXPECT_TRUE(w.cmdAvanti->isEnabled());
  EXPECT_FALSE(w.cmdFine->isVisible());
  EXPECT_EQ(S(w.cmdAvanti->text()), "&Avanti >");
  EXPECT_EQ(S(w.cmdIndietro->text()), "< &Indietro");
  EXPECT_EQ(S(w.cmdAnnulla->text()), "A&nnulla");
  EXPECT_EQ(w.cmdAvanti->x(), w.Px(4925));
  EXPECT_EQ(w.cmdAnnulla->x(), w.Px(7550 - 1400));
  EXPECT_EQ(S(w.windowTitle()), "Narvo's Info");
  EXPECT_EQ(S(w.lblBenvenuti->text()), "Benvenuti in Narvo’s Info");
  EXPECT_EQ(S(w.lblAvanti->text()), "Fare clic su Avanti per cominciare.");
  // The collection page was loaded with it, laid out and hidden.
  EXPECT_FALSE(s->salva->isVisible());
  EXPECT_EQ(s->salva->width(), w.Px(7550));
  EXPECT_EQ(S(s->salva->lblDescrizione->text()), Testo(601) + "assistenza@ombrik.example");
  // Annulla ends the program.
  w.cmdAnnulla->click();
  EXPECT_EQ(s->terminato, 1);
  EXPECT_FALSE(w.isVisible());
}

// Both pages at the fonts of this machine, as loaded and at the end of a
// collection (the archive's path in bold): no caption cut, nothing run over.
TEST_F(PagineTest, BothPagesShowTheirTextsWhole) {
  const auto f = Cartella();
  auto s = NuovaSessione(f.root);
  s->Avvia();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s->inizio.get()));
  EXPECT_EQ(narvos::testing::ProblemiDisposizione(*s->inizio), std::vector<std::string>{});
  s->Raccogli();
  ASSERT_TRUE(s->salva->isVisible());
  QApplication::processEvents();
  EXPECT_EQ(narvos::testing::ProblemiDisposizione(*s->salva), std::vector<std::string>{});
}

TEST_F(PagineTest, OemModeRenamesTheWelcomePageTexts) {
  TestKeyStore store;
  store.SetOem({{"OriginalNames", "Narvo's|Narvo’s"}, {"ChangedNames", "Quill's|Quill’s"}});
  const fs::path p = dir_ / "vuota";
  fs::create_directories(p);
  auto s = NuovaSessione(p);
  s->Avvia();
  EXPECT_EQ(S(s->inizio->windowTitle()), "Quill's Info");
  EXPECT_EQ(S(s->inizio->lblBenvenuti->text()), "Benvenuti in Quill’s Info");
  EXPECT_NE(S(s->inizio->lblIstruzione->text()).find("configurazione di Quill's in un file"),
            std::string::npos);
  EXPECT_EQ(S(s->inizio->cmdAvanti->text()), "&Avanti >");
}

TEST_F(PagineTest, TheCollectionPageRefusesToCloseWhileBusy) {
  const auto f = Cartella();
  ScopedEnv path("PATH", prova::PathCon(bin_));
  auto s = NuovaSessione(f.root);
  std::optional<bool> chiusa_durante;
  s->programmi.aggancio = [&] { chiusa_durante = s->salva->close(); };
  s->Raccogli();
  ASSERT_TRUE(chiusa_durante.has_value());
  EXPECT_FALSE(*chiusa_durante);
  EXPECT_EQ(s->terminato, 0);
  EXPECT_TRUE(s->salva->close());
  EXPECT_EQ(s->terminato, 1);
}

TEST_F(PagineTest, SaveCopiesTheArchiveWhereTheUserChooses) {
  const fs::path p = dir_ / "prog";
  fs::create_directories(p / "Salvataggi");
  WriteBytes(p / "vinfo.cab", "MSCF archivio");
  WriteBytes(p / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  db::CreateSqliteFile((p / "Narvos2000.mdb").string())->Execute("CREATE TABLE t (x LONG)");
  const std::string database = ReadBytes(p / "Narvos2000.mdb");
  ConArchivioDiProva();
  auto s = NuovaSessione(p);
  s->Raccogli();
  ASSERT_TRUE(s->salva->cmdCopia->isEnabled());
  struct Case {
    const char* name;
    std::optional<fs::path> risposta;
    bool copiato;
    bool messaggio;
    bool sostituito = false;  // vinfo.cab replaced by a link since the run
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, false, false},
      {"a new file", p / "Salvataggi" / "assistenza.cab", true, false},
      {"over an earlier file", p / "Salvataggi" / "assistenza.cab", true, false},
      {"into a missing folder", p / "Manca" / "assistenza.cab", false, true},
      {"over the product database", p / "Narvos2000.mdb", false, true},
      {"over the product database's log", p / "Salvataggi" / ".." / "Narvos2000.mdb-wal", false,
       true},
      {"an archive another file took the place of", p / "Salvataggi" / "altro.cab", false, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->messaggi.voci.clear();
    s->dialogo.risposta = c.risposta;
    if (c.sostituito) {
      // Kept elsewhere, so that the file put in its place is another.
      fs::rename(p / "vinfo.cab", dir_ / "archivio della raccolta.cab");
      WriteBytes(p / "vinfo.cab", "MSCF un altro archivio");
    }
    s->pagina_salva->cmdCopia_Click();
    EXPECT_FALSE(s->salva->clessidra());
    if (c.copiato) {
      EXPECT_EQ(ReadBytes(*c.risposta), "MSCF archivio");
      // No more readable than the archive, which holds the settings.
      EXPECT_EQ(
          fs::status(*c.risposta).permissions() & (fs::perms::group_all | fs::perms::others_all),
          fs::perms::none);
    }
    ASSERT_EQ(s->messaggi.voci.size(), c.messaggio ? 1u : 0u);
    if (c.messaggio) {
      EXPECT_TRUE(s->messaggi.voci[0].testo.starts_with("Impossibile salvare l'archivio.\r\n"))
          << s->messaggi.voci[0].testo;
      EXPECT_EQ(s->messaggi.voci[0].icona, IconaMessaggio::kAttenzione);
      EXPECT_FALSE(fs::exists(p / "Manca"));
    }
    if (c.sostituito) {
      EXPECT_EQ(s->messaggi.voci[0].testo,
                Testo(kTestoSalvataggioFallito) + "\r\n" +
                    DescribeError(paths::WriteRefusal::kReplaced, (p / "vinfo.cab").string()));
    }
  }
  EXPECT_EQ(Nomi(p / "Salvataggi"), std::vector<std::string>{"assistenza.cab"});
  EXPECT_EQ(ReadBytes(p / "Narvos2000.mdb"), database);
  EXPECT_FALSE(fs::exists(p / "Narvos2000.mdb-wal"));
  ASSERT_FALSE(s->dialogo.richieste.empty());
  const RichiestaSalvataggio& r = s->dialogo.richieste[0];
  EXPECT_EQ(r.estensione, "cab");
  EXPECT_EQ(r.descrizione, "Archivio di Narvo's Info (*.cab)");
  EXPECT_EQ(r.modello, "*.cab");
  EXPECT_EQ(r.cartella, p);
  EXPECT_EQ(r.nome, "vinfo.cab");
}

// "Salva su disco" where `DbForImp` names the database through a link, and
// another program holds a committed change in the log beside the target:
// the target, its log and its shared memory are refused (string 806),
// nothing written. A FIFO a program reads gets the archive in place; one
// nobody reads is refused at once, with its name and the reason.
TEST_F(PagineTest, SaveNeverTakesTheLinkedDatabasesPlaceAndWritesAFifoInPlace) {
  const fs::path p = fs::canonical(dir_.path()) / "prog";
  fs::create_directories(p / "dati");
  WriteBytes(p / "vinfo.cab", "MSCF archivio");
  WriteBytes(p / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  const fs::path target = p / "dati" / "reale.mdb";
  fs::create_symlink("dati/reale.mdb", p / "Narvos2000.mdb");
  db::OpenOptions wal;
  wal.wal = true;
  auto holder = db::CreateSqliteFile(target.string(), wal);
  holder->Query("PRAGMA journal_mode=WAL");
  holder->Query("PRAGMA wal_autocheckpoint=0");
  holder->Execute("CREATE TABLE t (x LONG)");
  holder->Execute("INSERT INTO t VALUES (1)");
  const fs::path fifo = p / "coda.cab";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ConArchivioDiProva();
  auto s = NuovaSessione(p);
  s->Raccogli();
  ASSERT_TRUE(s->salva->cmdCopia->isEnabled());
  const std::string bytes = ReadBytes(target), wal_bytes = ReadBytes(target.string() + "-wal");
  struct Case {
    const char* name;
    fs::path risposta;
    bool lettore;           // a program reads the FIFO
    std::string messaggio;  // after string 805; empty: none
  };
  const std::string sul_database = Testo(kTestoSalvataggioSulDatabase);
  const Case cases[] = {
      {"the target", target, false, sul_database + target.string()},
      {"the target's log", target.string() + "-wal", false,
       sul_database + target.string() + "-wal"},
      {"the target's shared memory", target.string() + "-shm", false,
       sul_database + target.string() + "-shm"},
      {"a FIFO a program reads", fifo, true, ""},
      {"a FIFO nobody reads", fifo, false, fifo.string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->messaggi.voci.clear();
    s->dialogo.risposta = c.risposta;
    const int lettore = c.lettore ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    s->pagina_salva->cmdCopia_Click();
    if (lettore >= 0) {
      char buf[64] = {};
      EXPECT_EQ(read(lettore, buf, sizeof buf), 13);
      EXPECT_EQ(std::string(buf), "MSCF archivio");
      close(lettore);
    }
    ASSERT_EQ(s->messaggi.voci.size(), c.messaggio.empty() ? 0u : 1u);
    if (!c.messaggio.empty()) {
      EXPECT_TRUE(s->messaggi.voci[0].testo.starts_with(Testo(kTestoSalvataggioFallito) + "\r\n" +
                                                        c.messaggio))
          << s->messaggi.voci[0].testo;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(ReadBytes(target), bytes);
    EXPECT_EQ(ReadBytes(target.string() + "-wal"), wal_bytes);
  }
  EXPECT_EQ(holder->QueryScalar("SELECT count(*) FROM t")->AsInt(), 1);
}

// The mail program's failure is shown, and the page stays as it was; an
// archive another file took the place of since the run is not handed to it.
TEST_F(PagineTest, MailFailureIsShownAndThePageStaysUsable) {
  const fs::path p = dir_ / "prog";
  fs::create_directories(p);
  WriteBytes(p / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  db::CreateSqliteFile((p / "Narvos2000.mdb").string())->Execute("CREATE TABLE t (x LONG)");
  const fs::path registro = dir_ / "posta.txt";
  prova::StandIn(bin_, "xdg-email", "echo \"$@\" >> '" + registro.string() + "'\nexit 3");
  ConArchivioDiProva();
  auto s = NuovaSessione(p);
  s->Raccogli();
  ASSERT_TRUE(s->salva->cmdMail->isEnabled());
  s->pagina_salva->cmdMail_Click();
  EXPECT_FALSE(s->salva->clessidra());
  ASSERT_EQ(s->messaggi.voci.size(), 1u);
  EXPECT_EQ(s->messaggi.voci[0].testo,
            Testo(105) + "\r\nError: Manca uno strumento richiesto dal programma di posta.");
  EXPECT_EQ(s->messaggi.voci[0].titolo, "Attenzione");
  EXPECT_NE(ReadBytes(registro).find((p / "vinfo.cab").string()), std::string::npos);
  EXPECT_EQ(s->terminato, 0);

  s->messaggi.voci.clear();
  fs::remove(registro);
  fs::rename(p / "vinfo.cab", dir_ / "archivio della raccolta.cab");
  WriteBytes(p / "vinfo.cab", "MSCF un altro archivio");
  s->pagina_salva->cmdMail_Click();
  ASSERT_EQ(s->messaggi.voci.size(), 1u);
  EXPECT_EQ(s->messaggi.voci[0].testo,
            Testo(kTestoArchivioSostituito) +
                DescribeError(paths::WriteRefusal::kReplaced, (p / "vinfo.cab").string()));
  EXPECT_FALSE(fs::exists(registro));
}

}  // namespace
}  // namespace narvos::diag
