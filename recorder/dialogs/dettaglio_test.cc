// The site dialog's rules, defaults, buttons and OK, without its window.
#include "recorder/dialogs/dettaglio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/test_unprivileged.h"
#include "recorder/testing/logica.h"

namespace narvos::recorder {
namespace {

using testing::Logica;
using testing::T;

// InitFormDettagli must put every field back to its new-site value, not only the ones a fresh
// Logica starts with. The device, link, schedule, name and tick set below are each undone, and the
// enabling flags match the table test's Pabx row: connection group, modem and call buffer off,
// handshake on, seven speeds.
TEST(Dettaglio, NewSiteDefaults) {
  Logica l;
  // Whatever the previous use left.
  l.dettaglio.SelezionaTipoConn(3);
  l.dettaglio.SelezionaRemoto();
  l.dettaglio.SelezionaRicorrenza(3);
  l.stato.nome_sito = "x";
  l.stato.abilitato = true;
  // This call also notes the settings file as it is now, the only file a later OK of this use may
  // write into.
  l.dettaglio.InitFormDettagli();

  const StatoDettaglio& s = l.stato;
  EXPECT_EQ(s.tipo_conn.Testo(), "Pabx");
  EXPECT_FALSE(s.remoto);
  EXPECT_FALSE(s.colleg_abilitato);
  EXPECT_FALSE(s.modem_abilitato);
  EXPECT_FALSE(s.hb_abilitato);
  EXPECT_EQ(s.handshake.Testo(), "Hardware");
  EXPECT_TRUE(s.handshake_abilitato);
  EXPECT_FALSE(s.xon_abilitato);
  EXPECT_EQ(s.velocita.Testo(), "9600");
  EXPECT_EQ(s.velocita.voci.size(), 7u);
  EXPECT_EQ(s.bit_dati.Testo(), "8");
  EXPECT_EQ(s.parita.Testo(), "Nessuna");
  EXPECT_EQ(s.bit_stop.Testo(), "1");
  EXPECT_EQ(s.ricorrenza.Testo(), "Continua");
  EXPECT_TRUE(s.nessuno_visibile);
  EXPECT_FALSE(s.ogni_visibile || s.valore_visibile || s.tempo_visibile || s.orario_visibile ||
               s.giorni_visibile);
  EXPECT_EQ(s.help_parametri, T(10728));
  EXPECT_EQ(s.orario, "14:05");
  EXPECT_EQ(s.nome_sito, "");
  EXPECT_EQ(s.codice, "");
  EXPECT_FALSE(s.abilitato);
  // Paths keep their letter case: the folder as it is, and the names.
  EXPECT_EQ(s.dati, (l.cartella.path() / "Narvosrec.txt").string());
  EXPECT_EQ(s.dati2, (l.cartella.path() / "VRemoto.txt").string());
  EXPECT_EQ(s.storico, (l.cartella.path() / "Storico.txt").string());
  // Unlike the three data paths, the log default is a bare name, not joined to the folder.
  EXPECT_EQ(s.log, "Narvosrec.log");
  // The weekday list starts on Monday and ends on Sunday, the order of recini::WeekDays.
  EXPECT_EQ(s.giorni_voci.front(), "Lunedì");
  EXPECT_EQ(s.giorni_voci.back(), "Domenica");
}

// The enabling table: what each device leaves enabled.
TEST(Dettaglio, TheDeviceRuleEnablesByDeviceAndLink) {
  // from_device and from_remote set the state the selection starts from. The remaining fields are
  // what the device rule must leave after it.
  struct Case {
    const char* name;
    int from_device;
    bool from_remote;
    int device;
    bool remoto, colleg, modem, handshake, hb;
    size_t speeds;
  };
  // Device indices follow asDispositivi. Only index 5 lists ten speeds and the others seven.
  // Moving away from a remote 2.0 shows that the link rule depends on the target: Pabx forces
  // local again, while 1.1 and 3.0 keep remote.
  const Case cases[] = {
      {"Pabx", 0, false, 0, false, false, false, true, false, 7},
      {"Buffer", 0, false, 1, false, false, false, true, false, 7},
      {"1.1", 0, false, 2, false, false, false, false, true, 7},
      {"2.0, local", 0, false, 3, false, true, false, false, true, 7},
      {"4.0, local", 0, false, 5, false, true, false, false, true, 10},
      {"2.0 remote to Pabx: local again, handshake usable", 3, true, 0, false, false, false, true,
       false, 7},
      {"2.0 remote to 1.1: remote kept, options and modem off", 3, true, 2, true, false, false,
       false, true, 7},
      {"2.0 remote to 3.0: the modem button on", 3, true, 4, true, true, true, false, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logica l;
    l.dettaglio.SelezionaTipoConn(c.from_device);
    // SelezionaRemoto runs its rule only when remote was not already selected, so this switches
    // the link once.
    if (c.from_remote) l.dettaglio.SelezionaRemoto();
    // For "2.0 remote to Pabx": device 0 cannot be remote, so remoto drops to false and the
    // handshake group, turned off by the remote link, comes back on.
    l.dettaglio.SelezionaTipoConn(c.device);
    const StatoDettaglio& s = l.stato;
    EXPECT_EQ(s.remoto, c.remoto);
    EXPECT_EQ(s.colleg_abilitato, c.colleg);
    EXPECT_EQ(s.modem_abilitato, c.modem);
    EXPECT_EQ(s.handshake_abilitato, c.handshake);
    EXPECT_EQ(s.hb_abilitato, c.hb);
    EXPECT_EQ(s.velocita.voci.size(), c.speeds);
  }
}

// ComboVelocita keeps the selected speed only when the new list holds it. Index 0 of the ten-speed
// list is 115200, which the seven-speed list lacks, so the selection is lost. A later OK would
// then stop at kNessunaVelocita.
TEST(Dettaglio, TheSpeedListKeepsTheSpeedItStillHas) {
  Logica l;
  l.dettaglio.SelezionaTipoConn(5);
  EXPECT_EQ(l.stato.velocita.voci.front(), "115200");
  l.stato.velocita.indice = 0;
  l.dettaglio.SelezionaTipoConn(0);
  EXPECT_FALSE(l.stato.velocita.selezionata());
  l.dettaglio.SelezionaTipoConn(5);
  // 9600 is in both lists, so it survives the change back to device 0.
  l.stato.velocita.SelezionaPrefisso("9600");
  l.dettaglio.SelezionaTipoConn(0);
  EXPECT_EQ(l.stato.velocita.Testo(), "9600");
}

TEST(Dettaglio, SoftwareHandshakeEnablesXonAndXoff) {
  Logica l;
  // Index 1 is software handshake. The order also goes from and back to it, so the flag is shown
  // to clear and not merely to stay set.
  for (int i : {1, 0, 2, 1}) {
    l.dettaglio.SelezionaHandshake(i);
    EXPECT_EQ(l.stato.xon_abilitato, i == 1) << i;
  }
  // The remote link turns them off with the whole handshake group.
  l.dettaglio.SelezionaTipoConn(3);
  // Device 3 turns off the whole handshake group. Xon and Xoff follow it even though software
  // handshake is still selected.
  EXPECT_FALSE(l.stato.handshake_abilitato);
  EXPECT_FALSE(l.stato.xon_abilitato);
}

// The start time and ticked days are set first so the last two checks can show the rule leaves
// them alone.
TEST(Dettaglio, TheScheduleRuleShowsTheBoxesOfEachKind) {
  Logica l;
  l.stato.giorni = {true, false, true, false, false, false, false};
  l.stato.orario = "07:30";
  l.dettaglio.SelezionaRicorrenza(1);
  // Hourly switches the value box to its "##:##" mask, and the box's text resets to the empty mask
  // rather than keeping the previous value.
  EXPECT_TRUE(l.stato.valore_orario);
  EXPECT_EQ(l.stato.valore, "__:__");
  EXPECT_EQ(l.stato.tempo, "ora/e a partire dalle");
  EXPECT_EQ(l.stato.help_parametri, T(10729));
  EXPECT_FALSE(l.stato.giorni_visibile);
  EXPECT_TRUE(l.stato.orario_visibile);
  l.dettaglio.SelezionaRicorrenza(2);
  EXPECT_FALSE(l.stato.valore_orario);
  // Leaving hourly makes the box free text again, and its text goes back to "1".
  EXPECT_EQ(l.stato.valore, "1");
  EXPECT_EQ(l.stato.tempo, "giorno/i alle ore");
  l.dettaglio.SelezionaRicorrenza(3);
  EXPECT_TRUE(l.stato.giorni_visibile);
  EXPECT_EQ(l.stato.tempo, "settimana/e alle ore");
  // The rule never touches the start time or the ticked days.
  EXPECT_EQ(l.stato.orario, "07:30");
  EXPECT_EQ(l.stato.giorni, (recini::WeekDays{true, false, true, false, false, false, false}));
}

// Each LostFocus handler tidies its own box only when it is left, so the edits are made first and
// the four handlers run afterwards.
TEST(Dettaglio, LeavingTheBoxesTrimsAndFills) {
  Logica l;
  l.stato.nome_sito = "  Sede Roma ";
  l.stato.codice = " ab\xC3\xA8";
  l.stato.txt_xon = "";
  l.stato.txt_xoff = "";
  l.dettaglio.txtNomeSito_LostFocus();
  l.dettaglio.txtCodice_LostFocus();
  l.dettaglio.txtXon_LostFocus();
  l.dettaglio.txtXoff_LostFocus();
  EXPECT_EQ(l.stato.nome_sito, "Sede Roma");
  // The code is trimmed and upper-cased, and the upper-casing reaches its non-ASCII letter too, as
  // the expected bytes show.
  EXPECT_EQ(l.stato.codice, "AB\xC3\x88");
  // An emptied Xon or Xoff box is refilled with the defaults StatoDettaglio starts with.
  EXPECT_EQ(l.stato.txt_xon, "Q");
  EXPECT_EQ(l.stato.txt_xoff, "S");
}

// The three tabs form a ring: forward from the last goes to the first, and back from the first
// goes to the last.
TEST(Dettaglio, CtrlTabGoesRoundTheTabs) {
  Logica l;
  l.stato.scheda = Scheda::kFile;
  l.dettaglio.CambiaScheda(true);
  EXPECT_EQ(l.stato.scheda, Scheda::kConnessione);
  l.dettaglio.CambiaScheda(false);
  EXPECT_EQ(l.stato.scheda, Scheda::kFile);
}

// The picker starts in the box's own folder only when that folder exists and holds files;
// otherwise it starts in the settings folder.
TEST(Dettaglio, BrowsingStartsInTheBoxsFolderWhenItHoldsFiles) {
  Logica l;
  const auto dati = l.cartella.path() / "dati";
  std::filesystem::create_directories(dati);
  narvos::testing::WriteBytes(dati / "x.txt", "");
  std::filesystem::create_directories(l.cartella.path() / "vuota");
  struct Case {
    std::string text;
    std::filesystem::path want;
  };
  // Row by row: a bare name uses the settings folder. The data folder is used as written and also
  // when written in other letter case. The empty folder falls back. A path of another system's
  // form falls back.
  const Case cases[] = {
      {"Narvosrec.txt", l.cartella.path()},
      {(dati / "rec.txt").string(), dati},
      {(l.cartella.path() / "DATI" / "rec.txt").string(), dati},
      {(l.cartella.path() / "vuota" / "rec.txt").string(), l.cartella.path()},
      {"c:\\dati\\rec.txt", l.cartella.path()},
  };
  for (const Case& c : cases) {
    l.stato.dati = c.text;
    // Each queued answer feeds one picker call. nullopt stands for a cancelled picker, which must
    // leave the box's text as it was.
    l.files.answers.push_back(std::nullopt);
    l.dettaglio.cmdSfoglia_Click(1);
    EXPECT_EQ(l.files.folders.back(), c.want) << c.text;
    EXPECT_EQ(l.stato.dati, c.text);  // cancelled: unchanged
  }
  EXPECT_EQ(l.files.filters.back(), "Testo (*.txt)|*.txt|Tutti i file (*.*)|*.*");
  // A chosen path is stored exactly as returned, letter case included. Box 3 is txtStorico.
  l.files.answers.push_back("/Srv/Rec/Storico.TXT");
  l.dettaglio.cmdSfoglia_Click(3);
  EXPECT_EQ(l.stato.storico, "/Srv/Rec/Storico.TXT");
}

// The model follows the device: 1.1 gives 11 without the date-and-time button, 2.0 and 3.0 give
// 30, and 4.0 gives 40.
TEST(Dettaglio, TheBufferButtonOpensTheDialogForTheModelAndLine) {
  struct Case {
    int device;
    bool remote;
    int32_t modello;
    bool data_ora;
  };
  const Case cases[] = {
      {2, false, 11, false}, {3, false, 30, true}, {4, true, 30, true}, {5, false, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Logica l;
    // The COM port is taken from the main window's caption, here 12.
    l.stato_siti.caption = "Configurazione Narvo's Recorder - COM12";
    l.dettaglio.SelezionaTipoConn(c.device);
    if (c.remote) l.dettaglio.SelezionaRemoto();
    // The indices map to line codes as the expectations show: parity 2 to "O", data bits 0 to "7",
    // stop bits 1 to "2". The speed and the handshake, index 2, keep their starting selections.
    l.stato.parita.indice = 2;
    l.stato.bit_dati.indice = 0;
    l.stato.bit_stop.indice = 1;
    l.dettaglio.cmdHB_Click();
    ASSERT_EQ(l.vista.aperture.size(), 1u);
    const AperturaHB& a = l.vista.aperture[0];
    EXPECT_EQ(a.modello, c.modello);
    EXPECT_EQ(a.data_ora, c.data_ora);
    // The remote link is passed as frmHB.Modem, and linea.locale is its opposite.
    EXPECT_EQ(a.modem, c.remote);
    EXPECT_EQ(a.linea.com_port, 12);
    EXPECT_EQ(a.linea.velocita, "9600");
    EXPECT_EQ(a.linea.parita, "O");
    EXPECT_EQ(a.linea.bit_dati, "7");
    EXPECT_EQ(a.linea.bit_stop, "2");
    EXPECT_EQ(a.linea.handshake, 2);
    EXPECT_EQ(a.linea.locale, !c.remote);
  }
}

// Each button shows its own dialog once, in click order. The modem's values are loaded before its
// dialog is shown.
TEST(Dettaglio, TheOptionButtonsRememberBeforeShowing) {
  Logica l;
  l.dettaglio.btnModem_Click();
  l.dettaglio.cmdTAvanzate_Click();
  l.dettaglio.cmdFileAvanzate_Click();
  EXPECT_EQ(l.vista.mostrati, (std::vector<std::string>{"modem", "trasf", "file"}));
  EXPECT_TRUE(l.modem.caricato());
}

// ------------------------------------------------------------ OK

struct OkCase {
  // One refused OK: how the valid site is spoiled, then the message text and title, the tab
  // brought forward, and the control given focus, if any.
  const char* name;
  std::function<void(Logica&)> setup;
  std::string want_text;
  std::string want_title;
  Scheda want_tab;
  // nullopt when Fuoco is asked for a control that cannot take focus: hidden, disabled, or not
  // asked at all.
  std::optional<CampoDettaglio> want_focus;
};

// A valid new site, then each case spoils it.
void SitoValido(Logica& l) {
  l.cartella.ScriviIni(
      "[General]\r\nCom=COM1\r\n[Siti]\r\nRM=Roma\r\n"
      "[RM]\r\nDati=/d/rm.txt\r\nDati2=/d/rm2.txt\r\nStorico=/d/rms.txt\r\n");
  ASSERT_TRUE(l.CaricaSiti());
  // The file is written before InitFormDettagli so that this is the file OK may save into. nuovo
  // is set afterwards because the defaults clear it, and a new site skips RifiutoSitoCorrente.
  l.dettaglio.InitFormDettagli();
  l.stato.nuovo = true;
  l.stato.nome_sito = "Milano";
  l.stato.codice = "MI";
  l.stato.dati = "/d/mi.txt";
  l.stato.dati2 = "/d/mi2.txt";
  l.stato.storico = "/d/mis.txt";
}

// The cases follow OK_Click's order. Each spoils something that only the intended check can catch,
// or two things, to prove which check runs first.
TEST(DettaglioOk, ChecksInOrderAndStopsAtTheFirst) {
  const std::string setup = "Setup";
  const std::string programma = "Narvo's Recorder Config";
  const OkCase cases[] = {
      {"a name in use in another case comes first of all",
       [](Logica& l) {
         // ROMA is RM's name in other letter case. Uniqueness runs before the empty-box loop, so
         // 10716 comes ahead of the empty data file's 10704.
         l.stato.nome_sito = "ROMA";
         l.stato.dati = "";
       },
       T(10716), setup, Scheda::kConnessione, std::nullopt},
      {"a code in use in another case", [](Logica& l) { l.stato.codice = "rm"; }, T(10716), setup,
       Scheda::kConnessione, std::nullopt},
      {"the settings file's own sections are no site's code",
       [](Logica& l) { l.stato.codice = "siti"; }, T(10716), setup, Scheda::kConnessione,
       std::nullopt},
      {"a hidden invalid start time of a continuous site",
       [](Logica& l) { l.stato.orario = "25:00"; }, T(10701), programma, Scheda::kAcquisizione,
       std::nullopt},
      {"an empty start time",
       [](Logica& l) {
         l.dettaglio.SelezionaRicorrenza(2);
         l.stato.orario = "__:__";
       },
       T(10701), programma, Scheda::kAcquisizione, CampoDettaglio::kOrario},
      {"hourly 24:00",
       [](Logica& l) {
         l.dettaglio.SelezionaRicorrenza(1);
         // Hourly values must be a valid time. Both 24:00 and 01:75 fail OraValida.
         l.stato.valore = "24:00";
       },
       T(10702), setup, Scheda::kAcquisizione, CampoDettaglio::kValore},
      {"hourly 01:75",
       [](Logica& l) {
         l.dettaglio.SelezionaRicorrenza(1);
         l.stato.valore = "01:75";
       },
       T(10702), setup, Scheda::kAcquisizione, CampoDettaglio::kValore},
      {"weekly without a day",
       [](Logica& l) {
         l.dettaglio.SelezionaRicorrenza(3);
         l.stato.giorni = {};
       },
       T(10703), setup, Scheda::kAcquisizione, CampoDettaglio::kGiorni},
      {"file boxes before name and code",
       [](Logica& l) {
         // The empty-box table lists the file boxes first, so an empty name is reported only after
         // every file box is filled.
         l.stato.nome_sito = "";
         l.stato.dati = "";
       },
       T(10704), setup, Scheda::kFile, CampoDettaglio::kDati},
      {"exchange file", [](Logica& l) { l.stato.dati2 = ""; }, T(10705), setup, Scheda::kFile,
       CampoDettaglio::kDati2},
      {"history file", [](Logica& l) { l.stato.storico = ""; }, T(10706), setup, Scheda::kFile,
       CampoDettaglio::kStorico},
      {"log file", [](Logica& l) { l.stato.log = ""; }, T(10707), setup, Scheda::kFile,
       CampoDettaglio::kLog},
      {"name", [](Logica& l) { l.stato.nome_sito = "   "; }, T(10708), setup, Scheda::kConnessione,
       CampoDettaglio::kNomeSito},
      {"code", [](Logica& l) { l.stato.codice = ""; }, T(10709), setup, Scheda::kConnessione,
       CampoDettaglio::kCodice},
      {"a name or code of an edited site in its disabled box",
       [](Logica& l) {
         // An edited site's disabled code box still fails the empty check, but focus cannot go to
         // it.
         l.stato.nuovo = false;
         l.stato.nome_codice_abilitati = false;
         l.stato.codice = "";
       },
       T(10709), setup, Scheda::kConnessione, std::nullopt},
      {"a line feed in the name", [](Logica& l) { l.stato.nome_sito = "Mi\nlano"; }, T(10740),
       setup, Scheda::kConnessione, CampoDettaglio::kNomeSito},
      {"a line feed in a path", [](Logica& l) { l.stato.storico = "/d/x\r\n[ROMA]"; }, T(10740),
       setup, Scheda::kFile, CampoDettaglio::kStorico},
      {"a character the file cannot hold", [](Logica& l) { l.stato.nome_sito = "\xCE\xA9mega"; },
       T(10740), setup, Scheda::kConnessione, CampoDettaglio::kNomeSito},
      {"a bracket in the code", [](Logica& l) { l.stato.codice = "A]B"; }, T(10740), setup,
       Scheda::kConnessione, CampoDettaglio::kCodice},
      {"an interval too long for the file",
       [](Logica& l) {
         l.dettaglio.SelezionaRicorrenza(3);
         l.stato.giorni[0] = true;
         // Weekly: 9999 weeks is 6,047,395,200 seconds, which SecondiOgni rejects, so OK reports
         // 10702 on the value box.
         l.stato.valore = "9999";
       },
       T(10702), setup, Scheda::kAcquisizione, CampoDettaglio::kValore},
      {"no speed selected", [](Logica& l) { l.stato.velocita.indice = -1; }, T(10741), setup,
       Scheda::kConnessione, CampoDettaglio::kVelocita},
  };
  // Each case builds a fresh Logica and valid site, so no case leaks into the next.
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Logica l;
    SitoValido(l);
    const std::string before = l.cartella.LeggiIni();
    c.setup(l);
    // cancel is set beforehand, so a refused OK is seen to leave it true. Only a successful save
    // clears it.
    l.stato.cancel = true;
    l.dettaglio.OK_Click();
    ASSERT_EQ(l.messages.shown.size(), 1u);
    EXPECT_EQ(l.messages.shown[0],
              (Message{c.want_text, MessageIcon::kExclamation, c.want_title, MessageButtons::kOk}));
    EXPECT_EQ(l.stato.scheda, c.want_tab);
    if (c.want_focus) {
      EXPECT_EQ(l.vista.focus, std::vector<CampoDettaglio>{*c.want_focus});
    } else {
      EXPECT_TRUE(l.vista.focus.empty());
    }
    EXPECT_EQ(l.vista.hides, 0);
    EXPECT_TRUE(l.stato.cancel);
    // A refused OK must not touch the file at all.
    EXPECT_EQ(l.cartella.LeggiIni(), before);
  }
}

TEST(DettaglioOk, AValidNewSiteIsSavedAndTheDialogHides) {
  Logica l;
  SitoValido(l);
  // The name carries surrounding spaces and two non-ASCII characters. OK trims it before saving.
  l.stato.nome_sito = "  Citt\xC3\xA0 \xE2\x82\xAC ";
  l.dettaglio.OK_Click();
  EXPECT_TRUE(l.messages.shown.empty());
  EXPECT_FALSE(l.stato.cancel);
  EXPECT_EQ(l.vista.hides, 1);
  EXPECT_EQ(l.stato.nome_sito, "Citt\xC3\xA0 \xE2\x82\xAC");
  // The code page holds the accented letter and the euro sign.
  EXPECT_EQ(l.ini.Read("Siti", "MI", ini::kNoLimit), "Citt\xC3\xA0 \xE2\x82\xAC");
  // Read returns the name as UTF-8, while the raw file holds it in the single-byte code page: each
  // multi-byte character becomes one byte.
  EXPECT_NE(l.cartella.LeggiIni().find("MI=Citt\xE0 \x80\r\n"), std::string::npos);
  EXPECT_EQ(l.ini.ReadSite("MI", recini::SiteKey::kDati), "/d/mi.txt");
  // Saving a new site leaves the existing site's section as it was.
  EXPECT_EQ(l.ini.ReadSite("RM", recini::SiteKey::kDati), "/d/rm.txt");
}

// Only the data file is shared with RM. The message is the concatenated string numbers with RM's
// name placed after the third one.
TEST(DettaglioOk, TheSharedFileWarningNamesTheOtherSite) {
  for (MessageAnswer answer : {MessageAnswer::kNo, MessageAnswer::kYes}) {
    SCOPED_TRACE(answer == MessageAnswer::kYes ? "Yes" : "No");
    Logica l;
    SitoValido(l);
    const std::string before = l.cartella.LeggiIni();
    l.stato.dati = "/d/rm.txt";
    l.messages.answers.push_back(answer);
    l.dettaglio.OK_Click();
    ASSERT_EQ(l.messages.shown.size(), 1u);
    EXPECT_EQ(l.messages.shown[0],
              (Message{"I nomi dei file per il salvataggio dei dati corrispondono a quelli "
                       "inseriti per il sito Roma.\rPer evitare possibili perdite di dati, si "
                       "consiglia di modificare il nome dei file.\rSi desidera salvare ugualmente?",
                       MessageIcon::kInformation, "Setup", MessageButtons::kYesNo}));
    EXPECT_EQ(l.stato.scheda, Scheda::kFile);
    // No keeps the dialog open, focuses the data box and writes nothing. Yes saves as if there
    // were no warning.
    if (answer == MessageAnswer::kNo) {
      EXPECT_EQ(l.vista.focus, std::vector<CampoDettaglio>{CampoDettaglio::kDati});
      EXPECT_EQ(l.cartella.LeggiIni(), before);
    } else {
      EXPECT_EQ(l.vista.hides, 1);
      EXPECT_EQ(l.ini.ReadSite("MI", recini::SiteKey::kDati), "/d/rm.txt");
    }
  }
}

// SitoConStessiFile compares each key with the same key of another site, letter case included.
TEST(DettaglioOk, OnlyTheSameKeyWithTheSamePathWarns) {
  struct Case {
    const char* name;
    std::string dati, dati2;
    bool warns;
  };
  const Case cases[] = {
      {"the same path in other letter case", "/D/RM.TXT", "/d/mi2.txt", false},
      {"an exchange file equal to the other's data file", "/d/mi.txt", "/d/rm.txt", false},
      {"the exchange files equal", "/d/mi.txt", "/d/rm2.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logica l;
    SitoValido(l);
    l.stato.dati = c.dati;
    l.stato.dati2 = c.dati2;
    // Only the warning case queues an answer. Answering No makes that case write nothing too.
    if (c.warns) l.messages.answers.push_back(MessageAnswer::kNo);
    l.dettaglio.OK_Click();
    EXPECT_EQ(l.messages.shown.size(), c.warns ? 1u : 0u);
  }
}

// The edited site's old section is deleted and written anew in one replacement.
TEST(DettaglioOk, AnEditedSiteIsRewrittenWholeAndNeverWarnsAboutItself) {
  Logica l;
  l.cartella.ScriviIni(
      "[General]\r\nCom=COM1\r\nLog=rec.log\r\n[Siti]\r\nRM=Roma\r\nMI=Milano\r\n"
      "[RM]\r\nDati=/d/rm.txt\r\nDati2=/d/rm2.txt\r\nStorico=/d/rms.txt\r\nAltro=1\r\n"
      "SitoAbilitato=1\r\n[MI]\r\nDati=/d/mi.txt\r\n");
  ASSERT_TRUE(l.CaricaSiti());
  l.stato_siti.elenco.ImpostaCorrente(0);
  l.Mostra("RM");
  // MostraDati fills the dialog from RM's section and the current row, so OK runs as an edit and
  // not as a new site.
  l.dettaglio.MostraDati("RM");
  EXPECT_EQ(l.stato.nome_sito, "Roma");
  l.dettaglio.OK_Click();
  // The site's own files are not counted as shared, since only other sites are compared.
  EXPECT_TRUE(l.messages.shown.empty());
  EXPECT_EQ(l.vista.hides, 1);
  const recini::RecorderIni& ini = l.ini;
  // A key the dialog does not write, Altro, is gone after the rewrite. The section now holds
  // exactly kSiteKeyCount keys.
  EXPECT_EQ(ini.Read("RM", "Altro", ini::kNoLimit), std::nullopt);
  EXPECT_EQ(ini.ReadSite("RM", recini::SiteKey::kDati), "/d/rm.txt");
  EXPECT_EQ(ini.ReadLog(), "rec.log");
  EXPECT_EQ(ini.Keys("RM", ini::kNoLimit).size(), recini::kSiteKeyCount);
  // The order of Siti is kept: RM stays first.
  EXPECT_EQ(ini.SiteCodes(), (std::vector<std::string>{"RM", "MI"}));
}

TEST(DettaglioOk, AFileThatCannotBeReplacedShows10739AndKeepsEverything) {
  Logica l;
  SitoValido(l);
  const std::string before = l.cartella.LeggiIni();
  // A read-only file makes ini_.Apply fail after every check has passed.
  ASSERT_EQ(chmod(l.cartella.Ini().c_str(), 0444), 0);
  l.stato.cancel = true;
  l.dettaglio.OK_Click();
  ASSERT_EQ(l.messages.shown.size(), 1u);
  // This is a prefix check via rfind at 0: 10739, a CR, then DescribeError naming the file. The
  // system's own text after it is not compared.
  EXPECT_EQ(l.messages.shown[0].text.rfind(T(10739) + "\rpermesso negato (" +
                                                l.cartella.Ini().string() +
                                                ") \xE2\x80\x94 testo originale: ",
                                            0),
            0u)
      << l.messages.shown[0];
  // Save failures use the program's title, not "Setup".
  EXPECT_EQ(l.messages.shown[0].title, "Narvo's Recorder Config");
  EXPECT_EQ(l.cartella.LeggiIni(), before);
  EXPECT_TRUE(l.stato.cancel);
  EXPECT_EQ(l.vista.hides, 0);
}

// A file of LF lines (as an editor on Linux writes it) keeps them through a
// save: the rewritten section, the new Log key and every other line end the
// same way, and the sections the save does not touch keep every byte.
TEST(DettaglioOk, AnLfFileKeepsOneLineEndingThroughASave) {
  Logica l;
  // The MI and TO sections, including the hand-written comment line, must come through byte for
  // byte.
  const std::string milano = "[MI]\nDati=/d/mi.txt\n; a mano\nAltro=1\n";
  const std::string torino = "[TO]\nDati=/d/to.txt\n";
  l.cartella.ScriviIni("; impianto\n[General]\nCom=COM1\n\n[Siti]\nRM=Roma\nMI=Milano\nTO=Torino\n" +
                       milano + "[RM]\nDati=/d/rm.txt\nDati2=/d/rm2.txt\nStorico=/d/rms.txt\n" +
                       torino);
  ASSERT_TRUE(l.CaricaSiti());
  l.stato_siti.elenco.ImpostaCorrente(0);
  l.Mostra("RM");
  l.dettaglio.MostraDati("RM");
  l.dettaglio.OK_Click();
  ASSERT_TRUE(l.messages.shown.empty()) << l.messages.shown[0];
  ASSERT_EQ(l.vista.hides, 1);
  const std::string after = l.cartella.LeggiIni();
  // No CR may appear anywhere in the saved file.
  EXPECT_EQ(after.find('\r'), std::string::npos) << after;
  // Log is added to General after Com with an LF. The rewritten RM section goes to the end, after
  // a blank line.
  EXPECT_EQ(after.rfind("; impianto\n[General]\nCom=COM1\nLog=Narvosrec.log\n\n[Siti]\nRM=Roma\n"
                        "MI=Milano\nTO=Torino\n" +
                            milano + torino + "\n[RM]\nSitoAbilitato=",
                        0),
            0u)
      << after;
  EXPECT_EQ(l.ini.Keys("RM", ini::kNoLimit).size(), recini::kSiteKeyCount);
  EXPECT_EQ(after.back(), '\n');
}

// Narvosrec.ini writable in a folder this user may not write: the save and
// the removal cannot make the replacement beside it, and 10739 names the
// folder; the file stays as it was. Root may write anywhere: run without
// root's rights.
TEST(DettaglioOk, AFolderThatCannotBeWrittenIsNamedWhenTheSaveIsRefused) {
  narvos::testing::AsUnprivilegedUser([] {
    Logica l;
    SitoValido(l);
    const std::string before = l.cartella.LeggiIni();
    // The file itself is writable, but its folder is not, so the replacement written beside it
    // fails and the error names the folder.
    ASSERT_EQ(chmod(l.cartella.Ini().c_str(), 0666), 0);
    ASSERT_EQ(chmod(l.cartella.path().c_str(), 0555), 0);
    const std::string rifiuto = T(10739) + "\rpermesso negato (" + l.cartella.path().string() +
                                ") \xE2\x80\x94 testo originale: Permission denied";
    l.stato.cancel = true;
    l.dettaglio.OK_Click();
    ASSERT_EQ(l.messages.shown.size(), 1u);
    EXPECT_EQ(l.messages.shown[0].text, rifiuto);
    EXPECT_TRUE(l.stato.cancel);
    EXPECT_EQ(l.vista.hides, 0);

    // Rimuovi then hits the same folder. Message 1 is its question, answered Yes. Message 2 must
    // repeat OK's refusal, and the list keeps its one site.
    l.stato_siti.elenco.ImpostaCorrente(0);
    l.messages.answers.push_back(MessageAnswer::kYes);
    l.siti.cmdRimuovi_Click();
    ASSERT_EQ(l.messages.shown.size(), 3u);
    EXPECT_EQ(l.messages.shown[2].text, rifiuto);
    EXPECT_EQ(l.stato_siti.elenco.iNumSiti(), 1);
    EXPECT_EQ(l.cartella.LeggiIni(), before);
    // Write access is given back, which removing the folder's contents needs.
    ASSERT_EQ(chmod(l.cartella.path().c_str(), 0755), 0);
  });
}

// Narvosrec.ini in a folder this user may no longer search: the save and
// the removal cannot reach the file, and 10739 gives that cause, not a file
// gone; the file stays as it was. Root may search anywhere: run without
// root's rights.
TEST(DettaglioOk, AFileThatCannotBeReachedIsRefusedWithItsCause) {
  narvos::testing::AsUnprivilegedUser([] {
    Logica l;
    SitoValido(l);
    const std::string before = l.cartella.LeggiIni();
    // Mode 0 denies search. The error must be permission denied on the file, not the no-such-file
    // error_code OK_Click starts from.
    ASSERT_EQ(chmod(l.cartella.path().c_str(), 0), 0);
    l.dettaglio.OK_Click();
    l.stato_siti.elenco.ImpostaCorrente(0);
    l.messages.answers.push_back(MessageAnswer::kYes);
    l.siti.cmdRimuovi_Click();
    ASSERT_EQ(chmod(l.cartella.path().c_str(), 0755), 0);
    const std::string rifiuto = T(10739) + "\rpermesso negato (" + l.cartella.Ini().string() +
                                ") \xE2\x80\x94 testo originale: Permission denied";
    ASSERT_EQ(l.messages.shown.size(), 3u);
    EXPECT_EQ(l.messages.shown[0].text, rifiuto);
    EXPECT_EQ(l.messages.shown[2].text, rifiuto);
    EXPECT_EQ(l.vista.hides, 0);
    EXPECT_EQ(l.stato_siti.elenco.iNumSiti(), 1);
    EXPECT_EQ(l.cartella.LeggiIni(), before);
  });
}

// Proprietà on the site at row `riga` of the three-site file `ini`, then OK
// and Rimuovi: both refused with `testo`, before Rimuovi asks its question,
// and the file, the dialog and the list stay as they were.
void AttesoNeSalvatoNeRimosso(const std::string& ini, int riga, const std::string& codice,
                              const std::string& testo) {
  Logica l;
  l.cartella.ScriviIni(ini);
  const std::string before = l.cartella.LeggiIni();
  ASSERT_TRUE(l.CaricaSiti());
  ASSERT_EQ(l.stato_siti.elenco.iNumSiti(), 3);
  l.stato_siti.elenco.ImpostaCorrente(riga);
  l.Mostra(codice);
  l.dettaglio.MostraDati(codice);
  // cancel true proves the refused OK does not clear it.
  l.stato.cancel = true;
  l.dettaglio.OK_Click();
  l.siti.cmdRimuovi_Click();
  const Message rifiuto{testo, MessageIcon::kExclamation, "Setup", MessageButtons::kOk};
  EXPECT_EQ(l.messages.shown, (std::vector<Message>{rifiuto, rifiuto}));
  EXPECT_TRUE(l.stato.cancel);
  EXPECT_EQ(l.vista.hides, 0);
  EXPECT_EQ(l.cartella.LeggiIni(), before);
  EXPECT_EQ(l.stato_siti.elenco.iNumSiti(), 3);
}

// A site whose code is one of the file's own sections (an older program
// let it in) is listed and shown, but OK and Rimuovi refuse it with 10742:
// its section is the file's own, and the file stays as it was.
TEST(DettaglioOk, ASiteCodedAsASectionOfTheFileIsShownButNeitherSavedNorRemoved) {
  // KindOfSection ignores letter case: GENERAL is refused like General. Row 1 is the oddly coded
  // site in each file.
  for (const std::string codice : {"Siti", "General", "GENERAL"}) {
    SCOPED_TRACE(codice);
    AttesoNeSalvatoNeRimosso(
        "[General]\r\nCom=COM1\r\nLog=rec.log\r\n[Siti]\r\nROMA=Roma\r\n" + codice +
            "=Strano\r\nMI=Milano\r\n[ROMA]\r\nDati=/d/rm.txt\r\n",
        1, codice,
        "Il codice del sito " + codice +
            " \xC3\xA8 il nome di una sezione del file: il sito non pu\xC3\xB2 "
            "essere salvato n\xC3\xA9 rimosso.");
  }
}

// Two codes that differ only in letter case (a hand-edited file) name one
// section and one entry of Siti for the file: OK and Rimuovi on either
// refuse with 10743, naming both, and the file stays as it was.
TEST(DettaglioOk, SiteCodesDifferingOnlyInCaseAreNeitherSavedNorRemoved) {
  struct Case {
    int riga;
    const char* codice;
    const char* gemello;
  };
  // Each twin, first row or last, names the other in place of %2.
  for (const Case& c : {Case{0, "MI", "mi"}, Case{2, "mi", "MI"}}) {
    SCOPED_TRACE(c.codice);
    AttesoNeSalvatoNeRimosso(
        "[General]\r\nCom=COM1\r\nLog=rec.log\r\n[Siti]\r\nMI=Milano\r\nRM=Roma\r\n"
        "mi=Milano due\r\n[MI]\r\nDati=/d/mi.txt\r\n[RM]\r\nDati=/d/rm.txt\r\n"
        "[mi]\r\nDati=/d/mi2.txt\r\n",
        c.riga, c.codice,
        std::string("Il codice del sito ") + c.codice + " differisce da quello del sito " +
            c.gemello +
            " solo per le maiuscole: i due siti condividono una sezione del file e il sito "
            "non pu\xC3\xB2 essere salvato n\xC3\xA9 rimosso.");
  }
  // The site between them is saved and removed as any other.
  Logica l;
  l.cartella.ScriviIni(
      "[General]\r\nCom=COM1\r\nLog=rec.log\r\n[Siti]\r\nMI=Milano\r\nRM=Roma\r\nmi=Due\r\n"
      "[RM]\r\nDati=/d/rm.txt\r\nDati2=/d/rm2.txt\r\nStorico=/d/rms.txt\r\n");
  ASSERT_TRUE(l.CaricaSiti());
  // Row 1 is RM. Its removal needs the queued Yes and leaves both twins in Siti.
  l.stato_siti.elenco.ImpostaCorrente(1);
  l.messages.answers.push_back(MessageAnswer::kYes);
  l.siti.cmdRimuovi_Click();
  EXPECT_EQ(l.ini.SiteCodes(), (std::vector<std::string>{"MI", "mi"}));
}

// Proprietà on site RM of a file whose section holds the three files and
// `keys` (lines with their CR LF).
void MostraRoma(Logica& l, const std::string& keys) {
  l.cartella.ScriviIni(
      "[General]\r\nCom=COM1\r\nLog=rec.log\r\n[Siti]\r\nRM=Roma\r\n"
      "[RM]\r\nDati=/d/rm.txt\r\nDati2=/d/rm2.txt\r\nStorico=/d/rms.txt\r\n" +
      keys);
  ASSERT_TRUE(l.CaricaSiti());
  l.stato_siti.elenco.ImpostaCorrente(0);
  l.Mostra("RM");
  l.dettaglio.MostraDati("RM");
}

// An hourly interval the box cannot show (100 hours or more) loads as one
// that OK refuses with 10702, as 24 to 99 hours are: the site is never saved
// with another interval than the file's.
TEST(DettaglioOk, AnHourlyIntervalTheBoxCannotShowIsRefusedNotSavedChanged) {
  // Read as seconds, 360000 is 100 hours and 90000 is 25. The negative value is included too. Each
  // must stop at 10702 on the value box and leave the file unchanged.
  for (const char* ogni : {"360000", "3600000", "90000", "-60"}) {
    SCOPED_TRACE(ogni);
    Logica l;
    MostraRoma(l, std::string("Ricorrenza=-1\r\nOra=08:00 01/03/2024\r\nOgni=") + ogni + "\r\n");
    const std::string before = l.cartella.LeggiIni();
    l.dettaglio.OK_Click();
    EXPECT_EQ(l.messages.Texts(), std::vector<std::string>{T(10702)});
    EXPECT_EQ(l.vista.focus, std::vector<CampoDettaglio>{CampoDettaglio::kValore});
    EXPECT_EQ(l.cartella.LeggiIni(), before);
  }
}

// The modem's values and the file options' warnings go into the site's
// section with the site: one holding a character the file cannot take (a
// NUL of a hand-edited file) makes OK show 10740 naming the dialog and its
// box, on the tab of the dialog's button, and nothing is written.
TEST(DettaglioOk, AModemValueTheFileCannotTakeIsNamedAndNothingIsWritten) {
  struct Case {
    const char* chiave;
    std::string valore;
    const char* casella;  // the dialog, " - ", the box
    Scheda scheda;
  };
  // The explicit lengths keep the NUL inside each value. Modem keys report on the connection tab
  // and file-option keys on the file tab, each naming its dialog and box.
  const Case cases[] = {
      {"StringaModem", std::string("AT&F\0Z", 7),
       "Configurazione modem - Stringa di inizializzazione", Scheda::kConnessione},
      {"StringaReset", std::string("AT\0", 3), "Configurazione modem - Stringa di reset",
       Scheda::kConnessione},
      {"NumeroTel", std::string("ATDT02\0", 7), "Configurazione modem - Numero da chiamare",
       Scheda::kConnessione},
      {"Importazione", std::string("6\0", 2), "Configurazione modem - Tentativi di importazione",
       Scheda::kConnessione},
      {"FileTimeout", std::string("600\0", 4), "Avanzate - Avvisare dopo", Scheda::kFile},
      {"SpazioTimeout", std::string("20\0 ", 4), "Avanzate - Spazio minimo", Scheda::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chiave);
    Logica l;
    MostraRoma(l, std::string(c.chiave) + "=" + c.valore + "\r\n");
    const std::string before = l.cartella.LeggiIni();
    l.dettaglio.OK_Click();
    EXPECT_EQ(l.messages.shown,
              (std::vector<Message>{{T(10740) + "\r" + c.casella, MessageIcon::kExclamation,
                                     "Setup", MessageButtons::kOk}}));
    EXPECT_EQ(l.stato.scheda, c.scheda);
    EXPECT_EQ(l.vista.hides, 0);
    EXPECT_EQ(l.cartella.LeggiIni(), before);
  }
}

}  // namespace
}  // namespace narvos::recorder
