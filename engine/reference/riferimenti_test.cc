// Loading of the reference collections from SQLite files made with the
// system's schemas: calendar, destinations and groups, sites, routing rules,
// carriers and their price lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/reference/calendario.h"
#include "engine/reference/carrier.h"
#include "engine/reference/destinazioni.h"
#include "engine/reference/lcr.h"
#include "engine/core/modulo.h"
#include "engine/testing/motore_test_util.h"
#include "engine/reference/siti.h"
#include "platform/db/db.h"
#include "schema/schema.h"
#include "platform/test_support.h"

namespace narvos::engine {
namespace {

namespace fs = std::filesystem;
using testing::ContestoProva;

using CartellaTemp = ::narvos::testing::TempDir;

// Builds a composite key from two parts in the same form the collections use, so tests can look up
// destinations by nation and area, and comparison-mode groups by carrier and group name.
std::string K(std::string_view a, std::string_view b) { return testing::MondoProva::K(a, b); }

// A product database and the reference collections loaded from it, linked
// to one context as the batch object links them.
struct Prodotto {
  CartellaTemp dir;
  std::unique_ptr<db::Connection> conn;
  ContestoProva ctx;
  Collezione<std::string> prefissi;
  clsCalendario calendario;
  clsDestinazioni destinazioni;
  clsGruppiDest gruppi;
  clsSiti siti;
  std::unique_ptr<clsCarriers> carriers = std::make_unique<clsCarriers>();
  clsLcrs lcrs;

  // Creates an empty product database with the system schema, then wires every collection to it
  // before any load. Each collection gets the same connection and the same context, both as its
  // reporting target and as one of the context's pointers. The groups collection also gets the
  // destinations collection, because group rows name destinations that must already be loaded.
  Prodotto() {
    conn = schema::CreateProductDatabase(dir.path() / "Narvos2000.mdb");
    ctx.calendario = &calendario;
    ctx.destinazioni = &destinazioni;
    ctx.gruppi_dest = &gruppi;
    ctx.siti = &siti;
    ctx.carriers = carriers.get();
    ctx.lcrs = &lcrs;
    ctx.prefissi_interconn = &prefissi;
    calendario.Connection = destinazioni.Connection = gruppi.Connection = siti.Connection =
        carriers->Connection = lcrs.Connection = conn.get();
    calendario.Chiamate = destinazioni.Chiamate = gruppi.Chiamate = siti.Chiamate =
        carriers->Chiamate = lcrs.Chiamate = &ctx;
    // Group loading resolves each nation/area pair here. That is why every test loads destinations
    // before groups.
    gruppi.Destinazioni = &destinazioni;
  }

  // Binds the parameters positionally. The initializer list is copied into a vector for the
  // connection's Execute call.
  void Exec(std::string_view sql, std::initializer_list<db::Value> p = {}) {
    std::vector<db::Value> v(p);
    conn->Execute(sql, v);
  }
  // A null or zero date makes a weekday row that serves every date falling on that weekday. A real
  // date makes a row for that one day.
  void Giorno(db::Value data, int giorno, int tipo) {
    Exec("INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (?, ?, ?)", {data, giorno, tipo});
  }
  void Settimana() {
    // Seven weekday rows: weekday 1 gets type 2 and weekdays 2 to 7 get type 1. With Christmas
    // 2026, a Friday, stored as weekday 6, weekday 1 is Sunday.
    for (int g = 1; g <= 7; ++g) Giorno(db::Value(), g, g == 1 ? 2 : 1);
  }
  // Nation and area form the destination's key; the two descriptions are what literal lookups and
  // site rows match against.
  void Dest(std::string naz, std::string area, std::string dnaz, std::string darea,
            std::string tipo = "Nazionali", db::Value lat = 45.0, db::Value lon = 9.0) {
    Exec("INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo, "
         "rLat, rLong) VALUES (?, ?, ?, ?, ?, ?, ?)",
         {naz, area, dnaz, darea, tipo, lat, lon});
  }
  void Gruppo(std::string nome, std::string naz, std::string area) {
    Exec("INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)",
         {nome, naz, area});
  }
  // Sites name their place by nation and area descriptions, not by codes. The site name is always
  // "Sito " plus the code, which lets the reload test check it. Logging is always off.
  void Sito(std::string codice, std::string naz, std::string area, bool confronto = false,
            std::string rif = "") {
    Exec("INSERT INTO Siti (sCodice, sNome, sCountryId, sAreaLocale, bAbilitaLog, "
         "bAbilitaConfronto, sCarrierDiRifer) VALUES (?, ?, ?, ?, 0, ?, ?)",
         {codice, "Sito " + codice, naz, area, db::Value::Bool(confronto), rif});
  }
  // The file path is the second argument here, but the third column in the insert.
  void CarrierRiga(std::string nome, std::string file, std::string prefisso = "") {
    Exec("INSERT INTO Carrier (sNomeCarrier, sPrefissoInterconn, sDbTariffe) VALUES (?, ?, ?)",
         {nome, prefisso, file});
  }
  // Times and cost are db::Value so a test can store NULL in them. The per-step charging flag is
  // always written as 0.
  void Regola(std::string sito, std::string carrier, std::string gruppo, db::Value dalle,
              db::Value alle, std::string linea, int prio, db::Value costo = 0.05) {
    Exec("INSERT INTO CarrierSiti (sSito_e, sCarrier_e, sGruppoDestinazioni, dDalle, dAlle, "
         "sLinea, iPriorita, cCostoScatto, bTassazioneScatti) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)",
         {sito, carrier, gruppo, dalle, alle, linea, prio, costo});
  }

