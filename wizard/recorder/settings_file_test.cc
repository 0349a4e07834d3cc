/*
 * Checks the settings file byte for byte after ScriviIniRecorder. A fresh file gets `General`,
 * `Siti` and the site's section in writing order. An existing site is rewritten key by key in
 * place, and its foreign keys and comment lines are kept. A file that cannot be written fails on
 * the first write with the system error and stays untouched. Separate cases pin down
 * ScriviPianificazione's skip of non-continuous kinds and SezioneRecorder's cutting, trimming and
 * upper-casing.
 */
#include "wizard/recorder/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/cp1252.h"
#include "platform/test_support.h"
#include "wizard/startup/startup.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// The fixed words as the default Texts gives them; the file names and the `Log` value expected
// below come from these.
FixedWords Parole() {
  FixedWords p;
  CaricaParoleFisse(p, Texts());
  return p;
}

// Fixed page values, so that only the device changes between cases; they reappear word for word in
// Sezione.
ImpostazioniRecorder Valori(std::string dispositivo) {
  return {.porta = "COM3",
          .dispositivo = std::move(dispositivo),
          .handshake = "XON",
          .baud = "38400",
          .bit_dati = "7",
          .parita = "E",
          .stop = "2"};
}

// The section's keys in the order the table gives them, with the date of
// 14/12/2026 and the recorder folder /rec.
std::string Sezione(std::string_view nome, std::string_view dispositivo,
                    std::string_view elimina_null) {
  // One CRLF-terminated line per key in the order the writers emit them; the values that the pages
  // do not choose (STimeRead, TimeoutFineImp, CharToDel and the like) appear as literals.
  return "[" + std::string(nome) +
         "]\r\n"
         "SitoAbilitato=1\r\nSTimeRead=20\r\nSTimeWrite=20\r\nMTimeRead=60\r\nMTimeWrite=60\r\n"
         "FlagCRLF=0\r\nDispositivo=" +
         std::string(dispositivo) +
         "\r\nMODEM=0\r\nHandshake=XON\r\nXon=17\r\nXoff=19\r\nBaud=38400\r\nBitDati=7\r\n"
         "Parita=E\r\nStop=2\r\nRicorrenza=0\r\nOra=12.00 14/12/2026\r\nOgni=1\r\n"
         "AggData=1\r\nAggOra=1\r\nEliminaNull=" +
         std::string(elimina_null) +
         "\r\nCorreggiCR=1\r\n"
         "Dati=/rec/NarvosRec.txt\r\nDati2=/rec/VRemoto.txt\r\nStorico=/rec/Storico.txt\r\n"
         "Importazione=3\r\nFileTimeout=60\r\nSpazioTimeout=10\r\nTimeoutFineImp=15\r\n"
         "CharToDel=00\r\n";
}

TEST(ScriviIniRecorder, WritesTheSiteInTheTablesOrder) {
  struct Case {
    const char* codice;
    const char* dispositivo;
    const char* sezione;
    const char* elimina_null;
  };
  // The cases cover cutting a long code, a code shorter than four characters, trimming a leading
  // blank, upper-casing a non-ASCII letter, and HDN40 as the only device that gives EliminaNull
  // "0".
  const Case cases[] = {
      {"ab12x", "HDN40", "AB12", "0"},
      {"01", "COM", "01", "1"},
      {" x y", "HDN30", "X Y", "1"},
      {"àbcde", "BUFF", "ÀBCD", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codice);
    // A fresh directory for each case, so every case starts with no file.
    TempDir dir;
    const fs::path file = dir.path() / "Narvosrec.ini";
    std::error_code ec;
    ASSERT_TRUE(ScriviIniRecorder(c.codice, file, Valori(c.dispositivo), Parole(), "/rec",
                                  DateSerial(2026, 12, 14), &ec))
        << ec.message();
    // Com and Log go to General, which the first write creates; the site's
    // entry names the whole code.
    const std::string atteso = "[General]\r\nCom=COM3\r\nLog=Narvosrec.log\r\n\r\n[Siti]\r\n" +
                               std::string(c.sezione) + "=" + std::string(c.codice) + "\r\n\r\n" +
                               Sezione(c.sezione, c.dispositivo, c.elimina_null);
    // The expected UTF-8 text is converted to CP1252 before the comparison, so "ÀBCD" must appear
    // in the file in its single-byte form.
    EXPECT_EQ(ReadBytes(file), Utf8ToCp1252(atteso));
  }
}

