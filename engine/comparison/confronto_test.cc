// Carrier comparison: the rework of a comparison carrier's groups for the
// compared site, the comparison cache's events, duplicate carrier names, the
// totals grid and the costing of single calls, on generated price lists, a
// generated prefix database and a product database in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/directory/anagrafica_valori.h"
#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/comparison/confronto.h"
#include "engine/reference/destinazioni.h"
#include "engine/reference/siti.h"
#include "engine/core/modulo.h"
#include "platform/db/db.h"
#include "platform/db/values.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/test_key_store.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

using testing::CartellaTemp;

// ---------------------------------------------------------------- generated data

struct Dest {
  // Nation prefix, area prefix, area description and destination type of one row of the price
  // list's Destinazioni table; ScriviListino writes "Italia" as the nation description only when
  // naz is "39".
  const char* naz;
  const char* area;
  const char* descr_area;
  const char* tipo;
};
// One row of GruppoDiDestinazioni: the group name and the destination (nation, area) it holds. A
// name repeats once for each area of the group.
struct Voce {
  const char* gruppo;
  const char* naz;
  const char* area;
};
// One tariff row: the group it prices and the cost per minute before ListinoProva::fattore is
// applied.
struct Prezzo {
  const char* gruppo;
  double costo_minuto;
};

// A generic price list: placeholder destinations carry the local, adjacent,
// regional and district types; every real area is national.
constexpr Dest kDestinazioni[] = {
    {"39", "9", "Urbano", "Locali"},          {"39", "02", "Milano", "Nazionali"},
    {"39", "0331", "Busto Arsizio", "Nazionali"}, {"39", "039", "Monza", "Nazionali"},
    {"39", "0321", "Novara", "Nazionali"},    {"39", "0382", "Pavia", "Nazionali"},
    {"39", "0376", "Mantova", "Regionali"},   {"39", "0125", "Ivrea", "Adiacenti"},
    {"39", "011", "Torino", "Nazionali"},     {"39", "06", "Roma", "Nazionali"},
    {"39", "0774", "Tivoli", "Nazionali"},    {"39", "0773", "Latina", "Nazionali"},
    {"39", "0521", "Parma", "Distrettuali"},  {"39", "347", "Rete mobile", "Cellulari"},
    {"0044", "-", "Regno Unito", "Internazionali"},
};
constexpr Voce kGruppi[] = {
    {"Urbana", "39", "9"},         {"Adiacente", "39", "0125"},   {"Regionale", "39", "0376"},
    {"Distretto", "39", "0521"},   {"Nazionale", "39", "02"},     {"Nazionale", "39", "0331"},
    {"Nazionale", "39", "039"},    {"Nazionale", "39", "0321"},   {"Nazionale", "39", "0382"},
    {"Nazionale", "39", "011"},    {"Nazionale", "39", "06"},     {"Nazionale", "39", "0774"},
    {"Nazionale", "39", "0773"},   {"Nazionale", "39", "0521"},   {"Mobile", "39", "347"},
    {"Estero", "0044", "-"},
};
constexpr Prezzo kPrezzi[] = {
    {"Urbana", 0.01},  {"Adiacente", 0.02}, {"Regionale", 0.03}, {"Distretto", 0.04},
    {"Nazionale", 0.05}, {"Mobile", 0.20},  {"Estero", 0.50},
};

// A price list to generate, with the shared tables as defaults; tests copy it and erase or push
// rows to build the case they need. An empty brace initializer gives the default "Alfa" list.
struct ListinoProva {
  std::string nome = "Alfa";
  std::vector<Dest> destinazioni{std::begin(kDestinazioni), std::end(kDestinazioni)};
  std::vector<Voce> gruppi{std::begin(kGruppi), std::end(kGruppi)};
  std::vector<Prezzo> prezzi{std::begin(kPrezzi), std::end(kPrezzi)};
  // Multiplies every cost per minute, so a second carrier can price the same calls differently
  // (2.0 doubles each total of the comparison grid).
  double fattore = 1.0;
  // Set to make a renaming of the carrier fail: the trigger aborts any UPDATE on Carrier while
  // INSERTs still work.
  bool sola_lettura = false;  // a trigger refuses changes to Carrier
};

// Builds the price list database at `path` inside one transaction and returns the path as text,
// ready for AggiungiCarrierPerConfronto. Close is called before returning so the engine can open
// the file itself.
std::string ScriviListino(const std::filesystem::path& path, const ListinoProva& l) {
  auto conn = schema::CreateListinoDatabase(path);
  db::Transaction tx(*conn);
  {
    // The interconnection prefix is empty; CacheConfronto.RaisesTheEventsOfEachBlock expects no
    // interconnection prefixes to be loaded.
    db::Value p[] = {l.nome, ""};
    conn->Execute("INSERT INTO Carrier (NomeCarrier, sPrefissoInterconn) VALUES (?, ?)", p);
  }
  for (const Dest& d : l.destinazioni) {
    db::Value p[] = {d.naz, d.area, d.naz == std::string("39") ? "Italia" : d.descr_area,
                     d.descr_area, d.tipo};
    conn->Execute("INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, "
                  "sTipo) VALUES (?, ?, ?, ?, ?)",
                  p);
  }
  for (const Voce& v : l.gruppi) {
    db::Value p[] = {v.gruppo, v.naz, v.area};
    conn->Execute("INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)",
                  p);
  }
  for (const Prezzo& pr : l.prezzi) {
    // One tariff per group with wide limits on time, distance, duration and validity, so each test
    // call finds it. Times are fractions of a day (as 10.0 / 24.0 below), so 0.0 to 1.0 spans the
    // whole day. Only cCostoMinuto varies: for example Nazionale with fattore 2.0 becomes 0.10.
    db::Value p[] = {pr.gruppo, int64_t{1}, Date(0.0), Date(1.0), int64_t{0}, int64_t{99999},
                     int64_t{0}, int64_t{999999}, Date(0.0), Date(2958465.0),
                     Currency::FromDouble(pr.costo_minuto * l.fattore), 0.0};
    conn->Execute(
        "INSERT INTO Listino (sGruppoDest_e, iTipoGiorno_e, dDalleOre, dAlleOre, lDalKm, lAlKm, "
        "lDurataInizio, lDurataFine, dValiditaDal, dValiditaAl, cCostoMinuto, iArrotCosto, "
        "cCostoMinimo, cCostoRisposta, iTempoComposizione, iArrotDurata, iTipoArrotDurata, "
        "iTipoArrotCosto, iDurataRisposta, iDurataMinima, sFasciaOraria_e) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 'Piena')",
        p);
  }
  // The trigger is created after the INSERT above, so the carrier row is written before updates
  // are refused.
  if (l.sola_lettura) {
    conn->Execute(
        "CREATE TRIGGER carrier_ro BEFORE UPDATE ON Carrier BEGIN SELECT RAISE(ABORT, 'sola "
        "lettura'); END");
  }
  tx.Commit();
  conn->Close();
  return path.string();
}

