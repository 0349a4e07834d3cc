/*
 * Tests the site list against settings files written with CartellaRecorder and against rows added
 * directly: what Carica reads, the closing rule, how editing moves the current row, and the port
 * number of a `Com` value.
 */
#include "recorder/sites/elenco_siti.h"

#include <gtest/gtest.h>

#include "recorder/testing/fakes.h"

namespace narvos::recorder {
namespace {

using testing::CartellaRecorder;

// In the order of the schedule kinds, so each expected column 3 names the kind directly.
const TestiRicorrenza kTesti = {"Continua", "Oraria", "Giornaliera", "Settimanale"};

TEST(ElencoSiti, ReadsEverySiteWithItsNameFlagAndSchedule) {
  CartellaRecorder c;
  // Each site covers one case: C's entry has no "=", so its name is "0"; D and F have no
  // SitoAbilitato and E's is not a number, all giving 0; Ricorrenza 5 and 127 both show as weekly,
  // -3 shows no schedule, and G has no section at all.
  c.ScriviIni(
      "[General]\r\nCom=COM3\r\n"
      "[Siti]\r\nA=Alfa\r\nB=Beta\r\nC\r\nD=Delta\r\nE=Eco\r\nF=Fox\r\nG=Golf\r\n"
      "[A]\r\nSitoAbilitato=1\r\nRicorrenza=0\r\n"
      "[B]\r\nSitoAbilitato=0\r\nRicorrenza=-1\r\n"
      "[C]\r\nSitoAbilitato= 2\r\nRicorrenza=-2\r\n"
      "[D]\r\nRicorrenza=5\r\n"
      "[E]\r\nSitoAbilitato=abc\r\nRicorrenza=127\r\n"
      "[F]\r\nRicorrenza=-3\r\n");
  ElencoSiti e;
  e.Carica(recini::RecorderIni(c.Ini()), kTesti);
  EXPECT_EQ(e.righe(), (std::vector<RigaSito>{{"Alfa", "A", 1, "Continua"},
                                              {"Beta", "B", 0, "Oraria"},
                                              {"0", "C", 2, "Giornaliera"},
                                              {"Delta", "D", 0, "Settimanale"},
                                              {"Eco", "E", 0, "Settimanale"},
                                              {"Fox", "F", 0, ""},
                                              {"Golf", "G", 0, ""}}));
  EXPECT_EQ(e.iNumSiti(), 7);
  EXPECT_EQ(e.corrente(), 0);
  EXPECT_EQ(e.SelectedSite(), "A");
  // Only A (1) and C (2) are non-zero.
  EXPECT_EQ(e.lAbilitate(), 2);
}

TEST(ElencoSiti, ListsEverySiteHoweverLongTheList) {
  CartellaRecorder c;
  // 300 entries, so that no limit on the list's length cuts off the last site.
  std::string ini = "[Siti]\r\n";
  for (int i = 0; i < 300; ++i)
    ini += "S" + std::to_string(i) + "=Sede " + std::to_string(i) + "\r\n";
  c.ScriviIni(ini);
  ElencoSiti e;
  e.Carica(recini::RecorderIni(c.Ini()), kTesti);
  ASSERT_EQ(e.righe().size(), 300u);
  EXPECT_EQ(e.righe().back().codice, "S299");
  EXPECT_EQ(e.righe().back().nome, "Sede 299");
}

TEST(ElencoSiti, AMissingSitiSectionGivesNoRows) {
  CartellaRecorder c;
  // Nothing is written before loading, so there is no `Siti` section to list.
  ElencoSiti e;
  e.Carica(recini::RecorderIni(c.Ini()), kTesti);
  EXPECT_TRUE(e.vuoto());
  EXPECT_EQ(e.corrente(), -1);
  EXPECT_EQ(e.SelectedSite(), "");
}

TEST(ElencoSiti, TheClosingRuleRefusesSeveralEnabledSitesWithAContinuousOne) {
  struct Case {
    const char* name;
    std::vector<RigaSito> righe;
    bool puo_chiudere;
  };
  // Closing is refused only when more than one row is enabled and one enabled row is continuous; a
  // disabled continuous row and an empty list both allow it.
  const Case cases[] = {
      {"one enabled continuous site", {{"a", "A", 1, "Continua"}, {"b", "B", 0, "Oraria"}}, true},
      {"two enabled, one continuous", {{"a", "A", 1, "Continua"}, {"b", "B", 1, "Oraria"}}, false},
      {"two enabled, none continuous",
       {{"a", "A", 1, "Giornaliera"}, {"b", "B", 1, "Oraria"}},
       true},
      {"a disabled continuous site",
       {{"a", "A", 0, "Continua"}, {"b", "B", 1, "Oraria"}, {"c", "C", 1, "Oraria"}},
       true},
      {"no site", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElencoSiti e;
    for (const RigaSito& r : c.righe) e.Aggiungi(r);
    EXPECT_EQ(e.PuoChiudere("Continua"), c.puo_chiudere);
  }
}

TEST(ElencoSiti, RowsAddedUpdatedAndRemovedMoveTheCurrentRow) {
  ElencoSiti e;
  e.Aggiungi({"a", "A", 1, "Continua"});
  e.Aggiungi({"b", "B", 1, "Oraria"});
  EXPECT_EQ(e.corrente(), 1);
  e.ImpostaCorrente(0);
  e.AggiornaCorrente(0, "Giornaliera");
  EXPECT_EQ(e.righe()[0], (RigaSito{"a", "A", 0, "Giornaliera"}));
  // Row 0 is removed and the last row, B, becomes current.
  e.RimuoviCorrente();
  EXPECT_EQ(e.SelectedSite(), "B");
  // Removing the only row leaves no current row.
  e.RimuoviCorrente();
  EXPECT_EQ(e.corrente(), -1);
}

TEST(ComPort, IsTheNumberOfTheTrailingDigits) {
  // "COM10" checks that a zero among the digits counts, "7" that no prefix is needed, and
  // "COM99999" that a number over 16 bits gives 0.
  const std::pair<const char*, int16_t> cases[] = {
      {"COM1", 1}, {"COM3", 3}, {"COM12", 12},   {"COM10", 10},        {"COMx", 0},
      {"", 0},     {"7", 7},    {"COM99999", 0}, {"COM032767", 32767},
  };
  for (const auto& [com, want] : cases) EXPECT_EQ(PortaDaCom(com), want) << com;
  StatoSiti s;
  // The caption ends with the `Com` value, which ComPort reads.
  s.caption = "Configurazione Narvo's Recorder - COM12";
  EXPECT_EQ(s.ComPort(), 12);
}

}  // namespace
}  // namespace narvos::recorder
