// The option dialogs and the modem dialog, without their windows.
#include "recorder/dialogs/opzioni.h"

#include <gtest/gtest.h>

#include "recorder/dialogs/modem.h"
#include "recorder/testing/fakes.h"

namespace narvos::recorder {
namespace {

using testing::ScriptedMessages;
using testing::T;

// Records each focus request and counts hides, so tests can see where OK_Click sends the focus and
// whether the dialog closed. Aggiorna does nothing.
template <typename Campo>
class Vista : public VistaDialogo<Campo> {
 public:
  void Aggiorna() override {}
  void Fuoco(Campo campo) override { focus.push_back(campo); }
  void Nascondi() override { ++hides; }
  std::vector<Campo> focus;
  int hides = 0;
};

TEST(TrasfAvanzate, ShowsTheHelpOfTheFocusedBoxAndAnnullaRestores) {
  StatoTrasfAvanzate s;
  TrasfAvanzate t(s, T);
  Vista<CampoTrasf> v;
  t.Collega(&v);
  s.ora = true;
  // The snapshot holds ora true and an empty help. Annulla must bring ora back but keep the help
  // set after the snapshot.
  t.RegisterUndo();
  t.Form_Activate();
  // Form_Activate shows chkData's help (11102) and moves the focus there once.
  EXPECT_EQ(s.help, T(11102));
  EXPECT_EQ(v.focus, std::vector<CampoTrasf>{CampoTrasf::kData});
  t.GotFocus(CampoTrasf::kCrLf);
  EXPECT_EQ(s.help, T(11101));
  s.ora = false;
  s.null_chars = true;
  // Both edits made after the snapshot are undone, and the dialog hides once.
  t.Annulla_Click();
  EXPECT_TRUE(s.ora);
  EXPECT_FALSE(s.null_chars);
  EXPECT_EQ(v.hides, 1);
  s.crlf = true;
  // OK keeps the edit and only hides, so crlf stays true and the hide count reaches 2.
  t.OK_Click();
  EXPECT_TRUE(s.crlf);
  EXPECT_EQ(v.hides, 2);
}

TEST(FileAvanzate, OkAsksForTheNumberOfATickedWarning) {
  struct Case {
    const char* name;
    StatoFileAvanzate stato;
    std::vector<std::string> want_messages;
    std::vector<CampoFile> want_focus;
  };
  // Each state is {chk_file, txt_file, chk_spazio, txt_spazio}. The string constructor with an
  // explicit length keeps the embedded NUL. An empty want_messages means OK hides without a
  // message.
  const Case cases[] = {
      {"seconds missing", {true, "", true, ""}, {T(10801)}, {CampoFile::kFile}},
      {"megabytes missing", {true, "30", true, ""}, {T(10802)}, {CampoFile::kSpazio}},
      {"seconds holding a NUL", {true, std::string("600\0", 4), true, "20"}, {T(10740)},
       {CampoFile::kFile}},
      {"megabytes holding a NUL", {true, "30", true, std::string("2\0", 2)}, {T(10740)},
       {CampoFile::kSpazio}},
      {"both warnings off: whatever the boxes hold",
       {false, "", false, std::string("\0", 1)}, {}, {}},
      {"both filled", {true, "30", true, "20"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh messages, state, dialog and view for each case, so the counts start at zero.
    ScriptedMessages messages;
    StatoFileAvanzate s = c.stato;
    FileAvanzate f(s, messages, T);
    Vista<CampoFile> v;
    f.Collega(&v);
    f.OK_Click();
    EXPECT_EQ(messages.Texts(), c.want_messages);
    EXPECT_EQ(v.focus, c.want_focus);
    // A hide is expected exactly when no message is.
    EXPECT_EQ(v.hides, c.want_messages.empty() ? 1 : 0);
    if (!messages.shown.empty()) {
      EXPECT_EQ(messages.shown[0].title, "Narvo's Recorder Config");
      EXPECT_EQ(messages.shown[0].icon, MessageIcon::kExclamation);
    }
  }
}

TEST(FileAvanzate, AnnullaRestoresAndTheBoxesTakeDigitsOnly) {
  ScriptedMessages messages;
  StatoFileAvanzate s;
  // The defaults are both warnings off, 600 seconds and 20 megabytes.
  EXPECT_EQ(s, (StatoFileAvanzate{false, "600", false, "20"}));
  FileAvanzate f(s, messages, T);
  f.RegisterUndo();
  s = {true, "1", true, "2"};
  f.Annulla_Click();
  EXPECT_EQ(s, (StatoFileAvanzate{false, "600", false, "20"}));
  // SoloCifre keeps only digits, at most kLunghezzaMassima (7): "-12a3" gives "123", and nine
  // digits give the first seven.
  EXPECT_EQ(SoloCifre("-12a3", FileAvanzate::kLunghezzaMassima), "123");
  EXPECT_EQ(SoloCifre("123456789", FileAvanzate::kLunghezzaMassima), "1234567");
}

class ModemTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder, so Carica reads modem.dat from there or finds none.
  ModemTest() { modem_.Collega(&vista_); }
  narvos::testing::TempDir dir_;
  ScriptedMessages messages_;
  StatoModem stato_;
  // Declared after dir_, stato_ and messages_, which it uses at construction. vista_ is linked
  // only in the constructor body, after every member exists.
  Modem modem_{stato_, messages_, T, dir_.path()};
  Vista<CampoModem> vista_;
};

TEST_F(ModemTest, AMissingModemDatGivesGenerico) {
  modem_.Carica();
  EXPECT_EQ(stato_.modelli.voci, std::vector<std::string>{"Generico"});
  EXPECT_EQ(stato_.modelli.indice, 0);
  // With no modem.dat the generic model and kStringaGenerico are used. The other fields keep
  // StatoModem's defaults, since Carica leaves them alone.
  EXPECT_EQ(stato_.stringa_init, "X3S0=0&M5&K0&C1&D2&R1");
  EXPECT_EQ(stato_.stringa_reset, "&F");
  EXPECT_EQ(stato_.tent_impor, "6");
  EXPECT_TRUE(stato_.toni);
}

TEST_F(ModemTest, ModelsComeFromModemDatOnceAndSelectingOneSetsItsString) {
  // The blank line between entries is expected to give no model, so two models result.
  narvos::testing::WriteBytes(dir_ / "modem.dat", "Uno=ATX1\r\n\r\nDue=S0=0&C1\r\n");
  modem_.Carica();
  EXPECT_EQ(stato_.modelli.voci, (std::vector<std::string>{"Uno", "Due"}));
  EXPECT_EQ(stato_.stringa_init, "ATX1");
  modem_.cboModem_Click(1);
  EXPECT_EQ(stato_.stringa_init, "S0=0&C1");
  // Read once per run.
  narvos::testing::WriteBytes(dir_ / "modem.dat", "Tre=Z\r\n");
  modem_.Carica();
  EXPECT_EQ(stato_.modelli.voci.size(), 2u);
}

TEST_F(ModemTest, AnnullaPutsBackTheModelAndThenTheTexts) {
  narvos::testing::WriteBytes(dir_ / "modem.dat", "Uno=ATX1\r\nDue=ATX2\r\n");
  modem_.Carica();
  stato_.stringa_init = "ATX1 edited";
  stato_.telefono = "123";
  // The snapshot is taken after editing stringa_init, so the edited text, not model 0's string, is
  // what Annulla restores.
  modem_.RegisterUndo();
  modem_.cboModem_Click(1);
  stato_.telefono = "999";
  stato_.toni = false;
  // Emptied after the snapshot, so Annulla must bring back the default "6".
  stato_.tent_impor = "";
  modem_.Annulla_Click();
  EXPECT_EQ(stato_.modelli.indice, 0);
  EXPECT_EQ(stato_.stringa_init, "ATX1 edited");
  EXPECT_EQ(stato_.telefono, "123");
  EXPECT_EQ(stato_.tent_impor, "6");
  EXPECT_TRUE(stato_.toni);
  EXPECT_EQ(vista_.hides, 1);
}

TEST_F(ModemTest, OkChecksInOrder) {
  struct Case {
    const char* name;
    std::string telefono, tent, init, reset;
    std::string want;
    std::optional<CampoModem> focus;
  };
  // Cases follow OK_Click's order, and the first failing check wins: all four empty reports only
  // 10502. A blank is not empty, so spaces pass every check.
  const Case cases[] = {
      {"no number, whatever else is empty", "", "", "", "", T(10502), CampoModem::kTelefono},
      {"no attempts", "1", "", "X", "Y", T(10503), CampoModem::kTentImpor},
      {"attempts 0", "1", "0", "X", "Y", T(10504), CampoModem::kTentImpor},
      {"no init string", "1", "3", "", "Y", T(10505), CampoModem::kStringaInit},
      {"no reset string", "1", "3", "X", "", T(10506), CampoModem::kStringaReset},
      {"a blank counts as content", " ", "3", " ", " ", "", std::nullopt},
      {"a line feed in the init string", "1", "3", "X\nY", "Z", T(10740), CampoModem::kStringaInit},
      {"a line feed in the reset string", "1", "3", "X", "Z\n", T(10740),
       CampoModem::kStringaReset},
      {"a carriage return in the number", "1\r2", "3", "X", "Z", T(10740), CampoModem::kTelefono},
      {"a NUL in the attempts", "1", std::string("3\0", 2), "X", "Z", T(10740),
       CampoModem::kTentImpor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same Modem and view serve every case, so the recorded messages, focus and hides are
    // cleared each time.
    messages_.shown.clear();
    vista_.focus.clear();
    vista_.hides = 0;
    stato_.telefono = c.telefono;
    stato_.tent_impor = c.tent;
    stato_.stringa_init = c.init;
    stato_.stringa_reset = c.reset;
    modem_.OK_Click();
    if (c.want.empty()) {
      EXPECT_TRUE(messages_.shown.empty());
      EXPECT_EQ(vista_.hides, 1);
    } else {
      ASSERT_EQ(messages_.shown.size(), 1u);
      // Compares the whole Message, so its other fields must match those built from the text
      // alone.
      EXPECT_EQ(messages_.shown[0], (Message{c.want}));
      EXPECT_EQ(vista_.focus, std::vector<CampoModem>{*c.focus});
      EXPECT_EQ(vista_.hides, 0);
    }
  }
}

TEST_F(ModemTest, TheDialogueDialsWithTheDialogsValues) {
  stato_.stringa_init = "X3";
  stato_.stringa_reset = "&F";
  stato_.telefono = "0212345";
  // toni false means pulse, so impulsi must come out true.
  stato_.toni = false;
  const ParametriModem p = modem_.Parametri();
  EXPECT_EQ(p.stringa_init, "X3");
  EXPECT_EQ(p.stringa_reset, "&F");
  EXPECT_EQ(p.telefono, "0212345");
  EXPECT_TRUE(p.impulsi);
}

}  // namespace
}  // namespace narvos::recorder