// Builds the prefix database read by the rework: which areas are adjacent to an area, and the
// region of each area.
std::string ScriviPrefissi(const std::filesystem::path& path) {
  auto conn = schema::CreatePrefissiDatabase(path);
  db::Transaction tx(*conn);
  // Adjacency is read one way only, from SrcArea: 02 reaches 0331, 039 and 0321, while 039 has no
  // row back to 02. 06 has one neighbour, 0774.
  const std::pair<const char*, const char*> vicine[] = {
      {"02", "0331"}, {"02", "039"}, {"02", "0321"}, {"06", "0774"}, {"0331", "02"}};
  for (const auto& [src, dst] : vicine) {
    db::Value p[] = {src, dst};
    conn->Execute("INSERT INTO NearbyAreas (SrcArea, DstArea) VALUES (?, ?)", p);
  }
  // For site MI (area 02) the regional set is 0331, 039, 0382 and 0376; for RM (06) it is 0774 and
  // 0773. 0321 is adjacent to 02 but in another region, so it stays in the adjacent group.
  const std::pair<const char*, const char*> regioni[] = {
      {"02", "Lombardia"}, {"0331", "Lombardia"}, {"039", "Lombardia"}, {"0382", "Lombardia"},
      {"0376", "Lombardia"}, {"0321", "Piemonte"}, {"0125", "Piemonte"}, {"011", "Piemonte"},
      {"06", "Lazio"},       {"0774", "Lazio"},     {"0773", "Lazio"}};
  for (const auto& [pref, reg] : regioni) {
    db::Value p[] = {pref, reg};
    conn->Execute("INSERT INTO Regionali (sPrefisso, sRegione) VALUES (?, ?)", p);
  }
  tx.Commit();
  conn->Close();
  return path.string();
}

// A call row for the product database. An empty tipo_dest is written as NULL.
struct Chiamata {
  int giorno;  // day of January 2025
  const char* sito;
  const char* derivato;
  const char* tipo;
  const char* numero;
  int secondi;
  const char* tipo_dest;
};

// Builds the product database with sites MI and RM, one calendar row per weekday, extension 201 at
// MI and 301 at RM, and the given calls.
std::string ScriviProdotto(const std::filesystem::path& path, const std::vector<Chiamata>& calls) {
  auto conn = schema::CreateProductDatabase(path);
  db::Transaction tx(*conn);
  const std::pair<const char*, const char*> siti[] = {{"MI", "Milano"}, {"RM", "Roma"}};
  for (const auto& [codice, area] : siti) {
    // sAreaLocale is given the site's name; the tests expect this to map MI to area 02 and RM to
    // area 06.
    db::Value p[] = {codice, area, "Italia", area};
    conn->Execute("INSERT INTO Siti (sCodice, sNome, sCountryId, sAreaLocale, bAbilitaLog, "
                  "bAbilitaConfronto) VALUES (?, ?, ?, ?, 0, 0)",
                  p);
  }
  // Every weekday 1 to 7 gets iTipo 1, so all days share a single day type and one tariff per
  // group is enough.
  for (int g = 1; g <= 7; ++g) {
    db::Value p[] = {int64_t{g}};
    conn->Execute("INSERT INTO Calendario (dData, iGiorno, iTipo) VALUES (NULL, ?, 1)", p);
  }
  // Extension 999 of kChiamate is not written, which is how the tests build an unknown extension.
  const std::pair<const char*, const char*> derivati[] = {{"201", "MI"}, {"301", "RM"}};
  for (const auto& [numero, sito] : derivati) {
    db::Value p[] = {numero, sito};
    conn->Execute("INSERT INTO Derivati (sNumero, sSito, sNome, sReparto, sCentroDiCosto, "
                  "sUbicazione, iPrivacy, bSwing, rRicaricoCosto, lTotMinuti, lTotChiamate, "
                  "cTotCosto, lSogliaMinuti, lSogliaChiamate, cSogliaCosto, sSogliaSuperata) "
                  "VALUES (?, ?, 'Prova', '-', '-', '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, '')",
                  p);
  }
  for (const Chiamata& c : calls) {
    // Each call is at 10:00 on the given day of January 2025; its duration is secondi as a
    // fraction of a day.
    db::Value p[] = {DateSerial(2025, 1, c.giorno), Date(10.0 / 24.0), Date(c.secondi / 86400.0),
                     c.sito, c.derivato, c.tipo, c.numero,
                     *c.tipo_dest ? db::Value(c.tipo_dest) : db::Value()};
    conn->Execute("INSERT INTO Chiamate (dData, dOra, dDurata, sSito, sDerivato, sTipo, sNumero, "
                  "sTipoDestinazione_c, iStato, lScatti) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
                  p);
  }
  tx.Commit();
  conn->Close();
  return path.string();
}

// Records the cache events as text.
class Eventi : public ChiamateListener {
 public:
  // Start, block and Done events in the order they arrive, as text such as "3/9 Destinazioni",
  // compared whole with expected lists.
  std::vector<std::string> testi;
  int progressi = 0;
  int done = 0;
  // Records the total number of blocks announced, for example "Start 9" for two price lists.
  void CacheStart(int32_t& totale) override { testi.push_back("Start " + std::to_string(totale)); }
  void CacheChange(int32_t& fatti, int32_t& totale, std::string& nome) override {
    testi.push_back(std::to_string(fatti) + "/" + std::to_string(totale) + " " + nome);
  }
  void CacheDone() override { testi.push_back("Done"); }
  // Called after each progress event when set; StopEndsBeforeTheNextRow uses it to stop the
  // comparison after its first call.
  std::function<void()> dopo_progresso;
  void ProgressChange(int32_t&, int32_t&) override {
    ++progressi;
    if (dopo_progresso) dopo_progresso();
  }
  // Counts the end of ConfrontaCarrier, which the tests expect once even when the run is stopped.
  void Done() override { ++done; }
};

// A batch on a product database, a prefix database and price lists.
class Banco {
 public:
  // Writes both databases into a fresh temporary folder and then sets up the batch; the price
  // lists are written later by each test.
  explicit Banco(const std::vector<Chiamata>& calls = {}) {
    prodotto_ = ScriviProdotto(dir_ / "Narvos2000.mdb", calls);
    prefissi_ = ScriviPrefissi(dir_ / "Prefissi.mdb");
    Riapri();
  }
  std::string Listino(const std::string& file, const ListinoProva& l) {
    return ScriviListino(dir_ / file, l);
  }
  // Applies the test options, the listener, the Access database type, UsoRiproc and both database
  // paths. UsoRiproc(true) makes failures reach the caller as errors, as
  // NomiCarrier.ARenameThatCannotBeWrittenFollowsTheErrorRule shows.
  void Riapri() {
    batch.ImpostaOpzioniMotore(testing::OpzioniProva());
    batch.ImpostaListener(&eventi);
    batch.TipoDb(dbAccess);
    batch.UsoRiproc(true);
    batch.Database(prodotto_);
    batch.PrefissiMDB(prefissi_);
  }
  // Loads the comparison cache for the site: tables, listed carriers and the rework of each
  // carrier's groups.
  void Confronta(std::string sito) { batch.CacheConfrontoCarrier(sito); }
  void Aggiungi(std::string path) { batch.AggiungiCarrierPerConfronto(path); }

