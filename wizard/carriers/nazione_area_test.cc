/*
 * Tests the wizard's country and area lookups against a temporary product database and a
 * per-country prefix database. The fixture seeds the product database with two sites and six
 * Italian and French destinations. It also creates International/Francia/prefissi.MDB with French
 * rows, including ones with a null description or a null country code. The tests cover the default
 * country read from the international ini file, site lookup by code, listing country folders and
 * prefix search, choosing the destination source, and listing areas and their codes. The same site
 * and area lookups run on PostgreSQL when it is configured, and the file ends with the
 * country-change rule and the area filter.
 */
#include "wizard/carriers/nazione_area.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/test_key_store.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// The destination-type words, in TipiDestinazione field order: distrettuali, locali, nazionali,
// adiacenti, regionali. "Cellulari" is not among them, so rows of that type are left out of the
// area lists.
const TipiDestinazione kTipi = {"Distrettuali", "Locali", "Nazionali", "Adiacenti", "Regionali"};

// One Destinazioni row, bound in order to sNazione, sArea, sDescrizioneNaz, sDescrizioneArea and
// sTipo.
struct Dest {
  const char *nazione, *area, *naz, *descr, *tipo;
};

void Destinazioni(db::Connection& conn, std::initializer_list<Dest> righe) {
  for (const Dest& d : righe) {
    // A nullptr nazione, area or descr becomes SQL NULL. naz and tipo are bound directly, so every
    // row the tests write gives both.
    db::Value p[] = {d.nazione ? db::Value(d.nazione) : db::Value(),
                     d.area ? db::Value(d.area) : db::Value(), d.naz,
                     d.descr ? db::Value(d.descr) : db::Value(), d.tipo};
    conn.Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
        "VALUES (?, ?, ?, ?, ?)",
        p);
  }
}

// Inserts one Siti row. A nullptr area is stored as NULL, which the "S02" case relies on to read
// back an empty area.
void Sito(db::Connection& conn, const char* codice, const char* nazione, const char* area) {
  db::Value p[] = {codice, nazione, area ? db::Value(area) : db::Value()};
  conn.Execute("INSERT INTO Siti (sCodice, sCountryId, sAreaLocale) VALUES (?, ?, ?)", p);
}

class NazioneAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product database sits at the top of the temporary directory, next to where the tests
    // later write the international ini file.
    principale_ = schema::CreateProductDatabase(dir_ / "Narvos2000.mdb");
    // Turns off SQLite's syncing to disk, since a test database needs no durability.
    principale_->Execute("PRAGMA synchronous=OFF");
    Sito(*principale_, "AB1", "Germania", "Berlino");
    Sito(*principale_, "S02", "Italia", nullptr);
    // Includes a "Cellulari" row outside kTipi and a lower-case "bergamo", so the area list shows
    // both the type filter and the case-insensitive sort.
    Destinazioni(*principale_, {{"39", "02", "Italia", "Milano", "Locali"},
                                {"39", "06", "Italia", "Roma", "Nazionali"},
                                {"39", "0331", "Italia", "Busto Arsizio", "Adiacenti"},
                                {"39", "335", "Italia", "Rete mobile", "Cellulari"},
                                {"39", "035", "Italia", "bergamo", "Regionali"},
                                {"33", "1", "Francia", "Parigi", "Nazionali"}});
    // ScegliOrigine resolves a country's prefix database as International/<country>/prefissi.MDB
    // under this directory.
    fs::create_directories(dir_ / "International" / "Francia");
    auto prefissi =
        schema::CreatePrefissiDatabase(dir_ / "International" / "Francia" / "prefissi.MDB");
    prefissi->Execute("PRAGMA synchronous=OFF");
    // Area "9" has no description and is listed as "". Bordeaux has a null country code, so
    // CercaArea rejects it. Tolosa is of type "Distrettuali" and stays out of the area list.
    Destinazioni(*prefissi, {{"33", "1", "Francia", "Parigi", "Locali"},
                             {"33", "4", "Francia", "Marsiglia", "Nazionali"},
                             {"33", "9", "Francia", nullptr, "Nazionali"},
                             {"33", "91", "Francia", "Tolosa", "Distrettuali"},
                             {nullptr, "5", "Francia", "Bordeaux", "Nazionali"}});
  }

  TempDir dir_;
  // Default Texts, passed to the lookups that fall back to a default country.
  Texts texts_;
  std::unique_ptr<db::Connection> principale_;
};

