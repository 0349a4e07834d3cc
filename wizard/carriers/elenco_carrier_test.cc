/*
 * Tests ElencoCarrier against a temporary folder that SetUp fills with named price lists and with
 * files the scan must skip. The skipped files are a Null carrier name, a hidden file, a non-".mdb"
 * file, a list missing a table, one without carrier rows, a text file and a directory named like
 * price lists. Each test gets a fresh folder. Voci shows each entry with the file its index points
 * to, so the checks prove the tie between entry and file, not just the names.
 */
#include "wizard/carriers/elenco_carrier.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "tools/small_price_list.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using fixtures::SmallPriceList;

// One carrier row with the given name, nullopt for Null; every other part keeps the spec's
// defaults.
void Listino(const fs::path& path, std::optional<std::string> nome) {
  SmallPriceList s;
  s.carriers = {std::move(nome)};
  fixtures::WriteSmallPriceList(path, s);
}

// Entries as "name=file", in list order.
std::vector<std::string> Voci(const ElencoCarrier& e, const std::vector<VoceCarrier>& lista) {
  std::vector<std::string> out;
  for (const VoceCarrier& v : lista) out.push_back(v.nome + "=" + e.File(v));
  return out;
}

class ElencoCarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Listino(dir_ / "alfa.mdb", "Alfa");
    // An upper-case extension and a lower-case carrier name test the case-insensitive match and
    // sort.
    Listino(dir_ / "Beta.MDB", "beta");
    Listino(dir_ / "gemello1.mdb", "Gemello");
    // Two files whose carriers share a name.
    Listino(dir_ / "gemello2.mdb", "Gemello");
    Listino(dir_ / "nullo.mdb", std::nullopt);
    Listino(dir_ / ".nascosto.mdb", "Nascosto");
    Listino(dir_ / "altro.dat", "Altro");
    SmallPriceList incompleto;
    // A price list missing one table is rejected by the scan.
    incompleto.senza_tabelle = {"GruppoDiFasce"};
    fixtures::WriteSmallPriceList(dir_ / "incompleto.mdb", incompleto);
    SmallPriceList vuoto;
    // No carrier row at all.
    vuoto.carriers.clear();
    fixtures::WriteSmallPriceList(dir_ / "vuoto.mdb", vuoto);
    testing::WriteBytes(dir_ / "testo.mdb", "non è un database");
    // A directory whose name matches the pattern.
    fs::create_directory(dir_ / "cartella.mdb");
  }

  testing::TempDir dir_;
};

TEST_F(ElencoCarrierTest, ScanListsNamedPriceListsOnly) {
  // FileListini keeps the rejected databases by name; only the hidden file, the ".dat" file and
  // the directory are missing.
  EXPECT_EQ(FileListini(dir_.path()),
            (std::vector<std::string>{"alfa.mdb", "Beta.MDB", "gemello1.mdb", "gemello2.mdb",
                                      "incompleto.mdb", "nullo.mdb", "testo.mdb", "vuoto.mdb"}));
  ElencoCarrier e;
  // Without a new country the name is ignored and the program folder is scanned.
  e.CaricaListini(false, "Italia", dir_.path());
  EXPECT_EQ(e.sCartellaListini(), dir_.path());
  // Only the four named price lists take indices, in scan order.
  EXPECT_EQ(e.asFileCarrier(),
            (std::vector<std::string>{"alfa.mdb", "Beta.MDB", "gemello1.mdb", "gemello2.mdb"}));
  EXPECT_EQ(Voci(e, e.disponibili()),
            (std::vector<std::string>{"Alfa=alfa.mdb", "beta=Beta.MDB", "Gemello=gemello1.mdb",
                                      "Gemello=gemello2.mdb"}));
  EXPECT_TRUE(e.selezionati().empty());
  EXPECT_EQ(e.SelezioneDisponibili(), -1);
  // The path keeps the file's own spelling.
  EXPECT_EQ(e.Percorso(e.disponibili()[1]), dir_ / "Beta.MDB");
}

