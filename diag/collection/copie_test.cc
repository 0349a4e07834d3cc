/*
 * Tests of the collection's copies and of the report. Each test builds its files in a fresh
 * TempDir, calls one function and checks the bytes, the existence, the mode or the error code of
 * what it leaves. Most tests walk a table of cases under SCOPED_TRACE, reusing the same paths from
 * case to case, so a case must first clear what an earlier one left behind. A failing copy is
 * checked to leave its destination as it was.
 */
#include "diag/collection/copie.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "diag/collection/rapporto.h"
#include "platform/db/db.h"
#include "platform/lock_watch.h"
#include "platform/paths.h"
#include "platform/test_support.h"

namespace narvos::diag {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// `n` bytes whose first one differs from the rest.
std::string Bytes(size_t n) {
  // A first byte unlike the rest shows whether a tail copy kept the start of its source.
  std::string s(n, 'x');
  if (n > 0) s[0] = 'A';
  return s;
}

TEST(CopiaCodaFileTest, KeepsTheLastFiveMillionBytes) {
  TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    bool copied;
    size_t copy_size;
    bool first_kept;
  };
  // Traced through CopiaCoda: for 5 000 001 bytes, n > limite gives offset 1 and n 5 000 000, so
  // the 'A' at byte 0 is dropped; at exactly 5 000 000 the offset stays 0.
  const Case cases[] = {
      {"a short log", 10, true, 10, true},
      {"exactly the limit", 5000000, true, 5000000, true},
      {"one byte more loses the first", 5000001, true, 5000000, false},
      {"an empty log gives no copy", 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir / "src.log";
    const fs::path dst = dir / "copia.log";
    // The empty-log case expects no destination, so a copy left by the previous case must not be
    // there to be found.
    fs::remove(dst);
    WriteBytes(src, Bytes(c.size));
    CopiaCodaFile(src, dst);
    ASSERT_EQ(fs::exists(dst), c.copied);
    if (!c.copied) continue;
    const std::string copy = ReadBytes(dst);
    EXPECT_EQ(copy.size(), c.copy_size);
    EXPECT_EQ(copy[0] == 'A', c.first_kept);
  }
  // A missing source, a folder and an unwritable destination change nothing.
  WriteBytes(dir / "tenuta.log", "di prima");
  // A missing source and a folder as the source both fail before the writer opens, and
  // CopiaCodaFile drops the error, so the earlier bytes stay.
  CopiaCodaFile(dir / "manca.log", dir / "tenuta.log");
  CopiaCodaFile(dir.path(), dir / "tenuta.log");
  EXPECT_EQ(ReadBytes(dir / "tenuta.log"), "di prima");
  // The writer cannot open a file in a missing folder, and the copy does not create that folder.
  CopiaCodaFile(dir / "src.log", dir / "manca" / "copia.log");
  EXPECT_FALSE(fs::exists(dir / "manca"));
}

TEST(CopiaCodaTest, RecorderCopiesAreMadeEvenWhenEmpty) {
  TempDir dir;
  WriteBytes(dir / "dati.txt", "0123456789");
  // Ten bytes with limite 4 give offset 6 and length 4, so "6789".
  ASSERT_FALSE(CopiaCoda(dir / "dati.txt", dir / "coda.txt", 4, true));
  EXPECT_EQ(ReadBytes(dir / "coda.txt"), "6789");
  WriteBytes(dir / "vuoto.txt", "");
  ASSERT_FALSE(CopiaCoda(dir / "vuoto.txt", dir / "copia vuota.txt", 4, true));
  EXPECT_TRUE(fs::exists(dir / "copia vuota.txt"));
  // With anche_vuota a missing source goes through AtomicWriteFile with "" and returns no error.
  ASSERT_FALSE(CopiaCoda(dir / "manca.txt", dir / "copia mancante.txt", 4, true));
  EXPECT_EQ(ReadBytes(dir / "copia mancante.txt"), "");
  EXPECT_FALSE(fs::exists(dir / "manca.txt"));  // the source is never created
  // Root reads a file whatever its permission bits, so the refusal can only be seen by another
  // user.
  if (geteuid() != 0) {
    fs::permissions(dir / "dati.txt", fs::perms::none);
    EXPECT_EQ(CopiaCoda(dir / "dati.txt", dir / "negata.txt", 4, true),
              std::errc::permission_denied);
    EXPECT_FALSE(fs::exists(dir / "negata.txt"));
  }
}

// A tail copy that fails names the file the cause is about: the
// destination when a folder has its name (whether the source is there or
// not), the source when it cannot be read.
TEST(CopiaCodaTest, AFailureNamesTheFileItIsAbout) {
  TempDir dir;
  WriteBytes(dir / "dati.txt", "0123456789");
  const fs::path cartella = dir / "narvosrec (S1).txt";
  fs::create_directory(cartella);
  struct Case {
    const char* name;
    fs::path sorgente;
    fs::path destinazione;
    std::error_code want;
    fs::path coinvolto;
  };
  // For an existing source, Scrivi's writer fails to open over the folder. For a missing one, the
  // anche_vuota branch's AtomicWriteFile fails. Both set coinvolto to the destination.
  std::vector<Case> cases = {
      {"a folder as the destination", dir / "dati.txt", cartella, paths::WriteRefusal::kDirectory,
       cartella},
      {"a folder as the destination of a missing source", dir / "manca.txt", cartella,
       paths::WriteRefusal::kDirectory, cartella},
  };
  if (geteuid() != 0) {
    WriteBytes(dir / "negato.txt", "segreto");
    fs::permissions(dir / "negato.txt", fs::perms::none);
    // FileReader fails on the source, so coinvolto is the source and no destination is made.
    cases.push_back({"a source that cannot be read", dir / "negato.txt", dir / "copia.txt",
                     std::make_error_code(std::errc::permission_denied), dir / "negato.txt"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path coinvolto;
    EXPECT_EQ(CopiaCoda(c.sorgente, c.destinazione, 4, true, &coinvolto), c.want);
    EXPECT_EQ(coinvolto, c.coinvolto);
  }
  // The folder that has the destination's name is neither replaced nor written into.
  EXPECT_TRUE(fs::is_directory(cartella));
  EXPECT_TRUE(fs::is_empty(cartella));
}

// The collection copies the price lists and setup.mdb while other programs,
// and the collector's own connections, may use them: a database is copied
// whole, the log of one in WAL mode included, and the process keeps its
// locks on it; any other file is copied byte for byte.
TEST(CopiaFileTest, ADatabaseInUseIsCopiedWholeAndKeepsItsLocks) {
  TempDir dir;
  db::OpenOptions wal;
  wal.wal = true;
  auto conn = db::CreateSqliteFile((dir / "setup.mdb").string(), wal);
  // With no automatic checkpoint the inserted row stays in the WAL log, so the copy holds it only
  // if SQLite copies the log too.
  conn->Execute("PRAGMA wal_autocheckpoint = 0");
  conn->Execute("CREATE TABLE Opzioni (sValue TEXT(50))");
  conn->Execute("INSERT INTO Opzioni VALUES ('nel log')");
  // The lock is checked before and after the copy: going through db::CopyFile must not drop the
  // locks this process's connection holds.
  ASSERT_EQ(narvos::testing::SqliteLockHolder(dir / "setup.mdb"), getpid());
  ASSERT_FALSE(CopiaFile(dir / "setup.mdb", dir / "copia.mdb"));
  EXPECT_EQ(narvos::testing::SqliteLockHolder(dir / "setup.mdb"), getpid());
  EXPECT_EQ(db::OpenSqliteFile((dir / "copia.mdb").string())
                ->QueryScalar("SELECT sValue FROM Opzioni")
                ->AsText(),
            "nel log");

  // The length is given so that the NUL byte is part of the file; a non-database file must come
  // back byte for byte.
  WriteBytes(dir / "driver.drv", std::string("[Centralino]\r\n\0", 15));
  ASSERT_FALSE(CopiaFile(dir / "driver.drv", dir / "copia.drv"));
  EXPECT_EQ(ReadBytes(dir / "copia.drv"), ReadBytes(dir / "driver.drv"));
  // A non-empty error_code is true: a missing source and a folder are both refused, and no
  // destination appears.
  EXPECT_TRUE(CopiaFile(dir / "manca.drv", dir / "altra.drv"));
  EXPECT_TRUE(CopiaFile(dir.path(), dir / "altra.drv"));
  EXPECT_FALSE(fs::exists(dir / "altra.drv"));
}

TEST(MascheraPasswordTest, EveryPasswordValueBecomesEightAsterisks) {
  struct Case {
    const char* name;
    std::string ini;
    std::string want;
  };
  const Case cases[] = {
      {"the value in Configurazione",
       "[Configurazione]\r\nLoginID=sa\r\nPwdID=Segreta;1\r\nWorkDir=C:\\x\r\n",
       "[Configurazione]\r\nLoginID=sa\r\nPwdID=********\r\nWorkDir=C:\\x\r\n"},
      {"any length, any case, blanks around", "[configurazione]\npwdid = a\n",
       "[configurazione]\npwdid =********\n"},
      {"a second line and another section too",
       "[Configurazione]\r\nPwdID=uno\r\nPwdID=due\r\n[Altro]\r\nPWDID=tre",
       "[Configurazione]\r\nPwdID=********\r\nPwdID=********\r\n[Altro]\r\nPWDID=********"},
      {"an empty password stays empty", "[Configurazione]\r\nPwdID=\r\nPwdID=  \r\n",
       "[Configurazione]\r\nPwdID=\r\nPwdID=  \r\n"},
      {"the user list's default password and PIN",
       "[Diaginfo]\r\nIndirizzoAssistenza=a@b.example\r\npasswordutenti=chiave\r\nPinUtenti = "
       "9876\r\n",
       "[Diaginfo]\r\nIndirizzoAssistenza=a@b.example\r\npasswordutenti=********\r\nPinUtenti "
       "=********\r\n"},
      {"other keys holding the word stay", "[C]\r\nPwdIDVecchio=x\r\n;PwdIDVecchio=y\r\n",
       "[C]\r\nPwdIDVecchio=x\r\n;PwdIDVecchio=y\r\n"},
      {"a commented-out password too",
       "[Configurazione]\r\n;PwdID=OldSecret\r\n; PwdID = y\r\n;;\tpwdid=z\r\n#PinUtenti=1234\r\n",
       "[Configurazione]\r\n;PwdID=********\r\n; PwdID =********\r\n;;\tpwdid=********\r\n"
       "#PinUtenti=********\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MascheraPassword(c.ini), c.want);
  }
}

// The masked copy is the file as the run read it, once: readable by its
// owner only; a file that was not read, or whose name is a link, gives none.
TEST(MascheraPasswordTest, TheCopyIsTheFileAsReadAndReadableByItsOwnerOnly) {
  TempDir dir;
  WriteBytes(dir / "Narvos2000.ini", "[Configurazione]\r\nPwdID=Segreta\r\n");
  // The file is rewritten after the load; CopiaImpostazioniMascherate writes the bytes held by
  // `letto`, not the file as it now is.
  const ini::IniSnapshot letto = ini::IniSnapshot::Load(dir / "Narvos2000.ini");
  WriteBytes(dir / "Narvos2000.ini", "[Configurazione]\r\nPwdID=Cambiata\r\n");
  ASSERT_FALSE(CopiaImpostazioniMascherate(letto, dir / "copia.ini"));
  EXPECT_EQ(ReadBytes(dir / "copia.ini"), "[Configurazione]\r\nPwdID=********\r\n");
  // The masked copy is written with kOwnerOnly, so it is 0600 whatever the source's mode.
  EXPECT_EQ(fs::status(dir / "copia.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  fs::create_symlink(dir / "Narvos2000.ini", dir / "collegato.ini");
  // One byte past ini::kMaxFileSize, so the snapshot refuses it and the masked copy returns that
  // refusal.
  WriteBytes(dir / "grande.ini", std::string(ini::kMaxFileSize + 1, ' '));
  struct Case {
    const char* name;
    const char* file;
    std::error_code want;
  };
  const Case refused[] = {
      {"missing", "manca.ini", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a link", "collegato.ini", std::make_error_code(std::errc::too_many_symbolic_link_levels)},
      {"past the bound", "grande.ini", paths::ReadRefusal::kTooLarge},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopiaImpostazioniMascherate(ini::IniSnapshot::Load(dir / c.file), dir / "altra.ini"),
              c.want);
    EXPECT_FALSE(fs::exists(dir / "altra.ini"));
  }
}

// A settings file is copied whole up to a settings file's size; one past it
// (padded, or sparse and far larger) is not read, and the run is told its
// size, the bound and its path.
TEST(CopiaImpostazioniTest, AFilePastTheBoundIsNamedWithItsSizeNotCopied) {
  TempDir dir;
  struct Case {
    const char* name;
    uint64_t size;
    bool sparse;
    const char* said;  // nullptr: copied
  };
  // The sizes are said with "." between thousands. The sparse file reports its 4 GiB size without
  // those bytes being written, and CopiaImpostazioni compares src.size() with the bound before it
  // reads anything.
  const Case cases[] = {
      {"at the bound", ini::kMaxFileSize, false, nullptr},
      {"one byte past it", ini::kMaxFileSize + 1, false, "1.048.577"},
      {"sparse, 4 GB", uint64_t{4} << 30, true, "4.294.967.296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sorgente = dir / "astra_ax100.drv", copia = dir / "copia.drv";
    // Clearing the copy first lets a refused case show that nothing was written, rather than
    // finding the at-bound case's copy.
    fs::remove(copia);
    if (c.sparse) {
      WriteBytes(sorgente, "[Prescanning]\r\n");
      ASSERT_EQ(truncate(sorgente.c_str(), static_cast<off_t>(c.size)), 0);
    } else {
      WriteBytes(sorgente, std::string(c.size, 'x'));
    }
    const std::string segnalato = CopiaImpostazioniDaSegnalare(sorgente, copia);
    if (c.said == nullptr) {
      EXPECT_EQ(segnalato, "");
      EXPECT_EQ(fs::file_size(copia), c.size);
      continue;
    }
    EXPECT_EQ(segnalato, "troppo grande per un file di impostazioni: " + std::string(c.said) +
                             " byte, al massimo 1.048.576 (" + sorgente.string() + ")");
    EXPECT_FALSE(fs::exists(copia));
  }
}

TEST(NomeSicuroTest, NamesFromDataStayInsideTheCollectionFolder) {
  for (const char* ok : {"astra_ax100.drv", "Listino Uno.mdb", "a.b.c", "città.mdb"}) {
    EXPECT_EQ(NomeSicuro(ok), ok);
  }
  // Any "..", even inside a name as in "a..b", is refused; "C:\\x.mdb" falls on its backslash, and
  // "\x7f" is a control character.
  for (const char* bad : {"", "..", "../x.mdb", "a..b", "sub/x.mdb", "C:\\x.mdb", "a\nb", "\x7f"}) {
    EXPECT_EQ(NomeSicuro(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(CodiceSicuro("MI"), "MI");
  // Both dots of ".." become "_" and so does "/": "___X". In "A.B..C" the single dot has no dot
  // beside it and stays.
  EXPECT_EQ(CodiceSicuro("../X"), "___X");
  EXPECT_EQ(CodiceSicuro("A\\B/C\tD"), "A_B_C_D");
  EXPECT_EQ(CodiceSicuro("A.B..C"), "A.B__C");
}

TEST(PercorsoDatiTest, SplitsAtTheLastSeparatorOfEitherKind) {
  const auto a = DividiPercorso("C:\\Narvos\\NarvosRec1\\MI.dat");
  EXPECT_TRUE(a.ha_cartella);
  EXPECT_EQ(a.cartella, "C:\\Narvos\\NarvosRec1");
  EXPECT_EQ(a.nome, "MI.dat");
  // Separators of both kinds may mix; the split is at the last one of either kind, here "/".
  const auto b = DividiPercorso("/opt/narvos\\Carrier/Uno.mdb");
  EXPECT_EQ(b.cartella, "/opt/narvos\\Carrier");
  EXPECT_EQ(b.nome, "Uno.mdb");
  const auto c = DividiPercorso("MI.dat");
  EXPECT_FALSE(c.ha_cartella);
  EXPECT_EQ(c.nome, "MI.dat");

  TempDir dir;
  fs::create_directories(dir / "NarvosRec1");
  WriteBytes(dir / "NarvosRec1" / "MI.dat", "x");
  // An absolute path ignores the base; each part is matched to the real entry whatever its case.
  EXPECT_EQ(RisolviPercorsoDati((dir / "narvosrec1" / "mi.DAT").string(), "/altrove"),
            dir / "NarvosRec1" / "MI.dat");
  // The backslash becomes "/" and the relative path is joined to the base before its case is
  // resolved.
  EXPECT_EQ(RisolviPercorsoDati("NARVOSREC1\\MI.dat", dir.path()), dir / "NarvosRec1" / "MI.dat");
}

// A new file of CP1252 lines ended by CR LF, whatever had its name: an
// earlier report, a link to another file (which keeps its bytes), a FIFO.
TEST(RapportoTest, WritesANewFileOfCp1252LinesEndedByCrLf) {
  TempDir dir;
  const fs::path altro = dir / "altro.txt";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Each case puts a different entry at the report's name; Apri must replace it with a new regular
  // file, and a link's target must keep its bytes.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"an earlier report", [](const fs::path& p) { WriteBytes(p, "prima\r\n"); }},
      {"a link to another file", [&](const fs::path& p) { fs::create_symlink(altro, p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(altro, "di un altro");
    const fs::path file = dir / ("debuginfo" + std::to_string(++n) + ".txt");
    c.make(file);
    Rapporto r;
    ASSERT_FALSE(r.Apri(file));
    r.Riga("AppPath=/opt/Città € 2000");
    r.Riga();
    r.Testo("[Siti]\r\nsCodice\r\n");
    r.Riga("漢");
    EXPECT_FALSE(r.Chiudi());
    // symlink_status looks at the entry itself, so a link left in place would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    // In CP1252 "à" is 0xE0 and "€" is 0x80, and "漢", which CP1252 lacks, becomes "?". Riga() with
    // no text gives an empty CR LF line, while Testo writes its text as it is.
    EXPECT_EQ(ReadBytes(file), "AppPath=/opt/Citt\xE0 \x80 2000\r\n\r\n[Siti]\r\nsCodice\r\n?\r\n");
    EXPECT_EQ(ReadBytes(altro), "di un altro");
  }
}

TEST(RapportoTest, AReportThatCannotBeOpenedTellsWhyAndWritesNothing) {
  TempDir dir;
  Rapporto r;
  // The folder is missing, so Apri fails. The later Riga writes nothing, and Chiudi returns the
  // same error that Apri gave.
  const std::error_code ec = r.Apri(dir / "manca" / "debuginfo.txt");
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(r.aperto());
  r.Riga("VerDB=ACCESS");
  EXPECT_EQ(r.Chiudi(), ec);
  EXPECT_FALSE(fs::exists(dir / "manca"));
}

}  // namespace
}  // namespace narvos::diag
