/*
 * Tests ConfrontaGruppo and ConfrontaGruppoFasce once for each product-database form that
 * testing::Forme() lists, with a fresh working copy per test. Every case first has Prepara empty
 * the five group tables of both databases and refill them through Fasce or Righe, which turn plain
 * structs into INSERTs. Only then is the comparison called, and its 0 or 1 result, or a
 * db::DbError, is checked. Cases in one test reuse the same two databases, so nothing from an
 * earlier case may survive the emptying.
 */
#include "wizard/save/group_comparison.h"

#include <gtest/gtest.h>

#include <optional>

#include "schema/schema.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

using testing::ProductDb;

// One FasceOrarie row. The day type and colour default to 1 and 255, and an empty optional is
// inserted as Null.
struct Fascia {
  const char* gruppo;
  const char* nome;
  Date da, a;
  std::optional<int> tipo = 1;
  std::optional<int> colore = 255;
};

struct Riga {  // a destination, distance or duration group's row
  const char* nome;
  const char* a;  // sNazione, or the band's description
  const char* b;  // sArea, or nothing
  // da and fino fill lDa and lA for distance and duration rows. b is written only for destination
  // groups.
  int da = 0, fino = 0;
};

// Starts and ends are compared to the second, so T(8, 0, 1) and T(8, 0, 0) are different values.
Date T(int h, int m, int s) { return TimeSerial(h, m, s); }

class ConfrontoTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Each instance gets its own temporary folder, so the working copy never carries rows from
  // another form's run.
  void SetUp() override { copia_ = schema::CreateListinoDatabase(dir_ / "Copia.mdb"); }

  // Empties the group tables of both databases and fills them anew, in one
  // transaction on each.
  template <typename Fill>
  void Prepara(Fill fill) {
    // Both transactions are open before anything is deleted. If fill throws, neither Commit is
    // reached.
    db::Transaction a(product_.conn()), b(*copia_);
    Svuota(product_.conn());
    Svuota(*copia_);
    fill(product_.conn(), *copia_);
    a.Commit();
    b.Commit();
  }

  // FasceOrarie is emptied along with GruppoDiFasce, so bands left by an earlier case can't be
  // taken as counterparts.
  static void Svuota(db::Connection& conn) {
    for (const char* t : {"FasceOrarie", "GruppoDiFasce", "GruppoDiDestinazioni",
                          "GruppoDiDistanze", "GruppoDiDurate"}) {
      conn.Execute(std::string("DELETE FROM ") + t);
    }
  }
  static void Fasce(db::Connection& conn, const std::vector<Fascia>& rows) {
    for (const Fascia& f : rows) {
      const db::Value p[] = {f.gruppo,
                             f.nome,
                             f.da,
                             f.a,
                             f.tipo ? db::Value(*f.tipo) : db::Value(),
                             f.colore ? db::Value(*f.colore) : db::Value()};
      conn.Execute(
          "INSERT INTO FasceOrarie (sGruppoFasce, sDenominazione, dDa, dA, iTipoGiorno, "
          "lColore) VALUES (?, ?, ?, ?, ?, ?)",
          p);
    }
  }
  static void Righe(db::Connection& conn, TipoGruppo tipo, const std::vector<Riga>& rows) {
    for (const Riga& r : rows) {
      if (tipo == TipoGruppo::kDestinazioni) {
        const db::Value p[] = {r.nome, r.a, r.b};
        conn.Execute(
            "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)",
            p);
      } else {
        // The distance and duration tables differ only in the name of the description column. Both
        // take lDa and lA.
        const bool distanze = tipo == TipoGruppo::kDistanze;
        const db::Value p[] = {r.nome, r.a, r.da, r.fino};
        conn.Execute(std::string("INSERT INTO ") +
                         (distanze ? "GruppoDiDistanze (sDenominazione, sDescrizioneDistanza"
                                   : "GruppoDiDurate (sDenominazione, sDescrizioneDurata") +
                         ", lDa, lA) VALUES (?, ?, ?, ?)",
                     p);
      }
    }
  }

  // dir_ is declared before product_, so it already exists when product_'s initialiser reads its
  // path.
  narvos::testing::TempDir dir_;
  ProductDb product_{GetParam(), dir_.path()};
  std::unique_ptr<db::Connection> copia_;
};

