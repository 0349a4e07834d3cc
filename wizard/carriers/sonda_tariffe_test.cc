/*
 * Tests the price-list probes on small price lists that the fixture writes to a temporary
 * directory. Each builder shapes one case: several urban areas, ties broken by the presence of
 * national areas or by row counts, an urban area with no group, missing tariffs, and special
 * types. The tests check the urban and main-carrier probe results, the selectable groups and the
 * individual group queries. They also check that probing leaves the file's bytes unchanged and
 * that unopenable or incomplete files raise db::DbError.
 */
#include "wizard/carriers/sonda_tariffe.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "tools/small_price_list.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

// Lets gtest print a SondaUrbana on failure. "-" marks a national probe that was not run.
void PrintTo(const SondaUrbana& s, std::ostream* out) {
  *out << "{" << s.ha_locali << ", \"" << s.gruppo_locali << "\", "
       << (s.ha_nazionali ? (*s.ha_nazionali ? "true" : "false") : "-") << "}";
}

namespace {

namespace fs = std::filesystem;
using fixtures::SmallPriceList;

const TipiDestinazione kTipi = {"Distrettuali", "Locali", "Nazionali", "Adiacenti", "Regionali"};

// Urban areas 02, 06 and 011: 06 is the greatest in text order. Of the
// groups holding 06, Zeta and Alfa hold it once, Beta twice; neither Zeta
// nor Alfa holds a national area, and Zeta has fewer rows in all.
SmallPriceList PiuAreeLocali() {
  // "LOCALI" in capitals still counts as urban. Area 06 is held by Zeta once, by Beta twice (the
  // 41 row counts, as areas match alone), and by Alfa once. Zeta wins over Alfa with 1 row in all
  // against 3, although only Alfa and Nazionale are priced.
  SmallPriceList s;
  s.destinazioni = {{"39", "02", "Locali"},  {"39", "06", "LOCALI"}, {"39", "011", "Locali"},
                    {"39", "051", "Nazionali"}, {"41", "06", "Internazionali"}};
  s.gruppi = {{"Zeta", "39", "06"},  {"Beta", "39", "06"}, {"Beta", "41", "06"},
              {"Alfa", "39", "02"},  {"Alfa", "39", "06"}, {"Alfa", "39", "011"},
              {"Nazionale", "39", "051"}};
  s.prezzi = {{"Alfa"}, {"Nazionale"}};
  return s;
}

// The greatest urban area 069 is held once by the national group and once by
// the urban group of its own city, as the generated price lists hold a second
// site's area: the urban group wins although the national one sorts first.
SmallPriceList AreaAncheNazionale() {
  // Text order makes 069 the greatest. Nazionale and Urbana Roma each hold it once and have 2 rows
  // in all, but Nazionale also holds the national 011.
  SmallPriceList s;
  s.destinazioni = {{"39", "02", "Locali"},
                    {"39", "069", "Locali"},
                    {"39", "06", "Locali"},
                    {"39", "011", "Nazionali"}};
  s.gruppi = {{"Nazionale", "39", "011"},   {"Nazionale", "39", "069"},
              {"Urbana Roma", "39", "06"},  {"Urbana Roma", "39", "069"},
              {"Urbana Milano", "39", "02"}};
  s.prezzi = {{"Nazionale"}, {"Urbana Roma"}, {"Urbana Milano"}};
  return s;
}

// The same tie between two groups without national areas: the one with the
// fewer rows in all wins over the one whose name sorts first.
SmallPriceList AreaInDueUrbane() {
  // Alfa has 3 rows and Roma 2, and neither holds 011, so Roma wins over the earlier name.
  SmallPriceList s = AreaAncheNazionale();
  s.gruppi = {{"Alfa", "39", "02"},   {"Alfa", "39", "06"},   {"Alfa", "39", "069"},
              {"Roma", "39", "069"}, {"Roma", "39", "06"},   {"Nazionale", "39", "011"}};
  s.prezzi = {{"Alfa"}, {"Roma"}, {"Nazionale"}};
  return s;
}

// An urban tariff whose greatest urban area (09) no group holds.
SmallPriceList AreaLocaleSenzaGruppo() {
  // GruppoLocali gives nullopt for area 09, so the probe moves on to the national tariffs.
  SmallPriceList s;
  s.destinazioni = {{"39", "09", "Locali"}, {"39", "02", "Locali"}, {"39", "06", "Nazionali"}};
  s.gruppi = {{"Urbana", "39", "02"}, {"Nazionale", "39", "06"}};
  s.prezzi = {{"Urbana"}, {"Nazionale"}};
  return s;
}

SmallPriceList SoloNazionali() {
  SmallPriceList s;
  s.destinazioni = {{"39", "02", "Locali"}, {"39", "06", "Nazionali"}};
  s.gruppi = {{"Urbana", "39", "02"}, {"Nazionale", "39", "06"}};
  // With no Listino row for "Urbana", the join finds no urban tariffs.
  s.prezzi = {{"Nazionale"}};  // the urban group has no tariff
  return s;
}

SmallPriceList Nessuna() {
  SmallPriceList s;
  // Only a "Cellulari" row, a type outside kTipi, so every probe comes up empty.
  s.destinazioni = {{"39", "335", "Cellulari"}};
  s.gruppi = {{"Mobile", "39", "335"}};
  s.prezzi = {{"Mobile"}};
  return s;
}

SmallPriceList Speciali() {
  SmallPriceList s;
  // Every kTipi type has a priced group. "Mobile" is priced but of type "Cellulari", so it is not
  // selectable. "Altra nazionale" is priced twice and is listed once.
  s.destinazioni = {{"39", "02", "Locali"},       {"39", "0331", "Adiacenti"},
                    {"39", "0332", "Adiacenti"},  {"39", "035", "Regionali"},
                    {"39", "06", "Nazionali"},     {"39", "011", "Nazionali"},
                    {"39", "0371", "Distrettuali"}, {"39", "335", "Cellulari"}};
  s.gruppi = {{"Urbana", "39", "02"},        {"Vicini", "39", "0331"}, {"Vicini", "39", "0332"},
              {"Regione", "39", "035"},      {"Nazionale", "39", "06"}, {"Nazionale", "39", "011"},
              {"Altra nazionale", "39", "06"}, {"Distretto", "39", "0371"},
              {"Mobile", "39", "335"}};
  s.prezzi = {{"Urbana"},    {"Vicini"},    {"Vicini"},   {"Regione"},  {"Nazionale"},
              {"Distretto"}, {"Mobile"},    {"Altra nazionale"}, {"Altra nazionale"}};
  return s;
}

class SondaTariffeTest : public ::testing::Test {
 protected:
  fs::path Scrivi(const std::string& name, const SmallPriceList& spec) {
    const fs::path p = dir_ / name;
    fixtures::WriteSmallPriceList(p, spec);
    return p;
  }
  testing::TempDir dir_;
};

TEST_F(SondaTariffeTest, UrbanProbeFindsTheGroupOrFallsBackToTheNationalProbe) {
  struct Case {
    const char* name;
    SmallPriceList spec;
    bool sonda_nazionali;
    SondaUrbana want;
  };
  const Case cases[] = {
      {"urban tariff", fixtures::PriceListWithUrbanTariff("A"), true, {true, "Urbana Milano", {}}},
      {"several urban areas: greatest, fewest rows for it, fewest in all", PiuAreeLocali(), true,
       {true, "Zeta", {}}},
      {"a tie with the national group: the group without national areas",
       AreaAncheNazionale(), true, {true, "Urbana Roma", {}}},
      {"a tie of two urban groups: the smaller", AreaInDueUrbane(), true, {true, "Roma", {}}},
      {"greatest urban area in no group", AreaLocaleSenzaGruppo(), true, {false, "", true}},
      {"urban group without tariff", SoloNazionali(), true, {false, "", true}},
      {"national probe not asked", SoloNazionali(), false, {false, "", std::nullopt}},
      {"neither", Nessuna(), true, {false, "", false}},
  };
  // A separate file per case, so each probe reads only its own price list.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = Scrivi("u" + std::to_string(n++) + ".mdb", c.spec);
    const std::string before = testing::ReadBytes(p);
    EXPECT_EQ(SondaCarrierUrbano(p, kTipi, c.sonda_nazionali), c.want);
    // Unchanged bytes show that the probe opened the file read-only.
    EXPECT_EQ(testing::ReadBytes(p), before);
  }
}

