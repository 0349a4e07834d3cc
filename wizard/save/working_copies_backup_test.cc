#include "wizard/save/working_copies_backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/db/db.h"
#include "platform/lock_watch.h"
#include "platform/paths.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::Tree;
using narvos::testing::WriteBytes;
using Strings = std::vector<std::string>;

const Message kErroreBackcarr = {
    "Impossibile salvare i file necessari per un eventuale ripristino dei carrier vecchi. Tali "
    "carrier verranno sostituiti con i nuovi selezionati.",
    MessageIcon::kCritical, "Attenzione", MessageButtons::kOk};

Strings Nomi(const fs::path& dir) {
  Strings out;
  for (const auto& e : paths::ListDirNoCase(dir)) out.push_back(e.name);
  return out;
}

// Every working copy is moved, replacing an older backup of its name (for
// good once the save is confirmed); other files stay.
TEST(SpostaCopieDiLavoroTest, MovesTheWorkingCopiesIntoBackcarr) {
  struct Case {
    const char* name;
    bool backcarr_exists;
    Strings carrier;  // files in Carrier
  };
  const Case cases[] = {
      {"backcarr made", false, {"A.mdb", "b.MDB", "note.txt", "c.mdb-journal"}},
      {"backcarr there", true, {"A.mdb", "b.MDB"}},
      {"nothing to move, backcarr made", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    fs::create_directories(work / "Carrier");
    if (c.backcarr_exists) {
      fs::create_directories(work / "backcarr");
      WriteBytes(work / "backcarr" / "A.mdb", "vecchia");
    }
    for (const std::string& f : c.carrier) WriteBytes(work / "Carrier" / f, "copia " + f);
    testing::FakeServices fake;
    TransazioneFile t{fs::path()};
    EsitoSpostamento esito = SpostaCopieDiLavoro(work.path(), fake.services(), t);
    EXPECT_EQ(t.Conferma(), Strings{});
    EXPECT_TRUE(fake.messages.shown().empty());
    Strings moved;
    for (const std::string& f : c.carrier) {
      if (paths::MatchPattern("*.mdb", f)) moved.push_back(f);
    }
    EXPECT_EQ(esito.spostati, moved);
    EXPECT_TRUE(esito.rimasti.empty());
    EXPECT_EQ(Nomi(work / "backcarr"), moved);
    for (const std::string& f : moved) EXPECT_EQ(ReadBytes(work / "backcarr" / f), "copia " + f);
    Strings left;
    for (const std::string& f : c.carrier) {
      if (!paths::MatchPattern("*.mdb", f)) left.push_back(f);
    }
    std::sort(left.begin(), left.end(), LessNoCase());
    EXPECT_EQ(Nomi(work / "Carrier"), left);
  }
}

// When backcarr cannot be made the message says so, and the working copies
// stay where they are, since no backup of them exists.
TEST(SpostaCopieDiLavoroTest, ABackupThatFailsLeavesTheWorkingCopy) {
  TempDir work;
  fs::create_directories(work / "Carrier");
  WriteBytes(work / "Carrier" / "A.mdb", "a");
  WriteBytes(work / "Carrier" / "B.mdb", "b");
  WriteBytes(work / "backcarr", "un file, non una cartella");
  testing::FakeServices fake;
  TransazioneFile t{fs::path()};
  EsitoSpostamento esito = SpostaCopieDiLavoro(work.path(), fake.services(), t);
  EXPECT_EQ(fake.messages.shown(), std::vector<Message>{kErroreBackcarr});
  EXPECT_EQ(fake.application.pointers(), std::vector<PointerShape>{PointerShape::kDefault});
  EXPECT_EQ(fake.application.pending_events(), 1);
  EXPECT_EQ(esito.rimasti, (Strings{"A.mdb", "B.mdb"}));
  EXPECT_EQ(Nomi(work / "Carrier"), (Strings{"A.mdb", "B.mdb"}));

  // One copy that fails (its name taken in backcarr by a folder) leaves that
  // file alone; the move goes on with the next.
  fs::remove(work / "backcarr");
  fs::create_directories(work / "backcarr" / "A.mdb");
  testing::FakeServices again;
  TransazioneFile t2{fs::path()};
  esito = SpostaCopieDiLavoro(work.path(), again.services(), t2);
  EXPECT_TRUE(again.messages.shown().empty());
  EXPECT_EQ(esito.rimasti, Strings{"A.mdb"});
  EXPECT_EQ(esito.spostati, Strings{"B.mdb"});
  EXPECT_EQ(Nomi(work / "Carrier"), Strings{"A.mdb"});
  EXPECT_EQ(ReadBytes(work / "backcarr" / "B.mdb"), "b");
}

// A move undone after a save that made its own working copies: the work
// folder holds exactly what it held before, the older backups the move
// replaced in backcarr included, and a backcarr or Carrier the save made
// goes. Confirmed instead, backcarr keeps the moved copies alone.
TEST(SpostaCopieDiLavoroTest, AnUndoPutsCarrierAndBackcarrBackAsTheyWere) {
  struct Case {
    const char* name;
    Strings carrier;   // files in Carrier ("name=bytes"); none: no Carrier
    Strings backcarr;  // files in backcarr; none: no backcarr
  };
  const Case cases[] = {
      {"older backups replaced", {"A.mdb=copia A", "B.mdb=copia B"}, {"A.mdb=vecchia A", "C.mdb=c"}},
      {"backcarr made by the move", {"A.mdb=copia A"}, {}},
      {"no Carrier yet", {}, {}},
  };
  for (const Case& c : cases) {
    for (const bool conferma : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (conferma ? ", confirmed" : ", undone"));
      TempDir work;
      for (const auto& [cartella, file] : {std::pair{"Carrier", &c.carrier},
                                           std::pair{"backcarr", &c.backcarr}}) {
        if (file->empty()) continue;
        fs::create_directories(work / cartella);
        for (const std::string& f : *file) {
          WriteBytes(work / cartella / f.substr(0, f.find('=')), f.substr(f.find('=') + 1));
        }
      }
      const Strings prima = Tree(work.path());
      testing::FakeServices fake;
      TransazioneFile t{fs::path()};
      SpostaCopieDiLavoro(work.path(), fake.services(), t);
      // The save's own working copy, in a Carrier it makes when missing.
      ASSERT_FALSE(t.CreaCartelle(work / "Carrier"));
      ASSERT_FALSE(t.Scrivi(
          work / "Carrier" / "A.mdb",
          [](const fs::path& nuova) {
            WriteBytes(nuova, "nuova");
            return std::error_code();
          },
          true));
      if (conferma) {
        EXPECT_EQ(t.Conferma(), Strings{});
        Strings backcarr;
        for (const std::string& f : c.carrier) backcarr.push_back(f);
        for (const std::string& f : c.backcarr) {
          if (!f.starts_with("A.mdb=")) backcarr.push_back(f);
        }
        std::sort(backcarr.begin(), backcarr.end());
        EXPECT_EQ(Tree(work / "backcarr"), backcarr);
        continue;
      }
      const Annullamento annullamento = t.Annulla();
      EXPECT_EQ(annullamento.configurazione, Strings{});
      EXPECT_EQ(annullamento.riserva, Strings{});
      EXPECT_EQ(Tree(work.path()), prima);
    }
  }
}