TEST_F(NazioneAreaTest, DefaultCountryFromInternationalIni) {
  EXPECT_EQ(NazioneInternational(dir_.path(), texts_), "Italia");
  // Neither the section nor the key name is capitalised: the lookup reads them without regard to
  // letter case.
  WriteBytes(dir_ / "international.INI", "[general]\r\nnation=Francia\r\n");
  EXPECT_EQ(NazioneInternational(dir_.path(), texts_), "Francia");
  // A 120-character nation comes back cut to its first 89 characters.
  WriteBytes(dir_ / "international.INI", "[General]\r\nNation=" + std::string(120, 'x') + "\r\n");
  EXPECT_EQ(NazioneInternational(dir_.path(), texts_), std::string(89, 'x'));
}

TEST_F(NazioneAreaTest, SiteIsLookedUpByItsCodeNotAsAPattern) {
  // The ini file here is named "International.ini" with LF line ends. Unknown sites get its
  // country with an empty area and the new-site flag set.
  WriteBytes(dir_ / "International.ini", "[General]\nNation=Svizzera\n");
  struct Case {
    const char* codice;
    SitoSalvato want;
  };
  // The code is matched without regard to letter case and literally. "A_1" and "%" match nothing
  // and become new sites, rather than matching "AB1" or every code.
  const Case cases[] = {
      {"AB1", {"Germania", "Berlino", false}},
      {"ab1", {"Germania", "Berlino", false}},  // letter case aside, as before
      {"A_1", {"Svizzera", "", true}},          // "_" is no wildcard
      {"%", {"Svizzera", "", true}},
      {"S02", {"Italia", "", false}},  // Null area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codice);
    EXPECT_EQ(LeggiNazioneSito(*principale_, c.codice, dir_.path(), texts_), c.want);
  }
  // A lookup that fails counts as a new site.
  auto prefissi =
      db::OpenSqliteFile((dir_ / "International" / "Francia" / "prefissi.MDB").string());
  // The prefix database has no site for the code, so the lookup yields the default country and a
  // new site.
  EXPECT_EQ(LeggiNazioneSito(*prefissi, "AB1", dir_.path(), texts_),
            (SitoSalvato{"Svizzera", "", true}));
}

TEST_F(NazioneAreaTest, CountriesAndPrefixSearch) {
  fs::create_directories(dir_ / "International" / "germania");
  fs::create_directories(dir_ / "International" / "Italia");
  WriteBytes(dir_ / "International" / "Leggimi.txt", "");
  // Lists every entry of International, files included, sorted without regard to case: "germania"
  // falls between "Francia" and "Italia".
  const std::vector<std::string> nazioni = ElencoNazioni(dir_.path());
  EXPECT_EQ(nazioni, (std::vector<std::string>{"Francia", "germania", "Italia", "Leggimi.txt"}));
  // A missing International folder gives an empty list rather than an error.
  EXPECT_TRUE(ElencoNazioni(dir_ / "manca").empty());

  // The prefix match ignores case: "ital" finds "Italia" at index 2.
  EXPECT_EQ(CercaPerPrefisso(nazioni, "ital"), 2);
  EXPECT_EQ(CercaPerPrefisso(nazioni, "Francia"), 0);  // the first entry is searched last
  EXPECT_EQ(CercaPerPrefisso(nazioni, "Spagna"), -1);
  // An empty list gives -1.
  EXPECT_EQ(CercaPerPrefisso(std::vector<std::string>{}, "x"), -1);
  const std::vector<std::string> aree = {"Roma", "Roma Est"};
  EXPECT_EQ(CercaPerPrefisso(aree, "Roma"), 1);  // a prefix, searched from the second

  // A saved value: the entry equal to it first (without regard to case),
  // then the prefix search.
  const std::vector<std::string> salvate = {"Agrigento", "Agrigento 1", "Alessandria"};
  // The exact, case-insensitive match wins first. A prefix search starting from the second entry
  // would return 1 ("Agrigento 1").
  EXPECT_EQ(CercaVoceSalvata(salvate, "Agrigento"), 0);
  EXPECT_EQ(CercaVoceSalvata(salvate, "AGRIGENTO 1"), 1);
  // No entry equals "Agri", so the prefix search runs and its first hit is "Agrigento 1" at index
  // 1.
  EXPECT_EQ(CercaVoceSalvata(salvate, "Agri"), 1);
  EXPECT_EQ(CercaVoceSalvata(salvate, "Bari"), -1);
  // "roma" equals "Roma" without regard to case, giving 0 where the prefix search alone gives 1.
  EXPECT_EQ(CercaVoceSalvata(aree, "roma"), 0);
  EXPECT_EQ(CercaVoceSalvata(nazioni, "Italia"), 2);
}