  // A price-list file with its Carrier row; `nuovo` chooses the layout with
  // the duration columns.
  std::string Listino(const std::string& nome_file, const std::string& nome_carrier,
                      bool nuovo = true) {
    fs::path p = dir.path() / nome_file;
    std::unique_ptr<db::Connection> l;
    if (nuovo) {
      l = schema::CreateListinoDatabase(p);
    } else {
      l = db::CreateSqliteFile(p.string());
      db::RunScript(*l,
                    "CREATE TABLE Carrier (lPKId COUNTER, NomeCarrier TEXT(100), "
                    "sPrefissoInterconn TEXT(50));\n"
                    "CREATE TABLE Listino (PKID COUNTER, sGruppoDest_e TEXT(100), "
                    "sFasciaOraria_e TEXT(50), iTipoGiorno_e SHORT, dDalleOre DATETIME, "
                    "dAlleOre DATETIME, lDalKm LONG, lAlKm LONG, dValiditaDal DATETIME, "
                    "dValiditaAl DATETIME, cCostoMinimo CURRENCY, cCostoRisposta CURRENCY, "
                    "cCostoMinuto CURRENCY, iTempoComposizione SHORT, iArrotDurata SHORT, "
                    "iTipoArrotDurata SHORT, iArrotCosto LONG, iTipoArrotCosto SHORT, "
                    "iDurataRisposta SHORT, iDurataMinima SHORT);\n");
    }
    std::vector<db::Value> v = {nome_carrier, ""};
    l->Execute("INSERT INTO Carrier (NomeCarrier, sPrefissoInterconn) VALUES (?, ?)", v);
    return p.string();
  }
  // Opens the file anew on each call. Each row covers day type 1 and the time span 0.0 to 1.0,
  // which is a whole day as a date fraction. It covers a distance band from dal_km to 99999 and a
  // validity span from 0.0 to 2958465.0. Only the per-minute cost varies.
  static void RigaListino(const std::string& file, std::string gruppo, double costo_minuto,
                          std::optional<std::pair<int, int>> durate = std::nullopt,
                          db::Value dal_km = 0, std::string fascia = "Piena") {
    auto l = db::OpenSqliteFile(file);
    std::string cols =
        "sGruppoDest_e, sFasciaOraria_e, iTipoGiorno_e, dDalleOre, dAlleOre, lDalKm, lAlKm, "
        "dValiditaDal, dValiditaAl, cCostoMinimo, cCostoRisposta, cCostoMinuto, "
        "iTempoComposizione, iArrotDurata, iTipoArrotDurata, iArrotCosto, iTipoArrotCosto, "
        "iDurataRisposta, iDurataMinima";
    // Values follow the order of cols. The duration pair is appended to both lists only when
    // given, so the same helper also fills old-layout files.
    std::vector<db::Value> v = {gruppo, fascia, 1, 0.0, 1.0, dal_km, 99999, 0.0, 2958465.0,
                                0.0, 0.0, Currency::FromDouble(costo_minuto), 0, 0, 0, 0.0, 0,
                                0, 0};
    std::string qs = "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";
    if (durate) {
      cols += ", lDurataInizio, lDurataFine";
      qs += ", ?, ?";
      v.push_back(durate->first);
      v.push_back(durate->second);
    }
    l->Execute("INSERT INTO Listino (" + cols + ") VALUES (" + qs + ")", v);
  }

  // The order matters. Carriers link each tariff to an already-loaded group and fill in the
  // Carrier of each already-loaded site. Routing rules then link carrier, site and group. Type 2
  // is the only cache type that loads anything: types 0 and 1 leave the lists unbuilt.
  void CaricaTutto(bool con_regole = false) {
    calendario.Cache(2);
    destinazioni.Cache(2);
    siti.Cache(2);
    gruppi.Cache(2);
    carriers->Cache(2);
    if (con_regole) lcrs.Cache(2);
  }
};

// ---------------------------------------------------------------- calendar

TEST(Calendario, DateRowsWinOverWeekdayRows) {
  Prodotto p;
  p.Settimana();
  // A dated row for Christmas with type 3, which must win over Friday's weekday row.
  p.Giorno(DateSerial(2026, 12, 25), 6, 3);
  p.Giorno(0.0, 1, 9);  // zero date: a weekday row... for weekday 1 again
  // Removing the original weekday-1 row leaves the zero-date row as the only source for Sundays.
  p.Exec("DELETE FROM Calendario WHERE iGiorno = 1 AND iTipo = 2");
  p.calendario.Cache(2);
  struct Caso {
    const char* name;
    Date data;
    int tipo;
  };
  // The second case adds 0.77 of a day to show that the time of day is ignored when matching a
  // dated row.
  const Caso casi[] = {
      {"Christmas date row", DateSerial(2026, 12, 25), 3},
      {"Christmas at 18:30", Date(DateSerial(2026, 12, 25).value + 0.77), 3},
      {"Saturday 26th weekday row", DateSerial(2026, 12, 26), 1},
      {"Sunday from the zero-date row", DateSerial(2026, 12, 27), 9},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    clsGiorno* g = p.calendario.GetGiorno(c.data);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Tipo, c.tipo);
  }
  // Dated rows are filed under the date as "yyyy/mm/dd" text.
  EXPECT_EQ(p.calendario.Giorni->Item("2026/12/25")->Giorno, 6);
  EXPECT_FALSE(p.ctx.cache_stopped);
}

// With no row for weekday 1, the lookup returns null quietly, while asking for the day type raises
// error 91. The date appears as dd/mm/yyyy in the message.
TEST(Calendario, MissingWeekdayGivesNothingAndTheDayTypeErrorNamesTheDate) {
  Prodotto p;
  for (int g = 2; g <= 7; ++g) p.Giorno(db::Value(), g, 1);
  p.calendario.Cache(2);
  EXPECT_EQ(p.calendario.GetGiorno(DateSerial(2026, 12, 27)), nullptr);
  try {
    p.calendario.TipoGiorno(DateSerial(2026, 12, 27));
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 91);
    EXPECT_NE(e.Description().find("27/12/2026"), std::string::npos);
  }
}

TEST(Calendario, FailuresAndCacheTypes) {
  {
    Prodotto p;
    // Two rows for the same date: error 457 is thrown even without reprocessing mode, and the
    // first row stays in the collection.
    p.Giorno(DateSerial(2026, 12, 25), 6, 3);
    p.Giorno(DateSerial(2026, 12, 25), 6, 4);
    try {
      p.calendario.Cache(2);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), 457);
    }
    EXPECT_EQ(p.calendario.Giorni->Count(), 1);
  }
  {
    Prodotto p;
    // An empty table is recorded on the context, not thrown, because reprocessing mode is off. The
    // emptied but loaded calendar then answers lookups with null and does not stop the load again.
    p.calendario.Cache(2);  // empty table
    EXPECT_EQ(p.ctx.errore, "Non esiste il calendario");
    EXPECT_TRUE(p.ctx.cache_stopped);
    p.ctx.cache_stopped = false;
    p.ctx.errore.clear();
    EXPECT_EQ(p.calendario.GetGiorno(DateSerial(2026, 1, 1)), nullptr);
    EXPECT_FALSE(p.ctx.cache_stopped);
  }
  {
    Prodotto p;
    // In reprocessing mode the same empty table raises object error 1034, with the loader's name
    // as source.
    p.ctx.uso_riproc = true;
    try {
      p.calendario.Cache(2);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), NumeroErroreOggetto(1034));
      EXPECT_EQ(e.Source(), "clsCalendario.Cache");
    }
  }
  // Types 0 and 1 never build Giorni. A lookup on an unloaded calendar records a stop, or throws
  // once reprocessing mode is on.
  for (int tipo : {0, 1}) {
    Prodotto p;
    p.Settimana();
    p.calendario.Cache(tipo);
    EXPECT_EQ(p.calendario.Giorni, nullptr);
    EXPECT_EQ(p.calendario.GetGiorno(DateSerial(2026, 1, 1)), nullptr);
    EXPECT_TRUE(p.ctx.cache_stopped);  // never loaded: the lookup failure follows the rule
    p.ctx.uso_riproc = true;
    EXPECT_THROW(p.calendario.GetGiorno(DateSerial(2026, 1, 1)), ErroreMotore);
  }
}