TEST_P(ConfrontoTest, TimeBandGroups) {
  NARVOS_REQUIRE_DB(product_);
  const Fascia ridotta = {"Standard", "Ridotta", T(0, 0, 0), T(8, 0, 0)};
  const Fascia piena = {"Standard", "Piena", T(8, 0, 0), T(18, 30, 0)};
  // sera shares ridotta's band name, "Ridotta". Only its start, 18:30:00, sets it apart in a
  // counterpart search that also matches day type and start.
  const Fascia sera = {"Standard", "Ridotta", T(18, 30, 0), T(23, 59, 59)};
  // Takes the band by value and returns the changed copy, so the shared bands stay untouched for
  // later cases.
  auto con = [](Fascia f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<Fascia> prodotto, copia;
    const char* nome;
    int want;
  };
  // "a band more in the product database" gives 1 only because the row counts differ, 3 against 2.
  // In "one direction only", both counts are 2 and each copied ridotta finds the product's
  // ridotta. The product's piena is never examined, so the result is 0. A later end is a
  // compared-column mismatch, while a later start leaves the band with no counterpart at all; both
  // give 1.
  const Case cases[] = {
      {"the same bands in another order",
       {sera, ridotta, piena},
       {ridotta, piena, sera},
       "Standard",
       0},
      {"names in another letter case",
       {ridotta, piena},
       {con(ridotta, [](Fascia& f) { f.gruppo = "STANDARD"; }),
        con(piena, [](Fascia& f) { f.nome = "piena"; })},
       "standard",
       0},
      {"another colour",
       {ridotta, piena},
       {ridotta, con(piena, [](Fascia& f) { f.colore = 1; })},
       "Standard",
       1},
      {"another end",
       {ridotta, piena},
       {ridotta, con(piena, [](Fascia& f) { f.a = T(18, 30, 1); })},
       "Standard",
       1},
      {"a start one second later",
       {ridotta, piena},
       {ridotta, con(piena, [](Fascia& f) { f.da = T(8, 0, 1); })},
       "Standard",
       1},
      {"another day type",
       {ridotta, piena},
       {ridotta, con(piena, [](Fascia& f) { f.tipo = 2; })},
       "Standard",
       1},
      {"not in the product database", {}, {ridotta}, "Standard", 1},
      {"a band more in the product database",
       {ridotta, piena, sera},
       {ridotta, piena},
       "Standard",
       1},
      {"no bands on either side", {}, {}, "Standard", 0},
      {"one direction only: a repeated band", {ridotta, piena}, {ridotta, ridotta}, "Standard", 0},
      {"a quote in the name",
       {con(ridotta, [](Fascia& f) { f.gruppo = "Sera d'estate"; })},
       {con(ridotta, [](Fascia& f) { f.gruppo = "Sera d'estate"; })},
       "Sera d'estate",
       0},
      {"a quote in the name, another colour",
       {con(ridotta, [](Fascia& f) { f.gruppo = "Sera d'estate"; })},
       {con(ridotta,
            [](Fascia& f) {
              f.gruppo = "Sera d'estate";
              f.colore = 7;
            })},
       "Sera d'estate",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepara([&](db::Connection& p, db::Connection& k) {
      Fasce(p, c.prodotto);
      Fasce(k, c.copia);
      // With no product bands, this row still puts the name Standard into GruppoDiFasce. The two
      // empty-product cases then differ only in band count: 0 against 0 gives 0, and 0 against 1
      // gives 1.
      if (c.prodotto.empty()) {
        p.Execute("INSERT INTO GruppoDiFasce (sDescrizione) VALUES ('Standard')");
      }
    });
    // c.nome is "standard" in the letter-case case, so group names too are matched without regard
    // to case.
    EXPECT_EQ(ConfrontaGruppoFasce(product_.conn(), *copia_, c.nome), c.want);
  }
}

// A Null in a compared column ends the comparison with an error.
TEST_P(ConfrontoTest, ANullInAComparedColumnIsAnError) {
  NARVOS_REQUIRE_DB(product_);
  const Fascia ridotta = {"Standard", "Ridotta", T(0, 0, 0), T(8, 0, 0)};
  Fascia senza_colore = ridotta;
  senza_colore.colore = std::nullopt;
  Fascia senza_tipo = ridotta;
  senza_tipo.tipo = std::nullopt;
  // A Null colour on either side fails, because colour is compared. A Null day type in the working
  // copy fails, because the counterpart search needs it.
  for (const auto& [prodotto, copia] :
       {std::pair{ridotta, senza_colore}, std::pair{senza_colore, ridotta},
        std::pair{ridotta, senza_tipo}}) {
    Prepara([&](db::Connection& p, db::Connection& k) {
      Fasce(p, {prodotto});
      Fasce(k, {copia});
    });
    EXPECT_THROW(ConfrontaGruppoFasce(product_.conn(), *copia_, "Standard"), db::DbError);
  }
}

TEST_P(ConfrontoTest, DestinationDistanceAndDurationGroups) {
  NARVOS_REQUIRE_DB(product_);
  struct Case {
    const char* name;
    TipoGruppo tipo;
    std::vector<Riga> prodotto, copia;
    int want;
  };
  // The area prefix case gives 0 because compared texts are upper-cased. In the duration case, the
  // descriptions "Primo" and "Primo minuto" differ, and the result is 1 even though both bounds
  // are 0 and 60.
  const Case cases[] = {
      {"destinations in another order",
       TipoGruppo::kDestinazioni,
       {{"Urbana", "39", "02"}, {"Urbana", "39", "0331"}},
       {{"Urbana", "39", "0331"}, {"Urbana", "39", "02"}},
       0},
      {"an area prefix in another letter case",
       TipoGruppo::kDestinazioni,
       {{"Estero", "0041", "ch-x"}},
       {{"Estero", "0041", "CH-X"}},
       0},
      {"another destination",
       TipoGruppo::kDestinazioni,
       {{"Urbana", "39", "02"}},
       {{"Urbana", "39", "06"}},
       1},
      {"a distance band with another upper bound",
       TipoGruppo::kDistanze,
       {{"Unica", "Tutte", nullptr, 0, 99999}},
       {{"Unica", "Tutte", nullptr, 0, 9999}},
       1},
      {"equal distance bands",
       TipoGruppo::kDistanze,
       {{"Unica", "Tutte", nullptr, 0, 99999}},
       {{"unica", "TUTTE", nullptr, 0, 99999}},
       0},
      {"equal duration bands",
       TipoGruppo::kDurate,
       {{"Standard", "Primo minuto", nullptr, 0, 60}, {"Standard", "Poi", nullptr, 60, 999}},
       {{"Standard", "Poi", nullptr, 60, 999}, {"Standard", "Primo minuto", nullptr, 0, 60}},
       0},
      {"a duration band found by name only",
       TipoGruppo::kDurate,
       {{"Standard", "Primo minuto", nullptr, 0, 60}},
       {{"Standard", "Primo", nullptr, 0, 60}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepara([&](db::Connection& p, db::Connection& k) {
      Righe(p, c.tipo, c.prodotto);
      Righe(k, c.tipo, c.copia);
    });
    // The group's name is taken from the working copy's first row, so every case needs at least
    // one copy row. "unica" against the product's "Unica" still compares equal.
    EXPECT_EQ(ConfrontaGruppo(c.tipo, product_.conn(), *copia_, c.copia[0].nome), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, ConfrontoTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard
