/*
 * Checks the user list's naming rules, its exact line layout, where the account defaults come
 * from, and how EsportaUtenti reads a real product database. The table test runs each name and
 * number pair through both NomeUtente and NomeECognome. The layout test compares a whole line byte
 * for byte, and the last two tests work on files in a temporary folder.
 */
#include "diag/export/esporta_utenti.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_support.h"
#include "schema/schema.h"

namespace narvos::diag {
namespace {

using testing::TempDir;

TEST(EsportaUtenti, NamesFollowTheRules) {
  struct Case {
    const char* nome;
    const char* numero;
    const char* user;
    const char* first;
    const char* last;
  };
  // The cases cover the fallback to the number (empty name, one letter, one letter after
  // trimming), the 20-character cut, runs of blanks, a two-byte letter, and punctuation in both
  // name and number.
  const Case cases[] = {
      {"Mario Rossi", "201", "_ario__ossi", "Mario", "Rossi"},
      {"A", "201", "201", "201", "-"},
      {"", "202", "202", "202", "-"},
      {"  B  ", "203", "203", "203", "-"},
      {"Reception", "204", "_eception", "Reception", "-"},
      {"abcdefghijklmnopqrstuvwxy", "205", "abcdefghijklmnopqrst", "abcdefghijklmnopqrstuvwxy",
       "-"},
      {"  luca   de angelis ", "206", "luca___de_angelis", "luca", "de angelis"},
      {"niccolò", "207", "niccol_", "niccolò", "-"},
      {"sala-1", "208", "sala_1", "sala-1", "-"},
      {"x", "2 0", "2_0", "2 0", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    Estensione e;
    e.nome = c.nome;
    e.numero = c.numero;
    EXPECT_EQ(NomeUtente(e), c.user);
    const auto [first, last] = NomeECognome(e);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(EsportaUtenti, RowHasTheTwentySevenColumns) {
  Estensione e;
  e.nome = "Mario Rossi";
  e.numero = " 201 ";
  e.reparto = " Vendite ";
  e.centro_di_costo = "CC \"1\"";
  e.privacy = 3;
  PredefinitiUtenti p;
  p.password = "segreto";
  p.pin = "4321";
  // Shows that the number and department are trimmed, that the inner quotes of the cost center are
  // kept as they are, and that privacy 3 lands in the 14th field.
  EXPECT_EQ(RigaUtente(e, p),
            "\"_ario__ossi\";\"segreto\";\"Mario\";\"Rossi\";\"\";\"4321\";1;\"201\";\"\";\"\";"
            "\"CC \"1\"\";\"Vendite\";\"\";3;0;\"\";0;\"None\";0;\"\";0;0;0;\"\";0;\"\";\"\"\r\n");
  // The 35 bytes cover the first three headers with their quotes and separators: 11 + 11 + 13.
  EXPECT_EQ(IntestazioneUtenti().substr(0, 35), "\"Username\";\"Password\";\"First Name\";");
}

TEST(EsportaUtenti, DefaultsComeFromTheSettingsElseBuiltIn) {
  TempDir dir;
  PredefinitiUtenti none = LeggiPredefinitiUtenti(dir.path());
  EXPECT_EQ(none.password, "cambiamelo");
  EXPECT_EQ(none.pin, "0000");
  // The file name, section and key differ in case from what the code asks for, so the lookup has
  // to ignore case. Only the password is given, so the PIN keeps its default.
  testing::WriteBytes(dir / "narvos2000.ini", "[DIAGINFO]\r\npasswordutenti=P\xE0ss\r\n");
  PredefinitiUtenti some = LeggiPredefinitiUtenti(dir.path());
  EXPECT_EQ(some.password, "Pàss");  // the file is CP1252
  EXPECT_EQ(some.pin, "0000");
}

TEST(EsportaUtenti, SkipsEmptyNumbersAndRefusesAMissingColumnBeforeWriting) {
  TempDir dir;
  auto conn = schema::CreateProductDatabase(dir / "Narvos2000.mdb");
  // Three rows: one complete with a Null privacy, one with an empty number and one with a Null
  // number. Only the first may appear in the output.
  conn->Execute(
      "INSERT INTO Derivati (sNome, sNumero, iPrivacy) VALUES ('Mario Rossi', '201', NULL)");
  conn->Execute("INSERT INTO Derivati (sNome, sNumero) VALUES ('Senza numero', '')");
  conn->Execute("INSERT INTO Derivati (sNome, sNumero) VALUES ('Numero nullo', NULL)");
  std::string text;
  auto collect = [&](std::string_view s) { text += s; };
  // The empty braces give the built-in password and PIN. The columns left out of the inserts come
  // back empty and are written as empty texts.
  EsportaUtenti(*conn, "SELECT * FROM Derivati", {}, collect);
  const std::string header = IntestazioneUtenti();
  ASSERT_EQ(text.substr(0, header.size()), header);
  EXPECT_EQ(text.substr(header.size()),
            "\"_ario__ossi\";\"cambiamelo\";\"Mario\";\"Rossi\";\"\";\"0000\";1;\"201\";\"\";\"\";"
            "\"\";\"\";\"\";0;0;\"\";0;\"None\";0;\"\";0;0;0;\"\";0;\"\";\"\"\r\n");
  text.clear();
  try {
    // sCentroDiCosto is the first of the five lookups to fail here, and the header must not have
    // been written.
    EsportaUtenti(*conn, "SELECT sNome, sNumero, sReparto, iPrivacy FROM Derivati", {}, collect);
    ADD_FAILURE() << "no error";
  } catch (const ColonnaMancante& e) {
    EXPECT_EQ(e.colonna(), "sCentroDiCosto");
  }
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace narvos::diag
