// Server names typed in the main dialog, and the connection texts that reach
// the server they mean.
#include "dbtools/sqlsetup/server_name.h"

#include <gtest/gtest.h>

#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "platform/db/db.h"

namespace narvos::sqlsetup {
namespace {

using narvos::testing::ScopedEnv;

TEST(ServerNameTest, TypedNamesGiveHostPortAndIgnoredInstance) {
  // Both variables are set, so the empty-name cases show that the local server comes from them,
  // while typed names ignore them.
  ScopedEnv host("PGHOST", "/run/prova");
  ScopedEnv port("PGPORT", "5439");
  struct Case {
    const char* typed;
    IndirizzoServer want;
  };
  const Case cases[] = {
      {"SRV", {"SRV", "5432", ""}},
      {"SRV,5433", {"SRV", "5433", ""}},
      {"SRV\\INST", {"SRV", "5432", "INST"}},
      {"SRV/INST", {"SRV", "5432", "INST"}},
      {"\\\\SRV", {"SRV", "5432", ""}},
      {"\\\\SRV\\SQLEXPRESS", {"SRV", "5432", "SQLEXPRESS"}},
      {"SRV\\INST,5433", {"SRV", "5433", "INST"}},
      {"SRV,", {"SRV", "5432", ""}},
      {"10.0.0.7,6000", {"10.0.0.7", "6000", ""}},
      {"/tmp/narvos-pg/sock", {"/tmp/narvos-pg/sock", "5432", ""}},
      {"/tmp/narvos-pg/sock,5439", {"/tmp/narvos-pg/sock", "5439", ""}},
      {"\\/var/run/postgresql", {"/var/run/postgresql", "5432", ""}},
      {"", {"/run/prova", "5439", ""}},
      {"\\\\", {"/run/prova", "5439", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // operator== compares all three fields, so the ignored instance is checked as well.
    EXPECT_EQ(InterpretaNomeServer(c.typed), c.want);
  }
}

TEST(ServerNameTest, TheLocalServerIsPgHostAndPgPortElseTheSystemSocket) {
  {
    // nullopt leaves each variable without a value, so the socket folder and 5432 apply.
    ScopedEnv host("PGHOST", std::nullopt);
    ScopedEnv port("PGPORT", std::nullopt);
    EXPECT_EQ(ServerLocale(), (IndirizzoServer{"/var/run/postgresql", "5432", ""}));
  }
  {
    // An empty PGHOST counts as unset, while PGPORT still applies on its own.
    ScopedEnv host("PGHOST", "");
    ScopedEnv port("PGPORT", "6543");
    EXPECT_EQ(ServerLocale(), (IndirizzoServer{"/var/run/postgresql", "6543", ""}));
  }
  {
    ScopedEnv host("PGHOST", "dbhost");
    ScopedEnv port("PGPORT", std::nullopt);
    // InterpretaNomeServer("") goes through ServerLocale, so PGHOST is used and only the port
    // falls back to 5432.
    EXPECT_EQ(InterpretaNomeServer(""), (IndirizzoServer{"dbhost", "5432", ""}));
  }
}

TEST(ServerNameTest, ValuesCannotAddAttributesAndTheLoggedTextHidesThePassword) {
  // The host and the password hold ';', '=' and '}' characters, to check that quoting keeps each
  // value whole.
  const IndirizzoServer server{"SRV;Database=altro", "5432", ""};
  const std::string text = TestoConnessione(server, "postgres", "sa", "pw;Port=1}x");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Driver", "PostgreSQL Unicode"},
      {"Servername", "SRV;Database=altro"},
      {"Port", "5432"},
      {"Database", "postgres"},
      {"UID", "sa"},
      {"PWD", "pw;Port=1}x"},
  };
  // Parsing the text back gives exactly six attributes with their values unchanged, so no value
  // added an attribute.
  EXPECT_EQ(db::ParseConnectionText(text), want);

  const std::string logged = TestoConnessioneMascherato(server, "postgres", "sa");
  // Only the value holding ';' is braced; the masked password needs no quoting.
  EXPECT_EQ(logged,
            "Driver=PostgreSQL Unicode;Servername={SRV;Database=altro};Port=5432;"
            "Database=postgres;UID=sa;PWD=xxxxxxxxxx");
  // An empty login still appears as "UID=" rather than being left out.
  EXPECT_EQ(TestoConnessioneMascherato({"h", "1", ""}, "postgres", ""),
            "Driver=PostgreSQL Unicode;Servername=h;Port=1;Database=postgres;UID=;PWD=xxxxxxxxxx");
}

}  // namespace
}  // namespace narvos::sqlsetup
