/*
 * Tests the OEM readers and renaming against a key store of the test's own, so the real
 * HKEY_LOCAL_MACHINE data never comes into play. Each test sets up the OEM key and its values
 * through TestKeyStore, then calls the public functions and compares their plain results. The
 * table-driven tests reuse one store and clear it before each case. The last test turns the store
 * file into unparsable text to show that every reader then falls back to empty or false.
 */
#include "shared/registry_lib.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>

#include "shared/test_key_store.h"

namespace narvos {
namespace {

using Values = std::map<std::string, std::string>;

// Each test gets a new fixture, whose TestKeyStore points NARVOS_REGISTRY at a fresh temporary
// file until the test ends, so every test starts with no keys.
class RegistryLib : public ::testing::Test {
 protected:
  TestKeyStore store_;
};

// One renaming case: the values put under the OEM key, the shown text, and the expected result.
struct RenameCase {
  const char* name;
  bool key;  // whether the OEM key exists
  Values values;
  const char* text;
  const char* want;
};

TEST_F(RegistryLib, SostituisciNomiOEMRenamesShownTexts) {
  const RenameCase kCases[] = {
      {"no key", false, {{"OriginalNames", "Narvos"}, {"ChangedNames", "Vortex"}},
       "Narvos 2000", "Narvos 2000"},
      {"key without values", true, {}, "Narvos 2000", "Narvos 2000"},
      {"one pair", true, {{"OriginalNames", "Narvos"}, {"ChangedNames", "Vortex"}},
       "Narvos 2000 di Narvos", "Vortex 2000 di Vortex"},
      {"two names, one replacement", true,
       {{"OriginalNames", "Narvos|Ombrik"}, {"ChangedNames", "Vortex"}},
       "Narvos di Ombrik", "Vortex di Ombrik"},
      {"one name, two replacements", true,
       {{"OriginalNames", "Narvos"}, {"ChangedNames", "Vortex|Acme"}},
       "Narvos di Ombrik", "Vortex di Ombrik"},
      {"only the original names", true, {{"OriginalNames", "Narvos"}}, "Narvos", "Narvos"},
      {"second pass replaces what the first inserted", true,
       {{"OriginalNames", "Narvos|Vortex"}, {"ChangedNames", "Vortex|Acme"}}, "Narvos", "Acme"},
      {"other letter case is not replaced", true,
       {{"OriginalNames", "Narvos"}, {"ChangedNames", "Vortex"}}, "NARVOS narvos", "NARVOS narvos"},
      {"empty entry keeps later pairs by position", true,
       {{"OriginalNames", "Narvos||Ombrik"}, {"ChangedNames", "A|B|C"}}, "Narvos e Ombrik",
       "A e C"},
      {"names inside other words", true,
       {{"OriginalNames", "Narvo"}, {"ChangedNames", "Zed"}}, "Narvos2000 e Narvo", "Zeds2000 e Zed"},
      {"trailing bar gives an empty last entry", true,
       {{"OriginalNames", "Narvos|"}, {"ChangedNames", "A|B"}}, "Narvos|", "A|"},
      {"left to right without overlap", true,
       {{"OriginalNames", "aa"}, {"ChangedNames", "b"}}, "aaaaa", "bba"},
      {"inserted text not scanned again", true,
       {{"OriginalNames", "a"}, {"ChangedNames", "aa"}}, "a-a", "aa-aa"},
      {"blanks are part of the names", true,
       {{"OriginalNames", " Narvos"}, {"ChangedNames", "Vortex"}}, "Narvos e Narvos",
       "Narvos eVortex"},
  };
  // All cases share the fixture's single store, so each case clears it first; without Clear a case
  // would also see the previous case's OEM key and values.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_.Clear();
    if (c.key) store_.SetOem(c.values);
    std::string text = c.text;
    // `text` is a named std::string, so overload resolution picks the in/out form rather than
    // converting to string_view, and the next line checks what it stored.
    EXPECT_EQ(SostituisciNomiOEM(text), c.want);
    EXPECT_EQ(text, c.want);  // the caller's variable receives the result
  }
}

// No key was created here, so the store file does not exist yet and every reader falls back to its
// empty result.
TEST_F(RegistryLib, WithoutTheKeyNothingIsBranded) {
  EXPECT_FALSE(bOEM());
  EXPECT_EQ(UrlCarrierOEM(), "");
  EXPECT_EQ(DirDriverOEM(), "");
  EXPECT_EQ(DirCarrierOEM(), "");
  EXPECT_FALSE(NomeOEM("Quillmarsh"));
  // The explicit string_view picks the overload that leaves its argument alone.
  EXPECT_EQ(SostituisciNomiOEM(std::string_view("Narvos")), "Narvos");
}

// Creating the key with no values turns OEM mode on, but each reader still returns empty because
// its value is missing.
TEST_F(RegistryLib, KeyWithoutValuesSwitchesOnlyTheMode) {
  store_.SetOem({});
  EXPECT_TRUE(bOEM());
  EXPECT_EQ(UrlCarrierOEM(), "");
  EXPECT_EQ(DirDriverOEM(), "");
  EXPECT_EQ(DirCarrierOEM(), "");
  EXPECT_FALSE(NomeOEM("Quillmarsh"));
}

TEST_F(RegistryLib, AddressReadersGiveThePartnerValues) {
  store_.SetOem({{"UrlCarrier", "ftp.partner.example"},
                 {"DirDriver", "/drivers"},
                 {"DirCarrier", "/listini"}});
  EXPECT_EQ(UrlCarrierOEM(), "ftp.partner.example");
  EXPECT_EQ(DirDriverOEM(), "/drivers");
  EXPECT_EQ(DirCarrierOEM(), "/listini");
}

// With `stored` left empty the OEM key is still created, so "no value" tests a present key with a
// missing Name rather than a missing key.
TEST_F(RegistryLib, NomeOEMComparesTheWholeName) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: no Name value
    const char* asked;
    bool want;
  };
  const Case kCases[] = {
      {"same name", "Quillmarsh", "Quillmarsh", true},
      {"trailing blank", "Quillmarsh ", "Quillmarsh", false},
      {"capitals", "QUILLMARSH", "Quillmarsh", false},
      {"other partner", "Hallvanfra", "Quillmarsh", false},
      {"no value", std::nullopt, "Quillmarsh", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_.Clear();
    Values values;
    if (c.stored) values["Name"] = *c.stored;
    store_.SetOem(values);
    EXPECT_EQ(NomeOEM(c.asked), c.want);
  }
}