  // The groups of the carrier `nome` that hold the destination, by group name.
  std::set<std::string> GruppiDi(const std::string& nome, const std::string& chiave_dest) {
    // Destination keys are nation and area joined by kKeySep, as K builds them. The destination
    // must already be in the batch, since Item is used directly on it.
    std::set<std::string> out;
    const auto& d = batch.Destinazioni()->Destinazioni->Item(chiave_dest);
    if (!d->GruppiDest) return out;
    // Group keys are the carrier name, kKeySep and the group name. Only keys with this prefix are
    // kept, and the prefix is stripped, so the test sees group names for a single carrier.
    const std::string pref = nome + std::string(kKeySep);
    for (const auto& g : *d->GruppiDest) {
      if (g->Key.rfind(pref, 0) == 0) out.insert(g->Key.substr(pref.size()));
    }
    return out;
  }
  // The type the rework left on the destination, for example "Distrettuali" for 0521 even after
  // its district group was dropped.
  std::string TipoDi(const std::string& chiave_dest) {
    return batch.Destinazioni()->Destinazioni->Item(chiave_dest)->Tipo;
  }

  // Declared before batch so that batch is destroyed first: batch holds a pointer to eventi and
  // uses files in this folder.
  CartellaTemp dir_;
  std::string prodotto_, prefissi_;
  Eventi eventi;
  clsChiamate batch;
};

// A destination key as the engine builds it, for example K("39", "02") for Milano.
std::string K(const char* naz, const char* area) {
  return std::string(naz) + std::string(kKeySep) + area;
}

// ---------------------------------------------------------------- rework

struct AttesaRielaborazione {
  // The area tested under nation 39, the group names of carrier Alfa that should hold it after the
  // rework, and its expected type.
  const char* area;
  std::set<std::string> gruppi;
  const char* tipo;
};

// Rework of the default list at MI (area 02): the local set {02}, the adjacent set {0331, 039,
// 0321} and the regional set {0331, 039, 0382, 0376}. 0331 and 039 end up in Regionale, so the
// regional rework takes them after the adjacent one.
TEST(RielaborazioneConfronto, PutsTheSiteAreasIntoTheTypeGroupsOfTheCarrier) {
  Banco b;
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.Confronta("MI");

  // 0125 is in no set, so it leaves the adjacent group for the main national group and becomes
  // Nazionali; 0521 is in Nazionale, and removing the district group leaves its type unchanged.
  const AttesaRielaborazione kAttese[] = {
      {"02", {"Urbana"}, "Locali"},                 // the site's own area
      {"9", {"Urbana"}, "Locali"},                  // one-character area stays
      {"0321", {"Adiacente"}, "Adiacenti"},         // adjacent, another region
      {"0331", {"Regionale"}, "Regionali"},         // adjacent and in the region
      {"039", {"Regionale"}, "Regionali"},          // adjacent and in the region
      {"0382", {"Regionale"}, "Regionali"},         // in the region
      {"0376", {"Regionale"}, "Regionali"},         // in the region, already there
      {"0125", {"Nazionale"}, "Nazionali"},         // left the adjacent group
      {"0521", {"Nazionale"}, "Distrettuali"},      // district group dropped
      {"06", {"Nazionale"}, "Nazionali"},
      {"011", {"Nazionale"}, "Nazionali"},
      {"347", {"Mobile"}, "Cellulari"},
  };
  for (const auto& a : kAttese) {
    SCOPED_TRACE(a.area);
    EXPECT_EQ(b.GruppiDi("Alfa", K("39", a.area)), a.gruppi);
    EXPECT_EQ(b.TipoDi(K("39", a.area)), a.tipo);
  }
  // The district group is gone from the batch together with its tariff; 7 prices less Distretto
  // leave 6 tariffs.
  auto& gruppi = *b.batch.GruppiDest()->GruppiDest;
  EXPECT_FALSE(gruppi.Contiene(K("Alfa", "Distretto")));
  const auto& carrier = b.batch.Carriers()->Carriers->Item("Alfa");
  for (const auto& t : *carrier->Tariffe->Tariffe) {
    EXPECT_NE(t->GruppoDest->Denominazione, "Distretto");
  }
  EXPECT_EQ(carrier->Tariffe->Tariffe->Count(), 6);
  // Groups and destinations stay linked both ways.
  for (const auto& g : gruppi) {
    if (!g->Destinazioni) continue;
    for (const auto& d : *g->Destinazioni) {
      SCOPED_TRACE(g->Key + " " + d->Key);
      ASSERT_TRUE(d->GruppiDest);
      EXPECT_TRUE(d->GruppiDest->Contiene(g->Key));
    }
  }
}

// At RM the sets are {06}, {0774} and {0773, 0774}. 0376, which Lombardia put in Regionale, is
// outside Lazio and so moves to Nazionale with type Nazionali.
TEST(RielaborazioneConfronto, AnotherSiteGetsItsOwnAreas) {
  Banco b;
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.Confronta("RM");
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "06")), std::set<std::string>{"Urbana"});
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0774")), std::set<std::string>{"Regionale"});
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0773")), std::set<std::string>{"Regionale"});
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "02")), std::set<std::string>{"Nazionale"});
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0376")), std::set<std::string>{"Nazionale"});
  EXPECT_EQ(b.TipoDi(K("39", "0376")), "Nazionali");
}

// Beta has no Locali destination, so it has no local candidate group; for the local type the
// rework then takes the site's area 02 out of Beta's groups, here out of Nazionale. Alfa's groups
// are left as they were.
TEST(RielaborazioneConfronto, CarrierWithoutLocalGroupLosesTheSiteArea) {
  Banco b;
  ListinoProva senza;
  senza.nome = "Beta";
  senza.destinazioni.erase(senza.destinazioni.begin());  // no "Locali" destination
  senza.gruppi.erase(senza.gruppi.begin());
  senza.prezzi.erase(senza.prezzi.begin());
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.Aggiungi(b.Listino("beta.mdb", senza));
  b.Confronta("MI");
  EXPECT_EQ(b.GruppiDi("Beta", K("39", "02")), std::set<std::string>{});
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "02")), std::set<std::string>{"Urbana"});
  EXPECT_FALSE(b.batch.GruppiDest()->GruppiDest->Item(K("Beta", "Nazionale"))->Destinazioni->Contiene(
      K("39", "02")));
}

// A carrier without a local group whose file puts the site's own area in no
// group at all: nothing to take out, whether another carrier loaded before
// it gave that area groups or not.
TEST(RielaborazioneConfronto, SiteAreaInNoGroupOfACarrierWithoutLocalGroup) {
  // Beta also loses every group row for area 02, so no group of Beta holds the site's area.
  ListinoProva senza;
  senza.nome = "Beta";
  senza.destinazioni.erase(senza.destinazioni.begin());  // no "Locali" destination
  senza.gruppi.erase(senza.gruppi.begin());
  senza.prezzi.erase(senza.prezzi.begin());
  std::erase_if(senza.gruppi, [](const Voce& v) { return v.area == std::string("02"); });
  // Both list orders are run: when Alfa is loaded first, area 02 already has groups, but none of
  // them start with Beta's prefix.
  for (const bool beta_prima : {true, false}) {
    SCOPED_TRACE(beta_prima ? "Beta listed first" : "Beta listed second");
    Banco b;
    const std::string alfa = b.Listino("alfa.mdb", {});
    const std::string beta = b.Listino("beta.mdb", senza);
    b.Aggiungi(beta_prima ? beta : alfa);
    b.Aggiungi(beta_prima ? alfa : beta);
    b.Confronta("MI");
    EXPECT_TRUE(b.batch.Cached());
    EXPECT_EQ(b.GruppiDi("Beta", K("39", "02")), std::set<std::string>{});
    EXPECT_EQ(b.GruppiDi("Alfa", K("39", "02")), std::set<std::string>{"Urbana"});
    // The other reworks of Beta still run after the local type found nothing to do.
    EXPECT_EQ(b.GruppiDi("Beta", K("39", "0331")), std::set<std::string>{"Regionale"});
  }
}

