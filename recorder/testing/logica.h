// For tests: the program's plain logic put together as the program does,
// over a recorder folder of the test's own, without windows.
#pragma once

#include <string>
#include <vector>

#include "recorder/dialogs/dettaglio.h"
#include "recorder/dialogs/modem.h"
#include "recorder/dialogs/opzioni.h"
#include "recorder/dialogs/siti.h"
#include "recorder/sites/sezione_sito.h"
#include "recorder/testing/fakes.h"

namespace narvos::recorder::testing {

// Records what the logic asks of the site dialog's window.
class VistaDettaglio : public DettaglioView {
 public:
  void Aggiorna() override { ++aggiornamenti; }
  void Fuoco(CampoDettaglio campo) override { focus.push_back(campo); }
  void Nascondi() override { ++hides; }
  void MostraModem() override { mostrati.push_back("modem"); }
  void MostraTrasfAvanzate() override { mostrati.push_back("trasf"); }
  void MostraFileAvanzate() override { mostrati.push_back("file"); }
  void MostraHB(const AperturaHB& a) override {
    mostrati.push_back("hb");
    aperture.push_back(a);
  }

  int aggiornamenti = 0;
  int hides = 0;
  std::vector<CampoDettaglio> focus;
  std::vector<std::string> mostrati;
  std::vector<AperturaHB> aperture;
};

struct Logica {
  Logica() {
    dettaglio.Collega(&vista);
    dettaglio.Form_Load();
  }

  // The site list of the settings file, as the main window loads it.
  bool CaricaSiti() { return siti.Form_Load(); }
  // A site of the settings file shown as Proprietà shows it.
  void Mostra(const std::string& code) {
    dettaglio.InitFormDettagli();
    dettaglio.stato().nuovo = false;
    LeggiSezioneSito(ini, code, dettaglio);
  }
  // The settings file written by a save of the dialogs as they stand into an
  // empty file; its text.
  std::string Salva(const std::string& code) {
    const std::filesystem::path out = cartella.path() / "salvato.ini";
    std::filesystem::remove(out);
    const auto changes = ScriviSezioneSito(code, dettaglio, now);
    EXPECT_TRUE(ini::WriteProfileStrings(out, changes));
    return narvos::testing::ReadBytes(out);
  }
  // One key of that save.
  std::optional<std::string> Salvato(const std::string& code, recini::SiteKey key) {
    Salva(code);
    return recini::RecorderIni(cartella.path() / "salvato.ini").ReadSite(code, key, ini::kNoLimit);
  }

  CartellaRecorder cartella;
  ScriptedMessages messages;
  ScriptedFiles files;
  Date now = Adesso();
  Services services{messages, files, [this] { return now; }, T, cartella.path()};
  recini::RecorderIni ini = recini::RecorderIni::InFolder(cartella.path());
  StatoSiti stato_siti;
  StatoDettaglio stato;
  StatoTrasfAvanzate stato_trasf;
  StatoFileAvanzate stato_file;
  StatoModem stato_modem;
  TrasfAvanzate trasf{stato_trasf, T};
  FileAvanzate file{stato_file, messages, T};
  Modem modem{stato_modem, messages, T, cartella.path()};
  Dettaglio dettaglio{stato, stato_siti, ini, services, trasf, file, modem};
  Siti siti{stato_siti, dettaglio, ini, services};
  VistaDettaglio vista;
};

}  // namespace narvos::recorder::testing
