// Opening the product database (Database, Init), the query time-out from the
// key store, the Filter check and Run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/testing/chiamate_test_util.h"
#include "platform/registry.h"

namespace narvos::engine {
namespace {

using testing::CartellaTemp;
using testing::CreaDatabase;
using testing::OpzioniProva;

// Points NARVOS_REGISTRY at a temporary store while it lives.
class RegistroProva {
 public:
  // Takes the store path inside the given temporary directory, so each case gets a fresh store. It
  // keeps any existing NARVOS_REGISTRY value before overwriting it, because the destructor needs
  // it.
  explicit RegistroProva(const CartellaTemp& dir) : file_(dir / "registry.txt") {
    if (const char* old = std::getenv("NARVOS_REGISTRY")) saved_ = old;
    setenv("NARVOS_REGISTRY", file_.c_str(), 1);
  }
  // Puts back the saved value, or removes the variable when there was none, so later tests see the
  // environment as it was before this object.
  ~RegistroProva() {
    if (saved_) {
      setenv("NARVOS_REGISTRY", saved_->c_str(), 1);
    } else {
      unsetenv("NARVOS_REGISTRY");
    }
  }
  // Builds a new key store over the same file on each call. Values written through it are what
  // clsChiamate reads through NARVOS_REGISTRY.
  reg::KeyStore store() const { return reg::KeyStore(file_); }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  // Holds nullopt when the variable was unset, so that case can be told apart from a variable set
  // to an empty value.
  std::optional<std::string> saved_;
};

// On Access the login is left out. On a DSN, UID and PWD appear only when the user is not empty: a
// password alone is dropped, and an empty password still gives "PWD=;".
TEST(ConnectionText, BuiltByDatabaseKind) {
  struct Case {
    const char* name;
    int32_t tipo;
    const char* db;
    const char* user;
    const char* pwd;
    const char* want;
  };
  const Case cases[] = {
      {"access ignores login", dbAccess, "/dati/Narvos2000.mdb", "sa", "x",
       "Driver=Microsoft Access Driver (*.mdb);DBQ=/dati/Narvos2000.mdb"},
      {"dsn alone", dbSql, "NarvosPro", "", "segreto", "DSN=NarvosPro;"},
      {"dsn with login", dbSql, "NarvosPro", "sa", "pw", "DSN=NarvosPro;UID=sa;PWD=pw;"},
      {"login with empty password", dbSql, "NarvosPro", "sa", "", "DSN=NarvosPro;UID=sa;PWD=;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a new object, so no setting or error carries over from the case before it.
    clsChiamate b;
    b.ImpostaOpzioniMotore(OpzioniProva());
    b.TipoDb(c.tipo);
    b.User(c.user);
    b.Pwd(c.pwd);
    // With UsoRiproc true the failed open would throw instead of being kept (see
    // FailureWithUsoRiprocIsRaised).
    b.UsoRiproc(false);
    b.Database(c.db);  // does not open: kept in Errore
    EXPECT_EQ(b.TestoConnessione(), c.want);
  }
}

// Setting an empty database name closes the open connection, leaves Connection null and clears
// Errore.
TEST(Database, OpensAnAccessFileAndDropsItWhenEmpty) {
  CartellaTemp dir;
  std::string path = CreaDatabase(dir);
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.Database(path);
  EXPECT_TRUE(b.ConnessioneAperta());
  EXPECT_NE(b.Connection(), nullptr);
  EXPECT_EQ(b.Database(), path);
  b.Database("");
  EXPECT_FALSE(b.ConnessioneAperta());
  EXPECT_EQ(b.Connection(), nullptr);
  EXPECT_EQ(b.Errore(), "");
}

// The message is the open-failure text, the path, then ": file inesistente (path)". The cache is
// stopped, and the failed open does not create the missing file.
TEST(Database, FailureWithoutUsoRiprocGoesToErrore) {
  CartellaTemp dir;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  std::string missing = (dir / "manca.mdb").string();
  b.Database(missing);
  EXPECT_EQ(b.Errore(),
            "Errore nell'apertura del DSN " + missing + ": file inesistente (" + missing + ")");
  EXPECT_TRUE(b.CacheStopped());
  EXPECT_FALSE(b.ConnessioneAperta());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// With UsoRiproc the same text comes only through ErroreMotore, with the number compared as a
// signed 32-bit value. Errore stays empty and the cache is not stopped.
TEST(Database, FailureWithUsoRiprocIsRaised) {
  CartellaTemp dir;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.UsoRiproc(true);
  std::string missing = (dir / "manca.mdb").string();
  try {
    b.Database(missing);
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), static_cast<int32_t>(0x80040412u));
    EXPECT_EQ(e.Description(),
              "Errore nell'apertura del DSN " + missing + ": file inesistente (" + missing + ")");
  }
  EXPECT_EQ(b.Errore(), "");
  EXPECT_FALSE(b.CacheStopped());
}

// A data source that does not open: after the engine's text and the name,
// the data layer's cause with the data source and the driver manager's own
// text; never the password.
TEST(Database, AFailedDataSourceKeepsTheCause) {
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.TipoDb(dbSql);
  b.User("sa");
  b.Pwd("segreta");
  b.Database("NessunaFonte");
  const std::string want =
      "Errore nell'apertura del DSN NessunaFonte: origine dati non trovata e nessun driver "
      "predefinito (NessunaFonte) — testo originale: ";
  // rfind(want, 0) == 0 checks that Errore starts with want. The size check then requires some
  // driver-manager text after it.
  EXPECT_EQ(b.Errore().rfind(want, 0), 0u) << b.Errore();
  EXPECT_GT(b.Errore().size(), want.size());
  // The password given through Pwd must not appear anywhere in the message.
  EXPECT_EQ(b.Errore().find("segreta"), std::string::npos) << b.Errore();
  EXPECT_FALSE(b.ConnessioneAperta());
}

// Closing with no connection open throws kErrOggettoNonImpostato instead of doing nothing.
TEST(Database, CloseConnectionWithoutConnectionFails) {
  clsChiamate b;
  try {
    b.CloseConnection();
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrOggettoNonImpostato);
  }
}

// With UsoRiproc a failed open stops Init before any call is created. The open's error is kept in
// Errore, not thrown.
TEST(Init, WithUsoRiprocAFailedOpenCreatesNoCall) {
  CartellaTemp dir;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.UsoRiproc(true);
  std::string missing = (dir / "manca.mdb").string();
  b.Init(missing);
  EXPECT_EQ(b.Errore(),
            "Errore nell'apertura del DSN " + missing + ": file inesistente (" + missing + ")");
  EXPECT_EQ(b.Chiamata(), nullptr);
  EXPECT_EQ(b.Operation(), "");
}

// Without UsoRiproc, Init goes on after the failed open. It creates a call linked back to this
// batch and sets a 19-character Operation with only position 17 off. Errore then holds the
// no-connection text instead of the open's error.
TEST(Init, WithoutUsoRiprocGoesOnAndSetsTheLibraryFlags) {
  CartellaTemp dir;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.Init((dir / "manca.mdb").string());
  EXPECT_NE(b.Chiamata(), nullptr);
  EXPECT_EQ(b.Chiamata()->Chiamate(), &b);
  EXPECT_EQ(b.Operation(), "1111111111111111011");
  EXPECT_EQ(b.Errore(), "Nessuna connessione aperta");
  EXPECT_TRUE(b.CacheStopped());
}

// Run with no current call does not throw; its failure is recorded in Errore.
TEST(Run, WithoutCurrentCallKeepsTheFailureInErrore) {
  clsChiamate b;
  b.Run();
  EXPECT_FALSE(b.Errore().empty());
}

// Each computed field is given a value first, so the checks show Run reset it. sNumero is an input
// and must keep its value.
TEST(Run, ClearsComputedFieldsBeforeTheSteps) {
  clsChiamate b;
  auto c = std::make_shared<clsChiamata>();
  c->Chiamate(&b);
  b.ImpostaChiamata(c);
  b.cCosto1_c(3);
  b.cCosto2_c(4);
  b.cTariffa_c(1);
  b.sGiorno_c("Lun");
  b.sNome_c("x");
  b.sEsitoChiamata_c("ok");
  b.TempoComposizione(Date(0.1));
  b.sNumero("0612345");
  b.sTipo("O");
  b.Run();  // step 2 needs reference data: its failure ends Run
  EXPECT_FALSE(b.Errore().empty());
  EXPECT_EQ(b.cCosto1_c(), 0.0);
  EXPECT_EQ(b.cCosto2_c(), 0.0);
  EXPECT_EQ(b.cTariffa_c(), 0.0);
  EXPECT_EQ(b.sGiorno_c(), "Sab");  // step 1 needs no reference data: day 0 is a Saturday
  EXPECT_EQ(b.sNome_c(), "");
  EXPECT_EQ(b.sEsitoChiamata_c(), "-");
  EXPECT_EQ(b.TempoComposizione(), Date(0));
  EXPECT_EQ(b.sNumero(), "0612345");
  // Run marks the call's first processing as done even though it ended early.
  EXPECT_TRUE(c->PrimoProc());
}

// ---------------------------------------------------------------- QueryTimeout

struct TimeoutCase {
  const char* name;
  std::optional<std::string> text;  // stored as text; nullopt: no value
  // The time-out in seconds LeggiQueryTimeout must return.
  int want;
  // Whether exactly one warning is expected; otherwise there must be none.
  bool warns;
};

// "7.5" rounds to 8, and "0" is accepted as no limit. Non-numbers, negatives and values above
// 32767 fall back to 30 with one warning. Empty, missing and 1100-character values fall back to 30
// silently.
TEST(QueryTimeout, ReadFromTheKeyStore) {
  const TimeoutCase cases[] = {
      {"45", "45", 45, false},
      {"zero means no limit", "0", 0, false},
      {"fraction rounds", "7.5", 8, false},
      {"not a number", "abc", 30, true},
      {"negative", "-5", 30, true},
      {"too large", "40000", 30, true},
      {"largest", "32767", 32767, false},
      {"empty value", "", 30, false},
      {"missing value", std::nullopt, 30, false},
      {"too long", std::string(1100, '1'), 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory and store for each case, so a value written by an earlier case cannot leak
    // in. The missing case writes nothing at all.
    CartellaTemp dir;
    RegistroProva reg(dir);
    if (c.text) {
      ASSERT_EQ(reg.store().SetString(kChiaveProcessor, kValoreQueryTimeout, *c.text),
                reg::Status::kOk);
    }
    clsChiamate b;
    std::vector<std::string> avvisi;
    // Records warnings instead of showing them; each must carry the "Attenzione" title.
    b.ImpostaGestoreAvvisi([&](const std::string& t, const std::string& m) {
      EXPECT_EQ(t, "Attenzione");
      avvisi.push_back(m);
    });
    EXPECT_EQ(b.LeggiQueryTimeout(), c.want);
    if (c.warns) {
      ASSERT_EQ(avvisi.size(), 1u);
      EXPECT_EQ(avvisi[0],
                "Valore Query Timeout errato, verr\xC3\xA0 impostato quello di default (30 sec.).");
    } else {
      EXPECT_TRUE(avvisi.empty());
    }
  }
}

// The same number 45, stored as a DWORD rather than as text, is not accepted: it gives the default
// 30 with one warning.
TEST(QueryTimeout, NumberStoredAsDwordWarns) {
  CartellaTemp dir;
  RegistroProva reg(dir);
  ASSERT_EQ(reg.store().SetDword(kChiaveProcessor, kValoreQueryTimeout, 45), reg::Status::kOk);
  clsChiamate b;
  int avvisi = 0;
  b.ImpostaGestoreAvvisi([&](const std::string&, const std::string&) { ++avvisi; });
  EXPECT_EQ(b.LeggiQueryTimeout(), 30);
  EXPECT_EQ(avvisi, 1);
}

// A store that cannot be parsed gives the registry-access warning, not the bad-value one, and the
// default of 30.
TEST(QueryTimeout, UnreadableStoreWarnsOfTheRegistry) {
  CartellaTemp dir;
  RegistroProva reg(dir);
  std::ofstream(reg.file()) << "not a key store\n[\n";
  clsChiamate b;
  std::vector<std::string> avvisi;
  b.ImpostaGestoreAvvisi([&](const std::string&, const std::string& m) { avvisi.push_back(m); });
  EXPECT_EQ(b.LeggiQueryTimeout(), 30);
  ASSERT_EQ(avvisi.size(), 1u);
  EXPECT_EQ(avvisi[0],
            "Impossibile accedere al registro per valore QueryTimeout, verr\xC3\xA0 impostato "
            "quello di default (30 sec.).");
}

}  // namespace
}  // namespace narvos::engine