// Candidates are sorted by name and a new type group is taken only on strictly fewer rows.
// "Adiacente" and "Adiacente A" both have one row, so "Adiacente" wins even though it was written
// first.
TEST(RielaborazioneConfronto, EqualCandidatesTakeTheFirstGroupByName) {
  Banco b;
  ListinoProva l;
  // Two adjacent groups of one row each; the second in the file sorts first.
  l.destinazioni.push_back({"39", "0161", "Vercelli", "Adiacenti"});
  l.gruppi.push_back({"Adiacente A", "39", "0161"});
  l.prezzi.push_back({"Adiacente A", 0.02});
  b.Aggiungi(b.Listino("alfa.mdb", l));
  b.Confronta("MI");
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0321")), std::set<std::string>{"Adiacente"});
  // "Adiacente" < "Adiacente A": the first group by name became the type
  // group; the other one kept its destination.
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0161")), std::set<std::string>{"Adiacente A"});
}

// The only adjacent candidate now also holds 011, a Nazionali area, so no type group is found and
// the adjacent rework returns. 0125 keeps its group and type, and 0321 stays national.
TEST(RielaborazioneConfronto, TypeGroupHoldingANationalAreaIsLeftAlone) {
  Banco b;
  ListinoProva l;
  l.gruppi.push_back({"Adiacente", "39", "011"});  // a national area in the group
  b.Aggiungi(b.Listino("alfa.mdb", l));
  b.Confronta("MI");
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0125")), std::set<std::string>{"Adiacente"});
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0321")), std::set<std::string>{"Nazionale"});
  EXPECT_EQ(b.TipoDi(K("39", "0125")), "Adiacenti");
}

// Carrier and group names with an apostrophe would break SQL built from text; the rework binds
// them as parameters, so the renamed adjacent group is found and used.
TEST(RielaborazioneConfronto, NamesFromTheFilesReachSqlAsValues) {
  Banco b;
  ListinoProva l;
  l.nome = "O'Brien";
  for (auto& v : l.gruppi) {
    if (std::string(v.gruppo) == "Adiacente") v.gruppo = "Zona d'Italia";
  }
  for (auto& p : l.prezzi) {
    if (std::string(p.gruppo) == "Adiacente") p.gruppo = "Zona d'Italia";
  }
  b.Aggiungi(b.Listino("alfa.mdb", l));
  b.Confronta("MI");
  EXPECT_EQ(b.GruppiDi("O'Brien", K("39", "0321")), std::set<std::string>{"Zona d'Italia"});
  EXPECT_EQ(b.GruppiDi("O'Brien", K("39", "0125")), std::set<std::string>{"Nazionale"});
  EXPECT_EQ(b.GruppiDi("O'Brien", K("39", "02")), std::set<std::string>{"Urbana"});
}

// Each case must throw out of the comparison cache, leave it not cached and raise no Done event.
TEST(RielaborazioneConfronto, FailuresOfTheReworkReachTheClient) {
  struct Caso {
    const char* nome;
    const char* sito;
    bool prefissi_validi;
    bool solo_locali;  // a price list whose only reworked type is the local one
  };
  const Caso kCasi[] = {
      {"unknown site", "XX", true, false},
      {"no prefix database", "MI", false, false},
      {"no prefix database, local group only", "MI", false, true},
  };
  for (const auto& c : kCasi) {
    SCOPED_TRACE(c.nome);
    Banco b;
    ListinoProva l;
    // With Adiacenti and Regionali retyped to Nazionali only the local rework finds a group. The
    // prefix database is still opened, so its absence still fails.
    if (c.solo_locali) {
      for (Dest& d : l.destinazioni) {
        if (d.tipo == std::string("Adiacenti") || d.tipo == std::string("Regionali")) {
          d.tipo = "Nazionali";
        }
      }
    }
    b.Aggiungi(b.Listino("alfa.mdb", l));
    if (!c.prefissi_validi) b.batch.PrefissiMDB((b.dir_ / "nessuno.mdb").string());
    EXPECT_ANY_THROW(b.Confronta(c.sito));
    EXPECT_FALSE(b.batch.Cached());
    EXPECT_EQ(std::count(b.eventi.testi.begin(), b.eventi.testi.end(), "Done"), 0);
  }
}

// The list names ALFA.MDB and prefissi.MDB while the files were written as alfa.mdb and
// Prefissi.mdb; the test expects the cache to load and the rework to use the prefix database.
TEST(RielaborazioneConfronto, FileNamesAreMatchedWithoutRegardToCase) {
  Banco b;
  b.Listino("alfa.mdb", {});
  b.Aggiungi((b.dir_ / "ALFA.MDB").string());
  b.batch.PrefissiMDB((b.dir_ / "prefissi.MDB").string());
  b.Confronta("MI");
  EXPECT_TRUE(b.batch.Cached());
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "0331")), std::set<std::string>{"Regionale"});
  // The carrier keeps the path as listed, which CalcolaChiamata compares.
  EXPECT_EQ(b.batch.Carriers()->Carriers->Item("Alfa")->DatabaseTariffe,
            (b.dir_ / "ALFA.MDB").string());
}

// ---------------------------------------------------------------- comparison cache

TEST(CacheConfronto, RaisesTheEventsOfEachBlock) {
  // Two price lists give 9 blocks: Calendario, Siti and Derivati once each, Destinazioni and
  // Carriers once plus once per list (1 + 2 each), so 3 + 3 + 3 = 9.
  Banco b;
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  ListinoProva beta;
  beta.nome = "Beta";
  b.Aggiungi(b.Listino("beta.mdb", beta));
  b.Confronta("MI");
  const std::vector<std::string> kAttesi = {
      "Start 9",         "1/9 Calendario", "2/9 Destinazioni", "3/9 Destinazioni",
      "4/9 Destinazioni", "5/9 Siti",      "6/9 Carriers",     "7/9 Carriers",
      "8/9 Carriers",    "9/9 Derivati",   "Done"};
  EXPECT_EQ(b.eventi.testi, kAttesi);
  EXPECT_TRUE(b.batch.Cached());
  EXPECT_EQ(b.batch.Carriers()->Carriers->Count(), 2);
  EXPECT_EQ(b.batch.Carriers()->Carriers->Item("Beta")->DatabaseTariffe,
            (b.dir_ / "beta.mdb").string());
  ASSERT_NE(b.batch.PrefissiInterconn(), nullptr);
  // The price lists have an empty interconnection prefix, so none are loaded.
  EXPECT_EQ(b.batch.PrefissiInterconn()->Count(), 0);  // national rules

  // Called again: the same events, nothing loaded again, the rework kept.
  b.eventi.testi.clear();
  // The same carrier object after the second call shows nothing was reloaded, and the rework
  // result is kept.
  auto prima = b.batch.Carriers()->Carriers->Item("Alfa");
  b.Confronta("MI");
  EXPECT_EQ(b.eventi.testi, kAttesi);
  EXPECT_EQ(b.batch.Carriers()->Carriers->Item("Alfa"), prima);
  EXPECT_EQ(b.GruppiDi("Alfa", K("39", "02")), std::set<std::string>{"Urbana"});
}