// ---------------------------------------------------------------- destinations

TEST(Destinazioni, LoadedLongestPrefixFirstAndMatchedAsTheLookupSays) {
  Prodotto p;
  // The three Rome areas share a nation and have nested prefixes. "0044/-" has a dash for area.
  // "44/20" lacks the leading zeros of the international entry, and "0033/06" has no coordinates.
  p.Dest("39", "06", "Italia", "Roma");
  p.Dest("39", "0612", "Italia", "Roma Nord");
  p.Dest("39", "061", "Italia", "Roma Centro");
  p.Dest("0044", "20", "Regno Unito", "Londra", "Internazionali");
  p.Dest("0044", "-", "Regno Unito", "-", "Internazionali");
  p.Dest("44", "20", "Strano", "Strano");
  p.Dest("0033", "06", "Francia", "Mobile", "Internazionali", db::Value(), db::Value());
  p.destinazioni.Cache(2);
  // All seven rows load, including the one whose nation lacks the international zeros.
  ASSERT_EQ(p.destinazioni.Destinazioni->Count(), 7);
  // Null coordinates load as zero.
  EXPECT_EQ(p.destinazioni.Destinazioni->Item(K("0033", "06"))->Lat, 0.0f);

  auto chiavi = [&](std::string_view numero) {
    std::vector<std::string> out;
    auto trovate = p.destinazioni.GetDestinazioni(numero);
    for (const auto& d : *trovate) out.push_back(d->Key);
    return out;
  };
  // The exact area match comes before the dash entry, which matches on nation alone. The 44/20 row
  // is not matched by a number starting 0044.
  EXPECT_EQ(chiavi("0044201234"), (std::vector<std::string>{K("0044", "20"), K("0044", "-")}));
  // A national number is matched on its area prefix, longest first: 0612, then 061, then 06.
  EXPECT_EQ(chiavi("061234567"),
            (std::vector<std::string>{K("39", "0612"), K("39", "061"), K("39", "06")}));
  EXPECT_TRUE(chiavi("0633").size() == 1);
  // A number with no match gives an empty list, never null.
  EXPECT_TRUE(chiavi("5551234").empty());
  EXPECT_NE(p.destinazioni.GetDestinazioni("5551234"), nullptr);

  // The literal lookup by descriptions returns the 39/06 entry for "Roma Nord". Adding the type
  // "Locali" finds nothing, because every Italian row is "Nazionali".
  EXPECT_EQ(p.destinazioni.GetByLiteral("Italia", "Roma Nord")->Key, K("39", "06"));
  EXPECT_EQ(p.destinazioni.GetByLiteral("Italia", "Roma Nord", "Locali"), nullptr);
  EXPECT_EQ(p.destinazioni.GetByLiteral("Regno Unito", "Londra")->Key, K("0044", "20"));
}

// Several destinations whose prefixes spell the same digits all match, in
// the collection's order, as the plain walk finds them.
TEST(Destinazioni, PrefixesSpellingTheSameDigitsAllMatch) {
  Prodotto p;
  p.Dest("0044", "20", "Regno Unito", "Londra", "Internazionali");
  p.Dest("00442", "0", "Regno Unito", "Londra 2", "Internazionali");
  p.Dest("004420", "-", "Regno Unito", "Londra 3", "Internazionali");
  p.Dest("0044", "2", "Regno Unito", "Sud", "Internazionali");
  p.Dest("39", "02", "Italia", "Milano");
  p.destinazioni.Cache(2);
  struct Caso {
    const char* numero;
    std::vector<std::string> chiavi;
  };
  // The first three entries all spell 004420. For 004420123 all four match, the longest nation
  // first. For 00442123 only 0044/2 matches, since the others need 004420. A bare "0044" matches
  // nothing, because every entry needs more digits.
  const Caso casi[] = {
      {"004420123", {K("004420", "-"), K("00442", "0"), K("0044", "20"), K("0044", "2")}},
      {"00442123", {K("0044", "2")}},
      {"004421", {K("0044", "2")}},
      {"0212345", {K("39", "02")}},
      {"0044", {}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.numero);
    ListaDestinazioni trovate, lineari;
    p.destinazioni.GetDestinazioni(c.numero, trovate);
    p.destinazioni.GetDestinazioniLineare(c.numero, lineari);
    std::vector<std::string> chiavi;
    for (const auto& d : trovate) chiavi.push_back(d->Key);
    EXPECT_EQ(chiavi, c.chiavi);
    // The indexed lookup must give the same list, in the same order, as the plain walk.
    EXPECT_EQ(trovate, lineari);
  }
}

TEST(Destinazioni, SecondLoadKeepsTheFirstElementsAndOtherCacheTypesLoadNothing) {
  Prodotto p;
  p.Dest("39", "06", "Italia", "Roma");
  p.Gruppo("G", "39", "06");
  // Cache types 0 and 1 build no lists, except the carriers list, which exists but stays empty.
  // Neither counts as a failure.
  for (int tipo : {0, 1}) {
    p.destinazioni.Cache(tipo);
    p.gruppi.Cache(tipo);
    p.siti.Cache(tipo);
    p.lcrs.Cache(tipo);
    p.carriers->Cache(tipo);
  }
  EXPECT_EQ(p.destinazioni.Destinazioni, nullptr);
  EXPECT_EQ(p.gruppi.GruppiDest, nullptr);
  EXPECT_EQ(p.siti.Siti, nullptr);
  EXPECT_EQ(p.lcrs.Lcrs, nullptr);
  EXPECT_EQ(p.carriers->Carriers->Count(), 0);
  EXPECT_FALSE(p.ctx.cache_stopped);

  // A second type-2 load adds new rows but keeps the element objects already filed. The changed
  // description in the table does not reach the existing Rome entry.
  p.destinazioni.Cache(2);
  auto prima = p.destinazioni.Destinazioni->Item(1);
  p.Exec("UPDATE Destinazioni SET sDescrizioneArea = 'Altro'");
  p.Dest("39", "02", "Italia", "Milano");
  p.destinazioni.Cache(2);
  EXPECT_EQ(p.destinazioni.Destinazioni->Count(), 2);
  EXPECT_EQ(p.destinazioni.Destinazioni->Item(K("39", "06")), prima);
  EXPECT_EQ(prima->DescrArea, "Roma");
  // Loading groups twice does not add the same member again.
  p.gruppi.Cache(2);
  p.gruppi.Cache(2);
  EXPECT_EQ(p.gruppi.GruppiDest->Count(), 1);
  EXPECT_EQ(p.gruppi.GruppiDest->Item("G")->Destinazioni->Count(), 1);
}

