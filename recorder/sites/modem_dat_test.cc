/*
 * Tests the line and "=" rules, the conversion of CP1252 names to UTF-8, finding the file in any
 * letter case, and the list delivered with the program.
 */
#include "recorder/sites/modem_dat.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::recorder {
namespace {

TEST(ModemDat, OneModelPerLineSplitAtTheFirstEquals) {
  // The lone LF and the lone CR each end a line, the second "=" of Due stays in its string, and
  // Tre keeps an empty string.
  EXPECT_EQ(ModelliDaTesto("Uno=ATX1\r\n\r\nsenza uguale\r\nDue=S0=0&C1\nTre=\rQuattro=Z"),
            (std::vector<ModelloModem>{
                {"Uno", "ATX1"}, {"Due", "S0=0&C1"}, {"Tre", ""}, {"Quattro", "Z"}}));
  EXPECT_EQ(ModelliDaTesto("Modem \xE0 toni=X\r\n"),
            (std::vector<ModelloModem>{{"Modem \xC3\xA0 toni", "X"}}));
  EXPECT_TRUE(ModelliDaTesto("").empty());
}

TEST(ModemDat, FoundWithoutRegardToCaseAndMissingGivesNone) {
  narvos::testing::TempDir dir;
  EXPECT_TRUE(LeggiModemDat(dir.path()).empty());
  narvos::testing::WriteBytes(dir / "MODEM.DAT", "Hayes=E0\r\n");
  EXPECT_EQ(LeggiModemDat(dir.path()), (std::vector<ModelloModem>{{"Hayes", "E0"}}));
}

TEST(ModemDat, TheDeliveredListHasGenericModels) {
  // Reads the delivered file named by RECORDER_MODEM_DAT; every model in it must have both a name
  // and a string.
  const std::filesystem::path delivered(RECORDER_MODEM_DAT);
  const auto models = LeggiModemDat(delivered.parent_path());
  ASSERT_GE(models.size(), 3u);
  EXPECT_EQ(models.front(), (ModelloModem{"Generico", "X3S0=0&M5&K0&C1&D2&R1"}));
  for (const ModelloModem& m : models) {
    EXPECT_FALSE(m.nome.empty());
    EXPECT_FALSE(m.stringa_init.empty()) << m.nome;
  }
}

}  // namespace
}  // namespace narvos::recorder