TEST_F(ElencoCarrierTest, SameNamedCarriersStayTiedToTheirFilesThroughMoves) {
  ElencoCarrier e;
  e.CaricaListini(false, "", dir_.path());
  e.SelezionaDisponibile(3);  // Gemello of gemello2.mdb
  e.Aggiungi();
  EXPECT_EQ(Voci(e, e.selezionati()), (std::vector<std::string>{"Gemello=gemello2.mdb"}));
  EXPECT_EQ(e.SelezioneDisponibili(), 2);  // the last entry takes the place
  // Position 2 now holds gemello1, so it follows gemello2.
  e.Aggiungi();
  EXPECT_EQ(Voci(e, e.selezionati()),
            (std::vector<std::string>{"Gemello=gemello2.mdb", "Gemello=gemello1.mdb"}));
  EXPECT_EQ(Voci(e, e.disponibili()), (std::vector<std::string>{"Alfa=alfa.mdb", "beta=Beta.MDB"}));
  // Position 2 no longer exists, so the last entry, beta at 1, is selected.
  EXPECT_EQ(e.SelezioneDisponibili(), 1);

  e.SelezionaSelezionato(0);
  // gemello2 goes back after beta, its sorted place.
  e.Rimuovi();
  EXPECT_EQ(Voci(e, e.disponibili()),
            (std::vector<std::string>{"Alfa=alfa.mdb", "beta=Beta.MDB", "Gemello=gemello2.mdb"}));
  EXPECT_EQ(Voci(e, e.selezionati()), (std::vector<std::string>{"Gemello=gemello1.mdb"}));
  // gemello1 took position 0.
  EXPECT_EQ(e.SelezioneSelezionati(), 0);
  EXPECT_EQ(e.SelezioneDisponibili(), 1);  // beta stays selected

  e.AggiungiTutto();
  EXPECT_TRUE(e.disponibili().empty());
  EXPECT_EQ(e.SelezioneDisponibili(), -1);
  EXPECT_EQ(Voci(e, e.selezionati()),
            (std::vector<std::string>{"Gemello=gemello1.mdb", "Alfa=alfa.mdb", "beta=Beta.MDB",
                                      "Gemello=gemello2.mdb"}));
  e.RimuoviTutto();
  EXPECT_TRUE(e.selezionati().empty());
  // Reinsertion sorts again, and the equal names return in the order they rejoin.
  EXPECT_EQ(Voci(e, e.disponibili()),
            (std::vector<std::string>{"Alfa=alfa.mdb", "beta=Beta.MDB", "Gemello=gemello1.mdb",
                                      "Gemello=gemello2.mdb"}));
}

TEST_F(ElencoCarrierTest, UrbanCarrierKeepsItsOwnFileWhenTwoShareAName) {
  ElencoCarrier e;
  e.CaricaListini(false, "", dir_.path());
  // gemello1; after the move the selection stays at 2, now gemello2.
  e.SelezionaDisponibile(2);
  e.Aggiungi();  // Gemello of gemello1.mdb
  e.Aggiungi();  // Gemello of gemello2.mdb
  const auto& scelti = e.selezionati();
  ASSERT_EQ(scelti.size(), 2u);

  // The urban carrier page: the second entry prices urban calls.
  const auto scelta = SceltaCarrierUrbano(scelti, 1);
  ASSERT_TRUE(scelta);
  EXPECT_EQ(e.File(scelta->urbano), "gemello2.mdb");
  EXPECT_EQ(e.File(scelta->principale), "gemello1.mdb");
  EXPECT_EQ(PosizioneVoce(scelti, scelta->urbano), 1);
  // The first entry urban, so the second becomes the main carrier.
  EXPECT_EQ(SceltaCarrierUrbano(scelti, 0)->urbano, scelti[0]);
  EXPECT_FALSE(SceltaCarrierUrbano(scelti, -1));

  // The summary page's refresh takes the urban entry's file, not the first
  // entry showing the same name.
  const auto& file = e.asFileCarrier();
  // Any area text but "-" counts.
  EXPECT_EQ(FileCarrierUrbanoRiepilogo("Milano", file, scelti, scelta->urbano), "gemello2.mdb");
  EXPECT_EQ(FileCarrierUrbanoRiepilogo("-", file, scelti, scelta->urbano), std::nullopt);
  // An urban entry no longer among the chosen ones leaves the value alone.
  EXPECT_EQ(FileCarrierUrbanoRiepilogo("Milano", file, std::span(scelti).first(1), scelta->urbano),
            std::nullopt);
}

TEST_F(ElencoCarrierTest, MovesWithoutSelectionAndDoubleClicks) {
  ElencoCarrier e;
  e.CaricaListini(false, "", dir_.path());
  // No selection after a scan, so both do nothing.
  e.Aggiungi();
  e.Rimuovi();
  EXPECT_EQ(e.disponibili().size(), 4u);
  EXPECT_TRUE(e.selezionati().empty());

  e.DoppioClicDisponibili();  // nothing selected: selects the first, moves nothing
  EXPECT_EQ(e.disponibili().size(), 4u);
  EXPECT_EQ(e.SelezioneDisponibili(), 0);
  e.DoppioClicDisponibili();  // moves Alfa
  EXPECT_EQ(Voci(e, e.selezionati()), (std::vector<std::string>{"Alfa=alfa.mdb"}));
  // beta took Alfa's place.
  EXPECT_EQ(e.SelezioneDisponibili(), 0);

  // No chosen entry is selected, so the first is selected.
  e.DoppioClicSelezionati();
  EXPECT_EQ(e.SelezioneSelezionati(), 0);
  EXPECT_EQ(e.selezionati().size(), 1u);
  // Removes Alfa; the emptied list is left without a selection.
  e.DoppioClicSelezionati();
  EXPECT_TRUE(e.selezionati().empty());
  EXPECT_EQ(e.SelezioneSelezionati(), -1);
  // Alfa went back before beta, which stays the selected entry.
  EXPECT_EQ(Voci(e, e.disponibili()).front(), "Alfa=alfa.mdb");
  EXPECT_EQ(e.SelezioneDisponibili(), 1);
  EXPECT_EQ(e.disponibili()[1].nome, "beta");
}