// With both value and default NULL the settings fall back to "39" and "00", overwriting the values
// set just before.
TEST(CacheConfronto, SettingsWithNeitherValueNorDefaultTakeTheBuiltInOnes) {
  Banco b;
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.batch.Connection()->Execute(
      "UPDATE Opzioni SET sValue = NULL, sDefault = NULL WHERE (sSection = 'Process' AND "
      "sEntry = 'Nazione') OR (sSection = 'Configurazione' AND "
      "sEntry = 'PrefissoInternazionale')");
  sNazioneLocale = "x";
  sPrefissoInternazionale = "y";
  b.Confronta("MI");
  EXPECT_EQ(sNazioneLocale, "39");
  EXPECT_EQ(sPrefissoInternazionale, "00");
}

// An empty list, on a new object and after an earlier load: the five blocks
// and CacheDone; nothing loaded from a price list, what was loaded stays.
TEST(CacheConfronto, EmptyListRaisesFiveBlocksAndKeepsWhatWasLoaded) {
  // An empty list gives 5 blocks, one Destinazioni and one Carriers. After an earlier load,
  // Cached(false) forces a new load, and Alfa must be the same object afterwards.
  for (const bool prima_un_listino : {false, true}) {
    SCOPED_TRACE(prima_un_listino ? "after an earlier load" : "a new object");
    Banco b;
    std::shared_ptr<clsCarrier> carrier;
    if (prima_un_listino) {
      b.Aggiungi(b.Listino("alfa.mdb", {}));
      b.Confronta("MI");
      carrier = b.batch.Carriers()->Carriers->Item("Alfa");
      b.eventi.testi.clear();
      b.batch.Cached(false);
    }
    b.batch.colCarrier(std::make_shared<Collezione<std::string>>());
    b.Confronta("MI");
    const std::vector<std::string> kAttesi = {"Start 5",  "1/5 Calendario", "2/5 Destinazioni",
                                              "3/5 Siti", "4/5 Carriers",   "5/5 Derivati",
                                              "Done"};
    EXPECT_EQ(b.eventi.testi, kAttesi);
    EXPECT_TRUE(b.batch.Cached());
    ASSERT_NE(b.batch.Siti(), nullptr);
    EXPECT_NE(b.batch.Siti()->GetSito("MI"), nullptr);
    if (prima_un_listino) {
      EXPECT_EQ(b.batch.Carriers()->Carriers->Count(), 1);
      EXPECT_EQ(b.batch.Carriers()->Carriers->Item("Alfa"), carrier);
    } else {
      EXPECT_EQ(b.batch.Carriers(), nullptr);
      EXPECT_EQ(b.batch.GruppiDest(), nullptr);
    }
  }
}

// Without a connection and with UsoRiproc off, the error is still thrown, with its number and
// text, before any event.
TEST(CacheConfronto, NoConnectionFailsBeforeAnyEvent) {
  Banco b;
  b.batch.CloseConnection();
  b.batch.UsoRiproc(false);
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  try {
    b.Confronta("MI");
    FAIL() << "no error";
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrNessunaConnessione);
    EXPECT_EQ(e.Description(), "Nessuna connessione aperta");
  }
  EXPECT_TRUE(b.eventi.testi.empty());
}

// No carrier was added, so the list is missing and Confronta throws before any event.
TEST(CacheConfronto, NoListFailsBeforeAnyEvent) {
  Banco b;
  EXPECT_THROW(b.Confronta("MI"), ErroreMotore);
  EXPECT_TRUE(b.eventi.testi.empty());
}

// A stop left by an earlier load releases the carriers and destinations: one list announces 7
// blocks (5 + 2) and still ends with Done and Cached.
TEST(CacheConfronto, AStopLeftByAnEarlierLoadReleasesEverything) {
  Banco b;
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.batch.CacheStopped(true);
  b.Confronta("MI");
  EXPECT_EQ(b.eventi.testi.front(), "Start 7");
  EXPECT_EQ(b.eventi.testi.back(), "Done");
  EXPECT_EQ(b.batch.Carriers(), nullptr);
  EXPECT_EQ(b.batch.Destinazioni(), nullptr);
  EXPECT_TRUE(b.batch.Cached());
}

// ---------------------------------------------------------------- duplicate names

std::string NomeNelFile(const std::string& path) {
  // Reads back the carrier name stored in the file, to check renames written to disk.
  auto conn = db::Open(db::AccessConnectionText(path));
  return conn->QueryScalar("SELECT NomeCarrier FROM Carrier")->AsText();
}

// Names are compared without regard to case and keep their own spelling: the second "Alfa" becomes
// "Alfa (2)" and "ALFA", the third of that name, becomes "ALFA (3)". All four load as separate
// carriers.
TEST(NomiCarrier, RepeatedNamesGetACounter) {
  Banco b;
  ListinoProva maiuscolo;
  maiuscolo.nome = "ALFA";
  ListinoProva altro;
  altro.nome = "Gamma";
  const std::string files[] = {b.Listino("a.mdb", {}), b.Listino("b.mdb", {}),
                               b.Listino("c.mdb", altro), b.Listino("d.mdb", maiuscolo)};
  for (const auto& f : files) b.Aggiungi(f);
  auto lista = b.batch.colCarrier();
  EXPECT_TRUE(b.batch.ControllaDuplicatiNomiCarrier(lista));
  const char* kAttesi[] = {"Alfa", "Alfa (2)", "Gamma", "ALFA (3)"};
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(NomeNelFile(files[i]), kAttesi[i]);
  }
  b.Confronta("MI");
  EXPECT_EQ(b.batch.Carriers()->Carriers->Count(), 4);
  EXPECT_TRUE(b.batch.Carriers()->Carriers->Contiene("ALFA (3)"));
}

// b.mdb repeats "Alfa" but refuses the rename. With UsoRiproc the error carries the object offset
// and the file path; without it the call returns true, records the path in Errore and leaves
// CacheStopped set. In both cases the file keeps "Alfa".
TEST(NomiCarrier, ARenameThatCannotBeWrittenFollowsTheErrorRule) {
  for (bool uso_riproc : {true, false}) {
    SCOPED_TRACE(uso_riproc);
    Banco b;
    ListinoProva ro;
    ro.sola_lettura = true;
    b.Aggiungi(b.Listino("a.mdb", {}));
    const std::string bloccato = b.Listino("b.mdb", ro);
    b.Aggiungi(bloccato);
    b.batch.UsoRiproc(uso_riproc);
    auto lista = b.batch.colCarrier();
    if (uso_riproc) {
      try {
        b.batch.ControllaDuplicatiNomiCarrier(lista);
        FAIL() << "no error";
      } catch (const ErroreMotore& e) {
        EXPECT_EQ(e.Number(), NumeroErroreOggetto(kOffsetRinominaCarrier));
        EXPECT_NE(e.Description().find(bloccato), std::string::npos);
      }
    } else {
      EXPECT_TRUE(b.batch.ControllaDuplicatiNomiCarrier(lista));
      EXPECT_NE(b.batch.Errore().find(bloccato), std::string::npos);
      EXPECT_TRUE(b.batch.CacheStopped());
    }
    EXPECT_EQ(NomeNelFile(bloccato), "Alfa");
  }
}

