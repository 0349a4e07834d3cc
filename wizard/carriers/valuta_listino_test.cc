/*
 * Tests the currency check and the conversion on small price lists written into temporary folders.
 * FakeServices supplies queued answers and records every message box, so each case checks the
 * return value, the exact boxes shown and the file afterwards. An unchanged file is proven byte
 * for byte. A converted one is read back into a Stato snapshot of its amounts, rounding columns
 * and Opzioni rows.
 */
#include "wizard/carriers/valuta_listino.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "tools/small_price_list.h"
#include "wizard/testing/fake_services.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using fixtures::SmallPriceList;
using wizard::testing::FakeServices;

// kVuota writes an empty Opzioni table, while kNessuna writes none at all.
enum class Opz { kLire, kEuro, kEuroMinuscolo, kNullo, kVuota, kNessuna };

// One tariff row in lire: 1000, 150 and 1936.27.
SmallPriceList InLire(Opz opz) {
  SmallPriceList s;
  // Amounts are given in raw units of four decimals, so FromRaw(19362700) is 1936.27, exactly one
  // euro. The kind 2 is the rounding kind that the expected states keep after a conversion with a
  // settings table present.
  s.prezzi = {{"Nazionale", Currency::FromInt(1000), Currency::FromInt(150),
               Currency::FromRaw(19362700), 50.0, 2}};
  // Only kNessuna drops the table. kVuota keeps it with no rows.
  s.opzioni = opz != Opz::kNessuna;
  switch (opz) {
    case Opz::kLire: s.righe_opzioni = {{"Configurazione", "Valuta", std::string("Lire"), {}}}; break;
    case Opz::kEuro: s.righe_opzioni = {{"Configurazione", "Valuta", std::string("Euro"), {}}}; break;
    case Opz::kEuroMinuscolo:
      s.righe_opzioni = {{"Configurazione", "Valuta", std::string("euro"), {}}};
      break;
    case Opz::kNullo: s.righe_opzioni = {{"Configurazione", "Valuta", std::nullopt, {}}}; break;
    case Opz::kVuota:
    case Opz::kNessuna: s.righe_opzioni.clear(); break;
  }
  return s;
}

// A snapshot compared with the defaulted ==, so every field must match.
struct Stato {
  std::vector<int64_t> importi;  // raw amounts of the first row
  double arrot = 0;
  int64_t tipo_arrot = 0;
  std::vector<std::string> opzioni;  // "section/entry=value/default"
  bool operator==(const Stato&) const = default;
};

// Reads only the first Listino row, which is the only row InLire writes.
Stato Leggi(const fs::path& p) {
  auto conn = db::OpenSqliteFile(p.string());
  Stato s;
  auto r = conn->Query(
      "SELECT cCostoMinimo, cCostoRisposta, cCostoMinuto, iArrotCosto, iTipoArrotCosto FROM "
      "Listino");
  for (int i = 0; i < 3; ++i) s.importi.push_back(r->Get(i).AsCurrency().raw());
  s.arrot = r->Get(3).AsDouble();
  s.tipo_arrot = r->Get(4).AsInt();
  // The Opzioni rows are listed only when the table exists, since a file without it would make the
  // query fail.
  if (conn->TableExists("Opzioni")) {
    for (auto o = conn->Query("SELECT sSection, sEntry, sValue, sDefault FROM Opzioni"); !o->Eof();
         o->MoveNext()) {
      // Null is written as "<null>" so that a Null sDefault differs from an empty one.
      auto txt = [&](int i) { return o->Get(i).IsNull() ? std::string("<null>") : o->Get(i).AsText(); };
      s.opzioni.push_back(txt(0) + "/" + txt(1) + "=" + txt(2) + "/" + txt(3));
    }
  }
  return s;
}

