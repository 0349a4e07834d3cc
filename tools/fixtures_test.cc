/*
 * Checks the program folder that BuildProgramFolder writes, and the model that feeds it. The
 * folder-level tests cover several things: equal seeds giving equal rows, refusal of a folder
 * already in use, building from an edited model, references between product rows, agreement of the
 * price lists with the product database, the calendar, the settings files and the recorder INI.
 * SmallFolder builds one folder per suite, and its tests only read it. The model-level tests work
 * in memory on BuildModel and GenerateCalls: the mix of number kinds, the unlisted share of
 * contacts, unique destinations, and whether each call to a known destination can be priced.
 */
#include "tools/fixtures.h"
#include "platform/ini.h"
#include "platform/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace narvos::fixtures {
namespace {

namespace fs = std::filesystem;

using TempDir = ::narvos::testing::TempDir;

// All rows of a query as text, one string per row.
std::vector<std::string> Rows(db::Connection& conn, const std::string& sql) {
  // Each column gives its text or "<null>", followed by '|'. A one-column row "Lazio" therefore
  // compares as "Lazio|", and the expected vectors below carry that bar.
  std::vector<std::string> rows;
  for (auto cur = conn.Query(sql); !cur->Eof(); cur->MoveNext()) {
    std::string row;
    for (int i = 0; i < cur->ColumnCount(); ++i) {
      db::Value v = cur->Get(i);
      row += v.IsNull() ? std::string("<null>") : v.AsText();
      row += '|';
    }
    rows.push_back(row);
  }
  return rows;
}

int64_t Count(db::Connection& conn, const std::string& sql) {
  auto v = conn.QueryScalar(sql);
  // -1 when the query yields no value, so that it cannot pass for a count of 0.
  return v ? v->AsInt() : -1;
}

std::string ReadFile(const fs::path& p) {
  // Binary mode keeps CRLF line ends and the raw database header bytes unchanged.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One small folder shared by the read-only checks below.
class SmallFolder : public ::testing::Test {
 protected:
  // Runs once per suite. The objects are heap-allocated because static members must outlive every
  // test; tests must not change the folder.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    folder_ = new ProgramFolder(BuildProgramFolder(dir_->path() / "prog", FixturePlan::Small()));
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete dir_;
  }
  // A fresh connection for each caller; it closes when the returned pointer goes.
  std::unique_ptr<db::Connection> Product() {
    return db::OpenSqliteFile(folder_->product_db.string());
  }
  static TempDir* dir_;
  static ProgramFolder* folder_;
};
TempDir* SmallFolder::dir_ = nullptr;
ProgramFolder* SmallFolder::folder_ = nullptr;

TEST(Fixtures, SameSeedGivesIdenticalCallRows) {
  TempDir dir;
  FixturePlan plan = FixturePlan::Small();
  // Each build needs its own folder, because a second build into the same folder is refused.
  auto a = BuildProgramFolder(dir.path() / "a", plan);
  auto b = BuildProgramFolder(dir.path() / "b", plan);
  plan.seed = 2;
  auto c = BuildProgramFolder(dir.path() / "c", plan);
  const std::string sql = "SELECT * FROM Chiamate ORDER BY lPKId";
  auto rows_a = Rows(*db::OpenSqliteFile(a.product_db.string()), sql);
  auto rows_b = Rows(*db::OpenSqliteFile(b.product_db.string()), sql);
  auto rows_c = Rows(*db::OpenSqliteFile(c.product_db.string()), sql);
  // Compared against a fresh Small() because plan.seed was changed above.
  EXPECT_EQ(rows_a.size(), static_cast<size_t>(FixturePlan::Small().calls));
  EXPECT_EQ(rows_a, rows_b);
  EXPECT_NE(rows_a, rows_c);
  for (const char* table : {"Destinazioni", "Derivati", "Rubrica", "CarrierSiti"}) {
    SCOPED_TRACE(table);
    std::string q = std::string("SELECT * FROM ") + table + " ORDER BY lPKId";
    EXPECT_EQ(Rows(*db::OpenSqliteFile(a.product_db.string()), q),
              Rows(*db::OpenSqliteFile(b.product_db.string()), q));
  }
}

TEST(Fixtures, RefusesAFolderThatHoldsAProductDatabaseNamingIt) {
  TempDir dir;
  const fs::path root = dir.path() / "prog";
  BuildProgramFolder(root, FixturePlan::Small());
  try {
    BuildProgramFolder(root, FixturePlan::Small());
    // Reached only when the second build does not throw. An exception of another type ends the
    // test as an error instead.
    ADD_FAILURE() << "built twice";
  } catch (const std::runtime_error& e) {
    // The escapes spell in UTF-8 the letter that FolderInUse writes directly, so the message is
    // compared as UTF-8 text.
    EXPECT_EQ(std::string(e.what()),
              "la cartella " + root.string() + " contiene gi\xC3\xA0 una cartella di programma (" +
                  (root / "Narvos2000.mdb").string() +
                  " esiste gi\xC3\xA0): indicare una cartella che non esiste ancora");
  }
}

TEST(Fixtures, BuildsAFolderFromAnAdjustedModel) {
  TempDir dir;
  FixtureModel model = BuildModel(FixturePlan::Small());
  // BuildProgramFolder with a model writes model.plan.calls rows, so 10 calls are expected, not
  // the Small plan's count.
  model.plan.calls = 10;
  // Drops the undated weekday row for giorno 7, which leaves 6 of the 7 that
  // CalendarHasSevenWeekdaysAndTheHolidays expects.
  std::erase_if(model.calendar, [](const CalendarRow& r) { return !r.data && r.giorno == 7; });
  // The temp folder already exists but holds no product database, so the build accepts it.
  auto f = BuildProgramFolder(dir.path(), model);
  auto conn = db::OpenSqliteFile(f.product_db.string());
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Calendario WHERE dData IS NULL"), 6);
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Chiamate"), 10);
}

struct OrphanCase {
  const char* name;
  const char* sql;  // counts rows that name something missing
};
// Each query counts the rows that break a rule, and every count must be 0. The last two are no
// orphans: dates repeated in Calendario, and calls with sGiorno_c already filled.
constexpr OrphanCase kOrphans[] = {
    {"lcr site", "SELECT count(*) FROM CarrierSiti WHERE sSito_e NOT IN (SELECT sCodice FROM Siti)"},
    {"lcr carrier",
     "SELECT count(*) FROM CarrierSiti WHERE sCarrier_e NOT IN (SELECT sNomeCarrier FROM Carrier)"},
    {"lcr group", "SELECT count(*) FROM CarrierSiti WHERE sGruppoDestinazioni NOT IN "
                  "(SELECT sDenominazione FROM GruppoDiDestinazioni)"},
    {"group destination",
     "SELECT count(*) FROM GruppoDiDestinazioni g WHERE NOT EXISTS (SELECT 1 FROM Destinazioni d "
     "WHERE d.sNazione = g.sNazione AND d.sArea = g.sArea)"},
    {"reference carrier", "SELECT count(*) FROM Siti WHERE bAbilitaConfronto <> 0 AND "
                          "sCarrierDiRifer NOT IN (SELECT sNomeCarrier FROM Carrier)"},
    {"extension site", "SELECT count(*) FROM Derivati WHERE sSito NOT IN (SELECT sCodice FROM Siti)"},
    {"job-code site", "SELECT count(*) FROM Commesse WHERE sSito NOT IN (SELECT sCodice FROM Siti)"},
    {"call site", "SELECT count(*) FROM Chiamate WHERE sSito NOT IN (SELECT sCodice FROM Siti)"},
    {"destination without group",
     "SELECT count(*) FROM Destinazioni d WHERE NOT EXISTS (SELECT 1 FROM GruppoDiDestinazioni g "
     "WHERE d.sNazione = g.sNazione AND d.sArea = g.sArea)"},
    {"duplicate calendar date",
     "SELECT count(*) FROM (SELECT dData FROM Calendario WHERE dData IS NOT NULL "
     "GROUP BY dData HAVING count(*) > 1)"},
    {"processed call", "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL"},
};

TEST_F(SmallFolder, ProductRowsNameExistingRows) {
  auto conn = Product();
  for (const auto& c : kOrphans) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Count(*conn, c.sql), 0);
  }
  // A non-zero CarrierSiti count keeps the three lcr checks above from passing on an empty table.
  EXPECT_GT(Count(*conn, "SELECT count(*) FROM CarrierSiti"), 0);
}

