/*
 * Tests for Collezione, a keyed collection of shared elements. They check that iteration keeps
 * insertion order, that key lookup ignores case, that positions count from 1, and the error
 * numbers expected for duplicate and missing keys. A cross-check against std::map runs through
 * thousands of adds, removals, copies and a clear. Further tests cover AggiungiElemento ignoring a
 * duplicate, the error rule that rethrows under uso_riproc and otherwise records the message and
 * stops the cache, and an index rebuilt for a collection placed at a freed one's address.
 */
#include "engine/core/collezione.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <new>
#include <string>

#include "engine/reference/carrier.h"
#include "engine/reference/destinazioni.h"
#include "engine/testing/motore_test_util.h"

namespace narvos::engine {
namespace {

using testing::ContestoProva;

struct Voce {
  int id;
};

// Elements are held by shared_ptr, so the tests compare identity by pointer rather than by value.
std::shared_ptr<Voce> V(int id) { return std::make_shared<Voce>(Voce{id}); }

TEST(Collezione, KeepsInsertionOrderAndFindsKeysWithoutRegardToCase) {
  Collezione<Voce> c;
  c.Add(V(1), "b");
  c.Add(V(2), "A");
  // An unkeyed element still takes a place in the iteration order and in positional access.
  c.Add(V(3));
  // A key with bytes outside ASCII must be found below by exactly the same bytes.
  c.Add(V(4), "39\xC2\xA6" "06");
  std::vector<int> ids;
  for (const auto& e : c) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(c.Item("a")->id, 2);
  EXPECT_EQ(c.Item("B")->id, 1);
  // Positions are 1-based: Item(3) is the third element added, the unkeyed V(3).
  EXPECT_EQ(c.Item(3)->id, 3);
  EXPECT_EQ(c.Find("39\xC2\xA6" "06")->id, 4);
  // Find reports a miss with nullptr, whereas Item fails with an error.
  EXPECT_EQ(c.Find("zz"), nullptr);
}

TEST(Collezione, RepeatedKeyFailsWith457AndLeavesCollectionUnchanged) {
  Collezione<Voce> c;
  c.Add(V(1), "Roma");
  try {
    // "ROMA" and "Roma" fold to the same key, so this Add must be refused.
    c.Add(V(2), "ROMA");
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 457);
  }
  // The refused Add leaves neither the second element nor any change to the first.
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Item("roma")->id, 1);
}

TEST(Collezione, MissingKeyFailsWith5) {
  Collezione<Voce> c;
  c.Add(V(1), "x");
  struct Caso {
    const char* name;
    std::function<void()> op;
  };
  // Each case runs in turn, and SCOPED_TRACE names the one that failed. With one element, both
  // position 0 and position 2 fall outside the valid range.
  const Caso casi[] = {
      {"item by key", [&] { c.Item("y"); }},
      {"item by position 0", [&] { c.Item(0); }},
      {"item past the end", [&] { c.Item(2); }},
      {"remove missing key", [&] { c.Remove("y"); }},
  };
  for (const auto& k : casi) {
    SCOPED_TRACE(k.name);
    try {
      k.op();
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), 5);
    }
  }
}

TEST(Collezione, RemoveKeepsOrderAndKeysOfTheOthers) {
  Collezione<Voce> c;
  c.Add(V(1), "a");
  c.Add(V(2), "b");
  c.Add(V(3), "c");
  // Removing an element must raise Versione above its earlier value.
  auto v0 = c.Versione();
  c.Remove("B");
  EXPECT_GT(c.Versione(), v0);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Item("c")->id, 3);
  // Removing "b" moves "c" from position 3 to position 2, while its key still finds it.
  EXPECT_EQ(c.Item(2)->id, 3);
  // A removed key is free again, and the new element is appended at the end as position 3.
  c.Add(V(4), "b");
  EXPECT_EQ(c.Item(3)->id, 4);
}

// Every lookup form against a plain map, through growth of the index,
// removals (which move positions), unkeyed elements, copies and a clear.
TEST(Collezione, LookupsAgreeWithAPlainMapThroughGrowthRemovalsAndCopies) {
  Collezione<Voce> c;
  std::map<std::string, std::shared_ptr<Voce>> atteso;  // folded key -> element
  // Folds the key to lower case byte by byte; the unsigned char cast keeps std::tolower defined
  // for bytes above 127.
  auto piega = [](std::string k) {
    for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return k;
  };
  auto verifica = [&](const Collezione<Voce>& col, const char* fase) {
    SCOPED_TRACE(fase);
    for (const auto& [k, e] : atteso) {
      ASSERT_EQ(col.Find(k), e.get()) << k;
      ASSERT_NE(col.FindShared(k), nullptr) << k;
      ASSERT_EQ(col.FindShared(k)->get(), e.get()) << k;
      ASSERT_EQ(col.Item(k).get(), e.get()) << k;
    }
    // Absent keys are checked as well, so lookup misses go through the index too.
    for (int i = 0; i < 300; ++i) {
      const std::string assente = "assente-" + std::to_string(i);
      ASSERT_EQ(col.Find(assente), nullptr);
      ASSERT_FALSE(col.Contains(assente));
    }
  };
  for (int i = 0; i < 3000; ++i) {
    // Mixed case: lookups below use the folded form.
    const std::string k = (i % 2 ? "Num" : "nUM") + std::to_string(i * 7919);
    auto e = V(i);
    c.Add(e, k);
    atteso[piega(k)] = e;
    // Elements 0, 97, …, 2910 add 31 unkeyed elements that shift positions but are absent from
    // atteso.
    if (i % 97 == 0) c.Add(V(-i));  // unkeyed
  }
  verifica(c, "after adding");
  // Removes every third key, 1000 in all, using the lower-case spelling against the mixed-case
  // keys that were stored.
  for (int i = 0; i < 3000; i += 3) {
    const std::string k = "num" + std::to_string(i * 7919);
    c.Remove(k);
    atteso.erase(k);
  }
  verifica(c, "after removing");
  // The copy is taken before the Clear and must keep working after the original is emptied.
  const Collezione<Voce> copia = c;
  c.Clear();
  EXPECT_EQ(c.Find("num0"), nullptr);
  verifica(copia, "a copy");
  c = copia;
  verifica(c, "assigned back");
}

