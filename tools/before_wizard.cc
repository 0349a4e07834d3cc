/*
 * Builds a program folder in the state before the wizard first runs. The folder gets the settings
 * INI, the product database with reference rows only, the prefix database, the price lists, the
 * driver files and the recorder folder. A single driver table feeds both the database's Pabx rows
 * and the driver files, so the two always name the same drivers. The paths are worked out first
 * and the build stops if a product database is already there. Each database or file is announced
 * to the plan (WillMake, WillMakeDatabase) before it is written.
 */
#include "tools/before_wizard.h"

#include <stdexcept>
#include <system_error>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/db/values.h"
#include "schema/schema.h"

namespace narvos::fixtures {

namespace fs = std::filesystem;

namespace {

// Each entry gives the driver file name, the brand and the model, in the DeliveredDriver field
// order.
constexpr DeliveredDriver kDrivers[] = {
    {"astra_ax100.drv", "Astra", "AX 100"},
    {"borealis_b20.drv", "Borealis", "B 20"},
    {"corvina_c5.drv", "Corvina", "C 5"},
    {"dalba_dx.drv", "D'Alba", "DX"},
};

// Some lines as a PBX prints its calls; what they mean is the import
// program's business.
constexpr std::string_view kDatiCatturati =
    "13/12/26 08:15 00:01:23 201 1 0612345678\r\n"
    "13/12/26 08:17 00:00:41 202 2 0287654321\r\n"
    "13/12/26 09:02 00:05:10 201 1 3471234567\r\n"
    "13/12/26 09:30 00:00:12 203 3 0039061234\r\n";

// Turns an INI write that reports failure into a filesystem_error carrying the file's path and the
// error code, so a partly written folder does not go unnoticed.
void Write(const ini::IniFile& file, std::string_view section, std::string_view key,
           std::string_view value) {
  std::error_code ec;
  if (!file.Write(section, key, value, &ec)) {
    throw std::filesystem::filesystem_error("write", file.path(), ec);
  }
}

}  // namespace

std::span<const DeliveredDriver> DeliveredDrivers() { return kDrivers; }

void WriteReferenceDataBeforeWizard(db::Connection& conn, const FixtureModel& m) {
  SetOption(conn, "Process", "Nazione", "39", "39");
  SetOption(conn, "Configurazione", "PrefissoInternazionale", "00", "00");
  SetOption(conn, "Configurazione", "Valuta", "Euro", nullptr);
  for (const auto& r : m.calendar) {
    // A calendar row with no date is written as a null value.
    db::Value p[] = {r.data ? db::Value(*r.data) : db::Value(), int64_t{r.giorno}, int64_t{r.tipo}};
    conn.Execute("INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (?, ?, ?)", p);
  }
  WriteDestinations(conn, m, "Destinazioni");
  // One Pabx row per driver, matching the driver files written later from the same table.
  for (const DeliveredDriver& d : kDrivers) {
    db::Value p[] = {d.marca, d.modello, d.file};
    conn.Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", p);
  }
}

InstallationBeforeWizard BuildInstallationBeforeWizard(const fs::path& dir,
                                                       const FixtureModel& model) {
  InstallationBeforeWizard f;
  const FixturePlan& plan = model.plan;
  MakeFolders(plan, dir);
  // The absolute, normalized root is what all other paths are built from, and it is also written
  // as WorkDir.
  f.root = fs::absolute(dir).lexically_normal();
  f.ini = f.root / "Narvos2000.ini";
  f.product_db = f.root / "Narvos2000.mdb";
  f.prefissi_db = f.root / "Prefissi.mdb";
  f.driver_dir = f.root / "driver";
  f.recorder_dir = f.root / "NarvosRec1";
  f.recorder_ini = f.recorder_dir / "Narvosrec.ini";
  f.data_file = f.recorder_dir / "NarvosRec.txt";
  // The check comes after only the root folder has been made, so an existing installation is
  // refused before any of its files are touched.
  if (fs::exists(f.product_db)) throw std::runtime_error(FolderInUse(f.root, f.product_db));
  MakeFolders(plan, f.driver_dir);
  MakeFolders(plan, f.recorder_dir);

  f.price_lists = CreatePriceLists(f.root, model);
  CreatePrefissi(f.prefissi_db, model);
  {
    WillMakeDatabase(plan, f.product_db);
    // The schema is created first, and the reference rows are then written inside one transaction
    // on that connection.
    auto conn = schema::CreateProductDatabase(f.product_db);
    db::Transaction tx(*conn);
    WriteReferenceDataBeforeWizard(*conn, model);
    tx.Commit();
  }
  {
    // Opening once with WAL enabled and closing again leaves the database file in WAL journal
    // mode, which the test checks.
    db::OpenOptions wal;
    wal.wal = true;
    db::OpenSqliteFile(f.product_db.string(), wal)->Close();
  }

  for (const DeliveredDriver& d : kDrivers) {
    const ini::IniFile driver(f.driver_dir / d.file);
    WillMake(plan, driver.path());
    Write(driver, "Centralino", "Marca", d.marca);
    Write(driver, "Centralino", "Modello", d.modello);
    // The DLL name is the driver's file stem with ".dll"; for example, "astra_ax100.drv" gives
    // "astra_ax100.dll".
    Write(driver, "Prescanning", "DllFile", fs::path(d.file).stem().string() + ".dll");
  }

  WriteFile(plan, f.data_file, kDatiCatturati);
  const ini::IniFile recorder(f.recorder_ini);
  WillMake(plan, recorder.path());
  Write(recorder, "General", "Com", "COM1");
  Write(recorder, "General", "Log", (f.recorder_dir / "Narvosrec.log").string());
  // Section Siti maps the site code to its name, and a section named by the code holds that site's
  // port settings and its file paths.
  Write(recorder, "Siti", kRecordingSiteCode, kRecordingSiteName);
  Write(recorder, kRecordingSiteCode, "SitoAbilitato", "1");
  Write(recorder, kRecordingSiteCode, "Dispositivo", "COM");
  Write(recorder, kRecordingSiteCode, "MODEM", "0");
  Write(recorder, kRecordingSiteCode, "Baud", "9600");
  Write(recorder, kRecordingSiteCode, "BitDati", "8");
  Write(recorder, kRecordingSiteCode, "Parita", "N");
  Write(recorder, kRecordingSiteCode, "Stop", "1");
  Write(recorder, kRecordingSiteCode, "Ricorrenza", "0");
  Write(recorder, kRecordingSiteCode, "Dati", f.data_file.string());
  Write(recorder, kRecordingSiteCode, "Dati2", (f.recorder_dir / "VRemoto.txt").string());
  Write(recorder, kRecordingSiteCode, "Storico", (f.recorder_dir / "Storico.txt").string());

  const ini::IniFile settings(f.ini);
  WillMake(plan, settings.path());
  Write(settings, "Configurazione", "Client", "NO");
  Write(settings, "Configurazione", "VersioneDB", "ACCESS");
  // Only the file name is stored, so the database is found relative to the program folder.
  Write(settings, "Configurazione", "DbForImp", f.product_db.filename().string());
  Write(settings, "Configurazione", "WorkDir", f.root.string());
  // The DSN, login and password are written as empty values.
  Write(settings, "Configurazione", "DSNNarvos", "");
  Write(settings, "Configurazione", "LoginID", "");
  Write(settings, "Configurazione", "PwdID", "");
  return f;
}

}  // namespace narvos::fixtures