TEST_F(SmallFolder, PriceListsMatchTheProductDatabase) {
  auto product = Product();
  auto names = Rows(*product, "SELECT sNomeCarrier FROM Carrier ORDER BY lPKId");
  auto paths = Rows(*product, "SELECT sDbTariffe FROM Carrier ORDER BY lPKId");
  // Carrier rows in lPKId order line up with price_lists by index, so names[i] and paths[i] belong
  // to price_lists[i].
  ASSERT_EQ(names.size(), folder_->price_lists.size());
  std::set<std::string> groups;
  for (const auto& r : Rows(*product, "SELECT DISTINCT sDenominazione FROM GruppoDiDestinazioni")) {
    groups.insert(r);
  }
  for (size_t i = 0; i < folder_->price_lists.size(); ++i) {
    SCOPED_TRACE(folder_->price_lists[i].string());
    // sDbTariffe holds the full path of the list's copy, with the bar that Rows adds.
    EXPECT_EQ(paths[i], folder_->price_lists[i].string() + "|");
    auto listino = db::OpenSqliteFile(folder_->price_lists[i].string());
    EXPECT_EQ(Rows(*listino, "SELECT NomeCarrier FROM Carrier"), std::vector<std::string>{names[i]});
    // Every priced group is a group of the product database, and every
    // group is priced for each day type round the clock.
    for (const auto& g : Rows(*listino, "SELECT DISTINCT sGruppoDest_e FROM Listino")) {
      EXPECT_TRUE(groups.count(g)) << g;
    }
    // With the subset check above, an equal count of distinct groups means that every product
    // group is priced.
    EXPECT_EQ(Count(*listino, "SELECT count(*) FROM (SELECT DISTINCT sGruppoDest_e FROM Listino)"),
              static_cast<int64_t>(groups.size()));
    EXPECT_EQ(Count(*listino,
                    "SELECT count(*) FROM GruppoDiDestinazioni g WHERE NOT EXISTS (SELECT 1 FROM "
                    "Destinazioni d WHERE d.sNazione = g.sNazione AND d.sArea = g.sArea)"),
              0);
    // Rows that start at duration 0 and hour 0 come once per group and day type. The factor 3
    // matches the three iTipo values (1, 2, 3) that the calendar test sees.
    EXPECT_EQ(Count(*listino, "SELECT count(*) FROM Listino WHERE lDurataInizio = 0 AND "
                              "dDalleOre = 0"),
              static_cast<int64_t>(groups.size()) * 3);
    EXPECT_EQ(Rows(*listino, "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND "
                             "sEntry = 'Valuta'"),
              std::vector<std::string>{"Euro|"});
  }
}