// The stored values cover each type LeggiRegistro must tell apart: texts, double words at signed
// extremes, and an expandable text.
TEST_F(RegistryLib, LeggiRegistroReadsByType) {
  const std::string key = "Software\\Ombrik\\Narvo's 2000\\Processor";
  store_.SetString(key, "Testo", "abc");
  store_.SetString(key, "Vuoto", "");
  // The explicit length 7 keeps the embedded NUL and "def" in the stored value; the reader should
  // stop at the NUL and return "abc".
  store_.SetString(key, "ConNul", std::string("abc\0def", 7));
  store_.SetDword(key, "QueryTimeout", 30);
  // SetDword stores the bit pattern as uint32_t, so reading back -5 and INT32_MIN shows the reader
  // treats the double word as signed.
  store_.SetDword(key, "Negativo", -5);
  store_.SetDword(key, "Minimo", INT32_MIN);
  store_.SetString(key, "Accenti", "Citt\xC3\xA0 di Ombrik");
  // The expandable type is stored with the same text call, and the expected result is empty, not
  // the unexpanded text.
  store_.SetExpand(key, "Espandibile", "%HOME%/x");

  struct Case {
    const char* name;
    const char* key;
    const char* value;
    ValoreRegistro want;
  };
  const Case kCases[] = {
      {"text value", key.c_str(), "Testo", ValoreRegistro("abc")},
      {"empty text", key.c_str(), "Vuoto", ValoreRegistro("")},
      {"text up to its NUL", key.c_str(), "ConNul", ValoreRegistro("abc")},
      {"double word", key.c_str(), "QueryTimeout", ValoreRegistro(int32_t{30})},
      {"negative double word", key.c_str(), "Negativo", ValoreRegistro(int32_t{-5})},
      {"lowest double word", key.c_str(), "Minimo", ValoreRegistro(int32_t{INT32_MIN})},
      {"text with accented letters", key.c_str(), "Accenti",
       ValoreRegistro("Citt\xC3\xA0 di Ombrik")},
      {"expandable text reads empty", key.c_str(), "Espandibile", ValoreRegistro("")},
      {"missing value", key.c_str(), "Manca", ValoreRegistro("")},
      {"missing key", "Software\\Ombrik\\Manca", "Testo", ValoreRegistro("")},
      {"key path in other case", "SOFTWARE\\ombrik\\NARVO'S 2000\\processor", "Testo",
       ValoreRegistro("abc")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeggiRegistro(RadiceRegistro::kLocalMachine, c.key, c.value), c.want);
  }
  // Text() on a number gives its decimal form, so 30 reads as "30".
  EXPECT_EQ(LeggiRegistro(RadiceRegistro::kLocalMachine, key, "QueryTimeout").Text(), "30");
  // Both this lookup and the "key path in other case" row use different letter case from the
  // stored path and still find the key, so key paths match case-insensitively.
  EXPECT_TRUE(ChiaveEsiste(RadiceRegistro::kLocalMachine, "software\\OMBRIK\\narvo's 2000\\Processor"));
  EXPECT_FALSE(ChiaveEsiste(RadiceRegistro::kLocalMachine, "Software\\Ombrik\\Manca"));
}

// The OEM key and its values are written first and the file is then overwritten with text that
// cannot be parsed, so every false or empty result below comes from the unreadable store, not from
// missing data.
TEST_F(RegistryLib, UnreadableStoreReadsAsNothing) {
  store_.SetOem({{"Name", "Quillmarsh"}, {"OriginalNames", "Narvos"}, {"ChangedNames", "X"}});
  store_.MakeUnreadable();
  EXPECT_FALSE(bOEM());
  EXPECT_FALSE(ChiaveEsiste(RadiceRegistro::kLocalMachine, kChiaveOEM));
  EXPECT_EQ(LeggiRegistro(RadiceRegistro::kLocalMachine, kChiaveOEM, "Name"), ValoreRegistro(""));
  EXPECT_FALSE(NomeOEM("Quillmarsh"));
  EXPECT_EQ(UrlCarrierOEM(), "");
  EXPECT_EQ(SostituisciNomiOEM(std::string_view("Narvos")), "Narvos");
}

}  // namespace
}  // namespace narvos
