// Calls another program changes while a run costs them: a call is saved only
// with costs worked out from what it holds, and the other program's change
// stands. Each case changes one call of a generated folder at a chosen point
// of the run, through a connection of its own; the costed database must equal,
// table by table, one costed from a copy that held the change from the start.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "engine/callengine.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

using testing::Apri;
using testing::CartellaTemp;
using testing::OpzioniProva;

constexpr const char* kOperazioni = "111111111111111101";
constexpr const char* kNumeroNuovo = "004420712345678";
// Rows a chunk holds: the first commit comes while rows read with the
// chunk's are still to be costed.
constexpr int kRigheChunk = 20;

// The call is changed right after the run's first commit.
struct Caso {
  const char* nome;
  int32_t tipo_aggiornamento;
  // The call changed, from the rows of the folder.
  std::function<int64_t(db::Connection&)> chiamata;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

// The first outgoing call past `da` whose extension is listed, or is not
// and no call before it has that extension (so that its costing adds it).
int64_t Uscente(db::Connection& c, int64_t da, bool derivato_nuovo) {
  std::set<std::pair<std::string, std::string>> visti;
  for (auto cur = c.Query("SELECT lPKId, sSito, sDerivato, sTipo, (SELECT count(*) FROM Derivati d "
                          "WHERE d.sSito = Chiamate.sSito AND d.sNumero = Chiamate.sDerivato) "
                          "FROM Chiamate ORDER BY lPKId");
       !cur->Eof(); cur->MoveNext()) {
    const int64_t k = cur->Get(0).AsInt();
    const bool elencato = cur->Get(4).AsInt() > 0;
    const bool nuovo = visti.insert({cur->Get(1).AsText(), cur->Get(2).AsText()}).second;
    if (k <= da || cur->Get(3).AsText() != "O") continue;
    if (derivato_nuovo ? !elencato && nuovo : elencato) return k;
  }
  ADD_FAILURE() << "no such call in the folder";
  return 0;
}

// On a file each chunk holds the write lock from its start: another program
// changes a call in the gap after a commit, while the run holds the rows it
// read ahead before it.
const Caso kCasi[] = {
    // Read with the last chunk's rows, costed in the next.
    {"row read before its chunk", utBatch, [](db::Connection& c) { return Uscente(c, 25, false); }},
    // The same, adding its extension: it writes inside itself.
    {"row that adds its extension", utBatch, [](db::Connection& c) { return Uscente(c, 25, true); }},
    {"row read before its chunk, immediate", utImmediate,
     [](db::Connection& c) { return Uscente(c, 25, false); }},
};

class ChiamateCambiate : public ::testing::TestWithParam<Caso> {
 protected:
  // Costs every call of `path`; with `cambia`, calls it at each step of
  // the chunk protocol.
  void Costa(const std::string& path, const std::function<void(std::string_view)>& cambia) {
    EngineOptions o = OpzioniProva();
    o.chunk_rows = kRigheChunk;
    o.chunk_trace = cambia;
    clsChiamate b;
    b.ImpostaOpzioniMotore(o);
    b.Filter("SELECT * FROM Chiamate");
    b.UsoRiproc(true);
    b.TipoDb(dbAccess);
    b.Database(path);
    b.Operation(kOperazioni);
    b.TipoAggiornamento(GetParam().tipo_aggiornamento);
    b.Cache();
    ASSERT_EQ(b.Errore(), "");
    b.Process();
    EXPECT_EQ(b.Errore(), "");
  }

  CartellaTemp dir_;
};

TEST_P(ChiamateCambiate, ACallChangedWhileCostedIsSavedForWhatItHolds) {
  const Caso& caso = GetParam();
  const auto folder = fixtures::BuildProgramFolder(dir_ / "prog", fixtures::FixturePlan::Small());
  const std::string path = folder.product_db.string();
  const std::string riferimento = (dir_ / "riferimento.mdb").string();
  ASSERT_FALSE(db::CopyFile(folder.product_db, riferimento));

  auto altro = Apri(path);
  const int64_t chiamata = caso.chiamata(*altro);
  // The change, made once, while the call is not costed yet.
  const db::Value p[] = {db::Value(kNumeroNuovo), db::Value(chiamata)};
  const std::string cambio = "UPDATE Chiamate SET sNumero = ? WHERE lPKId = ? AND sGiorno_c IS NULL";
  bool fatto = false;
  Costa(path, [&](std::string_view passo) {
    if (fatto) return;
    if (passo == "Commit") {
      fatto = true;
      EXPECT_EQ(altro->Execute(cambio, p), 1) << "the call was costed before the change";
    }
  });
  ASSERT_TRUE(fatto);
  EXPECT_EQ(altro->QueryScalar("SELECT sNumero FROM Chiamate WHERE lPKId = ?", {&p[1], 1})->AsText(),
            kNumeroNuovo);

  EXPECT_EQ(Apri(riferimento)->Execute(cambio, p), 1);
  Costa(riferimento, nullptr);
  auto a = Apri(path);
  auto b = Apri(riferimento);
  testing::Uguali(*a, *b);
}

INSTANTIATE_TEST_SUITE_P(Casi, ChiamateCambiate, ::testing::ValuesIn(kCasi),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                           std::string n;
                           for (const char* c = i.param.nome; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
                           }
                           return n;
                         });

}  // namespace
}  // namespace narvos::engine
