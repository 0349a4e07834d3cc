// The adjustments of a working copy: the urban adjustment of the
// single-country edition, the custom destination types and the generic urban
// adjustment, each on small working copies made for the case.
#include "wizard/save/adjustments.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/test_support.h"
#include "schema/schema.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

using testing::Righe;
using testing::TogliChiave;
using Strings = std::vector<std::string>;
using Coppie = std::vector<std::pair<std::string, std::string>>;

// A working copy, a product database and a prefix database of their own;
// the site is in area 02 of country 39, its urban carrier "Alfa".
struct Banco {
  // Each Banco owns a fresh temporary directory, so every case below starts from the same working
  // copy, product database and prefix database, with no rows left by another case. The working
  // copy holds one carrier, Alfa.
  Banco() : product(testing::kSqlite, dir.path()) {
    copia = schema::CreateListinoDatabase(dir.path() / "Alfa.mdb");
    copia->Execute("INSERT INTO Carrier (NomeCarrier) VALUES ('Alfa')");
    // Both carrier files name the same file, so AdattaCopiaDiLavoro on "Alfa.mdb" runs both the
    // urban and the main block; the test there expects "alfa.mdb" to match neither.
    dati.file_urbano = dati.file_principale = "Alfa.mdb";
    dati.prefisso_area = "02";
    dati.codice_nazione = "39";
    dati.carrier_urbano = "Alfa";
    dati.prefissi = dir.path() / "Prefissi.mdb";
    auto prefissi = schema::CreatePrefissiDatabase(dati.prefissi);
    // NearbyAreas gives area 02 the neighbours 031 and 0331; 0774 belongs to 06, so an adjacency
    // step run for the site's 02 has to leave it out.
    for (const auto& [src, dst] : Coppie{{"02", "031"}, {"02", "0331"}, {"06", "0774"}}) {
      const db::Value p[] = {src, dst};
      prefissi->Execute("INSERT INTO NearbyAreas (SrcArea, DstArea) VALUES (?, ?)", p);
    }
    // Lombardia holds 02, 031, 0331 and 030, so the regional step for the site in 02 looks for
    // 031, 0331 and 030. The rows are written out of area order (06 before 0331), so reading in
    // written order on keyless tables differs from reading in sorted order.
    for (const auto& [area, regione] : Coppie{{"02", "Lombardia"},
                                              {"031", "Lombardia"},
                                              {"06", "Lazio"},
                                              {"0331", "Lombardia"},
                                              {"030", "Lombardia"}}) {
      const db::Value p[] = {area, regione};
      prefissi->Execute("INSERT INTO Regionali (sPrefisso, sRegione) VALUES (?, ?)", p);
    }
  }

  // Group rows (group, area), in key order.
  void Gruppi(const Coppie& righe) {
    // Every group row gets country 39; a row of another country has to be inserted by hand, as the
    // sub-area test does.
    for (const auto& [gruppo, area] : righe) {
      const db::Value p[] = {gruppo, area};
      copia->Execute(
          "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, '39', ?)",
          p);
    }
  }
  // Destinations (area, type) of country 39, in both databases.
  void Tipi(const Coppie& righe) {
    // Each destination goes into both databases, so the two start with equal types and a test can
    // tell whether a step changed both or only one.
    for (const auto& [area, tipo] : righe) {
      const db::Value p[] = {area, tipo};
      for (db::Connection* c : {copia.get(), &product.conn()}) {
        c->Execute("INSERT INTO Destinazioni (sNazione, sArea, sTipo) VALUES ('39', ?, ?)", p);
      }
    }
  }
  // `n` tariff rows of a group, told apart by their costs.
  void Tariffe(const std::string& gruppo, int n) {
    // Row i costs 0.01*(i+1) and starts at 60*i, so n = 3 writes costs 0.01, 0.02 and 0.03 with
    // starts 0, 60 and 120, all ending at 9999. A group never passed here has no Listino rows,
    // like Vuoto in the first test.
    for (int i = 0; i < n; ++i) {
      const db::Value p[] = {gruppo, Currency::FromDouble(0.01 * (i + 1)), int64_t{60 * i}};
      copia->Execute(
          "INSERT INTO Listino (sGruppoDest_e, sFasciaOraria_e, iTipoGiorno_e, cCostoMinuto, "
          "lDurataInizio, lDurataFine, iArrotCosto) VALUES (?, 'Piena', 1, ?, ?, 9999, 0.5)",
          p);
    }
  }

  // Group rows in the order they were written.
  Strings GruppiOra() {
    // The ordering column comes from OrdineRighe for this table rather than being fixed, so the
    // same listing serves after SenzaChiavi. Each row reads "group|country|area", e.g.
    // "Nazionale|39|02".
    return Righe(*copia, "SELECT sDenominazione, sNazione, sArea FROM GruppoDiDestinazioni "
                         "ORDER BY " +
                             OrdineRighe(*copia, "GruppoDiDestinazioni"));
  }
  // The tables the adjustments read rows of in order, without their keys.
  void SenzaChiavi() {
    // The prefix database is opened again because the constructor's connection to it ended with
    // the constructor. Both Regionali and NearbyAreas lose their keys, since the custom types read
    // them in order.
    TogliChiave(*copia, "GruppoDiDestinazioni");
    auto prefissi = db::OpenSqliteFile(dati.prefissi.string());
    for (const char* t : {"Regionali", "NearbyAreas"}) TogliChiave(*prefissi, t);
  }
  static Strings TipiDi(db::Connection& c) {
    // Rows read "area|type" in text order of the area, so "011" comes before "02" and "3" after
    // "06". There is no country filter, so a row of another country would show up too.
    return Righe(c, "SELECT sArea, sTipo FROM Destinazioni ORDER BY sArea");
  }

  // dir is declared before product and copia so that it is built first, for product's constructor
  // to use its path, and destroyed last, after the connections into it.
  narvos::testing::TempDir dir;
  testing::ProductDb product;
  std::unique_ptr<db::Connection> copia;
  DatiAdattamenti dati;
  Texts texts;
};

// ------------------------------------------------------------ SistemaUrbane

TEST(SistemaUrbaneTest, MakesTheLocalAreaUrbanInBothBranches) {
  struct Case {
    const char* name;
    bool ha_locali;
    const char* gruppo_locali;  // as the carrier pages left it
    const char* scelto;         // the group picked on the urban tariff group page
    Coppie gruppi;
    Strings gruppi_attesi;
    Strings tipi_attesi;  // in both databases
    // The group name the step returns: Locali_ followed by the urban carrier when a tariff was
    // picked, gruppo_locali when the price list's own urban group is kept.
    const char* ritorno;
    int64_t tariffe;  // Listino rows the step adds
  };
  // With the price list's own urban group, the site's area 02 is typed Locali and 011 and 06
  // national in both databases; the branch without one types every area Locali.
  const Strings nazionali_tranne_02 = {"011|Nazionali", "02|Locali", "06|Nazionali"};
  // The first two cases use a picked tariff (ha_locali false): a Locali_Alfa row for 02 is
  // appended whether or not the picked group has tariffs, and only its tariff rows are copied, 3
  // for Ridotta and 0 for Vuoto. The last four keep the price list's urban group: its first area
  // becomes 02, and the group that held 02 takes the area given up unless it covers that area
  // already. A group name with no rows, Nessuno, moves nothing.
  const Case cases[] = {
      {"picked group without tariff rows; other areas keep Locali",
       false,
       "",
       "Vuoto",
       {{"Nazionale", "02"}, {"Nazionale", "06"}},
       {"Nazionale|39|02", "Nazionale|39|06", "Locali_Alfa|39|02"},
       {"011|Locali", "02|Locali", "06|Locali"},
       "Locali_Alfa",
       0},
      {"picked group's three rows copied",
       false,
       "Ridotta",
       "Ridotta",
       {{"Nazionale", "02"}},
       {"Nazionale|39|02", "Locali_Alfa|39|02"},
       {"011|Locali", "02|Locali", "06|Locali"},
       "Locali_Alfa",
       3},
      {"own urban group; no group row for the local area",
       true,
       "Urbana",
       "",
       {{"Urbana", "011"}, {"Urbana", "0111"}, {"Nazionale", "06"}},
       {"Urbana|39|02", "Urbana|39|0111", "Nazionale|39|06"},
       nazionali_tranne_02,
       "Urbana",
       0},
      {"own urban group; the local area's group takes the urban group's area",
       true,
       "Urbana",
       "",
       {{"Nazionale", "02"}, {"Urbana", "011"}},
       {"Nazionale|39|011", "Urbana|39|02"},
       nazionali_tranne_02,
       "Urbana",
       0},
      {"own urban group; the local area's group covers that area already",
       true,
       "Urbana",
       "",
       {{"Nazionale", "02"}, {"Nazionale", "011"}, {"Urbana", "011"}},
       {"Nazionale|39|02", "Nazionale|39|011", "Urbana|39|02"},
       nazionali_tranne_02,
       "Urbana",
       0},
      {"own urban group without rows",
       true,
       "Nessuno",
       "",
       {{"Nazionale", "02"}, {"Urbana", "011"}},
       {"Nazionale|39|02", "Urbana|39|011"},
       nazionali_tranne_02,
       "Nessuno",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Banco b;
    b.Gruppi(c.gruppi);
    // 02 starts national and 06 and 011 local, so each branch has a type to change on both sides
    // of the site's area.
    b.Tipi({{"02", "Nazionali"}, {"06", "Locali"}, {"011", "Locali"}});
    // Listino starts with five rows: one each for Nazionale and Urbana, three for Ridotta, none
    // for Vuoto.
    b.Tariffe("Nazionale", 1);
    b.Tariffe("Urbana", 1);
    b.Tariffe("Ridotta", 3);
    b.dati.ha_locali = c.ha_locali;
    b.dati.gruppo_locali = c.gruppo_locali;
    b.dati.gruppo_urbano_scelto = c.scelto;
    // Counted before the step, so the last check sees only the rows the step adds.
    const int64_t prima = testing::Conta(*b.copia, "SELECT count(*) FROM Listino");
    EXPECT_EQ(SistemaUrbane(b.product.conn(), *b.copia, b.dati, b.texts), c.ritorno);
    EXPECT_EQ(b.GruppiOra(), c.gruppi_attesi);
    EXPECT_EQ(Banco::TipiDi(*b.copia), c.tipi_attesi);
    EXPECT_EQ(Banco::TipiDi(b.product.conn()), c.tipi_attesi);
    EXPECT_EQ(testing::Conta(*b.copia, "SELECT count(*) FROM Listino") - prima, c.tariffe);
  }
}

// The urban group prices the sub-areas of the local area that it holds as
// urban calls, so they are typed "Locali" in both databases too: when the
// site's own city's group is the urban group and keeps them, by the urban
// adjustment and by the custom local type alike. A sub-area the urban group
// does not hold, and a code of another country with the same digits, keep
// their types.
TEST(SistemaUrbaneTest, TheLocalAreasSubAreasTheUrbanGroupHoldsAreTypedLocal) {
  struct Case {
    const char* name;
    std::function<void(Banco&)> passo;
    Strings tipi_attesi;  // in both databases
  };
  const Case cases[] = {
      {"the urban adjustment, the site's own city's group kept whole",
       [](Banco& b) {
         // gruppo_locali is set to Urbana for every case before passo runs; ha_locali is set only
         // here, for the urban adjustment's own-group branch.
         b.dati.ha_locali = true;
         EXPECT_EQ(SistemaUrbane(b.product.conn(), *b.copia, b.dati, b.texts), "Urbana");
       },
       {"02|Locali", "021|Locali", "0212|Locali", "022|Nazionali", "06|Nazionali"}},
      {"the urban adjustment, another city's group moved onto the site",
       [](Banco& b) {
         // The renamed Cittadina rows still hold 02, 021 and 0212, so the sub-areas no longer
         // belong to the urban group.
         b.copia->Execute("UPDATE GruppoDiDestinazioni SET sDenominazione = 'Cittadina' "
                          "WHERE sDenominazione = 'Urbana'");
         // This new Urbana row for 06 is the group the step moves onto the site, and it holds no
         // sub-area of 02.
         b.Gruppi({{"Urbana", "06"}});
         b.dati.ha_locali = true;
         SistemaUrbane(b.product.conn(), *b.copia, b.dati, b.texts);
       },
       {"02|Locali", "021|Nazionali", "0212|Nazionali", "022|Nazionali", "06|Nazionali"}},
      {"the custom local type, the urban group holding the sub-areas",
       [](Banco& b) {
         // No ha_locali here, so only the custom local type decides the sub-areas.
         EXPECT_TRUE(ConfiguraDestPersonalizzate(b.product.conn(), *b.copia, "Locali", b.dati,
                                                 b.texts));
       },
       {"02|Locali", "021|Locali", "0212|Locali", "022|Nazionali", "06|Nazionali"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Banco b;
    b.Tipi({{"02", "Locali"},
            {"021", "Nazionali"},
            {"0212", "Nazionali"},
            {"022", "Nazionali"},
            {"06", "Nazionali"}});
    // Urbana holds 02 and its sub-areas 021 and 0212 but not 022, which only Nazionale holds; 022
    // is the sub-area expected to stay Nazionali.
    b.Gruppi({{"Urbana", "02"},
              {"Urbana", "021"},
              {"Urbana", "0212"},
              {"Nazionale", "02"},
              {"Nazionale", "021"},
              {"Nazionale", "0212"},
              {"Nazionale", "022"},
              {"Nazionale", "06"}});
    // A code of another country with the same digits as a sub-area.
    b.copia->Execute(
        "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) "
        "VALUES ('Urbana', '0041', '021')");
    // The other country's 021 goes into both databases, so a step that matched on area alone would
    // retype it on either side.
    for (db::Connection* conn : {b.copia.get(), &b.product.conn()}) {
      conn->Execute(
          "INSERT INTO Destinazioni (sNazione, sArea, sTipo) VALUES ('0041', '021', "
          "'Internazionali')");
    }
    // One tariff row each, so both groups are priced.
    for (const char* g : {"Nazionale", "Urbana"}) b.Tariffe(g, 1);
    b.dati.gruppo_locali = "Urbana";
    c.passo(b);
    // The country filter keeps the 0041 row out of these lists; it is checked on its own below.
    const char* tipi = "SELECT sArea, sTipo FROM Destinazioni WHERE sNazione = '39' ORDER BY sArea";
    EXPECT_EQ(Righe(*b.copia, tipi), c.tipi_attesi);
    EXPECT_EQ(Righe(b.product.conn(), tipi), c.tipi_attesi);
    for (db::Connection* conn : {b.copia.get(), &b.product.conn()}) {
      EXPECT_EQ(Righe(*conn, "SELECT sTipo FROM Destinazioni WHERE sNazione = '0041'"),
                Strings{"Internazionali"});
    }
  }
}

// The copy of the picked tariff equals it in every column but the key and
// the group, row by row in key order.
TEST(SistemaUrbaneTest, TheUrbanGroupGetsACopyOfThePickedTariff) {
  Banco b;
  b.Gruppi({{"Nazionale", "02"}});
  b.Tipi({{"02", "Nazionali"}});
  // Ridotta's three rows cost 0.01, 0.02 and 0.03, so a copy with a row missing or in another
  // order fails the comparison.
  b.Tariffe("Ridotta", 3);
  b.dati.gruppo_urbano_scelto = "Ridotta";
  SistemaUrbane(b.product.conn(), *b.copia, b.dati, b.texts);
  const char* colonne =
      "SELECT sGruppoDist_e, sFasciaOraria_e, iTipoGiorno_e, cCostoMinuto, lDurataInizio, "
      "lDurataFine, iArrotCosto FROM Listino WHERE sGruppoDest_e = ";
  const Strings ridotta = Righe(*b.copia, std::string(colonne) + "'Ridotta' ORDER BY PKID");
  // Keeps the comparison below from passing on two empty lists.
  EXPECT_EQ(ridotta.size(), 3u);
  EXPECT_EQ(Righe(*b.copia, std::string(colonne) + "'Locali_Alfa' ORDER BY PKID"), ridotta);
  // Nothing to copy when the price list's own urban tariff is used.
  b.dati.ha_locali = true;
  // With ha_locali set, the call is expected to copy nothing and return 0.
  EXPECT_EQ(DuplicaTariffaUrbana(*b.copia, b.dati, "Altro"), 0);
}

// ------------------------------------------------------------ custom types

TEST(ConfiguraDestPersonalizzateTest, FitsTheGroupOfTheTypeToTheSite) {
  // Besides the grouped areas, 3 is typed Adiacenti and 0111 Locali without any group row; some
  // cases add groups for them.
  const Coppie tipi = {{"02", "Nazionali"},   {"031", "Nazionali"}, {"0331", "Nazionali"},
                       {"030", "Nazionali"},  {"06", "Nazionali"},  {"0999", "Adiacenti"},
                       {"0888", "Regionali"}, {"3", "Adiacenti"},   {"0111", "Locali"}};
  // Vicini is the only group with an Adiacenti area (0999), and Regione the only one with a
  // Regionali area (0888).
  const Coppie gruppi = {{"Nazionale", "02"},  {"Nazionale", "031"}, {"Nazionale", "0331"},
                         {"Nazionale", "030"}, {"Nazionale", "06"},  {"Vicini", "0999"},
                         {"Regione", "0888"}};
  // The group rows as "group|area", the form the loop builds by dropping the country, expected
  // where nothing is written.
  const Strings invariati = {"Nazionale|02", "Nazionale|031", "Nazionale|0331", "Nazionale|030",
                             "Nazionale|06", "Vicini|0999",   "Regione|0888"};
  struct Case {
    const char* name;
    const char* tipo;
    std::function<void(Banco&)> prepara;
    bool ritorno;
    Strings gruppi_attesi;
    Coppie cambi_copia;     // destinations whose type changes in the working copy
    Coppie cambi_prodotto;  // and in the product database
  };
  // For Adiacenti, the neighbours 031 and 0331 of 02 join the custom group and its own area goes
  // to Nazionale; for Regionali, the other Lombardia areas join. The product database gets only
  // the new types of the joining areas, so 0999 and 0888 keep their types there.
  const Case cases[] = {
      {"adjacent: the custom group's areas go national, the neighbours join it",
       "Adiacenti",
       nullptr,
       true,
       {"Nazionale|02", "Vicini|031", "Vicini|0331", "Nazionale|030", "Nazionale|06",
        "Nazionale|0999", "Regione|0888"},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}, {"0999", "Nazionali"}},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}}},
      {"regional: the region's other areas, not the local one",
       "Regionali",
       nullptr,
       true,
       {"Nazionale|02", "Regione|031", "Regione|0331", "Regione|030", "Nazionale|06", "Vicini|0999",
        "Nazionale|0888"},
       {{"031", "Regionali"}, {"0331", "Regionali"}, {"030", "Regionali"}, {"0888", "Nazionali"}},
       {{"031", "Regionali"}, {"0331", "Regionali"}, {"030", "Regionali"}}},
      {"no group of the type",
       "Adiacenti",
       [](Banco& b) { b.copia->Execute("DELETE FROM Listino WHERE sGruppoDest_e = 'Vicini'"); },
       false,
       invariati,
       {},
       {}},
      {"no national destinations",
       "Adiacenti",
       [](Banco& b) {
         // Only the working copy loses its national types; the step is still expected to return
         // false and write nothing in either database.
         b.copia->Execute("UPDATE Destinazioni SET sTipo = 'Cellulari' WHERE sTipo = 'Nazionali'");
       },
       false,
       invariati,
       {},
       {}},
      {"no custom group: only the types change",
       "Adiacenti",
       [](Banco& b) {
         // Once Vicini also holds the national area 06, every group row is expected to stay and
         // only 031 and 0331 are retyped.
         b.Gruppi({{"Vicini", "06"}});
       },
       true,
       {"Nazionale|02", "Nazionale|031", "Nazionale|0331", "Nazionale|030", "Nazionale|06",
        "Vicini|0999", "Regione|0888", "Vicini|06"},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}}},
      {"a tie goes to the first group by name",
       "Adiacenti",
       [](Banco& b) {
         // Accanto and Vicini each hold one Adiacenti area and one tariff row; Accanto sorts first
         // and takes the neighbours, while Vicini keeps 0999 and its type.
         b.Gruppi({{"Accanto", "3"}});
         b.Tariffe("Accanto", 1);
       },
       true,
       {"Nazionale|02", "Accanto|031", "Accanto|0331", "Nazionale|030", "Nazionale|06",
        "Vicini|0999", "Regione|0888", "Accanto|3"},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}}},
      {"one-character areas stay in the custom group",
       "Adiacenti",
       [](Banco& b) {
         // Vicini's 0999 goes national while its one-character area 3 stays, with its Adiacenti
         // type unchanged.
         b.Gruppi({{"Vicini", "3"}});
       },
       true,
       {"Nazionale|02", "Vicini|031", "Vicini|0331", "Nazionale|030", "Nazionale|06",
        "Nazionale|0999", "Regione|0888", "Vicini|3"},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}, {"0999", "Nazionali"}},
       {{"031", "Adiacenti"}, {"0331", "Adiacenti"}}},
      {"local type: the custom group keeps its one-character areas and takes the local area",
       "Locali",
       [](Banco& b) {
         // Urbana holds 3 and 0111, and 3 is retyped Locali in the working copy only. Expected:
         // Nazionale's row for 02 becomes Urbana's and Urbana's 0111 row becomes Nazionale's; 02
         // is typed Locali in both databases and 0111 Nazionali in the working copy only.
         b.Gruppi({{"Urbana", "3"}, {"Urbana", "0111"}});
         b.Tariffe("Urbana", 1);
         b.copia->Execute("UPDATE Destinazioni SET sTipo = 'Locali' WHERE sArea = '3'");
       },
       true,
       {"Urbana|02", "Nazionale|031", "Nazionale|0331", "Nazionale|030", "Nazionale|06",
        "Vicini|0999", "Regione|0888", "Urbana|3", "Nazionale|0111"},
       {{"02", "Locali"}, {"0111", "Nazionali"}},
       {{"02", "Locali"}}},
      {"a local area that Regionali does not list: nothing written",
       "Regionali",
       [](Banco& b) { b.dati.prefisso_area = "0777"; },
       false,
       invariati,
       {},
       {}},
      {"a prefix database that cannot be opened: nothing written",
       "Adiacenti",
       [](Banco& b) { b.dati.prefissi = b.dir.path() / "Manca.mdb"; },
       false,
       invariati,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Banco b;
    b.Tipi(tipi);
    b.Gruppi(gruppi);
    // Vicini and Regione get a tariff row so they can be custom groups; Accanto and Urbana are
    // priced by their own cases.
    for (const char* g : {"Nazionale", "Vicini", "Regione"}) b.Tariffe(g, 1);
    // prepara is null for the cases that need no extra rows.
    if (c.prepara) c.prepara(b);
    const Strings copia_prima = Banco::TipiDi(*b.copia);
    const Strings prodotto_prima = Banco::TipiDi(b.product.conn());
    EXPECT_EQ(ConfiguraDestPersonalizzate(b.product.conn(), *b.copia, c.tipo, b.dati, b.texts),
              c.ritorno);
    Strings gruppi_ora;
    for (const std::string& r : b.GruppiOra()) {
      // Drops the country: "Nazionale|39|02" keeps the text up to the first '|' and from the last
      // '|' on, giving "Nazionale|02".
      gruppi_ora.push_back(r.substr(0, r.find('|')) + r.substr(r.rfind('|')));
    }
    EXPECT_EQ(gruppi_ora, c.gruppi_attesi);
    // Compares the lists index by index, which holds because TipiDi sorts by area and the steps
    // change types, not areas. "031|Nazionali" before and "031|Adiacenti" after yield (031,
    // Adiacenti).
    auto cambiati = [](const Strings& prima, const Strings& dopo) {
      Coppie out;
      for (size_t i = 0; i < dopo.size() && i < prima.size(); ++i) {
        if (dopo[i] != prima[i]) {
          out.emplace_back(dopo[i].substr(0, dopo[i].find('|')),
                           dopo[i].substr(dopo[i].find('|') + 1));
        }
      }
      return out;
    };
    // Sorted so the expected changes may be written in any order.
    auto ordina = [](Coppie v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(ordina(cambiati(copia_prima, Banco::TipiDi(*b.copia))), ordina(c.cambi_copia));
    EXPECT_EQ(ordina(cambiati(prodotto_prima, Banco::TipiDi(b.product.conn()))),
              ordina(c.cambi_prodotto));
  }
}

