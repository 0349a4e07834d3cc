// Release of the reference data: UnCache and a repeated Cache free every
// collection they replace (carriers, tariffs, groups, destinations, routing
// rules, sites), and the current call never keeps a calendar that was freed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/reference/calendario.h"
#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/reference/destinazioni.h"
#include "engine/reference/lcr.h"
#include "engine/reference/siti.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

using testing::CartellaTemp;
using testing::OpzioniProva;

// Weak references to one object of each reference collection the engine
// holds after Cache.
struct Osservati {
  std::vector<std::weak_ptr<const void>> oggetti;
  std::vector<std::string> nomi;

  template <class T>
  void Aggiungi(const std::shared_ptr<T>& p, const std::string& nome) {
    ASSERT_TRUE(p) << nome;
    oggetti.push_back(std::static_pointer_cast<const void>(p));
    nomi.push_back(nome);
  }
  // The names of the objects still alive.
  std::vector<std::string> Vivi() const {
    std::vector<std::string> v;
    for (size_t i = 0; i < oggetti.size(); ++i) {
      if (!oggetti[i].expired()) v.push_back(nomi[i]);
    }
    return v;
  }
};

Osservati Osserva(clsChiamate& b) {
  Osservati o;
  EXPECT_NE(b.Carriers(), nullptr);
  EXPECT_NE(b.GruppiDest(), nullptr);
  EXPECT_NE(b.Destinazioni(), nullptr);
  EXPECT_NE(b.Lcrs(), nullptr);
  EXPECT_NE(b.Siti(), nullptr);
  if (::testing::Test::HasFailure()) return o;
  const auto& carriers = b.Carriers()->Carriers;
  o.Aggiungi(carriers, "carrier collection");
  const auto& carrier = carriers->Item(1);
  o.Aggiungi(carrier, "carrier");
  o.Aggiungi(carrier->Tariffe, "carrier's tariffs");
  const auto& tariffa = carrier->Tariffe->Tariffe->Item(1);
  o.Aggiungi(tariffa, "tariff");
  // The index of the carrier's tariffs holds references too.
  EXPECT_FALSE(carrier->Tariffe->TariffeDelGruppo(tariffa->GruppoDest.get()).empty());
  o.Aggiungi(tariffa->GruppoDest, "tariff's group");
  o.Aggiungi(b.GruppiDest()->GruppiDest, "group collection");
  for (const auto& g : *b.GruppiDest()->GruppiDest) {
    if (g->Destinazioni && !g->Destinazioni->Vuota() && g->Lcrs && !g->Lcrs->Vuota()) {
      o.Aggiungi(g, "group with destinations and rules");
      o.Aggiungi(g->Destinazioni->Item(1), "group's destination");
      o.Aggiungi(g->Lcrs->Item(1), "group's rule");
      break;
    }
  }
  o.Aggiungi(b.Destinazioni()->Destinazioni, "destination collection");
  o.Aggiungi(b.Lcrs()->Lcrs, "rule collection");
  o.Aggiungi(b.Lcrs()->Lcrs->Item(1), "rule");
  o.Aggiungi(b.Siti()->Siti, "site collection");
  o.Aggiungi(b.Siti()->Siti->Item(1), "site");
  EXPECT_EQ(o.nomi.size(), 14u);
  return o;
}

class Rilascio : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fixtures::BuildProgramFolder(dir_ / "prog", fixtures::FixturePlan::Small());
    b_.ImpostaOpzioniMotore(OpzioniProva());
    b_.UsoRiproc(true);
    b_.TipoDb(dbAccess);
    b_.Database(folder_.product_db.string());
    b_.Operation(std::string(kOperationFrontEnd));
  }

  CartellaTemp dir_;
  fixtures::ProgramFolder folder_;
  clsChiamate b_;
};

TEST_F(Rilascio, UnCacheFreesEveryReferenceCollection) {
  for (int giro = 1; giro <= 3; ++giro) {
    SCOPED_TRACE("pass " + std::to_string(giro));
    b_.Cache();
    ASSERT_EQ(b_.Errore(), "");
    Osservati o = Osserva(b_);
    ASSERT_FALSE(HasFailure());
    b_.UnCache();
    EXPECT_EQ(o.Vivi(), std::vector<std::string>{});
  }
}

TEST_F(Rilascio, ASecondCacheFreesTheCollectionsItReplaces) {
  b_.Cache();
  ASSERT_EQ(b_.Errore(), "");
  Osservati o = Osserva(b_);
  ASSERT_FALSE(HasFailure());
  b_.Cache();
  ASSERT_EQ(b_.Errore(), "");
  EXPECT_EQ(o.Vivi(), std::vector<std::string>{});
  Osservati nuovi = Osserva(b_);
  b_.UnCache();
  EXPECT_EQ(nuovi.Vivi(), std::vector<std::string>{});
}

// Carriers kept when a new load replaces the calendar, or held by a client
// after UnCache, never point at a freed calendar.
TEST_F(Rilascio, CarriersFollowTheBatchCalendar) {
  b_.Cache();
  ASSERT_EQ(b_.Errore(), "");
  std::shared_ptr<clsCarrier> carrier = b_.Carriers()->Carriers->Item(1);
  EXPECT_EQ(carrier->Calendario, b_.Calendario());
  // Only the calendar is loaded again; the carriers stay.
  b_.Operation("1");
  b_.Cache();
  ASSERT_EQ(b_.Errore(), "");
  ASSERT_EQ(b_.Carriers()->Carriers->Item(1), carrier);
  EXPECT_NE(b_.Calendario(), nullptr);
  EXPECT_EQ(carrier->Calendario, b_.Calendario());
  b_.UnCache();
  EXPECT_EQ(carrier->Calendario, nullptr);
}