TEST(Collezione, ElementsAreSharedNotCopied) {
  auto v = V(7);
  Collezione<Voce> a, b;
  a.Add(v, "k");
  b.Add(v, "k");
  // Both collections hold the same shared_ptr, so a change made through a is seen through b.
  a.Item("k")->id = 8;
  EXPECT_EQ(b.Item("k")->id, 8);
}

TEST(AggiungiElemento, KeepsTheFirstElementWithoutReporting) {
  ContestoProva ctx;
  Collezione<Voce> c;
  AggiungiElemento(c, V(1), "Milano", &ctx);
  // "MILANO" folds to "milano", which is already present: the first element stays, nothing is
  // recorded and the cache keeps running.
  AggiungiElemento(c, V(2), "MILANO", &ctx);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Item("milano")->id, 1);
  EXPECT_EQ(ctx.errore, "");
  EXPECT_FALSE(ctx.cache_stopped);
}

TEST(RegolaErrore, RaisesWithUsoRiprocElseRecords) {
  const ErroreMotore err(NumeroErroreOggetto(1034), "clsCalendario.Cache", "Non esiste il calendario");
  EXPECT_EQ(err.Number(), -2147220470);
  {
    ContestoProva ctx;
    // With uso_riproc set, the error propagates with its number and source unchanged, and the
    // cache is not stopped.
    ctx.uso_riproc = true;
    try {
      ApplicaRegolaErrore(&ctx, err);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), err.Number());
      EXPECT_EQ(e.Source(), "clsCalendario.Cache");
    }
    EXPECT_FALSE(ctx.cache_stopped);
  }
  {
    ContestoProva ctx;
    // Without uso_riproc, only the description is recorded and the cache stops.
    ApplicaRegolaErrore(&ctx, err);
    EXPECT_EQ(ctx.errore, "Non esiste il calendario");
    EXPECT_TRUE(ctx.cache_stopped);
  }
}

TEST(RegolaErrore, UnexpectedFailureRethrownUnchangedOrRecorded) {
  ContestoProva ctx;
  try {
    throw std::runtime_error("disco pieno");
  } catch (...) {
    // An exception that is not an ErroreMotore is recorded by its what() text.
    ApplicaRegolaErroreCorrente(&ctx);
  }
  EXPECT_EQ(ctx.errore, "disco pieno");
  EXPECT_TRUE(ctx.cache_stopped);

  ctx.uso_riproc = true;
  // With uso_riproc set, the same std::runtime_error propagates rather than being converted.
  EXPECT_THROW(
      {
        try {
          throw std::runtime_error("x");
        } catch (...) {
          ApplicaRegolaErroreCorrente(&ctx);
        }
      },
      std::runtime_error);
}

// An index over a collection must not answer for another collection that
// was built, after the first was freed, at the same address with as many
// changes.
TEST(Collezione, ANewCollectionAtTheAddressOfAFreedOneIsIndexedAfresh) {
  // Raw aligned storage, so that placement new puts both collections at one address.
  alignas(Collezione<clsTariffa>) unsigned char posto[sizeof(Collezione<clsTariffa>)];
  // The deleter only runs the destructor, because the storage lives on the stack.
  auto libera = [](Collezione<clsTariffa>* c) { c->~Collezione(); };
  auto gruppo = std::make_shared<clsGruppoDest>();
  auto tariffa = [&](const std::string& key) {
    auto t = std::make_shared<clsTariffa>();
    t->Key = key;
    t->GruppoDest = gruppo;
    return t;
  };
  clsTariffe tariffe;
  auto* prima = new (posto) Collezione<clsTariffa>();
  prima->Add(tariffa("vecchia"), "vecchia");
  tariffe.Tariffe = std::shared_ptr<Collezione<clsTariffa>>(prima, libera);
  ASSERT_EQ(tariffe.TariffeDelGruppo(gruppo.get()).size(), 1u);
  EXPECT_EQ(tariffe.TariffeDelGruppo(gruppo.get())[0]->Key, "vecchia");
  // Destroys the first collection while leaving its address free for reuse.
  tariffe.Tariffe.reset();

  auto* seconda = new (posto) Collezione<clsTariffa>();
  // One Add, just like the first collection, so the address and the change count alone cannot tell
  // the two collections apart.
  seconda->Add(tariffa("nuova"), "nuova");
  tariffe.Tariffe = std::shared_ptr<Collezione<clsTariffa>>(seconda, libera);
  ASSERT_EQ(tariffe.TariffeDelGruppo(gruppo.get()).size(), 1u);
  EXPECT_EQ(tariffe.TariffeDelGruppo(gruppo.get())[0]->Key, "nuova");
  ASSERT_NE(tariffe.PrimaTariffa(), nullptr);
  EXPECT_EQ((*tariffe.PrimaTariffa())->Key, "nuova");
  // Reset before posto goes out of scope, so the destructor runs while the storage is still live.
  tariffe.Tariffe.reset();
}

}  // namespace
}  // namespace narvos::engine