TEST_F(SmallFolder, CalendarHasSevenWeekdaysAndTheHolidays) {
  auto conn = Product();
  // Each weekday row gives "giorno|tipo|": day 1 has type 3, day 7 has type 2, days 2 to 6 have
  // type 1.
  EXPECT_EQ(Rows(*conn, "SELECT iGiorno, iTipo FROM Calendario WHERE dData IS NULL ORDER BY iGiorno"),
            (std::vector<std::string>{"1|3|", "2|1|", "3|1|", "4|1|", "5|1|", "6|1|", "7|2|"}));
  db::Value christmas[] = {DateSerial(2025, 12, 25)};
  auto v = conn->QueryScalar("SELECT iTipo FROM Calendario WHERE dData = ?", christmas);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->AsInt(), kFestivo);
  db::Value easter_monday[] = {DateSerial(2025, 4, 21)};
  // Only checks that a dated row for that day exists, whatever its type.
  EXPECT_TRUE(conn->QueryScalar("SELECT iTipo FROM Calendario WHERE dData = ?", easter_monday));
}

TEST_F(SmallFolder, SettingsRowsAndFiles) {
  auto conn = Product();
  struct OptionCase {
    const char *section, *entry, *value;
  };
  constexpr OptionCase kOptions[] = {{"Process", "Nazione", "39"},
                                     {"Configurazione", "PrefissoInternazionale", "00"},
                                     {"Configurazione", "Valuta", "Euro"}};
  for (const auto& o : kOptions) {
    SCOPED_TRACE(o.entry);
    // The section and entry are fixed literals, so building the SQL by concatenation is enough
    // here.
    EXPECT_EQ(Rows(*conn, "SELECT sValue FROM Opzioni WHERE sSection = '" + std::string(o.section) +
                              "' AND sEntry = '" + o.entry + "'"),
              std::vector<std::string>{std::string(o.value) + "|"});
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder_->ini.c_str(), &st), 0);
  // WriteFile was given 0600 for Narvos2000.ini; only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string ini = ReadFile(folder_->ini);
  EXPECT_NE(ini.find("[Configurazione]"), std::string::npos);
  EXPECT_NE(ini.find("VersioneDB=ACCESS"), std::string::npos);
  // Relative to the program folder: a copy of the folder works on its own.
  EXPECT_NE(ini.find("\r\nDbForImp=Narvos2000.mdb\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Client=NO"), std::string::npos);
  std::string vproc = ReadFile(folder_->vproc_ini);
  EXPECT_NE(vproc.find("[Filter]"), std::string::npos);
  EXPECT_NE(vproc.find("Table=Chiamate"), std::string::npos);
  // The product database is in WAL mode (header bytes 18 and 19 are 2), the
  // files copied whole are not.
  std::string head = ReadFile(folder_->product_db).substr(0, 20);
  EXPECT_EQ(head[18], 2);
  EXPECT_EQ(ReadFile(folder_->prefissi_db)[18], 1);
  auto pref = db::OpenSqliteFile(folder_->prefissi_db.string());
  // Two lookups show that Prefissi.mdb holds data in NearbyAreas and Regionali.
  EXPECT_GT(Count(*pref, "SELECT count(*) FROM NearbyAreas WHERE SrcArea = '02'"), 0);
  EXPECT_EQ(Rows(*pref, "SELECT sRegione FROM Regionali WHERE sPrefisso = '06'"),
            std::vector<std::string>{"Lazio|"});
}

