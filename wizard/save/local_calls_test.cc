// One-carrier set-ups saved with the adjustments of the working copy, and
// the costing engine pricing calls with what they wrote: a local call of the
// site's area with the urban tariff, a national call with the national one,
// adjacent and regional calls with the special tariffs.
#include <gtest/gtest.h>

#include "wizard/save/adjustments.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::Costo;
using testing::Righe;
using Strings = std::vector<std::string>;

// Adds to a price list a group `gruppo` priced as the urban group "Urbana
// Milano" and holding one area of type `tipo`, the way a carrier ships an
// adjacent or regional tariff.
void AggiungiTariffaSpeciale(db::Connection& listino, const std::string& gruppo,
                             const std::string& tipo) {
  // Gathers every Listino column except PKID and sGruppoDest_e, each prefixed with ", ". The list
  // then fits right after both "sGruppoDest_e" and "?" in the INSERT … SELECT, which copies every
  // "Urbana Milano" row under the new group name.
  std::string colonne;
  for (const db::ColumnInfo& c : listino.Columns("Listino")) {
    if (c.name == "PKID" || c.name == "sGruppoDest_e") continue;
    colonne += ", " + c.name;
  }
  const db::Value g[] = {gruppo};
  listino.Execute("INSERT INTO Listino (sGruppoDest_e" + colonne + ") SELECT ?" + colonne +
                      " FROM Listino WHERE sGruppoDest_e = 'Urbana Milano'",
                  g);
  // The new group holds the single area 39/0999, and the Destinazioni row below gives that area
  // the type `tipo`.
  listino.Execute(
      "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, '39', '0999')",
      g);
  const db::Value t[] = {tipo};
  listino.Execute(
      "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
      "VALUES ('39', '0999', 'Italia', 'Campione', ?)",
      t);
}