TEST_F(NazioneAreaTest, DestinationSourceByEditionCountryAndSite) {
  const SitoSalvato noto = {"Italia", "Milano", false};
  const SitoSalvato nuovo = {"Italia", "", true};
  const fs::path prefissi = dir_ / "International" / "Francia" / "prefissi.MDB";
  struct Case {
    const char* name;
    const char* edizione;
    const char* nazione;
    SitoSalvato sito;
    fs::path want;
  };
  const Case cases[] = {
      {"single country", "1", "Francia", nuovo, {}},
      {"same country, known site", "2", "Italia", noto, {}},
      {"same country in other capitals", "2", "ITALIA", noto, {}},
      {"other country", "2", "francia", noto, prefissi},
      {"new site", "2", "Francia", nuovo, prefissi},
      {"edition 3 reads the product database", "3", "Francia", nuovo, {}},
  };
  // Edition "1" and edition "3" never read a prefix file. Edition "2" reads the chosen country's
  // file only when that country differs from the site's (letter case aside) or the site is new.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrigineDestinazioni o =
        ScegliOrigine(c.edizione, c.nazione, c.sito, *principale_, dir_.path());
    // The product connection is handed back in every case; only the prefix path varies.
    EXPECT_EQ(o.principale, principale_.get());
    EXPECT_EQ(o.prefissi, c.want);
  }
}

TEST_F(NazioneAreaTest, AreasAndTheirCodes) {
  // An empty prefix path means the areas come from the product database.
  const OrigineDestinazioni principale{principale_.get(), {}};
  // Sorted without regard to case. "Rete mobile" is absent because "Cellulari" is not in kTipi.
  EXPECT_EQ(AreeDellaNazione(principale, "Italia", kTipi),
            (std::vector<std::string>{"bergamo", "Busto Arsizio", "Milano", "Roma"}));
  // CercaArea matches the description without regard to case and returns the area code, then the
  // country code.
  EXPECT_EQ(CercaArea(principale, "roma"), (AreaScelta{"06", "39"}));
  EXPECT_EQ(CercaArea(principale, "Atlantide"), std::nullopt);

  // An edition-2 site in another country makes ScegliOrigine return the French prefix path.
  const OrigineDestinazioni francia{
      principale_.get(),
      ScegliOrigine("2", "Francia", {"Italia", "", false}, *principale_, dir_.path()).prefissi};
  // Kept so the file can be shown unchanged after the lookups.
  const std::string file = narvos::testing::ReadBytes(francia.prefissi);
  EXPECT_EQ(AreeDellaNazione(francia, "Francia", kTipi),
            (std::vector<std::string>{"", "Bordeaux", "Marsiglia", "Parigi"}));
  EXPECT_EQ(CercaArea(francia, "Parigi"), (AreaScelta{"1", "33"}));
  EXPECT_EQ(CercaArea(francia, "Bordeaux"), std::nullopt);  // Null country code
  EXPECT_EQ(narvos::testing::ReadBytes(francia.prefissi), file);

  // A country whose folder does not exist gives no areas, no area code, and no file is created for
  // it.
  const OrigineDestinazioni manca{principale_.get(),
                                  dir_ / "International" / "Spagna" / "Prefissi.mdb"};
  EXPECT_TRUE(AreeDellaNazione(manca, "Spagna", kTipi).empty());
  EXPECT_EQ(CercaArea(manca, "Madrid"), std::nullopt);
  EXPECT_FALSE(fs::exists(manca.prefissi));
}