// A group of 10000 rows or more is never the custom group: the types change
// and no group row moves.
TEST(ConfiguraDestPersonalizzateTest, AGroupOfTenThousandRowsIsNeverTheCustomGroup) {
  Banco b;
  // 0999 is the only Adiacenti area, so Vicini is the only candidate custom group.
  b.Tipi({{"02", "Nazionali"}, {"031", "Nazionali"}, {"0999", "Adiacenti"}});
  b.Gruppi({{"Nazionale", "02"}, {"Nazionale", "031"}});
  b.Tariffe("Nazionale", 1);
  b.Tariffe("Vicini", 1);
  {
    db::Transaction tx(*b.copia);
    // The 10000 inserts go in one transaction, committed before the step reads them.
    for (int i = 0; i < 10000; ++i) b.Gruppi({{"Vicini", "0999"}});
    tx.Commit();
  }
  // Still true without a custom group: the neighbours are retyped, as the product database check
  // below shows.
  EXPECT_TRUE(
      ConfiguraDestPersonalizzate(b.product.conn(), *b.copia, "Adiacenti", b.dati, b.texts));
  EXPECT_EQ(testing::Conta(*b.copia,
                           "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = "
                           "'Vicini' AND sArea = '0999'"),
            10000);
  // 031 stays with Nazionale, so no group row moved.
  EXPECT_EQ(Righe(*b.copia, "SELECT sDenominazione FROM GruppoDiDestinazioni WHERE sArea = '031'"),
            Strings{"Nazionale"});
  EXPECT_EQ(Righe(b.product.conn(), "SELECT sTipo FROM Destinazioni WHERE sArea = '031'"),
            Strings{"Adiacenti"});
  // One row fewer and it is the custom group: its rows go national and it
  // takes the neighbours.
  b.copia->Execute(
      "DELETE FROM GruppoDiDestinazioni WHERE lPKId = (SELECT max(lPKId) FROM "
      "GruppoDiDestinazioni)");
  // At 9999 rows Vicini is the custom group, so 10000 is the first size turned away.
  EXPECT_TRUE(
      ConfiguraDestPersonalizzate(b.product.conn(), *b.copia, "Adiacenti", b.dati, b.texts));
  // Every 0999 row leaves Vicini, which ends with the two neighbours of 02 in key order.
  EXPECT_EQ(Righe(*b.copia,
                  "SELECT sArea FROM GruppoDiDestinazioni WHERE sDenominazione = 'Vicini' "
                  "ORDER BY lPKId"),
            (Strings{"031", "0331"}));
}