TEST_F(SmallFolder, TheRecorderFolderRecordsEverySiteOfTheDatabase) {
  const ini::IniFile recorder(folder_->recorder_dir / "Narvosrec.ini");
  // The "?" default makes a missing key fail the comparison instead of reading as empty.
  EXPECT_EQ(recorder.Read("General", "Com", "?"), "COM1");
  std::vector<std::string> codes;
  auto product = Product();
  for (auto cur = product->Query("SELECT sCodice, sNome, sFileDati FROM Siti ORDER BY lPKId");
       !cur->Eof(); cur->MoveNext()) {
    const std::string code = cur->Get(0).AsText();
    SCOPED_TRACE(code);
    codes.push_back(code);
    EXPECT_EQ(recorder.Read("Siti", code, "?"), cur->Get(1).AsText());
    // The recorder writes the data file the database says the site's calls
    // come from.
    EXPECT_EQ(recorder.Read(code, "Dati", "?"), cur->Get(2).AsText());
    EXPECT_EQ(recorder.Read(code, "SitoAbilitato", "?"), "1");
  }
  EXPECT_FALSE(codes.empty());
  // Keys in file order must equal the codes in lPKId order: the recorder lists every database
  // site, in that order, and no other.
  EXPECT_EQ(recorder.Keys("Siti"), codes);
}

TEST(Fixtures, CallsMixEveryKindOfNumber) {
  FixturePlan plan = FixturePlan::Small();
  // 3000 calls give every kind a chance to occur; the model is built in memory, with no folder
  // written.
  plan.calls = 3000;
  FixtureModel model = BuildModel(plan);
  std::map<NumberKind, int> kinds;
  int outgoing = 0, prefixed = 0, total = 0;
  Date last;
  bool ordered = true;
  GenerateCalls(model, plan.calls, [&](const CallRow& c) {
    ++kinds[c.kind];
    ++total;
    if (c.tipo == "O") ++outgoing;
    for (const auto& car : model.carriers) {
      // Counts each carrier prefix that starts the number, so a number can add more than once.
      if (!car.prefix.empty() && c.numero.rfind(car.prefix, 0) == 0) ++prefixed;
    }
    // The date and time values are added into one instant; ordered turns false at the first
    // instant earlier than the one before.
    Date when(c.data.value + c.ora.value);
    ordered = ordered && !(when < last);
    last = when;
    return true;
  });
  EXPECT_EQ(total, plan.calls);
  EXPECT_TRUE(ordered);
  for (NumberKind k : {NumberKind::kLocal, NumberKind::kNational, NumberKind::kMobile,
                       NumberKind::kInternational, NumberKind::kUnidentifiable,
                       NumberKind::kWithheld}) {
    EXPECT_GT(kinds[k], 0) << static_cast<int>(k);
  }
  // More than half of the calls, but not all of them, are outgoing ("O").
  EXPECT_GT(outgoing, total / 2);
  EXPECT_LT(outgoing, total);
  EXPECT_GT(prefixed, 0);
}

TEST(Fixtures, ContactsLeaveTheUnlistedShareOutsideThePhoneBook) {
  FixturePlan plan = FixturePlan::Small();
  plan.contacts = 600;
  FixtureModel model = BuildModel(plan);
  size_t pool = model.local_numbers.size() + model.national_numbers.size() +
                model.mobile_numbers.size() + model.international_numbers.size() +
                model.unidentifiable_numbers.size();
  ASSERT_EQ(model.contacts.size(), 600u);
  // With 600 contacts the pool must hold about 900 numbers: 1 − 600/900 = 0.333, inside 1/3 ±
  // 0.03.
  double unlisted = 1.0 - static_cast<double>(model.contacts.size()) / static_cast<double>(pool);
  EXPECT_NEAR(unlisted, 1.0 / 3.0, 0.03);
  std::set<std::string> numbers;
  for (const auto& c : model.contacts) numbers.insert(c.numero);
  // A number appears in at most one contact.
  EXPECT_EQ(numbers.size(), model.contacts.size());
}