// Two working copies whose names differ only by letter case are told when
// they would take one name in backcarr: names there are matched exactly
// first, then without regard to case.
TEST(CopieConUnSoloNomeTest, TellsTwoWorkingCopiesThatWouldTakeOneNameInBackcarr) {
  struct Case {
    const char* name;
    Strings carrier, backcarr;
    bool coppia;
  };
  const Case cases[] = {
      {"one working copy", {"Linea.mdb"}, {"LINEA.mdb"}, false},
      {"two, backcarr empty: each takes its own name", {"Linea.mdb", "linea.mdb"}, {}, false},
      {"two, each has its own name there",
       {"Linea.mdb", "linea.mdb"},
       {"Linea.mdb", "linea.mdb"},
       false},
      {"two, one name there matched exactly", {"Linea.mdb", "linea.mdb"}, {"Linea.mdb"}, true},
      {"two, a third spelling there", {"Linea.mdb", "linea.mdb"}, {"LINEA.MDB"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    fs::create_directories(work / "Carrier");
    fs::create_directories(work / "backcarr");
    for (const std::string& f : c.carrier) WriteBytes(work / "Carrier" / f, f);
    for (const std::string& f : c.backcarr) WriteBytes(work / "backcarr" / f, "vecchia");
    const auto coppia = CopieConUnSoloNome(work.path());
    ASSERT_EQ(coppia.has_value(), c.coppia);
    if (coppia) {
      EXPECT_EQ(*coppia, std::make_pair(std::string("Linea.mdb"), std::string("linea.mdb")));
    }
  }
}

// A working copy this process holds in a transaction (a save in progress)
// is backed up whole, and the transaction keeps its lock on the file: a
// copy through a descriptor of its own would drop every lock the process
// holds on it.
TEST(SalvaInBackcarrTest, AWorkingCopyInUseIsCopiedWholeAndKeepsItsLocks) {
  TempDir work;
  fs::create_directories(work / "Carrier");
  const fs::path copia = work / "Carrier" / "A.mdb";
  auto conn = db::CreateSqliteFile(copia.string());
  conn->Execute("CREATE TABLE Carrier (NomeCarrier TEXT(50))");
  conn->Execute("INSERT INTO Carrier VALUES ('Linea Azzurra')");
  db::Transaction t(*conn);
  conn->Execute("INSERT INTO Carrier VALUES ('in corso')");
  ASSERT_EQ(narvos::testing::SqliteLockHolder(copia), getpid());
  TransazioneFile tr{fs::path()};
  const auto esito = SalvaInBackcarr(work / "Carrier", CartellaBackcarr(work.path(), tr), tr,
                                     nullptr, [](const std::string&) { return false; });
  tr.Conferma();
  ASSERT_EQ(esito.size(), 1u);
  EXPECT_TRUE(esito[0].copiato);
  EXPECT_EQ(narvos::testing::SqliteLockHolder(copia), getpid());
  // The backup holds what was committed, not the transaction in progress.
  auto backup = db::OpenSqliteFile((work / "backcarr" / "A.mdb").string());
  EXPECT_EQ(backup->QueryScalar("SELECT count(*) FROM Carrier")->AsInt(), 1);
  t.Commit();
}

}  // namespace
}  // namespace narvos::wizard