// The lire amounts in raw units: 1000 lire is 10000000, and 150 lire is 1500000.
const std::vector<int64_t> kInLire = {10000000, 1500000, 19362700};
// 1000 / 1936.27 = 0.51646 -> 0.5165; 150 -> 0.07747 -> 0.0775; 1936.27 -> 1.
const std::vector<int64_t> kInEuro = {5165, 775, 10000};
// The mark row as the converter leaves it, with sDefault Null both when updated and when inserted.
const std::string kMarcaEuro = "Configurazione/Valuta=Euro/<null>";

TEST(LeggiOpzione, ValueElseDefaultElseBuiltIn) {
  narvos::testing::TempDir dir;
  SmallPriceList s;
  s.righe_opzioni = {{"Process", "Nazione", std::string("41"), std::string("39")},
                     {"Process", "Nazione", std::string("43"), {}},
                     {"Configurazione", "PrefissoInternazionale", {}, std::string("00")},
                     {"Configurazione", "Vuota", {}, {}}};
  fixtures::WriteSmallPriceList(dir / "o.mdb", s);
  auto conn = db::OpenSqliteFile((dir / "o.mdb").string());
  // A lower-case section and entry still find "Process"/"Nazione", and of its two rows the first
  // one's sValue "41" wins over its sDefault "39".
  EXPECT_EQ(LeggiOpzione(*conn, "process", "nazione", "39"), "41");
  EXPECT_EQ(LeggiOpzione(*conn, "Configurazione", "PrefissoInternazionale", "x"), "00");
  // Both columns Null falls back to the caller's default.
  EXPECT_EQ(LeggiOpzione(*conn, "Configurazione", "Vuota", "y"), "y");
  EXPECT_EQ(LeggiOpzione(*conn, "Configurazione", "Manca", "z"), "z");
  // The file has Opzioni rows but no Valuta entry, so the lire text comes back.
  EXPECT_EQ(LeggiValutaListino(*conn, "Lire"), "Lire");
}

TEST(ControllaValutaListino, CurrencyTable) {
  struct Case {
    const char* name;
    Opz opz;
    const char* sValuta;
    const char* edizione;
    std::optional<MessageAnswer> risposta;  // the question is asked
    bool want;
    int messaggio;  // the OK box shown, 0 none
    Stato dopo;     // empty importi: the file is unchanged
  };
  const Case cases[] = {
      // The rounding step in lire goes (a step of 0 does not round); its
      // kind stays.
      {"lire converted on Yes", Opz::kLire, "Euro", "1", MessageAnswer::kYes, true, 0,
       {kInEuro, 0, 2, {kMarcaEuro}}},
      {"lire refused on No", Opz::kLire, "Euro", "1", MessageAnswer::kNo, false, 0, {}},
      {"lire in a lire system", Opz::kLire, "Lire", "1", std::nullopt, true, 0, {}},
      {"euro in a lire system", Opz::kEuro, "Lire", "1", std::nullopt, false, kListinoInEuro, {}},
      {"no Opzioni in a lire system", Opz::kNessuna, "Lire", "1", std::nullopt, true, 0, {}},
      {"no Opzioni converted", Opz::kNessuna, "Euro", "1", MessageAnswer::kYes, true, 0,
       {kInEuro, 0, 0, {kMarcaEuro}}},
      {"empty Opzioni converted", Opz::kVuota, "Euro", "1", MessageAnswer::kYes, true, 0,
       {kInEuro, 0, 2, {kMarcaEuro}}},
      {"international edition", Opz::kLire, "Euro", "2", std::nullopt, false, kListinoInEuro, {}},
      {"letter case counts", Opz::kEuroMinuscolo, "Euro", "1", std::nullopt, false,
       kListinoInEuro, {}},
      {"Null mark", Opz::kNullo, "Euro", "1", std::nullopt, false, kListinoInEuro, {}},
  };
  narvos::testing::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, so no case sees another's conversion.
    const fs::path p = dir / ("l" + std::to_string(n++) + ".mdb");
    fixtures::WriteSmallPriceList(p, InLire(c.opz));
    const std::string prima = narvos::testing::ReadBytes(p);
    FakeServices fake;
    // An answer is queued only where a question is expected.
    if (c.risposta) fake.messages.Answer(*c.risposta);
    EXPECT_EQ(ControllaValutaListino(p, c.sValuta, c.edizione, fake.services()), c.want);

    // The expected boxes in order: the Yes/No question, then any OK box. The fake shows the title
    // as "Attenzione".
    std::vector<Message> attesi;
    if (c.risposta) {
      attesi.push_back({fake.texts.Load(kDomandaConversione), MessageIcon::kNone, "Attenzione",
                        MessageButtons::kYesNo});
    }
    if (c.messaggio) {
      attesi.push_back({fake.texts.Load(c.messaggio), MessageIcon::kExclamation, "Attenzione",
                        MessageButtons::kOk});
    }
    EXPECT_EQ(fake.messages.shown(), attesi);
    // An unchanged file is compared byte for byte, which also proves nothing was written.
    if (c.dopo.importi.empty()) {
      EXPECT_EQ(narvos::testing::ReadBytes(p), prima);
    } else {
      EXPECT_EQ(Leggi(p), c.dopo);
    }
  }
}

