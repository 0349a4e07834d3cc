/*
 * Builds a small pre-wizard installation in a temporary folder and checks it. The product database
 * should hold reference data but no configuration, and it should be in WAL mode. The price lists,
 * driver files, recorder INI and settings INI should agree with the returned paths and the driver
 * table.
 */
#include "tools/before_wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ini.h"
#include "platform/test_support.h"

namespace narvos::fixtures {
namespace {

namespace fs = std::filesystem;

// The table name is pasted into the SQL, so callers pass only the fixed names used below.
int64_t Count(db::Connection& conn, const std::string& table) {
  return conn.QueryScalar("SELECT count(*) FROM " + table)->AsInt();
}

TEST(BuildInstallationBeforeWizard, HoldsReferenceDataButNoConfiguration) {
  narvos::testing::TempDir dir;
  const FixtureModel model = BuildModel(FixturePlan::Small());
  const InstallationBeforeWizard f = BuildInstallationBeforeWizard(dir / "prog", model);

  auto product = db::OpenSqliteFile(f.product_db.string());
  // Sites, carriers, extensions, calls and the other configuration tables should all be empty
  // before the wizard runs.
  for (const char* empty : {"Siti", "Carrier", "CarrierSiti", "Derivati", "Rubrica", "Commesse",
                            "Chiamate", "GruppoDiDestinazioni"}) {
    EXPECT_EQ(Count(*product, empty), 0) << empty;
  }
  EXPECT_EQ(Count(*product, "Destinazioni"), static_cast<int64_t>(model.destinations.size()));
  EXPECT_EQ(Count(*product, "Calendario"), static_cast<int64_t>(model.calendar.size()));
  EXPECT_EQ(Count(*product, "Pabx"), static_cast<int64_t>(DeliveredDrivers().size()));
  EXPECT_EQ(product
                ->QueryScalar("SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' "
                              "AND sEntry = 'Valuta'")
                ->AsText(),
            "Euro");
  // The journal mode should still read "wal" after the builder's reopen and close.
  EXPECT_EQ(product->QueryScalar("PRAGMA journal_mode")->AsText(), "wal");

  // The price lists lie in the program folder, with the prefix database.
  ASSERT_EQ(f.price_lists.size(), model.carriers.size());
  // Every price list should be in the program folder and hold at least one Listino row.
  for (const fs::path& p : f.price_lists) {
    EXPECT_EQ(p.parent_path(), f.root);
    auto listino = db::OpenSqliteFile(p.string());
    EXPECT_GT(Count(*listino, "Listino"), 0) << p;
  }
  EXPECT_TRUE(fs::exists(f.prefissi_db));

  // Every delivered driver is indexed and names its brand and model.
  for (const DeliveredDriver& d : DeliveredDrivers()) {
    const ini::IniFile driver(f.driver_dir / d.file);
    EXPECT_EQ(driver.Read("Centralino", "Marca", "?"), d.marca);
    EXPECT_EQ(driver.Read("Centralino", "Modello", "?"), d.modello);
  }

  // One recording site, whose data file holds captured lines.
  const ini::IniFile recorder(f.recorder_ini);
  // Siti should contain exactly one key, the recording site's code.
  EXPECT_EQ(recorder.Keys("Siti"), std::vector<std::string>{kRecordingSiteCode});
  EXPECT_EQ(recorder.Read("Siti", kRecordingSiteCode, "?"), kRecordingSiteName);
  EXPECT_EQ(recorder.Read(kRecordingSiteCode, "Dati", "?"), f.data_file.string());
  EXPECT_GT(fs::file_size(f.data_file), 0u);

  const ini::IniFile settings(f.ini);
  EXPECT_EQ(settings.Read("Configurazione", "Client", "?"), "NO");
  EXPECT_EQ(settings.Read("Configurazione", "VersioneDB", "?"), "ACCESS");
  // Relative to the program folder, as every program resolves it.
  EXPECT_EQ(settings.Read("Configurazione", "DbForImp", "?"), "Narvos2000.mdb");
  EXPECT_EQ(settings.Read("Configurazione", "WorkDir", "?"), f.root.string());
  // Masking st_mode with 0777 keeps only the permission bits, so the settings INI is expected to
  // be readable and writable by its owner alone.
  struct stat st {};
  ASSERT_EQ(stat(f.ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace narvos::fixtures