// An empty table records the message and stops the load, but leaves an empty list rather than
// null.
TEST(Destinazioni, EmptyTableFollowsTheRule) {
  Prodotto p;
  p.destinazioni.Cache(2);
  EXPECT_EQ(p.ctx.errore, "Non esistono destinazioni");
  EXPECT_TRUE(p.ctx.cache_stopped);
  EXPECT_EQ(p.destinazioni.Destinazioni->Count(), 0);
}

// The repeated Nazionale/39-02 row adds no second member. Each destination's back-list holds its
// groups in load order, so Rome lists Nazionale first.
TEST(GruppiDest, LinksGroupsAndDestinationsBothWays) {
  Prodotto p;
  p.Dest("39", "06", "Italia", "Roma");
  p.Dest("39", "02", "Italia", "Milano");
  p.Gruppo("Nazionale", "39", "06");
  p.Gruppo("Nazionale", "39", "02");
  p.Gruppo("Nazionale", "39", "02");
  p.Gruppo("Roma", "39", "06");
  p.destinazioni.Cache(2);
  p.gruppi.Cache(2);
  auto naz = p.gruppi.GruppiDest->Item("Nazionale");
  EXPECT_EQ(naz->Destinazioni->Count(), 2);
  auto roma = p.destinazioni.Destinazioni->Item(K("39", "06"));
  ASSERT_EQ(roma->GruppiDest->Count(), 2);
  EXPECT_EQ(roma->GruppiDest->Item(1), naz);
  EXPECT_EQ(p.destinazioni.Destinazioni->Item(K("39", "02"))->GruppiDest->Count(), 1);
  EXPECT_FALSE(p.ctx.cache_stopped);
}

// The error is thrown in reprocessing mode and recorded otherwise. In both cases the load ends at
// group B, so C, which comes after it, is never filed.
TEST(GruppiDest, UnknownDestinationStopsTheLoad) {
  for (bool riproc : {false, true}) {
    SCOPED_TRACE(riproc);
    Prodotto p;
    p.ctx.uso_riproc = riproc;
    p.Dest("39", "06", "Italia", "Roma");
    p.Gruppo("A", "39", "06");
    p.Gruppo("B", "39", "07");
    p.Gruppo("C", "39", "06");
    p.destinazioni.Cache(2);
    const std::string atteso =
        "Il gruppo di destinazioni B comprende una destinazione non presente nella tabella "
        "destinazioni";
    if (riproc) {
      try {
        p.gruppi.Cache(2);
        FAIL();
      } catch (const ErroreMotore& e) {
        EXPECT_EQ(e.Number(), NumeroErroreOggetto(1037));
        EXPECT_EQ(e.Description(), atteso);
      }
    } else {
      p.gruppi.Cache(2);
      EXPECT_EQ(p.ctx.errore, atteso);
      EXPECT_TRUE(p.ctx.cache_stopped);
    }
    EXPECT_FALSE(p.gruppi.GruppiDest->Contiene("C"));
  }
}

// The price-list file carries its own destination and group tables, so both collections are
// pointed at it. Passing true to the group load files each group under the file's carrier name
// plus the group name. Denominazione keeps the plain group name.
TEST(GruppiDest, ComparisonModeKeysGroupsUnderTheCarrierName) {
  Prodotto p;
  std::string file = p.Listino("rossi.mdb", "Rossi");
  auto l = db::OpenSqliteFile(file);
  std::vector<db::Value> d = {"39", "06", "Italia", "Roma", "Nazionali"};
  l->Execute("INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, "
             "sTipo) VALUES (?, ?, ?, ?, ?)",
             d);
  std::vector<db::Value> g = {"Nazionale", "39", "06"};
  l->Execute("INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)",
             g);
  p.destinazioni.Connection = l.get();
  p.gruppi.Connection = l.get();
  p.destinazioni.Cache(2);
  p.gruppi.Cache(2, true);
  auto gruppo = p.gruppi.GruppiDest->Item(K("Rossi", "Nazionale"));
  EXPECT_EQ(gruppo->Key, K("Rossi", "Nazionale"));
  EXPECT_EQ(gruppo->Denominazione, "Nazionale");
  EXPECT_TRUE(gruppo->Destinazioni->Contiene(K("39", "06")));
}

// ---------------------------------------------------------------- sites