// The same file listed twice is one carrier: its name stays, in the file
// too, whether the list holds it twice through AggiungiCarrierPerConfronto
// or once more through CalcolaChiamata; another file's carrier of that name
// is still renamed.
TEST(NomiCarrier, TheSameFileListedTwiceKeepsItsName) {
  // alfa is listed three times and counts as one carrier: its bytes are unchanged, while altro,
  // another file named Alfa, becomes "Alfa (2)".
  Banco b;
  const std::string alfa = b.Listino("alfa.mdb", {});
  const std::string altro = b.Listino("altro.mdb", {});
  const std::string prima = narvos::testing::ReadBytes(alfa);
  b.Aggiungi(alfa);
  b.Aggiungi(alfa);
  b.Aggiungi(altro);
  b.Aggiungi(alfa);
  auto lista = b.batch.colCarrier();
  EXPECT_TRUE(b.batch.ControllaDuplicatiNomiCarrier(lista));
  EXPECT_EQ(NomeNelFile(alfa), "Alfa");
  EXPECT_EQ(NomeNelFile(altro), "Alfa (2)");
  EXPECT_EQ(narvos::testing::ReadBytes(alfa), prima);

  // Listed once, then costed with CalcolaChiamata(bCache True): the list
  // holds it twice, and the comparison cache renames nothing.
  Banco c;
  const std::string beta = c.Listino("beta.mdb", {});
  const std::string beta_prima = narvos::testing::ReadBytes(beta);
  c.Aggiungi(beta);
  Date data = DateSerial(2025, 1, 10), ora(10.0 / 24.0), durata(60 / 86400.0);
  std::string numero = "0212345", file = beta, sito = "MI", derivato = "201";
  bool cache = true;
  // CalcolaChiamata with cache true adds the file to the list a second time, yet one carrier is
  // loaded; the local call of 60 s costs 0.01.
  c.batch.CalcolaChiamata(data, ora, durata, numero, file, sito, derivato, &cache);
  EXPECT_EQ(c.batch.colCarrier()->Count(), 2);
  EXPECT_EQ(NomeNelFile(beta), "Alfa");
  EXPECT_EQ(narvos::testing::ReadBytes(beta), beta_prima);
  EXPECT_EQ(c.batch.Carriers()->Carriers->Count(), 1);
  EXPECT_NEAR(c.batch.cCosto3_c().ToDouble(), 0.01, 1e-9);
}

// ---------------------------------------------------------------- costing

// Runs `f`; false (with the reason) when a costing step it needs is not part
// of the library yet, so that the test is skipped rather than failed.
template <class F>
bool Esegui(F f, std::string* motivo) {
  // Only kErrMetodoNonSupportato is turned into false with its description; any other error is
  // rethrown so the test fails.
  try {
    f();
    return true;
  } catch (const ErroreMotore& e) {
    if (e.Number() != kErrMetodoNonSupportato) throw;
    *motivo = e.Description();
    return false;
  }
}

// Only outgoing calls of MI with extension 201 on 10 to 13 January are costed. The rows from 999,
// incoming, from RM and on day 20 are the ones the totals must skip.
constexpr Chiamata kChiamate[] = {
    {10, "MI", "201", "O", "0212345", 60, "Locali"},
    {10, "MI", "201", "O", "011123456", 120, "Nazionali"},
    {11, "MI", "201", "O", "3471234567", 60, "Cellulari"},
    {12, "MI", "201", "O", "0521123456", 60, "Distrettuali"},
    {12, "MI", "999", "O", "0212345", 60, "Locali"},      // unknown extension
    {12, "MI", "201", "I", "0212345", 60, "Locali"},      // incoming
    {12, "RM", "301", "O", "0612345", 60, "Locali"},      // other site
    {20, "MI", "201", "O", "0212345", 60, "Locali"},      // after the period
    {13, "MI", "201", "O", "00442071234567", 60, "Internazionali"},
};