TEST(ChiamateLocaliTest, TheEnginePricesEachCallWithTheTariffTheSetUpGaveIt) {
  // A call is expected to cost exactly the urban or the national baseline measured before the
  // save.
  enum class Tariffa { kUrbana, kNazionale };
  struct Chiamata {
    std::string numero;
    const char* tipo;  // sTipoDestinazione_c
    Tariffa tariffa;
  };
  struct Case {
    const char* name;
    std::function<void(db::Connection& listino)> listino;  // the price list as delivered
    std::function<void(testing::Scelte&)> scelte;          // what the pages chose
    const char* gruppo_urbano;                             // the group at priority 3
    std::vector<Chiamata> chiamate;
  };
  // "02" is the site's area, checked at the start of each case, so this number is a local call.
  // The "06" number is a national one.
  const Chiamata locale = {"0212345678", "Locali", Tariffa::kUrbana};
  const Chiamata nazionale = {"0612345678", "Nazionali", Tariffa::kNazionale};
  const Case cases[] = {
      {"the price list's own urban tariff",
       nullptr,
       [](testing::Scelte& s) {
         s.adattamenti->ha_locali = true;
         s.adattamenti->gruppo_locali = "Urbana Milano";
       },
       "Urbana Milano",
       {locale, nazionale}},
      {"no urban tariff: the group picked on the urban tariff group page, duplicated",
       [](db::Connection& l) {
         // Renames the urban group in both Listino and GruppoDiDestinazioni, and retypes every
         // local destination as national. The price list then has no local-type destination at
         // all.
         l.Execute(
             "UPDATE Listino SET sGruppoDest_e = 'Tariffa Ridotta' "
             "WHERE sGruppoDest_e = 'Urbana Milano'");
         l.Execute(
             "UPDATE GruppoDiDestinazioni SET sDenominazione = 'Tariffa Ridotta' "
             "WHERE sDenominazione = 'Urbana Milano'");
         l.Execute("UPDATE Destinazioni SET sTipo = 'Nazionali' WHERE sTipo = 'Locali'");
       },
       [](testing::Scelte& s) {
         // The choices declare no local group and name the picked group on both the adjustments
         // and the assignments.
         s.adattamenti->ha_locali = false;
         s.adattamenti->gruppo_locali.clear();
         s.adattamenti->gruppo_urbano_scelto = s.assegnazioni.scelto_urbano = "Tariffa Ridotta";
         s.assegnazioni.gruppo_locali.clear();
       },
       "Locali_Teleconnessa",
       {locale, nazionale}},
      {"a price list whose destination groups have no key column",
       [](db::Connection& l) { testing::TogliChiave(l, "GruppoDiDestinazioni"); },
       [](testing::Scelte& s) {
         s.adattamenti->ha_locali = true;
         s.adattamenti->gruppo_locali = "Urbana Milano";
       },
       "Urbana Milano",
       {locale, nazionale}},
      {"an adjacent special tariff",
       [](db::Connection& l) { AggiungiTariffaSpeciale(l, "Tariffa Vicini", "Adiacenti"); },
       [](testing::Scelte& s) {
         s.adattamenti->ha_locali = true;
         s.adattamenti->gruppo_locali = "Urbana Milano";
         s.adattamenti->gruppi_speciali = s.assegnazioni.gruppi_speciali = 1;
         s.assegnazioni.ha_adiacenti = true;
       },
       "Urbana Milano",
       {locale, nazionale, {"0311234567", "Adiacenti", Tariffa::kUrbana}}},
      {"a regional special tariff",
       [](db::Connection& l) { AggiungiTariffaSpeciale(l, "Tariffa Regione", "Regionali"); },
       [](testing::Scelte& s) {
         s.adattamenti->ha_locali = true;
         s.adattamenti->gruppo_locali = "Urbana Milano";
         s.adattamenti->gruppi_speciali = s.assegnazioni.gruppi_speciali = 2;
         s.assegnazioni.ha_regionali = true;
       },
       "Urbana Milano",
       {locale, nazionale, {"0301234567", "Regionali", Tariffa::kUrbana}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh one-carrier installation, so price-list edits from earlier cases
    // can't carry over.
    testing::Installazione inst(testing::ModelloPiccolo(1));
    const fixtures::Carrier& carrier = inst.model.carriers.at(0);
    ASSERT_EQ(inst.model.sites.at(0).area, "02");
    // What the generated installation prices a two-minute call at: the
    // site's urban group, and the national group.
    const Costo urbana = testing::CostaChiamata(inst.folder.product_db, inst.model, locale.numero);
    const Costo nazionali =
        testing::CostaChiamata(inst.folder.product_db, inst.model, nazionale.numero);
    ASSERT_EQ(urbana.errore, "");
    ASSERT_GT(urbana.costo, 0);
    // The national baseline is strictly dearer, so a call priced with the wrong tariff shows up as
    // a wrong cost.
    ASSERT_GT(nazionali.costo, urbana.costo);

    // The carrier's price list is edited on disk before the default choices are built from the
    // installation.
    if (c.listino) c.listino(*OpenPriceList(inst.folder.root / carrier.file_name));
    testing::Scelte scelte = testing::SceltePerUnCarrier(inst.folder, inst.model);
    DatiAdattamenti a;
    a.file_urbano = a.file_principale = carrier.file_name;
    a.prefisso_area = "02";
    a.codice_nazione = "39";
    a.carrier_urbano = carrier.name;
    a.prefissi = inst.folder.prefissi_db;
    scelte.adattamenti = a;
    // The case's choices are applied after the defaults and override them.
    c.scelte(scelte);
    {
      auto conn = db::OpenSqliteFile(inst.folder.product_db.string());
      testing::FakeServices fake;
      testing::PaginaProva page;
      testing::Salva(*conn, scelte, fake.services(), page);
      // Exactly one priority-3 row is expected, holding the group named for the case.
      EXPECT_EQ(Righe(*conn, "SELECT sGruppoDestinazioni FROM CarrierSiti WHERE iPriorita = 3"),
                Strings{c.gruppo_urbano});
      // The connection is closed before the calls below are priced from the same product database
      // file.
      conn->Close();
    }
    for (const Chiamata& chiamata : c.chiamate) {
      SCOPED_TRACE(chiamata.numero);
      const Costo costo =
          testing::CostaChiamata(inst.folder.product_db, inst.model, chiamata.numero);
      EXPECT_EQ(costo.errore, "");
      EXPECT_EQ(costo.carrier, carrier.name);
      EXPECT_EQ(costo.tipo, chiamata.tipo);
      EXPECT_DOUBLE_EQ(costo.costo,
                       chiamata.tariffa == Tariffa::kUrbana ? urbana.costo : nazionali.costo);
    }
  }
}

}  // namespace
}  // namespace narvos::wizard