TEST_F(SondaTariffeTest, MainCarrierFlagsAndSelectableGroups) {
  const fs::path speciali = Scrivi("speciali.mdb", Speciali());
  EXPECT_EQ(SondaCarrierPrincipale(speciali, kTipi), (TariffePrincipale{true, true, true}));
  EXPECT_EQ(GruppiSelezionabili(speciali, kTipi),
            (std::vector<std::string>{"Altra nazionale", "Distretto", "Nazionale", "Regione",
                                      "Urbana", "Vicini"}));
  const fs::path nessuna = Scrivi("nessuna.mdb", Nessuna());
  EXPECT_EQ(SondaCarrierPrincipale(nessuna, kTipi), (TariffePrincipale{false, false, false}));
  EXPECT_TRUE(GruppiSelezionabili(nessuna, kTipi).empty());
}

TEST_F(SondaTariffeTest, GroupQueriesOfTheAdjustments) {
  const fs::path p = Scrivi("speciali.mdb", Speciali());
  auto conn = ApriSolaLettura(p);
  const SondaTariffe sonda(*conn);
  // Nazionale and Altra nazionale each have two joined national rows: the
  // name decides.
  EXPECT_EQ(sonda.GruppoNazionale("Nazionali"), "Altra nazionale");
  const std::string vicini[] = {"Adiacenti"};
  EXPECT_EQ(sonda.GruppiConTariffe(vicini), (std::vector<std::string>{"Vicini"}));
  EXPECT_TRUE(sonda.GruppoHaDestinazioneDelTipo("Nazionale", "Nazionali"));
  EXPECT_FALSE(sonda.GruppoHaDestinazioneDelTipo("Vicini", "Nazionali"));
  // "vicini" matches "Vicini" without regard to letter case.
  EXPECT_EQ(sonda.RigheGruppo("vicini"), 2);
  // Area 06 is held by both Nazionale and Altra nazionale.
  EXPECT_EQ(sonda.RigheDellArea("06"), 2);
  EXPECT_EQ(sonda.PrimaAreaDelTipo("Adiacenti"), "0331");
  EXPECT_EQ(sonda.PrimoGruppoDellArea("06"), "Nazionale");
  EXPECT_EQ(sonda.PrimoGruppoDellArea("999"), std::nullopt);
  EXPECT_EQ(sonda.AreaMaggiore("Regionali"), "035");
  // The greatest regional area, 035, is held only by Regione, so no tie-break runs.
  EXPECT_EQ(sonda.GruppoLocali("Regionali", "Nazionali"), "Regione");
  EXPECT_EQ(sonda.AreaMaggiore("Sconosciuto"), std::nullopt);
  EXPECT_EQ(sonda.GruppoNazionale("Sconosciuto"), std::nullopt);
}

TEST_F(SondaTariffeTest, UnopenablePriceListReachesTheCaller) {
  // A file that exists but is not a database.
  testing::WriteBytes(dir_ / "testo.mdb", "testo");
  EXPECT_THROW(SondaCarrierUrbano(dir_ / "manca.mdb", kTipi, true), db::DbError);
  EXPECT_THROW(SondaCarrierPrincipale(dir_ / "testo.mdb", kTipi), db::DbError);
  // Opening a missing price list must not create it.
  EXPECT_FALSE(fs::exists(dir_ / "manca.mdb"));
  SmallPriceList senza = Nessuna();
  // Drops Destinazioni from the written file, so the join query fails.
  senza.senza_tabelle = {"Destinazioni"};
  EXPECT_THROW(SondaCarrierUrbano(Scrivi("senza.mdb", senza), kTipi, true), db::DbError);
}

}  // namespace
}  // namespace narvos::wizard