TEST(Siti, LoadsSitesWithDestinationAndReferenceCarrierName) {
  Prodotto p;
  p.Dest("39", "06", "Italia", "Roma");
  p.Dest("39", "0612", "Italia", "Roma Nord");
  // S1's descriptions resolve to a destination and its comparison flag is on. S2 has comparison
  // off and an area no destination has. The third row's code differs from S1 only in case.
  p.Sito("S1", "Italia", "Roma Nord", true, "Rossi");
  p.Sito("S2", "Italia", "Atlantide", false, "Rossi");
  p.Sito("s1", "Italia", "Roma");
  p.destinazioni.Cache(2);
  p.siti.Cache(2);
  // The row coded "s1" is not added, yet GetSito looks codes up with case, so "s2" finds nothing.
  ASSERT_EQ(p.siti.Siti->Count(), 2);
  auto s1 = p.siti.GetSito("S1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->Carrier2, "Rossi");
  EXPECT_EQ(s1->Destinazione->Key, K("39", "06"));
  auto s2 = p.siti.GetSito("S2");
  EXPECT_EQ(s2->Carrier2, "");
  EXPECT_EQ(s2->Destinazione, nullptr);
  EXPECT_EQ(p.siti.GetSito("s2"), nullptr);

  // Load re-reads the site's row from the given database, which restores the cleared name.
  s1->Database = p.conn.get();
  s1->Nome.clear();
  s1->Load();
  EXPECT_EQ(s1->Nome, "Sito S1");
}

TEST(Siti, OemPartnerOrdersSitesByCodeWithLettersReadAsZero) {
  for (bool oem : {false, true}) {
    SCOPED_TRACE(oem);
    Prodotto p;
    p.Dest("39", "06", "Italia", "Roma");
    p.Sito("T2", "Italia", "Roma");
    p.Sito("E1", "Italia", "Roma");
    p.Sito("S3", "Italia", "Roma");
    p.destinazioni.Cache(2);
    // The static hook decides the order. The unary plus turns both lambdas into plain function
    // pointers so the conditional has a single type. The hook is reset right after, so later tests
    // get the default.
    clsSiti::ImpostaOrdineOem(oem ? +[] { return true; } : +[] { return false; });
    p.siti.Cache(2);
    clsSiti::ImpostaOrdineOem(nullptr);
    std::vector<std::string> codici;
    for (const auto& s : *p.siti.Siti) codici.push_back(s->Codice);
    // Under the hook, E1 reads as 01, T2 as 02 and S3 as 3, giving E1, T2, S3. Without it the
    // table order is kept.
    EXPECT_EQ(codici, oem ? (std::vector<std::string>{"E1", "T2", "S3"})
                          : (std::vector<std::string>{"T2", "E1", "S3"}));
  }
}

TEST(Siti, EmptyTableFollowsTheRule) {
  Prodotto p;
  p.siti.Cache(2);
  EXPECT_EQ(p.ctx.errore, "Non esistono siti");
  // The list made by the failed type-2 load survives a later type-1 call.
  p.siti.Cache(1);
  EXPECT_NE(p.siti.Siti, nullptr);
}

TEST(Caricamento, AMissingColumnFailsTheLoadNamingTableAndColumn) {
  struct Caso {
    const char* tabella;
    const char* colonna;
    std::function<void(Prodotto&)> carica;
  };
  const Caso casi[] = {
      {"Destinazioni", "sTipo", [](Prodotto& p) { p.destinazioni.Cache(2); }},
      {"Destinazioni", "sDescrizioneArea", [](Prodotto& p) { p.destinazioni.Cache(2); }},
      {"Destinazioni", "rLong", [](Prodotto& p) { p.destinazioni.Cache(2); }},
      {"GruppoDiDestinazioni", "sArea",
       [](Prodotto& p) {
         p.destinazioni.Cache(2);
         p.gruppi.Cache(2);
       }},
      {"Siti", "sAreaLocale",
       [](Prodotto& p) {
         p.destinazioni.Cache(2);
         p.siti.Cache(2);
       }},
      {"Calendario", "iTipo", [](Prodotto& p) { p.calendario.Cache(2); }},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(std::string(c.tabella) + "." + c.colonna);
    // Every table gets a valid row, so each loader reaches the dropped column.
    Prodotto p;
    p.Settimana();
    p.Dest("39", "06", "Italia", "Roma");
    p.Gruppo("Nazionale", "39", "06");
    p.Sito("S1", "Italia", "Roma");
    std::vector<std::string> indici;
    {
      db::Value t(c.tabella);
      // SQLite refuses to drop a column used by an index, so the table's named indexes go first.
      // Automatic indexes have no SQL text and cannot be dropped, so the query skips them.
      for (auto cur = p.conn->Query("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                    "tbl_name = ? AND sql IS NOT NULL",
                                    std::span<const db::Value>(&t, 1));
           !cur->Eof(); cur->MoveNext()) {
        indici.push_back(cur->Get(0).AsText());
      }
    }
    for (const auto& i : indici) p.Exec("DROP INDEX " + i);
    p.Exec("ALTER TABLE " + std::string(c.tabella) + " DROP COLUMN " + c.colonna);
    try {
      c.carica(p);
      ADD_FAILURE() << "the load went on without the column";
    } catch (const ErroreMotore& e) {
      // Error 3265, naming both the table and the column.
      EXPECT_EQ(e.Number(), 3265);
      EXPECT_NE(e.Description().find(c.colonna), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find(c.tabella), std::string::npos) << e.Description();
    }
  }
}

TEST(Caricamento, AWholeNumberBeyondItsFieldFailsNamingTableColumnAndRow) {
  Prodotto p;
  p.Settimana();
  // 70000 is beyond the range of the day-type field, so the load fails with an overflow (error 6).
  // The message names the column, the table and the row's lPKId.
  p.Exec("UPDATE Calendario SET iTipo = 70000 WHERE iGiorno = 3");
  const int64_t chiave = p.conn->QueryScalar("SELECT lPKId FROM Calendario WHERE iGiorno = 3")->AsInt();
  try {
    p.calendario.Cache(2);
    ADD_FAILURE() << "loaded";
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 6);
    EXPECT_NE(e.Description().find("iTipo"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("Calendario"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find(std::to_string(chiave)), std::string::npos) << e.Description();
  }
}

// ---------------------------------------------------------------- carriers and price lists

struct Listini : ::testing::Test {
  Prodotto p;
  void SetUp() override {
    p.Settimana();
    p.Dest("39", "06", "Italia", "Roma");
    p.Dest("39", "02", "Italia", "Milano");
    p.Gruppo("Nazionale", "39", "06");
    p.Gruppo("Nazionale", "39", "02");
    p.Gruppo("Roma", "39", "06");
    p.Sito("S1", "Italia", "Roma", true, "Rossi");
    // S2 names its reference carrier in lower case, to show that site-to-carrier linking respects
    // case.
    p.Sito("S2", "Italia", "Roma", true, "rossi");
  }
};

TEST_F(Listini, NewLayoutMergesRowsOfOneKeyIntoStepsByDuration) {
  std::string f = p.Listino("rossi.mdb", "Rossi");
  // Two Nazionale rows with adjoining duration bands, inserted out of order, plus one Roma row.
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{60, 999999999});
  Prodotto::RigaListino(f, "Roma", 0.05, std::pair{0, 999999999});
  Prodotto::RigaListino(f, "Nazionale", 0.15, std::pair{0, 60});
  // The prefix is stored with spaces around it; it loads trimmed and is also filed in the
  // context's list of interconnection prefixes.
  p.CarrierRiga("Rossi", f, " 1055 ");
  p.CaricaTutto();
  ASSERT_FALSE(p.ctx.cache_stopped) << p.ctx.errore;
  // The carrier collection is looked up without regard to case.
  auto c = p.carriers->Carriers->Item("ROSSI");
  EXPECT_EQ(c->PrefissoInterconn, "1055");
  EXPECT_EQ(*p.prefissi.Item(1), "1055");
  ASSERT_EQ(c->Tariffe->Tariffe->Count(), 2);
  // Rows come by lDurataInizio, ties by key: Roma 0, Nazionale 0, Nazionale 60.
  EXPECT_EQ(c->Tariffe->Tariffe->Item(1)->GruppoDest->Denominazione, "Roma");
  auto naz = c->Tariffe->Tariffe->Item(2);
  EXPECT_EQ(naz->GruppoDest->Denominazione, "Nazionale");
  EXPECT_EQ(naz->GruppoDest, p.gruppi.GruppiDest->Item("Nazionale"));
  EXPECT_EQ(naz->Carrier, c);
  ASSERT_EQ(naz->CostoMinuto.size(), 2u);
  EXPECT_EQ(naz->CostoMinuto[0].DurataDal, 0);
  EXPECT_EQ(naz->CostoMinuto[1].DurataDal, 60);
  // The text form lists each step as start|end|cost| with a comma decimal. Here that is 0 to 60 at
  // 0,15, then 60 to 999999999 at 0,1.
  EXPECT_EQ(clsDatiTariffa::Da(naz.get())->CostiMinuto, "0|60|0,15|60|999999999|0,1|");
  EXPECT_EQ(p.siti.GetSito("S1")->Carrier, c);
  EXPECT_EQ(p.siti.GetSito("S2")->Carrier, nullptr);  // "rossi" differs in case
}

TEST_F(Listini, OldLayoutGivesEveryRowTheWholeCall) {
  std::string f = p.Listino("vecchio.mdb", "Vecchio", false);
  Prodotto::RigaListino(f, "Nazionale", 0.2);
  Prodotto::RigaListino(f, "Nazionale", 0.3);
  p.CarrierRiga("Vecchio", f);
  p.CaricaTutto();
  // Both Nazionale rows merge into one tariff. Each old-layout row becomes a step covering 0 to
  // 999999999, so the steps overlap.
  auto t = p.carriers->Carriers->Item("Vecchio")->Tariffe->Tariffe->Item(1);
  ASSERT_EQ(t->CostoMinuto.size(), 2u);
  EXPECT_EQ(clsDatiTariffa::Da(t.get())->CostiMinuto, "0|999999999|0,2|0|999999999|0,3|");
}

TEST_F(Listini, FailuresFollowTheRule) {
  struct Caso {
    const char* name;
    std::function<void(Prodotto&)> prepara;
    int offset;
    std::string testo;
  };
  const std::string mancante = (p.dir.path() / "manca.mdb").string();
  // Each case names the object-error offset and the exact text. The text is thrown in reprocessing
  // mode and recorded on the context otherwise.
  const Caso casi[] = {
      {"no carriers", [](Prodotto&) {}, 1030, "Non esistono carrier"},
      {"no file named", [](Prodotto& q) { q.CarrierRiga("Rossi", ""); }, 1029,
       "Non è stato indicato il database di tariffe per il carrier Rossi"},
      {"file missing", [&](Prodotto& q) { q.CarrierRiga("Rossi", mancante, "1099"); }, 1028,
       "Non esiste il database di tariffe " + mancante + " per il carrier Rossi"},
      {"no tariffs",
       [](Prodotto& q) { q.CarrierRiga("Rossi", q.Listino("vuoto.mdb", "Rossi")); }, 1027,
       "Non esistono tariffe per il carrier Rossi"},
  };
  for (const auto& c : casi) {
    for (bool riproc : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (riproc ? " raised" : " recorded"));
      Prodotto q;
      q.Settimana();
      q.Dest("39", "06", "Italia", "Roma");
      q.Gruppo("Nazionale", "39", "06");
      q.Sito("S1", "Italia", "Roma", true, "Rossi");
      c.prepara(q);
      q.calendario.Cache(2);
      q.destinazioni.Cache(2);
      q.siti.Cache(2);
      q.gruppi.Cache(2);
      q.ctx.uso_riproc = riproc;
      if (riproc) {
        try {
          q.carriers->Cache(2);
          FAIL();
        } catch (const ErroreMotore& e) {
          EXPECT_EQ(e.Number(), NumeroErroreOggetto(c.offset));
          EXPECT_EQ(e.Source(), "clsCarriers.Cache");
          EXPECT_EQ(e.Description(), c.testo);
        }
      } else {
        q.carriers->Cache(2);
        EXPECT_EQ(q.ctx.errore, c.testo);
        EXPECT_TRUE(q.ctx.cache_stopped);
      }
      // In every case no carrier is filed and the site keeps a null carrier.
      EXPECT_EQ(q.carriers->Carriers->Count(), 0);
      EXPECT_EQ(q.siti.GetSito("S1")->Carrier, nullptr);
      // The prefix is filed before the missing file is noticed.
      if (std::string(c.name) == "file missing") {
        EXPECT_EQ(*q.prefissi.Item(1), "1099");
      }
    }
  }
}

// A missing file for the second carrier is only recorded. The first, already loaded carrier stays
// in the collection.
TEST_F(Listini, SecondCarrierFileMissingKeepsTheFirst) {
  std::string f = p.Listino("rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  p.CarrierRiga("Rossi", f);
  p.CarrierRiga("Verdi", "/nessuno/verdi.mdb");
  p.CaricaTutto();
  EXPECT_EQ(p.carriers->Carriers->Count(), 1);
  EXPECT_EQ(p.ctx.errore,
            "Non esiste il database di tariffe /nessuno/verdi.mdb per il carrier Verdi");
}

TEST_F(Listini, PriceListPathIsMatchedWithoutRegardToCase) {
  std::string f = p.Listino("Rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  // The path is written in capitals while the file on disk is not; the load still finds it.
  // DatabaseTariffe keeps the path as written.
  const std::string scritto = (p.dir.path() / "ROSSI.MDB").string();
  p.CarrierRiga("Rossi", scritto);
  p.CaricaTutto();
  ASSERT_FALSE(p.ctx.cache_stopped) << p.ctx.errore;
  auto c = p.carriers->Carriers->Item("Rossi");
  EXPECT_EQ(c->Tariffe->Tariffe->Count(), 1);
  EXPECT_EQ(c->DatabaseTariffe, scritto);
}

// Unlike the other failures, a group unknown to the product is thrown even with reprocessing mode
// off, and its description is only the group name. The whole carrier list ends empty, Verdi
// included.
TEST_F(Listini, MissingGroupIsAlwaysRaisedWithTheGroupName) {
  std::string f = p.Listino("rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  Prodotto::RigaListino(f, "Atlantide", 0.10, std::pair{0, 999999999});
  std::string g = p.Listino("verdi.mdb", "Verdi");
  Prodotto::RigaListino(g, "Nazionale", 0.10, std::pair{0, 999999999});
  p.CarrierRiga("Rossi", f);
  p.CarrierRiga("Verdi", g);
  p.calendario.Cache(2);
  p.destinazioni.Cache(2);
  p.siti.Cache(2);
  p.gruppi.Cache(2);
  try {
    p.carriers->Cache(2);
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), NumeroErroreOggetto(1043));
    EXPECT_EQ(e.Description(), "Atlantide");
  }
  EXPECT_TRUE(p.ctx.cache_stopped);
  EXPECT_EQ(p.carriers->Carriers->Count(), 0);
}

TEST_F(Listini, NullColumnsKeepTheErrorNumberAndNameTableColumnAndRow) {
  struct Caso {
    const char* colonna;
    int numero;
    const char* riga;  // the Null row sorts first when it is the order column
  };
  // lDalKm and iArrotCosto give error 13 at row 2. A NULL in lDurataInizio gives error 94 at row
  // 1, because the rows are read ordered by that column and NULL sorts first. Row numbers count
  // positions in read order, not keys.
  for (const auto& c : {Caso{"lDalKm", 13, "riga 2"}, Caso{"iArrotCosto", 13, "riga 2"},
                        Caso{"lDurataInizio", 94, "riga 1"}}) {
    SCOPED_TRACE(c.colonna);
    Prodotto q;
    q.Settimana();
    q.Dest("39", "06", "Italia", "Roma");
    q.Gruppo("Nazionale", "39", "06");
    q.Sito("S1", "Italia", "Roma");
    std::string f = q.Listino("rossi.mdb", "Rossi");
    Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 60});
    Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{60, 99999});
    auto l = db::OpenSqliteFile(f);
    // The WHERE picks the second row, the one whose band starts at 60.
    l->Execute(std::string("UPDATE Listino SET ") + c.colonna + " = NULL WHERE lDurataInizio = 60");
    l.reset();
    q.CarrierRiga("Rossi", f);
    q.calendario.Cache(2);
    q.destinazioni.Cache(2);
    q.siti.Cache(2);
    q.gruppi.Cache(2);
    try {
      q.carriers->Cache(2);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), c.numero);
      EXPECT_NE(e.Description().find(c.colonna), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find("Listino"), std::string::npos);
      EXPECT_NE(e.Description().find(c.riga), std::string::npos) << e.Description();
    }
  }
}