TEST_F(ElencoCarrierTest, RescanAddsNewPriceListsAndMovesTheReplacedOne) {
  ElencoCarrier e;
  e.CaricaListini(false, "", dir_.path());
  // Position 1 is beta.
  e.SelezionaDisponibile(1);
  e.Aggiungi();  // beta chosen
  Listino(dir_ / "zeta.mdb", "Zeta");
  // Null name, so the rescan skips it and uses no index.
  Listino(dir_ / "rotto.mdb", std::nullopt);
  e.Riscansiona("ALFA.mdb");  // alfa.mdb was replaced by the addition
  // Alfa, known and named, moves first; Zeta is new and joins the chosen list directly, in the
  // folder's sorted order.
  EXPECT_EQ(Voci(e, e.selezionati()),
            (std::vector<std::string>{"beta=Beta.MDB", "Alfa=alfa.mdb", "Zeta=zeta.mdb"}));
  EXPECT_EQ(e.selezionati().back().indice, 4);
  // The four earlier files plus zeta.mdb.
  EXPECT_EQ(e.asFileCarrier().size(), 5u);
  EXPECT_EQ(Voci(e, e.disponibili()),
            (std::vector<std::string>{"Gemello=gemello1.mdb", "Gemello=gemello2.mdb"}));

  // A replaced file that is chosen already moves nothing; a second rescan
  // adds nothing.
  e.Riscansiona("Beta.MDB");
  EXPECT_EQ(e.selezionati().size(), 3u);
  EXPECT_EQ(e.disponibili().size(), 2u);
}

TEST_F(ElencoCarrierTest, FirstPriceListOfAnEmptyFolderTakesIndexOne) {
  testing::TempDir vuota;
  ElencoCarrier e;
  e.CaricaListini(false, "", vuota.path());
  // Only the empty placeholder remains.
  EXPECT_EQ(e.asFileCarrier(), (std::vector<std::string>{""}));
  EXPECT_TRUE(e.disponibili().empty());
  Listino(vuota / "primo.mdb", "Primo");
  e.Riscansiona("primo.mdb");
  ASSERT_EQ(e.selezionati().size(), 1u);
  // Index 1, because the placeholder keeps index 0.
  EXPECT_EQ(e.selezionati()[0], (VoceCarrier{"Primo", 1}));
  EXPECT_EQ(e.asFileCarrier(), (std::vector<std::string>{"", "primo.mdb"}));
  EXPECT_EQ(e.Percorso(e.selezionati()[0]), vuota / "primo.mdb");
}

TEST_F(ElencoCarrierTest, CountryFolderIsScannedAndRescannedAlone) {
  // Upper case, to show that International is found regardless of case.
  const fs::path francia = dir_ / "INTERNATIONAL" / "Francia";
  fs::create_directories(francia);
  Listino(francia / "orange.mdb", "Orange");
  ElencoCarrier e;
  // The country is also given in another case.
  e.CaricaListini(true, "francia", dir_.path());
  // The folder as it is spelled on disk.
  EXPECT_EQ(e.sCartellaListini(), francia);
  EXPECT_EQ(Voci(e, e.disponibili()), (std::vector<std::string>{"Orange=orange.mdb"}));

  Listino(dir_ / "programma.mdb", "Programma");  // the program folder: not looked at
  Listino(francia / "sfr.mdb", "SFR");
  // sfr.mdb is new, so it joins the chosen list directly.
  e.Riscansiona("sfr.mdb");
  EXPECT_EQ(Voci(e, e.selezionati()), (std::vector<std::string>{"SFR=sfr.mdb"}));

  // No country: nothing scanned, the folder stays.
  e.CaricaListini(true, "", dir_.path());
  EXPECT_EQ(e.sCartellaListini(), francia);
  EXPECT_TRUE(e.disponibili().empty());
  EXPECT_TRUE(e.selezionati().empty());
  // Even with no scan, the lists and files are reset.
  EXPECT_EQ(e.asFileCarrier(), (std::vector<std::string>{""}));

  // A name that names no folder of its own: nothing scanned, not even the
  // program folder or International itself.
  for (const char* nome : {".", "..", "../..", "Francia/..", "/tmp"}) {
    SCOPED_TRACE(nome);
    EXPECT_FALSE(CartellaNazione(dir_.path(), nome));
    e.CaricaListini(true, nome, dir_.path());
    EXPECT_EQ(e.sCartellaListini(), francia);
    EXPECT_TRUE(e.disponibili().empty());
  }

  // A new scan discards the earlier choice.
  e.CaricaListini(false, "", dir_.path());
  // The four first named lists plus programma.mdb.
  EXPECT_EQ(e.disponibili().size(), 5u);
  EXPECT_TRUE(e.selezionati().empty());
}

}  // namespace
}  // namespace narvos::wizard
