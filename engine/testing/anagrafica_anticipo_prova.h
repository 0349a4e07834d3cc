// Test support: the contacts' and tallies' look-up ahead against the same
// numbers looked up one at a time, on any product database (a file, the
// server): the same rows found, letter case aside, the first row of a number
// winning, over more numbers than one statement's set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/motore_test_util.h"
#include "engine/directory/nominativi.h"
#include "engine/directory/swings.h"
#include "platform/db/db.h"

namespace narvos::engine::testing {

// `conn` holds an empty product database.
inline void ProvaCercaInAnticipo(db::Connection& conn) {
  constexpr int kNumeri = 1300;  // three sets of numbers
  auto numero = [](int i, const char* coda) {
    std::string n = std::to_string(i);
    return "06" + std::string(6 - n.size(), '0') + n + coda;
  };
  {
    db::Transaction tx(conn);
    for (int i = 0; i < kNumeri; ++i) {
      // Contacts stored in capitals, some twice (the first row wins); tallies
      // in mixed case, some twice, for numbers that are no contact.
      if (i % 3 == 0) {
        const db::Value r[] = {db::Value("Primo " + std::to_string(i)), db::Value(numero(i, "AB"))};
        conn.Execute("INSERT INTO Rubrica (sNome, sNumero) VALUES (?, ?)", r);
      } else if (i % 7 == 0) {
        const db::Value r[] = {db::Value(numero(i, "Ab")), db::Value("01")};
        conn.Execute("INSERT INTO Swing (sNumero, sSito) VALUES (?, ?)", r);
      }
    }
    for (int i = 0; i < kNumeri; ++i) {
      if (i % 15 == 0) {
        const db::Value r[] = {db::Value("Secondo " + std::to_string(i)), db::Value(numero(i, "ab"))};
        conn.Execute("INSERT INTO Rubrica (sNome, sNumero) VALUES (?, ?)", r);
      } else if (i % 7 == 0 && i % 2 == 0 && i % 3 != 0) {
        const db::Value r[] = {db::Value(numero(i, "aB")), db::Value("02")};
        conn.Execute("INSERT INTO Swing (sNumero, sSito) VALUES (?, ?)", r);
      }
    }
    tx.Commit();
  }
  ContestoProva ctx;
  // One look-up per number, and the look-up ahead.
  clsNominativi rubrica_una, rubrica;
  clsSwings tallies_una, tallies;
  for (clsNominativi* r : {&rubrica_una, &rubrica}) {
    r->SetConnection(&conn);
    r->SetChiamate(&ctx);
    r->Cache(1);
  }
  for (clsSwings* s : {&tallies_una, &tallies}) {
    s->SetConnection(&conn);
    s->SetChiamate(&ctx);
    s->Cache(1);
  }
  // A contact already in the collection is not looked up again.
  ASSERT_TRUE(rubrica.CercaNominativo(numero(3, "ab")));
  const int64_t prima = rubrica.Interrogazioni();

  std::vector<std::string> numeri;
  for (int i = 0; i < kNumeri; ++i) numeri.push_back(numero(i, "ab"));
  numeri.push_back(numero(6, "AB"));  // the same number again, in another case
  std::vector<std::string> senza_riga;
  rubrica.CercaInAnticipo(numeri, senza_riga);
  tallies.CercaInAnticipo(senza_riga);
  EXPECT_EQ(rubrica.InterrogazioniInAnticipo(), 3);
  EXPECT_EQ(senza_riga.size(), static_cast<size_t>(kNumeri - (kNumeri + 2) / 3));
  EXPECT_EQ(tallies.InterrogazioniInAnticipo(), 2);

  auto confronta = [&](const std::string& n) {
    SCOPED_TRACE(n);
    const bool atteso = rubrica_una.CercaNominativo(n);
    ASSERT_EQ(rubrica.CercaNominativo(n), atteso);
    if (atteso) {
      const clsNominativo* a = rubrica_una.Nominativi().Trova(n);
      const clsNominativo* b = rubrica.Nominativi().Trova(n);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      EXPECT_EQ(b->PKId, a->PKId);
      EXPECT_EQ(b->Nome, a->Nome);
      EXPECT_EQ(b->NumeroTel, a->NumeroTel);
      return;
    }
    const bool tally = tallies_una.CercaSwing(n);
    ASSERT_EQ(tallies.CercaSwing(n), tally);
    if (tally) {
      const clsSwing* a = tallies_una.Swings()->Trova(n);
      const clsSwing* b = tallies.Swings()->Trova(n);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      EXPECT_EQ(b->PKId, a->PKId);
      EXPECT_EQ(b->Sito, a->Sito);
      EXPECT_EQ(b->Numero, a->Numero);
    }
  };
  // Asked in capitals, from the last: every answer from the look-up ahead.
  for (int i = kNumeri - 1; i >= 0; --i) {
    if (i != 3) confronta(numero(i, "AB"));
  }
  EXPECT_EQ(rubrica.Interrogazioni(), prima);
  EXPECT_EQ(tallies.Interrogazioni(), 0);
  EXPECT_EQ(rubrica.Nominativi().Count(), rubrica_una.Nominativi().Count() + 1);
  EXPECT_EQ(tallies.Swings()->Count(), tallies_una.Swings()->Count());
  EXPECT_GT(tallies.Swings()->Count(), 100);

  // A number the look-up ahead did not cover is looked up alone; so is
  // every number once the look-up ahead is closed, but those known to have
  // no contact.
  confronta(numero(kNumeri, "ab"));
  EXPECT_EQ(rubrica.Interrogazioni(), prima + 1);
  EXPECT_EQ(tallies.Interrogazioni(), 1);
  rubrica.ChiudiAnticipo();
  tallies.ChiudiAnticipo();
  rubrica.Nominativi().Remove(numero(0, "ab"));
  rubrica_una.Nominativi().Remove(numero(0, "ab"));
  tallies.Swings()->Remove(numero(7, "ab"));
  tallies_una.Swings()->Remove(numero(7, "ab"));
  confronta(numero(0, "ab"));
  confronta(numero(1, "ab"));
  confronta(numero(7, "ab"));
  // 0 alone: 1 and 7 are known to have no contact since they were asked.
  EXPECT_EQ(rubrica.Interrogazioni(), prima + 2);
  EXPECT_EQ(tallies.Interrogazioni(), 3);
}

}  // namespace narvos::engine::testing