// A value beyond the range of its whole-number property fails the load with
// an overflow that names the column and the row; the range's ends load.
TEST_F(Listini, OutOfRangeColumnsFailWithAnOverflowNamingColumnAndRow) {
  struct Caso {
    const char* colonna;
    const char* valore;
    bool carica;
  };
  // The failing values pass the ends of their fields: 40000 and -32769 for a 16-bit field,
  // 3000000000 for a 32-bit one, and '1e30' as text. 32767.6 fails while 32767 loads, so a
  // fraction just above the top end is rejected. The last two cases are the exact ends and must
  // load.
  for (const auto& c : {Caso{"iTipoGiorno_e", "40000", false}, Caso{"iArrotDurata", "-32769", false},
                        Caso{"iTempoComposizione", "32767.6", false},
                        Caso{"lDurataFine", "3000000000", false},
                        Caso{"iDurataMinima", "'1e30'", false},
                        Caso{"iTempoComposizione", "32767", true},
                        Caso{"iArrotDurata", "-32768", true}}) {
    SCOPED_TRACE(std::string(c.colonna) + " = " + c.valore);
    Prodotto q;
    q.Settimana();
    q.Dest("39", "06", "Italia", "Roma");
    q.Gruppo("Nazionale", "39", "06");
    q.Sito("S1", "Italia", "Roma");
    std::string f = q.Listino("rossi.mdb", "Rossi");
    Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 60});
    Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{60, 99999});
    auto l = db::OpenSqliteFile(f);
    l->Execute(std::string("UPDATE Listino SET ") + c.colonna + " = " + c.valore +
               " WHERE lDurataInizio = 60");
    l.reset();
    q.CarrierRiga("Rossi", f);
    q.calendario.Cache(2);
    q.destinazioni.Cache(2);
    q.siti.Cache(2);
    q.gruppi.Cache(2);
    if (c.carica) {
      q.carriers->Cache(2);
      EXPECT_EQ(q.carriers->Carriers->Count(), 1);
      continue;
    }
    try {
      q.carriers->Cache(2);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), 6);
      EXPECT_NE(e.Description().find("Overflow"), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find(c.colonna), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find("riga 2"), std::string::npos) << e.Description();
    }
  }
}

TEST_F(Listini, RepeatedCarrierNameIsLoadedButNotFiled) {
  std::string f = p.Listino("rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  p.CarrierRiga("Rossi", f);
  // Both rows load, but the collection files only the first of the two names that differ only in
  // case. S3 names "ROSSI", so it links to the second, unfiled carrier object.
  p.CarrierRiga("ROSSI", f);
  p.Sito("S3", "Italia", "Roma", true, "ROSSI");
  p.CaricaTutto();
  EXPECT_EQ(p.carriers->Carriers->Count(), 1);
  auto primo = p.carriers->Carriers->Item(1);
  EXPECT_EQ(p.siti.GetSito("S1")->Carrier, primo);
  ASSERT_NE(p.siti.GetSito("S3")->Carrier, nullptr);
  EXPECT_NE(p.siti.GetSito("S3")->Carrier, primo);
}

// ---------------------------------------------------------------- routing rules

TEST_F(Listini, RoutingRulesLinkCarrierSiteAndGroup) {
  std::string f = p.Listino("rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  p.CarrierRiga("Rossi", f);
  // A rule's identity is site, carrier, group, start time and line, with line compared without
  // case. End time and priority are not part of it, so rows 2 and 3 are dropped. Row 4 starts
  // later and row 5 has another line, so both stay, giving three rules.
  p.Regola("S1", "Rossi", "Nazionale", 0.0, 0.5, "Tutte", 5);
  p.Regola("S1", "Rossi", "Nazionale", 0.0, 0.9, "Tutte", 3);   // same key: dropped
  p.Regola("S1", "Rossi", "Nazionale", 0.0, 0.5, "TUTTE", 3);   // same key ignoring case
  p.Regola("S1", "Rossi", "Nazionale", 0.5, 0.9, "Tutte", 3);   // other start
  p.Regola("S1", "Rossi", "Nazionale", db::Value(), db::Value(), "L1", 7, db::Value());
  p.CaricaTutto(true);
  ASSERT_FALSE(p.ctx.cache_stopped) << p.ctx.errore;
  ASSERT_EQ(p.lcrs.Lcrs->Count(), 3);
  auto g = p.gruppi.GruppiDest->Item("Nazionale");
  ASSERT_EQ(g->Lcrs->Count(), 3);
  // The group's rule list keeps load order, so its first item is the first row, with priority 5.
  auto r = g->Lcrs->Item(1);
  EXPECT_EQ(r->Priorita, 5);
  EXPECT_EQ(r->Carrier, p.carriers->Carriers->Item("Rossi"));
  EXPECT_EQ(r->Sito, p.siti.GetSito("S1"));
  EXPECT_EQ(r->GruppoDest, g);
  // NULL times and cost load as the default Date and Currency.
  auto nulla = g->Lcrs->Item(3);
  EXPECT_EQ(nulla->Dalle, Date());
  EXPECT_EQ(nulla->Alle, Date());
  EXPECT_EQ(nulla->CostoScatto, Currency());
  // A group with no rules keeps a null rule list.
  EXPECT_EQ(p.gruppi.GruppiDest->Item("Roma")->Lcrs, nullptr);
}

// The unknown carrier is thrown as error 5. The rule loaded before it stays in the collection.
TEST_F(Listini, RoutingRuleNamingAnUnknownCarrierFailsWithError5) {
  std::string f = p.Listino("rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  p.CarrierRiga("Rossi", f);
  p.Regola("S1", "Rossi", "Nazionale", 0.0, 0.5, "Tutte", 5);
  p.Regola("S1", "Bianchi", "Nazionale", 0.0, 0.5, "Tutte", 5);
  try {
    p.CaricaTutto(true);
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 5);
  }
  EXPECT_EQ(p.lcrs.Lcrs->Count(), 1);
}

TEST_F(Listini, NullFlagsEndTheLoadNamingTableColumnAndRow) {
  {
    Prodotto q;
    q.Dest("39", "06", "Italia", "Roma");
    q.Sito("S1", "Italia", "Roma");
    q.Sito("S2", "Italia", "Roma");
    // A NULL flag ends the site load with error 94. The message puts the column, the table and the
    // row position in a fixed phrase, and the site read before it stays loaded.
    q.Exec("UPDATE Siti SET bAbilitaLog = NULL WHERE sCodice = 'S2'");
    q.destinazioni.Cache(2);
    try {
      q.siti.Cache(2);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), 94);
      EXPECT_NE(e.Description().find("bAbilitaLog della tabella Siti (riga 2)"), std::string::npos)
          << e.Description();
    }
    EXPECT_EQ(q.siti.Siti->Count(), 1);
  }
  std::string f = p.Listino("rossi.mdb", "Rossi");
  Prodotto::RigaListino(f, "Nazionale", 0.10, std::pair{0, 999999999});
  p.CarrierRiga("Rossi", f);
  p.Regola("S1", "Rossi", "Nazionale", 0.0, 0.5, "Tutte", 5);
  // The same rule holds for the routing-rule flag, on the only row.
  p.Exec("UPDATE CarrierSiti SET bTassazioneScatti = NULL");
  try {
    p.CaricaTutto(true);
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 94);
    EXPECT_NE(e.Description().find("bTassazioneScatti della tabella CarrierSiti (riga 1)"),
              std::string::npos)
        << e.Description();
  }
}

TEST(Lcrs, EmptyTableFollowsTheRule) {
  Prodotto p;
  p.lcrs.Cache(2);
  EXPECT_EQ(p.ctx.errore, "Non esistono tariffe sui siti");
}

// ---------------------------------------------------------------- module

TEST(CommesseEstese, SwitchAndMarkerFile) {
  // Redirects the marker file into a temporary directory; the reader injected below replaces the
  // real store.
  CartellaTemp dir;
  const fs::path marker = dir.path() / "process.log";
  ImpostaPercorsoFileCommesseEstese(marker);
  struct Caso {
    const char* name;
    std::optional<std::string> valore;
    bool acceso;
  };
  // Only the exact text "1" turns the switch on. Leading zeros, spaces or a missing value leave it
  // off, and no marker file is written.
  const Caso casi[] = {
      {"1", "1", true},          {"0", "0", false},    {"01", "01", false},
      {"space before", " 1", false}, {"space after", "1 ", false}, {"missing", std::nullopt, false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    ImpostaLettoreCommesseEstese([&] { return c.valore; });
    CaricaCommesseEstese();
    EXPECT_EQ(bCommesseEstese, c.acceso);
    EXPECT_EQ(fs::exists(marker), c.acceso);
    if (c.acceso) {
      // A second load while on leaves the marker holding one line, so the file is written over,
      // not appended.
      CaricaCommesseEstese();
      std::ifstream in(marker, std::ios::binary);
      std::string contenuto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(contenuto, "Commesse Estese\r\n");
    }
  }
  // The reader and the global switch are reset so later tests start from the default.
  ImpostaLettoreCommesseEstese(nullptr);
  bCommesseEstese = false;
}

TEST(CommesseEstese, ReadsTheKeyStoreWithATenCharacterBuffer) {
  CartellaTemp dir;
  // With no injected reader, the store is read from the text file named by this environment
  // variable, under a section and a typed value.
  const fs::path store = dir.path() / "registry.txt";
  ::setenv("NARVOS_REGISTRY", store.c_str(), 1);
  ImpostaPercorsoFileCommesseEstese(dir.path() / "process.log");
  struct Caso {
    const char* name;
    const char* contenuto;
    bool acceso;
  };
  // Only the text type counts: a dword 1 is ignored. A ten-character value is rejected even though
  // it is all ones, and the right value under another section is not found.
  const Caso casi[] = {
      {"text 1", "[SOFTWARE\\Ombrik\\Process]\nCommesseEstese=sz:1\n", true},
      {"dword 1", "[SOFTWARE\\Ombrik\\Process]\nCommesseEstese=dword:1\n", false},
      {"ten characters", "[SOFTWARE\\Ombrik\\Process]\nCommesseEstese=sz:1111111111\n", false},
      {"key missing", "[SOFTWARE\\Ombrik\\Altro]\nCommesseEstese=sz:1\n", false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    std::ofstream(store) << c.contenuto;
    CaricaCommesseEstese();
    EXPECT_EQ(bCommesseEstese, c.acceso);
  }
  ::unsetenv("NARVOS_REGISTRY");
  bCommesseEstese = false;
}

// The module's values are per-thread. A new thread sees the default "00", not the "011" set here.
// The value is put back to "00" for later tests.
TEST(ModuloMotore, ValuesAreOneCopyPerThread) {
  sPrefissoInternazionale = "011";
  std::string visto;
  std::thread t([&] { visto = sPrefissoInternazionale; });
  t.join();
  EXPECT_EQ(visto, "00");
  sPrefissoInternazionale = "00";
  // The error-text lookup gives the same message the sites loader records on an empty table.
  EXPECT_EQ(TestoErrore(20515), "Non esistono siti");
  EXPECT_EQ(CaricaStringa(2), "1");
}

}  // namespace
}  // namespace narvos::engine
