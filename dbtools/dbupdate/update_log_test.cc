#include "dbtools/dbupdate/update_log.h"

#include <gtest/gtest.h>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "dbtools/dbupdate/update_error.h"

namespace narvos::dbupdate {
namespace {

using testing::Dated;
using testing::FixedClock;
using testing::LogLines;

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
  log.Log("QUERYTIMEOUT ....relation already exists;\nError while executing the query");
  log.Log("Errore 0 - uno\r\ndue\r", 1);
  EXPECT_EQ(::narvos::testing::ReadBytes(file),
            Dated("QUERYTIMEOUT ....relation already exists; Error while executing the query") +
                "\r\nErrore 0 - uno  due \r\n");
}

TEST(UpdateLog, LineThatCannotBeWrittenThrowsNamingTheFile) {
  ::narvos::testing::TempDir dir;
  FixedClock clock;
  UpdateLog log(dir / "missing" / "dbupdateLog.txt", [&] { return clock.Now(); });
  try {
    log.Log("INIZIO AGGIORNAMENTO");
    FAIL() << "wrote into a missing folder";
  } catch (const LogError& e) {
    EXPECT_NE(std::string(e.what()).find("dbupdateLog.txt"), std::string::npos);
  }
}

}  // namespace
}  // namespace narvos::dbupdate
