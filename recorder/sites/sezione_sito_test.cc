// A site's section read into the dialogs and written back from them.
#include "recorder/sites/sezione_sito.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "recorder/testing/logica.h"

namespace narvos::recorder {
namespace {

using recini::SiteKey;
using testing::Logica;

// Starting from a settings file that holds only General's Com, a new site confirmed with OK must
// give exactly this file. The `Log` key joins General and `Siti` gains the code and name. The
// site's section carries every key in order with the new-site defaults, and its schedule is
// stamped with the clock's date, 13/12/2026.
TEST(SalvataggioSito, TheExampleSiteIsWrittenByteForByte) {
  Logica l;
  l.cartella.ScriviIni("[General]\r\nCom=COM1\r\n");
  ASSERT_TRUE(l.CaricaSiti());
  StatoDettaglio& s = l.stato;
  // A new site as the site list opens it, on 13 December 2026.
  l.dettaglio.InitFormDettagli();
  s.nuovo = true;
  s.abilitato = true;
  s.nome_sito = "Roma";
  s.codice = "ROMA";
  s.dati = "/srv/rec/Narvosrec.txt";
  s.dati2 = "/srv/rec/VRemoto.txt";
  s.storico = "/srv/rec/Storico.txt";
  l.modem.Carica();
  l.dettaglio.OK_Click();
  // The stream after the check runs only when the check fails, that is when shown holds at least
  // one message, so front() names the first box.
  EXPECT_TRUE(l.messages.shown.empty()) << l.messages.shown.front();
  EXPECT_FALSE(s.cancel);
  EXPECT_EQ(l.vista.hides, 1);
  // Positive numbers such as Xon's come with a blank before them where a minus would stand. Xon 17
  // and Xoff 19 are Ctrl+Q and Ctrl+S: the codes of Q and S, 81 and 83, less 64. The continuous
  // schedule writes Ora as 12.00 with a dot, before Ogni=1.
  EXPECT_EQ(l.cartella.LeggiIni(),
            "[General]\r\n"
            "Com=COM1\r\n"
            "Log=Narvosrec.log\r\n"
            "\r\n"
            "[Siti]\r\n"
            "ROMA=Roma\r\n"
            "\r\n"
            "[ROMA]\r\n"
            "SitoAbilitato=1\r\n"
            "STimeRead=20\r\n"
            "STimeWrite=20\r\n"
            "MTimeRead=60\r\n"
            "MTimeWrite=60\r\n"
            "FlagCRLF=0\r\n"
            "Dispositivo=COM\r\n"
            "MODEM=0\r\n"
            "Handshake=HDW\r\n"
            "Xon= 17\r\n"
            "Xoff= 19\r\n"
            "Baud=9600\r\n"
            "BitDati=8\r\n"
            "Parita=N\r\n"
            "Stop=1\r\n"
            "Ricorrenza=0\r\n"
            "Ora=12.00 13/12/2026\r\n"
            "Ogni=1\r\n"
            "AggData=0\r\n"
            "AggOra=0\r\n"
            "EliminaNull=0\r\n"
            "CorreggiCR=0\r\n"
            "Dati=/srv/rec/Narvosrec.txt\r\n"
            "Dati2=/srv/rec/VRemoto.txt\r\n"
            "Storico=/srv/rec/Storico.txt\r\n"
            "Modello=Generico\r\n"
            "StringaModem=ATX3S0=0&M5&K0&C1&D2&R1\r\n"
            "StringaReset=AT&F\r\n"
            "NumeroTel=ATDT\r\n"
            "Importazione=6\r\n"
            "FileTimeout=0\r\n"
            "SpazioTimeout=0\r\n"
            "TimeoutFineImp=15\r\n"
            "CharToDel=00\r\n");
}

// Each kind writes Ricorrenza, Ogni and Ora right after Stop and before AggData. As the cases
// show, -1 is hourly, -2 daily and 0 continuous, while a weekly site stores its day mask with
// Monday worth 2 and Sunday 1. So Monday, Wednesday and Friday give 2+8+32=42, and all seven days
// give 127.
TEST(SalvataggioSito, TheScheduleKeysAsEachKindWritesThem) {
  struct Case {
    const char* name;
    int kind;
    std::string valore, orario;
    recini::WeekDays giorni;
    std::string want;  // Ricorrenza, Ogni, Ora in the order written
  };
  // Ogni is the interval in seconds: 2 weeks are 2*604800=1209600, 01:30 is 5400 and 3 days are
  // 259200. Letters that give no number save 0. The continuous case ignores valore and orario.
  const Case cases[] = {
      {"weekly on Monday, Wednesday and Friday every 2 weeks at 07:05",
       3,
       "2",
       "07:05",
       {true, false, true, false, true, false, false},
       "Ricorrenza= 42\r\nOgni= 1209600\r\nOra=07:05 13/12/2026\r\n"},
      {"all seven days",
       3,
       "1",
       "07:05",
       {true, true, true, true, true, true, true},
       "Ricorrenza= 127\r\nOgni= 604800\r\nOra=07:05 13/12/2026\r\n"},
      {"hourly every 01:30",
       1,
       "01:30",
       "08:00",
       {},
       "Ricorrenza=-1\r\nOgni= 5400\r\nOra=08:00 13/12/2026\r\n"},
      {"daily every 3 days",
       2,
       "3",
       "23:59",
       {},
       "Ricorrenza=-2\r\nOgni= 259200\r\nOra=23:59 13/12/2026\r\n"},
      {"daily with letters as the interval",
       2,
       "ab",
       "23:59",
       {},
       "Ricorrenza=-2\r\nOgni= 0\r\nOra=23:59 13/12/2026\r\n"},
      {"continuous: Ora before Ogni",
       0,
       "1",
       "10:10",
       {},
       "Ricorrenza=0\r\nOra=12.00 13/12/2026\r\nOgni=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logica l;
    // The kind is selected first because selecting runs the dialog's rules; the case's values, set
    // afterwards, replace whatever those rules put in the fields.
    l.dettaglio.SelezionaRicorrenza(c.kind);
    l.stato.valore = c.valore;
    l.stato.orario = c.orario;
    l.stato.giorni = c.giorni;
    // The code need not exist in any file, since Salva writes the changes into an empty file of
    // its own.
    const std::string saved = l.Salva("MI");
    EXPECT_NE(saved.find("Stop=1\r\n" + c.want + "AggData="), std::string::npos) << saved;
  }
}

// A section loaded after the new-site defaults, and what the dialogs then
// hold and save.
struct CaricaCase {
  const char* name;
  std::string section;                  // the lines of [AB12]
  std::function<void(Logica&)> action;  // what the user does before saving
  // Runs on the dialogs' state after action and before the save; an empty function skips the
  // check.
  std::function<void(const Logica&)> check_state;
  std::map<SiteKey, std::optional<std::string>> want;  // keys as saved (trimmed)
};

// Each case loads its own [AB12] over the new-site defaults, as Proprietà does, then lets the user
// act, checks the dialogs, saves into an empty file and compares the chosen keys.
TEST(CaricamentoSito, LoadThenSave) {
  // A speed is the first entry of the device's list that begins with the stored text. Baud 1 gives
  // 19200 for the default device but 115200 for HDN40, whose list differs, and this works only
  // because the device is read before the speed.
  const CaricaCase cases[] = {
      {"codes in any case",
       "dispositivo=hdn30\r\nMODEM=0\r\nhandshake=xon\r\nPARITA=e\r\n",
       {},
       [](const Logica& l) {
         // Device, handshake and parity codes match their rows in any letter case, and the save
         // writes the row's own code, so hdn30 is saved as HDN30.
         EXPECT_EQ(l.stato.tipo_conn.indice, 4);
         EXPECT_EQ(l.stato.handshake.indice, 1);
         EXPECT_EQ(l.stato.parita.indice, 1);
       },
       {{SiteKey::kDispositivo, "HDN30"}, {SiteKey::kHandshake, "XON"}, {SiteKey::kParita, "E"}}},
      {"an unknown device leaves the default",
       "Dispositivo=HDN50\r\n",
       {},
       {},
       {{SiteKey::kDispositivo, "COM"}}},
      {"hdn40 in another case",
       "Dispositivo=hdn40\r\n",
       {},
       {},
       {{SiteKey::kDispositivo, "HDN40"}}},
      {"MODEM present and empty is the remote link",
       "Dispositivo=HDN20\r\nMODEM=\r\n",
       {},
       [](const Logica& l) {
         // A MODEM key present with an empty value counts as the remote link and enables the
         // modem. A missing key leaves the new-site local link, which is saved as 0.
         EXPECT_TRUE(l.stato.remoto);
         EXPECT_TRUE(l.stato.modem_abilitato);
       },
       {{SiteKey::kModem, "1"}}},
      {"MODEM missing leaves the local link",
       "Dispositivo=HDN20\r\n",
       {},
       {},
       {{SiteKey::kModem, "0"}}},
      {"Baud 96 selects 9600", "Baud=96\r\n", {}, {}, {{SiteKey::kBaud, "9600"}}},
      {"Baud 1 selects the first entry beginning with 1",
       "Baud=1\r\n",
       {},
       {},
       {{SiteKey::kBaud, "19200"}}},
      {"Baud 1 on Narvo's Buffer",
       "Dispositivo=HDN40\r\nBaud=1\r\n",
       {},
       {},
       {{SiteKey::kBaud, "115200"}}},
      {"Xon 17 without its blank is Ctrl+Q",
       "Xon=17\r\nXoff= 19\r\n",
       {},
       [](const Logica& l) {
         // Xon 17 with no blank before it is still read as the number 17. It ticks Ctrl and shows
         // Q, whose code is 17+64=81. Xon 65 in the next case is the letter A itself, with the box
         // left unticked.
         EXPECT_TRUE(l.stato.chk_xon);
         EXPECT_EQ(l.stato.txt_xon, "Q");
         EXPECT_TRUE(l.stato.chk_xoff);
         EXPECT_EQ(l.stato.txt_xoff, "S");
       },
       {{SiteKey::kXon, "17"}, {SiteKey::kXoff, "19"}}},
      {"Xon 65 is the letter A, unticked",
       "Xon= 65\r\nXoff=83\r\n",
       {},
       [](const Logica& l) {
         EXPECT_FALSE(l.stato.chk_xon);
         EXPECT_EQ(l.stato.txt_xon, "A");
         EXPECT_FALSE(l.stato.chk_xoff);
         EXPECT_EQ(l.stato.txt_xoff, "S");
       },
       {{SiteKey::kXon, "65"}, {SiteKey::kXoff, "83"}}},
      {"Xon out of range reads as missing, and Xoff is not read",
       "Xon=300\r\nXoff=65\r\n",
       {},
       [](const Logica& l) {
         // 300 lies outside 0-255, so Xon reads as missing and reading stops there. Xoff keeps its
         // default S although the section gives 65, and the save writes the defaults, 17 and 19.
         EXPECT_TRUE(l.stato.chk_xon);
         EXPECT_EQ(l.stato.txt_xon, "Q");
         EXPECT_EQ(l.stato.txt_xoff, "S");
       },
       {{SiteKey::kXon, "17"}, {SiteKey::kXoff, "19"}}},
      {"Xon a literal past 64 bits is out of range, not the 65 left after wrapping",
       "Xon=&h10000000000000041\r\nXoff=&H41\r\n",
       {},
       [](const Logica& l) {
         // The hex literal overflows 64 bits, which makes it out of range rather than wrapped to
         // 65; the plain &H41 of Xoff is therefore never read.
         EXPECT_TRUE(l.stato.chk_xon);
         EXPECT_EQ(l.stato.txt_xon, "Q");
         EXPECT_EQ(l.stato.txt_xoff, "S");
       },
       {{SiteKey::kXon, "17"}, {SiteKey::kXoff, "19"}}},
      {"Ricorrenza 3: weekly, Monday and Sunday",
       "Ricorrenza=3\r\nOgni=604800\r\nOra=06:00 01/01/2020\r\n",
       {},
       [](const Logica& l) {
         // Ricorrenza 3 is the mask of Monday (2) and Sunday (1). Ogni 604800 is one week, shown
         // as 1. Only the time of Ora is kept, and the save stamps the saving date.
         EXPECT_EQ(l.stato.ricorrenza.indice, 3);
         EXPECT_EQ(l.stato.giorni,
                   (recini::WeekDays{true, false, false, false, false, false, true}));
         EXPECT_TRUE(l.stato.giorni_visibile);
         EXPECT_EQ(l.stato.valore, "1");
         EXPECT_EQ(l.stato.orario, "06:00");
       },
       {{SiteKey::kRicorrenza, "3"},
        {SiteKey::kOgni, "604800"},
        {SiteKey::kOra, "06:00 13/12/2026"}}},
      {"Ricorrenza 128: weekly with no day",
       "Ricorrenza=128\r\n",
       {},
       [](const Logica& l) {
         // 128 sets none of the seven day bits yet still selects the weekly kind, leaving every
         // day unticked.
         EXPECT_EQ(l.stato.ricorrenza.indice, 3);
         EXPECT_EQ(recini::MaskOfDays(l.stato.giorni), 0);
       },
       {}},
      {"Ricorrenza -3: continuous, interval 1, start time empty",
       "Ricorrenza=-3\r\nOgni=3600\r\nOra=08:00 01/01/2020\r\n",
       {},
       [](const Logica& l) {
         // -3 falls to the continuous kind, whose interval shows 1 and whose start time shows the
         // empty mask here, whatever Ogni and Ora hold.
         EXPECT_EQ(l.stato.ricorrenza.indice, 0);
         EXPECT_EQ(l.stato.valore, "1");
         EXPECT_EQ(l.stato.orario, "__:__");
       },
       {{SiteKey::kRicorrenza, "0"}, {SiteKey::kOgni, "1"}}},
      {"Ricorrenza missing: continuous",
       "Ogni=3600\r\n",
       {},
       [](const Logica& l) { EXPECT_EQ(l.stato.ricorrenza.indice, 0); },
       {{SiteKey::kRicorrenza, "0"}}},
      {"Ricorrenza beyond 16 bits reads as missing",
       "Ricorrenza=40000\r\n",
       {},
       [](const Logica& l) { EXPECT_EQ(l.stato.ricorrenza.indice, 0); },
       {{SiteKey::kRicorrenza, "0"}}},
      {"Ogni 5400 hourly shows 01:30",
       "Ricorrenza=-1\r\nOgni=5400\r\nOra=09:10 01/03/2024\r\n",
       {},
       [](const Logica& l) {
         // Hourly intervals show as hours and minutes: 5400 = 1*3600 + 30*60 gives 01:30, and
         // 90000 gives 25:00. 360000, which is 100 hours, and -60 fall outside two-digit hours and
         // leave the mask blank.
         EXPECT_EQ(l.stato.valore, "01:30");
         EXPECT_TRUE(l.stato.valore_orario);
         EXPECT_EQ(l.stato.orario, "09:10");
       },
       {{SiteKey::kOgni, "5400"}, {SiteKey::kOra, "09:10 13/12/2026"}}},
      {"Ogni of 25 hours",
       "Ricorrenza=-1\r\nOgni= 90000\r\nOra=09:10 01/03/2024\r\n",
       {},
       [](const Logica& l) { EXPECT_EQ(l.stato.valore, "25:00"); },
       {}},
      {"Ogni of 100 hours or more, or below 0, leaves the interval blank",
       "Ricorrenza=-1\r\nOgni=360000\r\nOra=09:10 01/03/2024\r\n",
       {},
       [](const Logica& l) {
         EXPECT_EQ(l.stato.ricorrenza.indice, 1);
         EXPECT_EQ(l.stato.valore, "__:__");
         EXPECT_EQ(l.stato.orario, "09:10");
       },
       {}},
      {"Ogni below 0, hourly",
       "Ricorrenza=-1\r\nOgni=-60\r\n",
       {},
       [](const Logica& l) { EXPECT_EQ(l.stato.valore, "__:__"); },
       {}},
      {"Ogni of 2 days, daily",
       "Ricorrenza=-2\r\nOgni=172800\r\nOra=07:00 01/03/2024\r\n",
       {},
       [](const Logica& l) {
         // Daily intervals show in days, 172800/86400 = 2. Weekly ones show in weeks,
         // 1209600/604800 = 2, with Ricorrenza 2 being Monday alone.
         EXPECT_EQ(l.stato.valore, "2");
         EXPECT_EQ(l.stato.orario, "07:00");
       },
       {{SiteKey::kOgni, "172800"}}},
      {"Ogni of 2 weeks, Ricorrenza 2",
       "Ricorrenza=2\r\nOgni=1209600\r\nOra=07:00 01/03/2024\r\n",
       {},
       [](const Logica& l) {
         EXPECT_EQ(l.stato.valore, "2");
         EXPECT_EQ(l.stato.giorni,
                   (recini::WeekDays{true, false, false, false, false, false, false}));
       },
       {{SiteKey::kRicorrenza, "2"}, {SiteKey::kOgni, "1209600"}}},
      {"Ogni beyond 32 bits is not loaded, nor Ora",
       "Ricorrenza=-2\r\nOgni=99999999999\r\nOra=07:00 01/03/2024\r\n",
       {},
       [](const Logica& l) {
         // 99999999999 does not fit 32 bits, so neither Ogni nor Ora is loaded. Both fields keep
         // the new-site defaults, and the start time matches the clock's 14:05.
         EXPECT_EQ(l.stato.valore, "1");
         EXPECT_EQ(l.stato.orario, "14:05");
       },
       {}},
      {"Ora with p keeps its marker to the save",
       "Ricorrenza=-1\r\nOgni=3600\r\nOra=08:15 01/03/2024p\r\n",
       {},
       [](const Logica& l) {
         // A trailing p on Ora is remembered and put back on save. Selecting another kind or
         // editing the start time drops it, as the two cases after this one show.
         EXPECT_EQ(l.stato.orario, "08:15");
         EXPECT_TRUE(l.stato.mantieni_p);
       },
       {{SiteKey::kOra, "08:15 13/12/2026p"}}},
      {"Ora with p loses it after a change of kind",
       "Ricorrenza=-1\r\nOgni=3600\r\nOra=08:15 01/03/2024p\r\n",
       [](Logica& l) { l.dettaglio.SelezionaRicorrenza(2); },
       {},
       {{SiteKey::kRicorrenza, "-2"}, {SiteKey::kOra, "08:15 13/12/2026"}}},
      {"Ora with p loses it when the user edits the start time",
       "Ricorrenza=-1\r\nOgni=3600\r\nOra=08:15 01/03/2024p\r\n",
       [](Logica& l) { l.dettaglio.mskOrario_Change("08:16"); },
       {},
       {{SiteKey::kOra, "08:16 13/12/2026"}}},
      {"warnings: 0 is off, 600 on",
       "FileTimeout=0\r\nSpazioTimeout=600\r\n",
       {},
       [](const Logica& l) {
         // A warning of 0 unticks its box and leaves the box's text at its default of 600. An
         // unticked warning saves 0 whatever the text holds.
         EXPECT_FALSE(l.stato_file.chk_file);
         EXPECT_EQ(l.stato_file.txt_file, "600");
         EXPECT_TRUE(l.stato_file.chk_spazio);
         EXPECT_EQ(l.stato_file.txt_spazio, "600");
       },
       {{SiteKey::kFileTimeout, "0"}, {SiteKey::kSpazioTimeout, "600"}}},
      {"a warning unticked saves 0 whatever its box holds",
       "FileTimeout=45\r\n",
       [](Logica& l) { l.stato_file.chk_file = false; },
       {},
       {{SiteKey::kFileTimeout, "0"}}},
      {"NumeroTel ATDT and a number",
       "NumeroTel=ATDT0212345\r\n",
       {},
       [](const Logica& l) {
         // Only an upper-case ATDT prefix means tone dialling; ATDP and even atdt count as pulse.
         // The save rebuilds the key from the mode and the number, so atdt1 becomes ATDP1.
         EXPECT_TRUE(l.stato_modem.toni);
         EXPECT_EQ(l.stato_modem.telefono, "0212345");
       },
       {{SiteKey::kNumeroTel, "ATDT0212345"}}},
      {"NumeroTel ATDP9",
       "NumeroTel=ATDP9\r\n",
       {},
       [](const Logica& l) {
         EXPECT_FALSE(l.stato_modem.toni);
         EXPECT_EQ(l.stato_modem.telefono, "9");
       },
       {{SiteKey::kNumeroTel, "ATDP9"}}},
      {"NumeroTel atdt1 is pulse dialling",
       "NumeroTel=atdt1\r\n",
       {},
       [](const Logica& l) {
         // In the cases that follow, a modem string beginning with at in any case is kept, while
         // &F alone gains AT. HDN40 saves EliminaNull 0 although its box reads ticked from the
         // file, whereas HDN30 keeps 1.
         EXPECT_FALSE(l.stato_modem.toni);
         EXPECT_EQ(l.stato_modem.telefono, "1");
       },
       {{SiteKey::kNumeroTel, "ATDP1"}}},
      {"modem strings: at&f kept, &F gets AT",
       "StringaModem=at&f\r\nStringaReset=&F\r\n",
       {},
       {},
       {{SiteKey::kStringaModem, "at&f"}, {SiteKey::kStringaReset, "AT&F"}}},
      {"HDN40 writes EliminaNull 0",
       "Dispositivo=HDN40\r\nEliminaNull=1\r\n",
       {},
       [](const Logica& l) { EXPECT_TRUE(l.stato_trasf.null_chars); },
       {{SiteKey::kEliminaNull, "0"}}},
      {"HDN30 keeps EliminaNull 1",
       "Dispositivo=HDN30\r\nEliminaNull=1\r\n",
       {},
       {},
       {{SiteKey::kEliminaNull, "1"}}},
      {"Dati present and empty",
       "Dati=\r\n",
       {},
       [](const Logica& l) { EXPECT_EQ(l.stato.dati, ""); },
       {{SiteKey::kDati, ""}}},
      {"Dati missing keeps the default",
       "Dati2=/x/VRemoto.txt\r\n",
       {},
       [](const Logica& l) {
         // A missing Dati keeps the default file in the recorder folder, while a Dati that is
         // present and empty reads as empty. Paths keep their letter case, a 150-character value
         // is read whole, and SitoAbilitato 2 leaves the box unticked and saves 0.
         EXPECT_EQ(l.stato.dati, (l.cartella.path() / "Narvosrec.txt").string());
         EXPECT_EQ(l.stato.dati2, "/x/VRemoto.txt");
       },
       {}},
      {"a path keeps its letter case",
       "Dati=c:\\dati\\rec.txt\r\n",
       {},
       [](const Logica& l) { EXPECT_EQ(l.stato.dati, "c:\\dati\\rec.txt"); },
       {{SiteKey::kDati, "c:\\dati\\rec.txt"}}},
      {"a value of 150 characters is read whole",
       "Storico=" + std::string(150, 'x') + "\r\n",
       {},
       {},
       {{SiteKey::kStorico, std::string(150, 'x')}}},
      {"SitoAbilitato 1 ticks, 2 does not",
       "SitoAbilitato=2\r\n",
       {},
       [](const Logica& l) { EXPECT_FALSE(l.stato.abilitato); },
       {{SiteKey::kSitoAbilitato, "0"}}},
  };
  // A fresh Logica for each case keeps one case's dialogs from leaking into the next; this matters
  // because a key the section lacks leaves the controls as they stand.
  for (const CaricaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Logica l;
    l.cartella.ScriviIni("[Siti]\r\nAB12=Sede\r\n[AB12]\r\n" + c.section);
    l.Mostra("AB12");
    if (c.action) c.action(l);
    if (c.check_state) c.check_state(l);
    for (const auto& [key, want] : c.want) {
      SCOPED_TRACE(std::string(recini::KeyName(key)));
      std::optional<std::string> got = l.Salvato("AB12", key);
      // Trimmed because the save writes positive numbers with a leading blank.
      if (got) got = std::string(Trim(*got));
      EXPECT_EQ(got, want);
    }
  }
}

// A second site is shown after a first. VUOTO lacks most keys, so Xon, Xoff and the three option
// dialogs must keep exactly what PIENO put there.
TEST(CaricamentoSito, KeysASectionLacksKeepTheSiteShownBefore) {
  Logica l;
  l.cartella.ScriviIni(
      "[Siti]\r\nPIENO=Pieno\r\nVUOTO=Vuoto\r\n"
      "[PIENO]\r\nDispositivo=HDN20\r\nMODEM=1\r\nXon= 65\r\nXoff= 66\r\nAggData=1\r\nAggOra=1\r\n"
      "EliminaNull=1\r\nCorreggiCR=1\r\nModello=Gen\r\nStringaModem=ATZ\r\nStringaReset=AT&F1\r\n"
      "NumeroTel=ATDP555\r\nImportazione=9\r\nFileTimeout=30\r\nSpazioTimeout=50\r\n"
      "[VUOTO]\r\nDispositivo=HDN30\r\n");
  l.Mostra("PIENO");
  // Copies are taken here so that the comparisons after the second Mostra see PIENO's values
  // rather than the live state.
  const StatoTrasfAvanzate trasf = l.stato_trasf;
  const StatoFileAvanzate file = l.stato_file;
  const StatoModem modem = l.stato_modem;
  EXPECT_EQ(modem.telefono, "555");
  EXPECT_TRUE(trasf.crlf);
  EXPECT_TRUE(file.chk_spazio);

  l.Mostra("VUOTO");
  EXPECT_FALSE(l.stato.chk_xon);
  EXPECT_EQ(l.stato.txt_xon, "A");
  EXPECT_EQ(l.stato.txt_xoff, "B");
  EXPECT_EQ(l.stato_trasf, trasf);
  EXPECT_EQ(l.stato_file, file);
  EXPECT_EQ(l.stato_modem, modem);
  // The device and link keys it has, or their new-site defaults.
  EXPECT_EQ(l.stato.tipo_conn.indice, 4);
  EXPECT_FALSE(l.stato.remoto);
}

// The days of one weekly site must be cleared when the next one is shown. A ticks all seven days,
// and B, which has Monday and Sunday, must untick the other five rather than add its days to them.
TEST(CaricamentoSito, WeekdaysShowExactlyTheStoredDays) {
  Logica l;
  l.cartella.ScriviIni(
      "[A]\r\nRicorrenza=127\r\nOgni=604800\r\nOra=06:00 01/01/2020\r\n"
      "[B]\r\nRicorrenza=3\r\nOgni=604800\r\nOra=06:00 01/01/2020\r\n");
  l.Mostra("A");
  l.Mostra("B");
  EXPECT_EQ(l.stato.giorni, (recini::WeekDays{true, false, false, false, false, false, true}));
}

}  // namespace
}  // namespace narvos::recorder