// ------------------------------------------------------------ generic urban

TEST(SistemaUrbaneGenericoTest, MovesTheLocalGroupOntoTheSite) {
  struct Case {
    const char* name;
    bool ingl;  // the variant for the editions other than the single-country one
    Coppie tipi;
    Coppie gruppi;
    Strings gruppi_attesi;
    Strings tipi_attesi;
  };
  // 011 is the local destination, held by Urbana in most cases, and 02 is the site's area,
  // national before the step.
  const Coppie base = {{"011", "Locali"}, {"02", "Nazionali"}, {"06", "Nazionali"}};
  // After a move only 02 changes, to Locali, in the working copy; 06 stays national.
  const Strings locale_e_sito = {"011|Locali", "02|Locali", "06|Nazionali"};
  // In the trading case, Nazionale's 02 row takes 011 and Urbana's 011 row takes 02. With
  // one-character areas, edition 1 trades the local group's first row, area 3, while other
  // editions trade its first area that is not one character, 0111. A local group of only 3 and 8
  // takes 02 from Nazionale without giving an area back.
  const Case cases[] = {
      {"the local group and the site's group trade areas",
       false,
       base,
       {{"Nazionale", "02"}, {"Nazionale", "06"}, {"Urbana", "011"}},
       {"Nazionale|39|011", "Nazionale|39|06", "Urbana|39|02"},
       locale_e_sito},
      {"no Locali destination: nothing changes",
       false,
       {{"011", "Nazionali"}, {"02", "Nazionali"}},
       {{"Nazionale", "02"}, {"Urbana", "011"}},
       {"Nazionale|39|02", "Urbana|39|011"},
       {"011|Nazionali", "02|Nazionali"}},
      {"the local area in two groups: nothing changes",
       true,
       base,
       {{"Nazionale", "02"}, {"Nazionale", "011"}, {"Urbana", "011"}},
       {"Nazionale|39|02", "Nazionale|39|011", "Urbana|39|011"},
       {"011|Locali", "02|Nazionali", "06|Nazionali"}},
      {"the local group is the site's group",
       false,
       base,
       {{"Urbana", "02"}, {"Urbana", "011"}, {"Nazionale", "06"}},
       {"Urbana|39|02", "Urbana|39|011", "Nazionale|39|06"},
       locale_e_sito},
      {"the site's group holds AL already",
       false,
       base,
       {{"Nazionale", "02"}, {"Nazionale", "0111"}, {"Urbana", "0111"}, {"Urbana", "011"}},
       {"Urbana|39|02", "Nazionale|39|0111", "Urbana|39|02", "Urbana|39|011"},
       locale_e_sito},
      {"edition 1: AL is the first row, one character or not",
       false,
       {{"3", "Locali"}, {"02", "Nazionali"}},
       {{"Nazionale", "02"}, {"Urbana", "3"}, {"Urbana", "8"}, {"Urbana", "0111"}},
       {"Nazionale|39|3", "Urbana|39|02", "Urbana|39|8", "Urbana|39|0111"},
       {"02|Locali", "3|Locali"}},
      {"other editions: AL passes over the areas 2 to 9",
       true,
       {{"3", "Locali"}, {"02", "Nazionali"}},
       {{"Nazionale", "02"}, {"Urbana", "3"}, {"Urbana", "8"}, {"Urbana", "0111"}},
       {"Nazionale|39|0111", "Urbana|39|3", "Urbana|39|8", "Urbana|39|02"},
       {"02|Locali", "3|Locali"}},
      {"other editions: a local group of one-character areas only",
       true,
       {{"3", "Locali"}, {"02", "Nazionali"}},
       {{"Nazionale", "02"}, {"Nazionale", "06"}, {"Urbana", "3"}, {"Urbana", "8"}},
       {"Urbana|39|02", "Nazionale|39|06", "Urbana|39|3", "Urbana|39|8"},
       {"02|Locali", "3|Locali"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Banco b;
    b.Tipi(c.tipi);
    b.Gruppi(c.gruppi);
    // c.ingl picks the variant for the editions other than the single-country one.
    SistemaUrbaneGenerico(*b.copia, b.dati, c.ingl, b.texts);
    EXPECT_EQ(b.GruppiOra(), c.gruppi_attesi);
    EXPECT_EQ(Banco::TipiDi(*b.copia), c.tipi_attesi);
    // The product database is never touched.
    Strings prodotto;
    for (const auto& [area, tipo] : c.tipi) prodotto.push_back(area + "|" + tipo);
    // Sorted "area|type" strings match TipiDi's order only because no area in these cases is a
    // prefix of another: '|' sorts after the digits, so "0111|" would come before "011|".
    std::sort(prodotto.begin(), prodotto.end());
    EXPECT_EQ(Banco::TipiDi(b.product.conn()), prodotto);
  }
}

// A local area that no group of the working copy holds ends the step with
// an error, for the import to stop.
TEST(SistemaUrbaneGenericoTest, ASiteAreaNoGroupHoldsIsAnError) {
  Banco b;
  // The site's area 02 has no destination or group row; only 011 is grouped.
  b.Tipi({{"011", "Locali"}});
  b.Gruppi({{"Urbana", "011"}});
  EXPECT_THROW(SistemaUrbaneGenerico(*b.copia, b.dati, false, b.texts), db::DbError);
  // The failed step leaves the group rows as they were.
  EXPECT_EQ(b.GruppiOra(), Strings{"Urbana|39|011"});
}

// ------------------------------------------------------------ keys

// Price lists and prefix databases whose tables have no key column `lPKId`:
// each adjustment reads their rows in the order they were written and
// changes the same rows as on keyed tables.
TEST(SenzaChiaveTest, TheAdjustmentsWorkOnTablesWithoutKeys) {
  struct Case {
    const char* name;
    std::function<bool(Banco&)> passo;
    Strings gruppi_attesi;
  };
  // The custom destination types of `tipo`, every group priced.
  auto personalizzate = [](const char* tipo) {
    // The inner lambda keeps the pointer tipo, a string literal in every case below. It prices all
    // four groups, Urbana too, before the custom step.
    return [tipo](Banco& b) {
      for (const char* g : {"Nazionale", "Urbana", "Vicini", "Regione"}) b.Tariffe(g, 1);
      return ConfiguraDestPersonalizzate(b.product.conn(), *b.copia, tipo, b.dati, b.texts);
    };
  };
  // Both urban steps are expected to swap Urbana's 011 and Nazionale's 02; every other row keeps
  // its group.
  const Strings urbana_sul_sito = {"Nazionale|39|011", "Nazionale|39|031", "Nazionale|39|0331",
                                   "Nazionale|39|030", "Urbana|39|02",     "Vicini|39|0999",
                                   "Regione|39|0888"};
  const Case cases[] = {
      {"urban adjustment",
       [](Banco& b) {
         b.dati.ha_locali = true;
         b.dati.gruppo_locali = "Urbana";
         // True only when the returned group is Urbana.
         return SistemaUrbane(b.product.conn(), *b.copia, b.dati, b.texts) == "Urbana";
       },
       urbana_sul_sito},
      {"generic urban adjustment",
       [](Banco& b) {
         SistemaUrbaneGenerico(*b.copia, b.dati, false, b.texts);
         return true;
       },
       urbana_sul_sito},
      {"adjacent areas",
       personalizzate("Adiacenti"),
       {"Nazionale|39|02", "Vicini|39|031", "Vicini|39|0331", "Nazionale|39|030", "Urbana|39|011",
        "Nazionale|39|0999", "Regione|39|0888"}},
      {"regional areas",
       personalizzate("Regionali"),
       {"Nazionale|39|02", "Regione|39|031", "Regione|39|0331", "Regione|39|030", "Urbana|39|011",
        "Vicini|39|0999", "Nazionale|39|0888"}},
  };
  for (const Case& c : cases) {
    // Each case runs on a keyed and a keyless Banco and must give the same rows in both.
    for (const bool chiavi : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (chiavi ? ", keyed" : ", without keys"));
      Banco b;
      b.Tipi({{"02", "Nazionali"},
              {"031", "Nazionali"},
              {"0331", "Nazionali"},
              {"030", "Nazionali"},
              {"011", "Locali"},
              {"0999", "Adiacenti"},
              {"0888", "Regionali"}});
      b.Gruppi({{"Nazionale", "02"},
                {"Nazionale", "031"},
                {"Nazionale", "0331"},
                {"Nazionale", "030"},
                {"Urbana", "011"},
                {"Vicini", "0999"},
                {"Regione", "0888"}});
      // Keys go after the rows are written and before the step, so written order is the only order
      // left to read by.
      if (!chiavi) b.SenzaChiavi();
      EXPECT_TRUE(c.passo(b));
      EXPECT_EQ(b.GruppiOra(), c.gruppi_attesi);
    }
  }
}

// ------------------------------------------------------------ the order

// The urban carrier's block runs before the main carrier's; the edition
// chooses between the single-country adjustments and the custom types.
TEST(AdattaCopiaDiLavoroTest, RunsTheAdjustmentsOfTheEditionInOrder) {
  for (const char* edizione : {"1", "2"}) {
    SCOPED_TRACE(edizione);
    Banco b;
    // The edition comes from texts, set here to 1 or 2.
    b.texts.Override(kTestoEdizione, edizione);
    b.Tipi({{"011", "Locali"}, {"02", "Nazionali"}, {"031", "Nazionali"}, {"0999", "Adiacenti"}});
    b.Gruppi({{"Nazionale", "02"}, {"Nazionale", "031"}, {"Urbana", "011"}, {"Vicini", "0999"}});
    for (const char* g : {"Nazionale", "Urbana", "Vicini"}) b.Tariffe(g, 1);
    b.dati.ha_locali = true;
    b.dati.gruppo_locali = "Urbana";
    // gruppi_speciali 1 chooses the adjacent custom type, which gives Vicini the neighbours in
    // both editions.
    b.dati.gruppi_speciali = 1;
    const std::optional<std::string> gruppo =
        AdattaCopiaDiLavoro(b.product.conn(), *b.copia, "Alfa.mdb", b.dati, b.texts);
    if (std::string_view(edizione) == "1") {
      // The urban group moves onto 02 and Nazionale takes 011; then Vicini
      // takes the neighbours and the generic step finds the local group on
      // the site already.
      EXPECT_EQ(gruppo, "Urbana");
      EXPECT_EQ(b.GruppiOra(), (Strings{"Nazionale|39|011", "Vicini|39|031", "Urbana|39|02",
                                        "Nazionale|39|0999", "Vicini|39|0331"}));
    } else {
      // Urbana is the local custom group: 011 goes national and 02 joins
      // it; then Vicini takes the neighbours.
      EXPECT_EQ(gruppo, std::nullopt);
      EXPECT_EQ(b.GruppiOra(), (Strings{"Urbana|39|02", "Vicini|39|031", "Nazionale|39|011",
                                        "Nazionale|39|0999", "Vicini|39|0331"}));
    }
    // A file that is neither carrier's is left alone.
    const Strings prima = b.GruppiOra();
    // "alfa.mdb" differs from the carriers' file only in case and is expected to match neither.
    EXPECT_EQ(AdattaCopiaDiLavoro(b.product.conn(), *b.copia, "alfa.mdb", b.dati, b.texts),
              std::nullopt);
    EXPECT_EQ(b.GruppiOra(), prima);
  }
}

}  // namespace
}  // namespace narvos::wizard
