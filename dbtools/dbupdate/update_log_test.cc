/*
 * Tests UpdateLog's line layout, appending across separate log objects, the replacement of line
 * breaks and the messages for files it cannot write.
 */
#include "dbtools/dbupdate/update_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "dbtools/dbupdate/update_error.h"

namespace narvos::dbupdate {
namespace {

using testing::Dated;
using testing::FixedClock;
using testing::LogLines;

// An empty text at column 1 gives an empty line, and column 3 gives two leading blanks. The second
// log appends after the first, since the file is never truncated.
TEST(UpdateLog, LinesAreDatedOrPlacedAtTheirColumnAndAppended) {
  ::narvos::testing::TempDir dir;
  FixedClock clock;
  const auto file = dir / "dbupdateLog.txt";
  {
    UpdateLog log(file, [&] { return clock.Now(); });
    log.Log("", 1);
    log.Log("INIZIO AGGIORNAMENTO");
    log.Log("Descrizione:", 1);
    log.Log("rientrata", 3);
  }
  UpdateLog again(file, [&] { return clock.Now(); });
  again.Log("Non è stato possibile");
  EXPECT_EQ(LogLines(file), (std::vector<std::string>{"", Dated("INIZIO AGGIORNAMENTO"),
                                                      "Descrizione:", "  rientrata",
                                                      Dated("Non è stato possibile")}));
  // UTF-8 as written, CR LF after every line.
  EXPECT_NE(::narvos::testing::ReadBytes(file).find("\xC3\xA8 stato possibile\r\n"),
            std::string::npos);
}

TEST(UpdateLog, ALineBreakInsideATextBecomesABlank) {
  ::narvos::testing::TempDir dir;
  FixedClock clock;
  const auto file = dir / "dbupdateLog.txt";
  UpdateLog log(file, [&] { return clock.Now(); });
  // A lone LF becomes one blank; "\r\n" becomes two blanks and the trailing CR one more, before
  // the line's own CR LF.
  log.Log("QUERYTIMEOUT ....relation already exists;\nError while executing the query");
  log.Log("Errore 0 - uno\r\ndue\r", 1);
  EXPECT_EQ(::narvos::testing::ReadBytes(file),
            Dated("QUERYTIMEOUT ....relation already exists; Error while executing the query") +
                "\r\nErrore 0 - uno  due \r\n");
}

// A log that cannot be written throws, naming the file and the cause in
// Italian; a FIFO that nobody reads is refused at once, never waited on.
TEST(UpdateLog, LineThatCannotBeWrittenThrowsNamingTheFileAndTheCause) {
  ::narvos::testing::TempDir dir;
  FixedClock clock;
  const std::filesystem::path fifo = dir / "coda.txt";
  // A FIFO with no reader; the write must be refused rather than block.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path missing = dir / "missing" / "dbupdateLog.txt";
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string want;  // after "Impossibile scrivere il file: "
  };
  const Case cases[] = {
      {"in a missing folder", missing,
       "file o cartella inesistente (" + missing.string() +
           ") \xE2\x80\x94 testo originale: No such file or directory"},
      {"a FIFO nobody reads", fifo, fifo.string() + ": \xC3\xA8 una FIFO senza nessun lettore"},
      {"a folder", dir.path(), dir.path().string() + ": \xC3\xA8 una cartella, non un file"},
  };
  // Each case builds a fresh log, and the failure shows at the first line because the file is
  // opened then.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateLog log(c.file, [&] { return clock.Now(); });
    try {
      log.Log("INIZIO AGGIORNAMENTO");
      ADD_FAILURE() << "wrote the log";
    } catch (const LogError& e) {
      EXPECT_EQ(std::string(e.what()), "Impossibile scrivere il file: " + c.want);
    }
  }
}

}  // namespace
}  // namespace narvos::dbupdate
