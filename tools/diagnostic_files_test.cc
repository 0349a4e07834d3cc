/*
 * Checks AddDiagnosticFiles on a small model. The driver file must gain a DllFile entry naming the
 * library while keeping its other sections, and the library must exist. For each site, sFileDati,
 * the data and history file sizes and the recorder settings must agree with the alternating
 * recorder folders. A second folder built from the same model must produce a byte-identical data
 * file.
 */
#include "tools/diagnostic_files.h"

#include <gtest/gtest.h>

#include "platform/ini.h"
#include "platform/test_support.h"

namespace narvos::fixtures {
namespace {

namespace fs = std::filesystem;
using ::narvos::testing::ReadBytes;
using ::narvos::testing::TempDir;

TEST(DiagnosticFilesTest, TwoRecorderFoldersAndTheDriversLibrary) {
  TempDir dir;
  // The small plan has three sites, which is why the loop must see exactly three Siti rows.
  const FixtureModel model = BuildModel(FixturePlan::Small());
  const ProgramFolder folder = BuildProgramFolder(dir / "prog", model);
  AddDiagnosticFiles(folder, model);

  const fs::path driver = folder.work_dir / "driver";
  EXPECT_EQ(ini::IniFile(driver / "astra_ax100.drv").Read("Prescanning", "DllFile", ""),
            kPbxLibrary);
  // An entry that was already in the driver file must survive the appended section.
  EXPECT_EQ(ini::IniFile(driver / "astra_ax100.drv").Read("Centralino", "Marca", ""), "Astra");
  EXPECT_TRUE(fs::exists(driver / kPbxLibrary));

  auto product = db::OpenSqliteFile(folder.product_db.string());
  int n = 0;
  for (auto cur = product->Query("SELECT sCodice, sFileDati FROM Siti ORDER BY lPKId"); !cur->Eof();
       cur->MoveNext(), ++n) {
    const std::string code = cur->Get(0).AsText();
    const fs::path data(cur->Get(1).AsText());
    // Rows read in lPKId order are expected to alternate between the folders, starting with
    // NarvosRec1.
    const fs::path recorder = folder.root / (n % 2 == 0 ? "NarvosRec1" : "NarvosRec2");
    SCOPED_TRACE(code);
    EXPECT_EQ(data, recorder / (code + ".dat"));
    EXPECT_EQ(fs::file_size(data), static_cast<uintmax_t>(kRecorderDataBytes));
    const ini::IniFile rec(recorder / "Narvosrec.ini");
    EXPECT_FALSE(rec.Read("Siti", code, "").empty());
    // The history file's path comes from the site's own section of Narvosrec.ini instead of being
    // rebuilt from the site code.
    const fs::path storico(rec.Read(code, "Storico", ""));
    EXPECT_EQ(fs::file_size(storico), static_cast<uintmax_t>(kRecorderHistoryBytes));
    EXPECT_EQ(rec.Read(code, "Dati", ""), data.string());
    EXPECT_TRUE(fs::exists(recorder / "Narvosrec.log"));
  }
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(ReadBytes(folder.root / "Wizard.log").empty());
  // The same model gives the same files.
  TempDir again;
  const ProgramFolder second = BuildProgramFolder(again / "prog", model);
  AddDiagnosticFiles(second, model);
  // MI is the first site, so its data file is in NarvosRec1 in both folders.
  const std::string a = ReadBytes(folder.root / "NarvosRec1" / "MI.dat");
  EXPECT_EQ(a, ReadBytes(second.root / "NarvosRec1" / "MI.dat"));
}

}  // namespace
}  // namespace narvos::fixtures