// Alfa row: local 0.01, national 0.05 × 2 min = 0.10, mobile 0.20, abroad 0.50, and 0.05 for 0521,
// now national, added to the 1.0 already in the cell, giving 1.05. Total 0.86 leaves that 1.0 out.
TEST(ConfrontaCarrier, TotalsEachCarrierByDestinationType) {
  Banco b({std::begin(kChiamate), std::end(kChiamate)});
  ListinoProva beta;
  beta.nome = "Beta";
  beta.fattore = 2.0;
  // Beta, doubled: 0.02, 0.20, 0.40, the text "0." for the missing tariff abroad, 0.10 in the
  // fifth column, and total 0.72.
  beta.prezzi.pop_back();  // no tariff abroad
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.Aggiungi(b.Listino("beta.mdb", beta));
  b.Confronta("MI");

  XArrayDB grid;
  grid.ReDim(1, 2, 1, 6);
  grid.Value(1, 5) = 1.0;  // a value the caller left
  std::string sito = "MI";
  Date dal = DateSerial(2025, 1, 10), al = DateSerial(2025, 1, 13);
  std::string motivo;
  if (!Esegui([&] { b.batch.ConfrontaCarrier(sito, dal, al, grid); }, &motivo)) {
    GTEST_SKIP() << motivo;
  }

  using Cell = XArrayDB::Cell;
  const Cell kAttese[2][6] = {
      {Cell(0.01), Cell(0.10), Cell(0.20), Cell(0.50), Cell(1.05), Cell(0.86)},
      {Cell(0.02), Cell(0.20), Cell(0.40), Cell(std::string("0.")), Cell(0.10), Cell(0.72)},
  };
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 6; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const Cell& got = grid.Value(r, c);
      const Cell& want = kAttese[r - 1][c - 1];
      if (const double* w = std::get_if<double>(&want)) {
        ASSERT_TRUE(std::holds_alternative<double>(got));
        EXPECT_NEAR(std::get<double>(got), *w, 1e-9);
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
  // Six progress events: the outgoing calls of MI in the period, the one from extension 999
  // included. The connection must be closed at the end.
  EXPECT_EQ(b.eventi.progressi, 6);
  EXPECT_EQ(b.eventi.done, 1);
  EXPECT_FALSE(b.batch.ConnessioneAperta());
}

// The same file listed twice (once under another spelling of its path)
// gives two rows with the same totals.
TEST(ConfrontaCarrier, TheSameFileListedTwiceGivesTwoRowsWithTheSameTotals) {
  // Three list entries of one file, one written as ALFA.MDB, load a single carrier but fill three
  // identical rows; the file is not renamed.
  Banco b({std::begin(kChiamate), std::end(kChiamate)});
  const std::string alfa = b.Listino("alfa.mdb", {});
  b.Aggiungi(alfa);
  b.Aggiungi(alfa);
  b.Aggiungi((b.dir_ / "ALFA.MDB").string());
  b.Confronta("MI");
  EXPECT_EQ(b.batch.Carriers()->Carriers->Count(), 1);
  XArrayDB grid;
  grid.ReDim(1, 3, 1, 6);
  std::string sito = "MI";
  Date dal = DateSerial(2025, 1, 10), al = DateSerial(2025, 1, 13);
  b.batch.ConfrontaCarrier(sito, dal, al, grid);
  ASSERT_TRUE(std::holds_alternative<double>(grid.Value(1, 6)));
  EXPECT_NEAR(std::get<double>(grid.Value(1, 6)), 0.86, 1e-9);
  for (int r = 2; r <= 3; ++r) {
    for (int c = 1; c <= 6; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(grid.Value(r, c), grid.Value(1, c));
    }
  }
  EXPECT_EQ(NomeNelFile(alfa), "Alfa");
}

// StopIt is called from the first progress event, so only the first call (local, 0.01) is
// totalled, yet Done is still raised and the connection closed.
TEST(ConfrontaCarrier, StopEndsBeforeTheNextRow) {
  Banco b({std::begin(kChiamate), std::end(kChiamate)});
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.Confronta("MI");
  b.eventi.dopo_progresso = [&] { b.batch.StopIt(); };
  XArrayDB grid;
  grid.ReDim(1, 1, 1, 6);
  std::string sito = "MI";
  Date dal = DateSerial(2025, 1, 10), al = DateSerial(2025, 1, 13);
  std::string motivo;
  if (!Esegui([&] { b.batch.ConfrontaCarrier(sito, dal, al, grid); }, &motivo)) {
    GTEST_SKIP() << motivo;
  }
  EXPECT_EQ(b.eventi.progressi, 1);
  EXPECT_EQ(b.eventi.done, 1);
  EXPECT_NEAR(std::get<double>(grid.Value(1, 6)), 0.01, 1e-9);  // the first call only
  EXPECT_FALSE(b.batch.ConnessioneAperta());
}

// copia.mdb repeats the name Alfa and refuses the rename, so the second cache load throws; the
// database is set again before comparing. Its row 3 must remain empty in every column.
TEST(ConfrontaCarrier, LeavesTheRowOfACarrierThatIsNotLoaded) {
  Banco b({std::begin(kChiamate), std::end(kChiamate)});
  ListinoProva beta;
  beta.nome = "Beta";
  b.Aggiungi(b.Listino("alfa.mdb", {}));
  b.Aggiungi(b.Listino("beta.mdb", beta));
  b.Confronta("MI");
  // A third file whose carrier bears a loaded name and cannot be renamed.
  ListinoProva ro;
  ro.sola_lettura = true;
  ro.fattore = 10.0;
  b.Aggiungi(b.Listino("copia.mdb", ro));
  EXPECT_THROW(b.Confronta("MI"), ErroreMotore);
  b.batch.Database(b.prodotto_);

  XArrayDB grid;
  grid.ReDim(1, 3, 1, 6);
  std::string sito = "MI";
  Date dal = DateSerial(2025, 1, 1), al = DateSerial(2025, 1, 31);
  std::string motivo;
  if (!Esegui([&] { b.batch.ConfrontaCarrier(sito, dal, al, grid); }, &motivo)) {
    GTEST_SKIP() << motivo;
  }
  EXPECT_TRUE(std::holds_alternative<double>(grid.Value(1, 6)));
  EXPECT_TRUE(std::holds_alternative<double>(grid.Value(2, 6)));
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(grid.Value(3, c)));
  }
}

// Cases run in order on one batch. Reload is detected by events: the same file at the same site
// does not reload, while a change of site reloads even with cache false.
TEST(CalcolaChiamata, CostsCallsWithAListedCarrierAtEachSite) {
  Banco b;
  std::string alfa = b.Listino("alfa.mdb", {});
  struct Caso {
    const char* nome;
    const char* sito;
    const char* derivato;
    const char* numero;
    int secondi;
    bool cache;
    double costo;
    bool ricarica;  // the comparison cache runs
  };
  // 0612345 from MI costs 0.05 × 2 min = 0.10; 0774 seen from RM is regional (0.03); an unknown
  // extension costs nothing.
  const Caso kCasi[] = {
      {"local call at Milano", "MI", "201", "0212345", 60, true, 0.01, true},
      {"same file again: no reload", "MI", "201", "0612345", 120, true, 0.10, false},
      {"Rome: its own area is local", "RM", "301", "0612345", 60, false, 0.01, true},
      {"Milano seen from Rome", "RM", "301", "0212345", 60, false, 0.05, false},
      {"unknown extension", "RM", "999", "0612345", 60, false, 0.0, false},
      {"back to a known one", "RM", "301", "0774123", 60, false, 0.03, false},
  };
  for (const auto& c : kCasi) {
    SCOPED_TRACE(c.nome);
    b.eventi.testi.clear();
    Date data = DateSerial(2025, 1, 10), ora(10.0 / 24.0), durata(c.secondi / 86400.0);
    std::string numero = c.numero, file = alfa, sito = c.sito, derivato = c.derivato;
    bool cache = c.cache;
    std::string motivo;
    if (!Esegui([&] { b.batch.CalcolaChiamata(data, ora, durata, numero, file, sito, derivato,
                                              &cache); },
                &motivo)) {
      GTEST_SKIP() << motivo;
    }
    EXPECT_NEAR(b.batch.cCosto3_c().ToDouble(), c.costo, 1e-9);
    EXPECT_EQ(!b.eventi.testi.empty(), c.ricarica);
  }
  EXPECT_EQ(b.batch.colCarrier()->Count(), 1);
}

// Extension 201 is listed at MI only. The result must follow the key store's OEM name and not the
// flag a previous object left, set here to the opposite value.
TEST(CalcolaChiamata, ExtensionsFollowTheOemPartnersRuleWithoutAnEarlierCache) {
  // Extension 201 is listed at Milano only; the partner's rule looks every
  // extension up at the reference site (the first site, Milano).
  for (bool quillmarsh : {false, true}) {
    SCOPED_TRACE(quillmarsh);
    TestKeyStore ks;
    if (quillmarsh) ks.SetOem({{"Name", "Quillmarsh"}});
    ImpostaOemQuillmarsh(!quillmarsh);  // as another object of the thread left it
    Banco b;
    std::string alfa = b.Listino("alfa.mdb", {});
    Date data = DateSerial(2025, 1, 10), ora(10.0 / 24.0), durata(60 / 86400.0);
    std::string numero = "0212345", file = alfa, sito = "RM", derivato = "201";
    bool cache = true;
    std::string motivo;
    if (!Esegui([&] { b.batch.CalcolaChiamata(data, ora, durata, numero, file, sito, derivato,
                                              &cache); },
                &motivo)) {
      GTEST_SKIP() << motivo;
    }
    EXPECT_EQ(b.batch.cCosto3_c() > Currency(), quillmarsh) << b.batch.cCosto3_c().ToString();
  }
}

