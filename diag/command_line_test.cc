/*
 * Table tests for LeggiOpzione and LeggiAvvio. Each case carries a name, and SCOPED_TRACE names
 * it, so a failure shows which case broke.
 */
#include "diag/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace narvos::diag {
namespace {

// One lookup: the arguments, the key asked for and the value expected.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* key;
  const char* want;
};

// Only the value is trimmed and keeps its letter case. The search stops at the first matching key:
// "/SQL=" returns "" even though "/SQL=b" follows.
TEST(LeggiOpzione, ReadsTheFirstArgumentOfAKey) {
  const OptionCase cases[] = {
      {"plain", {"/SQL=SELECT 1"}, "SQL", "SELECT 1"},
      {"key in any case", {"/sql=SELECT 1"}, "SQL", "SELECT 1"},
      {"asked in any case", {"/FILEOUT=a"}, "fileout", "a"},
      {"first wins", {"/TABLE=Siti", "/table=Carrier"}, "TABLE", "Siti"},
      {"value keeps its case", {"/TABLE=Derivati"}, "TABLE", "Derivati"},
      {"value trimmed, slashes and blanks kept",
       {"/FILEOUT=  /tmp/Dati utente/out.txt  "},
       "FILEOUT",
       "/tmp/Dati utente/out.txt"},
      {"equals signs in the value",
       {"/SQL=SELECT * FROM Siti WHERE sCodice='A=B'"},
       "SQL",
       "SELECT * FROM Siti WHERE sCodice='A=B'"},
      {"among other arguments", {"x", "/OPERATION=EXPORTCSV", "/SQL=q"}, "SQL", "q"},
      {"empty value counts as the first", {"/SQL=", "/SQL=b"}, "SQL", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeggiOpzione(c.args, c.key), c.want);
  }
}

// The key is compared whole and untrimmed, so "/ SQL=a" has key " SQL" and "/SQLX=a" has key
// "SQLX". "/TABLE=a /SQL=b" is one TABLE option whose value is "a /SQL=b".
TEST(LeggiOpzione, IgnoresArgumentsOfAnyOtherForm) {
  const OptionCase cases[] = {
      {"no slash", {"SQL=a"}, "SQL", ""},
      {"no equals sign", {"/SQL"}, "SQL", ""},
      {"no key", {"/=a"}, "SQL", ""},
      {"dash", {"-SQL=a"}, "SQL", ""},
      {"longer key", {"/SQLX=a"}, "SQL", ""},
      {"blank before the key", {"/ SQL=a"}, "SQL", ""},
      {"missing", {"/TABLE=a"}, "SQL", ""},
      {"several options in one argument", {"/TABLE=a /SQL=b"}, "SQL", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeggiOpzione(c.args, c.key), c.want);
  }
}

// Checks the mode and the resulting query. A SQL value that is only blanks trims to "" and so
// gives way to TABLE. An OPERATION other than EXPORTCSV gives kNessuno whatever else is passed.
TEST(LeggiAvvio, ChoosesTheModeAndTheQuery) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Modo modo;
    const char* sql;
  };
  const Case cases[] = {
      {"no options", {}, Modo::kPagine, ""},
      {"no operation", {"/TABLE=Siti"}, Modo::kPagine, ""},
      {"blank operation", {"/OPERATION=  "}, Modo::kPagine, ""},
      {"table in lower case",
       {"/operation=exportcsv", "/table=Derivati"},
       Modo::kEsporta,
       "Select * from Derivati"},
      {"blank SQL gives way to TABLE",
       {"/OPERATION=EXPORTCSV", "/SQL=   ", "/TABLE=Derivati"},
       Modo::kEsporta,
       "Select * from Derivati"},
      {"SQL wins over TABLE",
       {"/OPERATION=ExportCsv", "/SQL=SELECT 1", "/TABLE=Derivati"},
       Modo::kEsporta,
       "SELECT 1"},
      {"neither", {"/OPERATION=EXPORTCSV"}, Modo::kEsporta, ""},
      {"other operation", {"/OPERATION=IMPORTCSV", "/TABLE=Siti"}, Modo::kNessuno, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Avvio a = LeggiAvvio(c.args);
    EXPECT_EQ(a.modo, c.modo);
    EXPECT_EQ(a.richiesta.sql, c.sql);
  }
  // FILEOUT and FORMAT keep their letter case as given.
  const Avvio a = LeggiAvvio(std::vector<std::string>{
      "/OPERATION=EXPORTCSV", "/FILEOUT=/srv/Export/utenti.csv", "/FORMAT=quillmarsh_user"});
  EXPECT_EQ(a.richiesta.fileout, "/srv/Export/utenti.csv");
  EXPECT_EQ(a.richiesta.format, "quillmarsh_user");
}

}  // namespace
}  // namespace narvos::diag