TEST(ControllaValutaListino, SecondCheckOfAConvertedPriceListChangesNothing) {
  narvos::testing::TempDir dir;
  const fs::path p = dir / "lire.mdb";
  fixtures::WriteSmallPriceList(p, InLire(Opz::kLire));
  FakeServices fake;
  fake.messages.Answer(MessageAnswer::kYes);
  ASSERT_TRUE(ControllaValutaListino(p, "Euro", "1", fake.services()));
  const std::string convertito = narvos::testing::ReadBytes(p);
  // The upper-case name reaches the same file. Its mark is now "Euro", so it passes without a
  // second question and without a write.
  EXPECT_TRUE(ControllaValutaListino(dir / "LIRE.MDB", "Euro", "1", fake.services()));
  EXPECT_EQ(fake.messages.shown().size(), 1u);
  EXPECT_EQ(narvos::testing::ReadBytes(p), convertito);
  // Converting again by itself leaves the marked file alone.
  auto conn = db::OpenSqliteFile(p.string());
  // Called directly, the "Euro" mark selects kAltra, and the amounts are not divided a second
  // time.
  ConvertiListinoInEuro(*conn, "Lire");
  conn.reset();
  EXPECT_EQ(Leggi(p).importi, kInEuro);
}

TEST(ControllaValutaListino, FailureBetweenPricesAndMarkLeavesTheFileUnchanged) {
  struct Case {
    const char* name;
    Opz opz;
    const char* trigger;
  };
  const Case cases[] = {
      {"mark updated", Opz::kLire, "BEFORE UPDATE ON Opzioni"},
      {"mark added", Opz::kVuota, "BEFORE INSERT ON Opzioni"},
  };
  narvos::testing::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / ("g" + std::to_string(n++) + ".mdb");
    fixtures::WriteSmallPriceList(p, InLire(c.opz));
    {
      auto conn = db::OpenSqliteFile(p.string());
      // The trigger aborts the mark's write after the Listino update has already run, so only the
      // transaction's rollback can restore the amounts.
      conn->Execute(std::string("CREATE TRIGGER guasto ") + c.trigger +
                    " BEGIN SELECT RAISE(ABORT, 'guasto simulato'); END");
    }
    const Stato prima = Leggi(p);
    FakeServices fake;
    fake.messages.Answer(MessageAnswer::kYes);
    // The conversion fails after the Yes answer, so the price list is refused.
    EXPECT_FALSE(ControllaValutaListino(p, "Euro", "1", fake.services()));
    EXPECT_EQ(Leggi(p), prima);
    // The snapshot taken before is still in lire, so the equal state above shows the division was
    // undone.
    EXPECT_EQ(prima.importi, kInLire);
    // Two boxes: the question, then the error.
    ASSERT_EQ(fake.messages.shown().size(), 2u);
    const Message& errore = fake.messages.shown()[1];
    EXPECT_EQ(errore.icon, MessageIcon::kExclamation);
    EXPECT_EQ(errore.title, "Attenzione");
    // The error text is 24005, a blank, the database error's message (the trigger's text), a line
    // break and 24006.
    const std::string inizio = fake.texts.Load(kErroreConversione) + " ";
    EXPECT_EQ(errore.text.substr(0, inizio.size()), inizio);
    EXPECT_NE(errore.text.find("guasto simulato"), std::string::npos) << errore.text;
    const std::string fine = "\n" + fake.texts.Load(kConsiglioRipristino);
    EXPECT_EQ(errore.text.substr(errore.text.size() - fine.size()), fine);
  }
}