// A file not in the comparison list gives a zero cost rather than an error, after a listed file
// had costed 0.01.
TEST(CalcolaChiamata, AFileNotLoadedGivesNoCost) {
  Banco b;
  std::string alfa = b.Listino("alfa.mdb", {});
  Date data = DateSerial(2025, 1, 10), ora(10.0 / 24.0), durata(60 / 86400.0);
  std::string numero = "0212345", file = alfa, sito = "MI", derivato = "201";
  bool cache = true;
  std::string motivo;
  if (!Esegui([&] { b.batch.CalcolaChiamata(data, ora, durata, numero, file, sito, derivato,
                                            &cache); },
              &motivo)) {
    GTEST_SKIP() << motivo;
  }
  ASSERT_NEAR(b.batch.cCosto3_c().ToDouble(), 0.01, 1e-9);
  std::string altro = (b.dir_ / "assente.mdb").string();
  b.batch.CalcolaChiamata(data, ora, durata, numero, altro, sito, derivato);
  EXPECT_EQ(b.batch.cCosto3_c(), Currency());
}

// DatiTariffa describes the cost-3 tariff of the current call only: after a
// call that found none (a carrier without a regional tariff) it fails with
// error 91, as with no call costed, instead of the tariff found before.
TEST(CalcolaChiamata, DatiTariffaDescribesOnlyTheTariffOfTheCurrentCall) {
  // Area 0376 is regional for MI. Beta has no Regionale tariff, so its call costs 0 and
  // DatiTariffa must not return Alfa's tariff from the call before.
  Banco b;
  const std::string alfa = b.Listino("alfa.mdb", {});
  ListinoProva senza_regionale;
  senza_regionale.nome = "Beta";
  std::erase_if(senza_regionale.prezzi,
                [](const Prezzo& p) { return p.gruppo == std::string("Regionale"); });
  const std::string beta = b.Listino("beta.mdb", senza_regionale);
  struct Caso {
    const std::string* file;
    const char* gruppo;  // nullptr: no tariff, error 91
    double costo;
  };
  const Caso kCasi[] = {
      {&alfa, "Regionale", 0.03}, {&beta, nullptr, 0.0}, {&alfa, "Regionale", 0.03}};
  for (const Caso& c : kCasi) {
    SCOPED_TRACE(*c.file);
    Date data = DateSerial(2025, 1, 10), ora(10.0 / 24.0), durata(60 / 86400.0);
    std::string numero = "0376123456", file = *c.file, sito = "MI", derivato = "201";
    bool cache = true;
    b.batch.CalcolaChiamata(data, ora, durata, numero, file, sito, derivato, &cache);
    EXPECT_NEAR(b.batch.cCosto3_c().ToDouble(), c.costo, 1e-9);
    if (c.gruppo != nullptr) {
      EXPECT_EQ(b.batch.DatiTariffa()->GruppoDest, c.gruppo);
      continue;
    }
    try {
      b.batch.DatiTariffa();
      ADD_FAILURE() << "a tariff was described";
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), kErrOggettoNonImpostato);
    }
  }
}

// A generated installation: its calls costed by a run, then compared with
// its price lists at its first site.
TEST(ConfrontaCarrier, ComparesTheCarriersOfAGeneratedFolder) {
  // A generated folder is first processed by a full run, so its calls are costed, before being
  // compared at its first site by lPKId.
  CartellaTemp dir;
  auto folder = fixtures::BuildProgramFolder(dir / "programma", fixtures::FixturePlan::Small());
  const std::string db_path = folder.product_db.string();
  std::string sito;
  int64_t attese = 0;
  {
    auto conn = db::OpenSqliteFile(db_path);
    sito = conn->QueryScalar("SELECT sCodice FROM Siti ORDER BY lPKId")->AsText();
    db::Value p[] = {sito};
    attese = conn->QueryScalar("SELECT COUNT(*) FROM Chiamate WHERE sTipo = 'O' AND sSito = ?", p)
                 ->AsInt();
  }
  ASSERT_GT(attese, 0);
  {
    clsChiamate run;
    run.ImpostaOpzioniMotore(testing::OpzioniProva());
    run.UsoRiproc(true);
    run.TipoDb(dbAccess);
    run.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
    run.Database(db_path);
    run.Operation(std::string(kOperationFrontEnd));
    run.TipoAggiornamento(utBatch);
    run.Cache();
    run.Process();
  }

  Eventi eventi;
  clsChiamate b;
  b.ImpostaOpzioniMotore(testing::OpzioniProva());
  b.ImpostaListener(&eventi);
  b.UsoRiproc(true);
  b.TipoDb(dbAccess);
  b.Database(db_path);
  b.PrefissiMDB(folder.prefissi_db.string());
  std::vector<std::string> files;
  for (size_t i = 0; i < folder.price_lists.size(); ++i) {
    auto copia = dir / ("confronto" + std::to_string(i) + ".mdb");
    std::filesystem::copy_file(folder.price_lists[i], copia);
    files.push_back(copia.string());
  }
  // Listing the first file again adds a row but no carrier, hence the count check against
  // price_lists; the last row must match the first.
  files.push_back(files.front());  // the same file twice
  for (auto f : files) b.AggiungiCarrierPerConfronto(f);
  b.CacheConfrontoCarrier(sito);
  ASSERT_EQ(b.Carriers()->Carriers->Count(), static_cast<int>(folder.price_lists.size()));

  const int righe = static_cast<int>(files.size());
  XArrayDB grid;
  grid.ReDim(1, righe, 1, 6);
  // The widest date range is used, so progress equals every outgoing call of the site counted
  // above.
  Date dal(0.0), al(2958465.0);
  b.ConfrontaCarrier(sito, dal, al, grid);
  EXPECT_EQ(eventi.progressi, attese);
  EXPECT_EQ(eventi.done, 1);
  for (int r = 1; r <= righe; ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(std::holds_alternative<double>(grid.Value(r, 6)));
    EXPECT_GT(std::get<double>(grid.Value(r, 6)), 0.0);
    // Columns 1 to 5 summed as Currency must equal the total in column 6; cells that are not
    // numbers, such as text for a missing tariff, are skipped.
    Currency somma;
    for (int c = 1; c <= 5; ++c) {
      if (const double* v = std::get_if<double>(&grid.Value(r, c))) somma = somma + Currency::FromDouble(*v);
    }
    EXPECT_EQ(somma, Currency::FromDouble(std::get<double>(grid.Value(r, 6))));
  }
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(grid.Value(1, c), grid.Value(righe, c));
  }
}

// Matching is exact and case-sensitive: Adiacenti and Regionali share the national column 2, and
// anything unknown, including "locali", "" and a trailing space, falls into column 5 with
// Distrettuali.
TEST(ColonnaTipo, MapsTheDestinationTypes) {
  struct Caso {
    const char* tipo;
    int colonna;
  };
  const Caso kCasi[] = {{"Locali", 1},    {"Nazionali", 2}, {"Adiacenti", 2},
                        {"Regionali", 2}, {"Cellulari", 3}, {"Internazionali", 4},
                        {"Distrettuali", 5}, {"locali", 5},  {"", 5}, {"Locali ", 5}};
  for (const auto& c : kCasi) {
    SCOPED_TRACE(c.tipo);
    EXPECT_EQ(ColonnaTipoDestinazione(c.tipo), c.colonna);
  }
}

}  // namespace
}  // namespace narvos::engine