TEST(ScriviIniRecorder, RewritesAnExistingSiteInPlaceAndKeepsTheRest) {
  TempDir dir;
  const fs::path file = dir.path() / "Narvosrec.ini";
  // A comment line, a key the wizard never writes, and old values that must be replaced in place
  // rather than appended.
  WriteBytes(file,
             "; modello\r\n[General]\r\nCom=COM1\r\n[Siti]\r\nAB12=Sede\r\n[AB12]\r\nBaud=9600\r\n"
             "Modello=X\r\nDispositivo=COM\r\n");
  ASSERT_TRUE(ScriviIniRecorder("ab12x", file, Valori("HDN40"), Parole(), "/rec",
                                DateSerial(2026, 12, 14)));
  const std::string testo = ReadBytes(file);
  // Only the start of the file is checked: rewritten keys keep their places, and new keys such as
  // SitoAbilitato follow the last key that already existed.
  EXPECT_TRUE(
      testo.starts_with("; modello\r\n[General]\r\nCom=COM3\r\nLog=Narvosrec.log\r\n"
                        "[Siti]\r\nAB12=ab12x\r\n[AB12]\r\nBaud=38400\r\nModello=X\r\n"
                        "Dispositivo=HDN40\r\nSitoAbilitato=1\r\n"))
      << testo;
  const recini::RecorderIni ini(file);
  // The 30 keys of the section, and Modello, which the wizard never writes.
  EXPECT_EQ(ini.Keys("AB12", ini::kNoLimit).size(), 31u);
  EXPECT_EQ(ini.ReadSite("AB12", recini::SiteKey::kEliminaNull), "0");
}

TEST(ScriviIniRecorder, AFileThatCannotBeWrittenStopsAtTheFirstWrite) {
  TempDir dir;
  const fs::path file = dir.path() / "Narvosrec.ini";
  WriteBytes(file, "[General]\r\nCom=COM1\r\n");
  // Read-only, so the very first write (Com) fails.
  chmod(file.c_str(), 0444);
  std::error_code ec;
  EXPECT_FALSE(ScriviIniRecorder("01", file, Valori("COM"), Parole(), "/rec",
                                 DateSerial(2026, 12, 14), &ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::permission_denied));
  // The file is unchanged byte for byte, so nothing was written before the failure.
  EXPECT_EQ(ReadBytes(file), "[General]\r\nCom=COM1\r\n");
}

TEST(ScriviPianificazione, OnlyTheContinuousKindWritesAnything) {
  TempDir dir;
  const recini::RecorderIni ini(dir.path() / "Narvosrec.ini");
  // Kind 2 must not even create the file.
  EXPECT_TRUE(ScriviPianificazione(ini, "01", 2, DateSerial(2026, 1, 5)));
  EXPECT_FALSE(fs::exists(ini.path()));
  EXPECT_TRUE(ScriviPianificazione(ini, "01", 0, DateSerial(2026, 1, 5)));
  EXPECT_EQ(ReadBytes(ini.path()), "[01]\r\nRicorrenza=0\r\nOra=12.00 05/01/2026\r\nOgni=1\r\n");
}

TEST(SezioneRecorder, TakesFourCharactersTrimmedAndUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"ab12x", "AB12"}, {"ab", "AB"}, {"  ab12", "AB"}, {"àèìòù", "ÀÈÌÒ"}, {"", ""},
  };
  for (const auto& [codice, sezione] : cases) EXPECT_EQ(SezioneRecorder(codice), sezione) << codice;
}

}  // namespace
}  // namespace narvos::wizard