TEST(ControllaValutaListino, UnopenableFileIsRefusedWithTheError) {
  narvos::testing::TempDir dir;
  narvos::testing::WriteBytes(dir / "testo.mdb", "non è un database");
  FakeServices fake;
  EXPECT_FALSE(ControllaValutaListino(dir / "testo.mdb", "Euro", "1", fake.services()));
  // A missing file is refused like a damaged one.
  EXPECT_FALSE(ControllaValutaListino(dir / "manca.mdb", "Euro", "1", fake.services()));
  ASSERT_EQ(fake.messages.shown().size(), 2u);
  for (const Message& m : fake.messages.shown()) {
    EXPECT_EQ(m.text.rfind(fake.texts.Load(kErroreConversione) + " ", 0), 0u) << m.text;
    EXPECT_EQ(m.icon, MessageIcon::kExclamation);
  }
  // The failed open did not create the missing file.
  EXPECT_FALSE(fs::exists(dir / "manca.mdb"));
}

TEST(ControllaValuteSelezionati, RefusedCarriersGoBackFromTheLastToTheFirst) {
  narvos::testing::TempDir dir;
  SmallPriceList euro = InLire(Opz::kEuro);
  euro.carriers = {std::string("Buono")};
  fixtures::WriteSmallPriceList(dir / "buono.mdb", euro);
  SmallPriceList lire1 = InLire(Opz::kLire);
  lire1.carriers = {std::string("Primo")};
  fixtures::WriteSmallPriceList(dir / "primo.mdb", lire1);
  SmallPriceList lire2 = InLire(Opz::kLire);
  lire2.carriers = {std::string("Secondo")};
  fixtures::WriteSmallPriceList(dir / "secondo.mdb", lire2);

  ElencoCarrier elenco;
  // The three fixture files are read from the folder, and AggiungiTutto then chooses all three.
  elenco.CaricaListini(false, "", dir.path());
  elenco.AggiungiTutto();  // Buono, Primo, Secondo
  FakeServices fake;
  // Three chosen: the page never checks them; two of them here.
  elenco.SelezionaSelezionato(0);
  elenco.Rimuovi();  // Primo, Secondo
  fake.messages.Answer(MessageAnswer::kNo);  // Secondo, asked first
  fake.messages.Answer(MessageAnswer::kNo);  // Primo
  // Both lire price lists are refused on No, so the function reports a refusal.
  EXPECT_TRUE(ControllaValuteSelezionati(elenco, "Euro", "1", fake.services()));
  EXPECT_TRUE(elenco.selezionati().empty());
  // All three are back among the available ones, with Primo at index 1.
  ASSERT_EQ(elenco.disponibili().size(), 3u);
  EXPECT_EQ(elenco.File(elenco.disponibili()[1]), "primo.mdb");
  // Both queued answers were used up, so each lire price list was asked about.
  EXPECT_EQ(fake.messages.unanswered(), 0u);

  elenco.SelezionaDisponibile(0);
  elenco.Aggiungi();  // Buono
  // Buono is already in euro, so it passes with no question and stays chosen.
  EXPECT_FALSE(ControllaValuteSelezionati(elenco, "Euro", "1", fake.services()));
  EXPECT_EQ(elenco.selezionati().size(), 1u);
}

}  // namespace
}  // namespace narvos::wizard