TEST_F(Rilascio, ACallSurvivesUnCacheAndCacheBetweenRuns) {
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.Init(folder_.product_db.string());
  ASSERT_EQ(b.Errore(), "");
  auto conn = testing::Apri(folder_.product_db.string());
  auto cur = conn->Query(
      "SELECT dData, dOra, dDurata, sSito, sDerivato, sTipo, sLinea, sNumero FROM Chiamate "
      "WHERE sTipo = 'O' AND sNumero <> '' ORDER BY lPKId");
  ASSERT_FALSE(cur->Eof());
  b.dData(cur->Get(0).AsDate());
  b.dOra(cur->Get(1).AsDate());
  b.dDurata(cur->Get(2).AsDate());
  b.sSito(cur->Get(3).AsText());
  b.sDerivato(cur->Get(4).AsText());
  b.sTipo(cur->Get(5).AsText());
  b.sLinea(cur->Get(6).AsText());
  b.sNumero(cur->Get(7).AsText());
  auto esito = [&] {
    return b.sGiorno_c() + "|" + b.sFasciaOraria_c() + "|" + std::to_string(b.cCosto1_c()) +
           "|" + b.sCarrier1_c() + "|" + b.sTipoDestinazione_c();
  };
  b.Run();
  ASSERT_EQ(b.Errore(), "");
  const std::string prima = esito();
  ASSERT_FALSE(b.sGiorno_c().empty());
  ASSERT_NE(b.ChiamataCondivisa(), nullptr);
  EXPECT_EQ(b.ChiamataCondivisa()->CalendarioChiamata, b.Calendario());

  b.UnCache();
  EXPECT_EQ(b.ChiamataCondivisa()->CalendarioChiamata, nullptr);
  b.Cache();
  ASSERT_EQ(b.Errore(), "");
  EXPECT_EQ(b.ChiamataCondivisa()->CalendarioChiamata, nullptr);
  b.Run();
  EXPECT_EQ(b.Errore(), "");
  EXPECT_EQ(b.ChiamataCondivisa()->CalendarioChiamata, b.Calendario());
  EXPECT_EQ(esito(), prima);

  // A second Cache without UnCache replaces the calendar too.
  b.Cache();
  EXPECT_EQ(b.ChiamataCondivisa()->CalendarioChiamata, nullptr);
  b.Run();
  EXPECT_EQ(b.Errore(), "");
  EXPECT_EQ(esito(), prima);
}


// Handlers may release the reference data, or load it again, while Process
// runs; the run then goes on, or ends with error 91 when the data is gone,
// never on freed data.
class Rilasciante : public ChiamateListener {
 public:
  std::function<void(int32_t)> on_progress;
  void ProgressChange(int32_t& fatte, int32_t&) override {
    if (on_progress) on_progress(fatte);
  }
};

struct CasoRilascio {
  const char* nome;
  int dopo;        // the yield (or progress event) that acts
  bool da_yield;   // from the platform yield hook, else from ProgressChange
  bool ricarica;   // Cache again after UnCache
  bool uso_riproc;
};

const CasoRilascio kCasiRilascio[] = {
    {"progress, UnCache", 3, false, false, false},
    {"progress, UnCache and Cache", 3, false, true, false},
    {"progress, UnCache, UsoRiproc", 3, false, false, true},
    {"yield, UnCache", 40, true, false, false},
    {"yield, UnCache and Cache", 40, true, true, false},
    {"yield, UnCache and Cache, UsoRiproc", 41, true, true, true},
    {"yield, UnCache, UsoRiproc", 43, true, false, true},
};

TEST_F(Rilascio, HandlersMayReleaseOrReloadTheReferenceDataDuringProcess) {
  for (const auto& caso : kCasiRilascio) {
    SCOPED_TRACE(caso.nome);
    CartellaTemp dir;
    auto folder = fixtures::BuildProgramFolder(dir / "prog", fixtures::FixturePlan::Small());
    clsChiamate b;
    b.ImpostaOpzioniMotore(OpzioniProva());
    b.UsoRiproc(caso.uso_riproc);
    b.TipoDb(dbAccess);
    b.Database(folder.product_db.string());
    b.Operation(std::string(kOperationFrontEnd));
    b.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
    int n = 0;
    auto agisci = [&] {
      if (++n != caso.dopo) return;
      b.UnCache();
      if (caso.ricarica) b.Cache();
    };
    Rilasciante l;
    if (caso.da_yield) {
      b.ImpostaLasciaPassareEventi(agisci);
    } else {
      l.on_progress = [&](int32_t) { agisci(); };
    }
    b.ImpostaListener(&l);
    b.Cache();
    ASSERT_EQ(b.Errore(), "");
    try {
      b.Process();
    } catch (const ErroreMotore& e) {
      // Without reference data the next step finds no collection.
      EXPECT_FALSE(caso.ricarica) << e.Source() << " " << e.Description();
      EXPECT_EQ(e.Number(), kErrOggettoNonImpostato);
    }
    EXPECT_GE(n, caso.dopo);
    b.UnCache();
  }
}

}  // namespace
}  // namespace narvos::engine