TEST(Fixtures, DestinationsGrowToThePlannedCount) {
  FixturePlan plan = FixturePlan::Small();
  plan.destinations = 3000;
  FixtureModel model = BuildModel(plan);
  EXPECT_EQ(model.destinations.size(), 3000u);
  std::set<std::string> keys;
  // The nazione|area pair is the key that groups and the price-list checks join on, so it must be
  // unique.
  for (const auto& d : model.destinations) keys.insert(d.nazione + "|" + d.area);
  EXPECT_EQ(keys.size(), model.destinations.size());
}

// Every call to a known destination can be priced: its number matches a
// destination (by the engine's prefix rule), one of the destination's groups
// has a routing rule at the call's site, and the rule's carrier prices that
// group on the call's day type and time of day. Unidentifiable numbers match
// nothing.
TEST(Fixtures, CallsToKnownDestinationsCanBePriced) {
  FixturePlan plan = FixturePlan::Small();
  plan.calls = 2000;
  FixtureModel m = BuildModel(plan);
  // Maps each "nazione|area" to every group that names it; a destination may belong to several
  // groups.
  std::map<std::string, std::set<std::string>> groups_of;  // "naz|area" -> groups
  for (const auto& r : m.group_rows) groups_of[r.nazione + "|" + r.area].insert(r.denominazione);
  std::map<double, int> date_type;
  std::map<int, int> weekday_type;
  for (const auto& c : m.calendar) {
    // A dated calendar row gives its own type, which is looked up before the weekday type.
    if (c.data) date_type[c.data->value] = c.tipo;
    else weekday_type[c.giorno] = c.tipo;
  }
  std::vector<std::vector<PriceRow>> prices;
  // prices[i] belongs to m.carriers[i], the index found from an lcr's carrier name below.
  for (size_t i = 0; i < m.carriers.size(); ++i) prices.push_back(PriceRows(m, i));

  int checked = 0;
  GenerateCalls(m, plan.calls, [&](const CallRow& c) {
    // Withheld calls carry no number to match, so they are neither checked nor counted.
    if (c.kind == NumberKind::kWithheld) return true;
    std::string number = c.numero;
    for (const auto& car : m.carriers) {
      // Each carrier prefix that starts the number is cut off; later carriers are tested on the
      // number already shortened.
      if (!car.prefix.empty() && number.rfind(car.prefix, 0) == 0) number.erase(0, car.prefix.size());
    }
    std::vector<const Destination*> found;
    for (const auto& d : m.destinations) {
      // A number starting with "00" matches a destination whose nazione starts it, followed by its
      // area unless the area is "-". Any other number matches only nazione "39" destinations whose
      // area starts it. Example: "0612345" matches area "06".
      bool match = number.rfind("00", 0) == 0
                       ? number.rfind(d.nazione, 0) == 0 &&
                             (d.area == "-" || number.compare(d.nazione.size(), d.area.size(), d.area) == 0)
                       : d.nazione == "39" && number.rfind(d.area, 0) == 0;
      if (match) found.push_back(&d);
    }
    SCOPED_TRACE(c.numero);
    if (c.kind == NumberKind::kUnidentifiable) {
      EXPECT_TRUE(found.empty());
      return true;
    }
    EXPECT_FALSE(found.empty());
    auto it = date_type.find(c.data.value);
    // at() throws when no weekday row exists for the call's weekday, which fails the test.
    int tipo = it != date_type.end() ? it->second : weekday_type.at(Weekday(c.data));
    bool priced = false;
    for (const Destination* d : found) {
      for (const auto& g : groups_of[d->nazione + "|" + d->area]) {
        for (const auto& l : m.lcrs) {
          if (l.sito != c.sito || l.gruppo != g) continue;
          size_t ci = 0;
          while (m.carriers[ci].name != l.carrier) ++ci;
          for (const auto& r : prices[ci]) {
            // Hours are half-open, dalle <= ora < alle, so a call at a band's end belongs to the
            // next band.
            if (r.gruppo == g && r.tipo_giorno == tipo && r.dalle <= c.ora && c.ora < r.alle) priced = true;
          }
        }
      }
    }
    EXPECT_TRUE(priced);
    ++checked;
    return true;
  });
  // Requires that most calls are really checked rather than skipped as withheld or unidentifiable.
  EXPECT_GT(checked, plan.calls / 2);
}

}  // namespace
}  // namespace narvos::fixtures
