/*
 * Tests SpedisciMail against a shell script installed as xdg-email in a temporary bin folder that
 * is put on PATH. The script records each argument it receives on its own line and exits with a
 * chosen status. This lets the tests compare the exact argument vector and the message produced
 * for each status. TestKeyStore lets a test switch OEM mode on through SetOem.
 */
#include "diag/mail/spedizione_mail.h"

#include <gtest/gtest.h>

#include "diag/testing/diag_test_support.h"
#include "shared/test_key_store.h"

namespace narvos::diag {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using prova::StandIn;

// A mail program that writes each argument on a line of `registro` and
// ends with `stato`.
void MailStandIn(const fs::path& bin, const fs::path& registro, int stato) {
  StandIn(bin, "xdg-email",
          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + registro.string() + "'; done\nexit " +
              std::to_string(stato));
}

// Splits the record into lines. Each argument ends with the newline that printf wrote, so no empty
// piece follows the last one.
std::vector<std::string> Argomenti(const fs::path& registro) {
  std::vector<std::string> out;
  std::string testo = ReadBytes(registro);
  size_t at = 0;
  while (at < testo.size()) {
    const size_t end = testo.find('\n', at);
    out.push_back(testo.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class SpedizioneMailTest : public ::testing::Test {
 protected:
  // Runs the send with the real process runner and the program's texts, using the temporary folder
  // as the program folder, so the attachment is dir_/vinfo.cab.
  std::optional<AvvisoMail> Spedisci() {
    ProgrammiDiSistema programmi;
    int attese = 0;
    return SpedisciMail(programmi, prova::TestiProgramma(), dir_.path(), [&attese] { ++attese; });
  }

  TempDir dir_;
  TestKeyStore store_;
  fs::path bin_ = dir_ / "bin";
  fs::path registro_ = dir_ / "argomenti.txt";
};

TEST_F(SpedizioneMailTest, TheMailProgramReceivesAddressSubjectBodyAndAttachment) {
  MailStandIn(bin_, registro_, 0);
  ScopedEnv path("PATH", prova::PathCon(bin_));
  EXPECT_EQ(Spedisci(), std::nullopt);
  // The expected order is the flags with their values, then the recipient last, as ArgomentiMail
  // builds it. Status 0 gives no message.
  EXPECT_EQ(Argomenti(registro_),
            (std::vector<std::string>{
                "--utf8", "--subject", "Invio dati Narvo's Info", "--body",
                " <Inserire nome e ragione sociale del richiedente, inserire il motivo della "
                "richiesta di assistenza>",
                "--attach", (dir_ / "vinfo.cab").string(), "assistenza@ombrik.example"}));
}

TEST_F(SpedizioneMailTest, TheAddressComesFromTheSettingsAndOemModeRenamesTheTexts) {
  WriteBytes(dir_ / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\n[Diaginfo]\r\nIndirizzoAssistenza="
             "help@narvo.example\r\n");
  // OEM mode replaces each original name with its changed one, so both the subject and the
  // settings address passed to the program are renamed.
  store_.SetOem({{"OriginalNames", "Narvo's|narvo"}, {"ChangedNames", "Quill's|quill"}});
  MailStandIn(bin_, registro_, 0);
  ScopedEnv path("PATH", prova::PathCon(bin_));
  EXPECT_EQ(Spedisci(), std::nullopt);
  const auto args = Argomenti(registro_);
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[2], "Invio dati Quill's Info");
  EXPECT_EQ(args[7], "help@quill.example");
  // IndirizzoAssistenza itself still returns the address unrenamed.
  EXPECT_EQ(IndirizzoAssistenza(dir_.path(), prova::TestiProgramma()), "help@narvo.example");
}

TEST_F(SpedizioneMailTest, FailuresGiveTheMailErrorWithWhatWentWrong) {
  const std::string errore =
      "Errore nella connessione alla posta elettronica. Verificare che sia configurata "
      "correttamente o utilizzare un altro PC per l'invio.\r\nError: ";
  struct Case {
    const char* name;
    int stato;  // -1: no mail program on PATH
    std::string want;
  };
  const Case cases[] = {
      {"a tool the mail program needs is missing", 3,
       errore + "Manca uno strumento richiesto dal programma di posta."},
      {"the action failed", 4, errore + "L'invio non è riuscito."},
      {"another status", 9, errore + "Il programma di posta è terminato con lo stato 9"},
      {"no mail program", -1,
       errore +
           "Impossibile avviare il programma di posta: file o cartella inesistente (xdg-email) "
           "\xE2\x80\x94 testo originale: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty bin folder, so a script left by the previous case cannot
    // answer.
    fs::remove_all(bin_);
    if (c.stato >= 0)
      MailStandIn(bin_, registro_, c.stato);
    else
      fs::create_directories(bin_);
    ScopedEnv path("PATH", prova::PathCon(bin_, false));
    const auto avviso = Spedisci();
    ASSERT_TRUE(avviso);
    EXPECT_EQ(avviso->testo, c.want);
    // Every failure uses text 100 as its title.
    EXPECT_EQ(avviso->titolo, "Attenzione");
  }
}

}  // namespace
}  // namespace narvos::diag