// The product database's server form, in a schema of its own on the test
// cluster (dropped afterwards): the same lookups compare the same way.
TEST(NazioneAreaServer, SiteAndAreasOnPostgreSql) {
  // The connection string comes from NARVOS_PG_CONN. When it is unset or empty the test fails
  // under CI="true" and is skipped elsewhere.
  const char* text = std::getenv("NARVOS_PG_CONN");
  if (text == nullptr || *text == '\0') {
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") FAIL() << "NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  TempDir dir;
  // The process id and a random number keep the names of concurrent runs on the same cluster
  // apart.
  const std::string schema = "wizard_area_" + std::to_string(::getpid()) + "_" +
                             std::to_string(std::random_device{}() % 1000000);
  auto conn = db::Open(text);
  conn->Execute("CREATE SCHEMA " + schema);
  try {
    // The new schema comes first in the search path, so the product script creates its tables
    // there.
    conn->Execute("SET search_path TO " + schema + ", public");
    db::RunScript(*conn, schema::ProductSql());
    Sito(*conn, "AB1", "Germania", "Berlino");
    // Inserted out of name order, to show that the server sorts the list too.
    Destinazioni(*conn, {{"39", "06", "Italia", "Roma", "Nazionali"},
                         {"39", "02", "Italia", "Milano", "Locali"},
                         {"39", "335", "Italia", "Rete mobile", "Cellulari"}});
    const Texts texts;
    EXPECT_EQ(LeggiNazioneSito(*conn, "ab1", dir.path(), texts),
              (SitoSalvato{"Germania", "Berlino", false}));
    // On the server the code is again matched literally. With no ini file in the empty directory,
    // the default is "Italia".
    EXPECT_EQ(LeggiNazioneSito(*conn, "A_1", dir.path(), texts), (SitoSalvato{"Italia", "", true}));
    const OrigineDestinazioni origine{conn.get(), {}};
    EXPECT_EQ(AreeDellaNazione(origine, "ITALIA", kTipi),
              (std::vector<std::string>{"Milano", "Roma"}));
    EXPECT_EQ(CercaArea(origine, "MILANO"), (AreaScelta{"02", "39"}));
  } catch (...) {
    conn->Execute("DROP SCHEMA " + schema + " CASCADE");
    throw;
  }
  conn->Execute("DROP SCHEMA " + schema + " CASCADE");
}

// NuovaNazione never reports a new country for edition "1". In edition "2" it reports one when the
// chosen country differs from the site's (letter case aside) or the site is new. With the OEM Name
// used in these cases it always reports one and rewrites the site country to " "; any other
// partner name changes nothing.
TEST(NuovaNazione, ByEditionCountrySiteAndPartner) {
  TestKeyStore keys;
  struct Case {
    const char* name;
    const char* edizione;
    const char* oem;  // the OEM partner's Name; nullptr: no OEM key
    const char* sito;
    const char* scelta;
    bool nuovo;
    bool want;
    const char* sito_dopo;
  };
  const Case cases[] = {
      {"single country", "1", "Quillmarsh", "Italia", "Francia", true, false, "Italia"},
      {"same country", "2", nullptr, "Italia", "Italia", false, false, "Italia"},
      {"same country in other capitals", "2", nullptr, "ITALIA", "Italia", false, false, "ITALIA"},
      {"other country", "2", nullptr, "Italia", "Francia", false, true, "Italia"},
      {"new site", "2", nullptr, "Italia", "Italia", true, true, "Italia"},
      {"Quillmarsh", "2", "Quillmarsh", "Italia", "Italia", false, true, " "},
      {"another partner", "2", "Altro", "Italia", "Italia", false, false, "Italia"},
      {"Quillmarsh again", "2", "Quillmarsh", " ", "Italia", false, true, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the key store so an OEM key set by one case does not carry into the next.
    keys.Clear();
    if (c.oem) keys.SetOem({{"Name", c.oem}});
    // Copied because NuovaNazione takes the site country by reference and may overwrite it.
    std::string sito = c.sito;
    EXPECT_EQ(NuovaNazione(c.edizione, sito, c.scelta, c.nuovo), c.want);
    EXPECT_EQ(sito, c.sito_dopo);
  }
}

TEST(AreaAccettata, RefusesEmptyAndDash) {
  EXPECT_FALSE(AreaAccettata(""));
  EXPECT_FALSE(AreaAccettata("-"));
  EXPECT_TRUE(AreaAccettata("Milano"));
}

}  // namespace
}  // namespace narvos::wizard
