// The site dialog `frmDettaglio`: one recording site's name, code and enabled
// flag, and on three tabs its connection, its acquisition schedule and its
// files. The dialog's values live in StatoDettaglio, created once and kept
// for the run (the window mirrors it); Dettaglio holds the code tables and
// the rules that enable, show and fill the controls when a selection
// changes, the new-site defaults, the buttons, and the checks and save of
// OK (dettaglio_ok.cc).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/dialogs/lista.h"
#include "recorder/dialogs/modem.h"
#include "recorder/dialogs/opzioni.h"
#include "recorder/dialogs/vista.h"
#include "recorder/link/hb_controller.h"
#include "recorder/services.h"
#include "recorder/sites/elenco_siti.h"
#include "shared/recorder_ini.h"

namespace narvos::recorder {

enum class Scheda { kConnessione = 0, kAcquisizione = 1, kFile = 2 };
inline constexpr int kNumSchede = 3;

struct StatoDettaglio {
  // Properties.
  bool cancel = false;  // the last use ended without saving
  bool nuovo = false;   // the site is not in the settings file yet
  // bMantieniP: the loaded `Ora` ended in "p"; kept for the whole run.
  bool mantieni_p = false;

  Scheda scheda = Scheda::kConnessione;  // tabSetup

  std::string nome_sito;  // txtNomeSito
  std::string codice;     // txtCodice
  bool nome_codice_abilitati = true;
  bool abilitato = false;  // chkAbilitato ticked

  // Tab Connessione.
  Lista tipo_conn;                  // cboTipoConn: asDispositivi
  bool remoto = false;              // optRemoto selected (else optLocale)
  bool colleg_abilitato = true;     // fraColleg, optLocale, optRemoto
  bool modem_abilitato = true;      // btnModem
  bool handshake_abilitato = true;  // fraHandS, txtTipoHands, cboHandS
  bool xon_abilitato = true;        // lblXon, lblXoff, chkXon, chkXoff, txtXon, txtXoff
  Lista handshake;                  // cboHandS: asHandshake
  bool chk_xon = true;
  std::string txt_xon = "Q";
  bool chk_xoff = true;
  std::string txt_xoff = "S";
  bool hb_abilitato = true;  // cmdHB
  Lista velocita;            // cboVelocita
  Lista bit_dati;            // cboBitDati
  Lista parita;              // cboParita: asParita
  Lista bit_stop;            // cboBitStop

  // Tab Acquisizione.
  Lista ricorrenza;              // cboRicorrenza
  std::string help_parametri;    // lblHelpParametri
  bool nessuno_visibile = true;  // lblNessuno
  bool ogni_visibile = false;    // lblOgni
  bool valore_visibile = false;  // mskValore
  bool tempo_visibile = false;   // txtTempo
  bool orario_visibile = false;  // mskOrario
  bool giorni_visibile = false;  // lstGiorni
  // mskValore takes hours and minutes (mask "##:##", format "hh:mm"):
  // hourly sites; otherwise it is a free text.
  bool valore_orario = false;
  std::string valore = "1";              // mskValore's text, "__:__" when its mask is empty
  std::string tempo;                     // txtTempo
  std::string orario = "__:__";          // mskOrario's text (mask "##:##", "_" prompt)
  std::vector<std::string> giorni_voci;  // lstGiorni, Monday first
  recini::WeekDays giorni{};

  // Tab File.
  std::string dati, dati2, storico, log;
};

// The controls that can take the focus after a failed check.
enum class CampoDettaglio {
  kNomeSito,
  kCodice,
  kVelocita,
  kOrario,
  kValore,
  kGiorni,
  kDati,
  kDati2,
  kStorico,
  kLog,
};

// How the call-buffer dialog is opened: the line choices of the dialog when
// the button is pressed, the link and the buffer model.
struct AperturaHB {
  SceltaLinea linea;
  bool modem = false;     // frmHB.Modem: the remote link is selected
  int32_t modello = 11;   // frmHB.ModelloHB: 11, 30 or 40
  bool data_ora = false;  // cmdImpostaDataOra enabled
};

class DettaglioView : public VistaDialogo<CampoDettaglio> {
 public:
  // Each shows the dialog modally and returns when it has hidden itself.
  virtual void MostraModem() = 0;
  virtual void MostraTrasfAvanzate() = 0;
  virtual void MostraFileAvanzate() = 0;
  virtual void MostraHB(const AperturaHB& apertura) = 0;
};

// A row of a code table: the code stored in the settings file and the name
// the dialog's list shows; the row's index is the entry's position.
struct VoceCodice {
  std::string codice;
  std::string nome;
};

// The empty mask of the two time boxes.
inline constexpr char kOrarioVuoto[] = "__:__";

class Dettaglio {
 public:
  // `siti` is the main window's state (the site array for SitoUnivoco, the
  // current row's name and code, ComPort); `ini` the settings file.
  Dettaglio(StatoDettaglio& stato, const StatoSiti& siti, const recini::RecorderIni& ini,
            Services services, TrasfAvanzate& trasf, FileAvanzate& file, Modem& modem);
  void Collega(DettaglioView* view) { view_ = view; }

  StatoDettaglio& stato() { return s_; }
  const StatoDettaglio& stato() const { return s_; }
  TrasfAvanzate& trasf() { return trasf_; }
  FileAvanzate& file() { return file_; }
  Modem& modem() { return modem_; }
  const Services& servizi() const { return services_; }

  // Form_Initialize: the code tables (asDispositivi, asHandshake, asParita).
  const std::vector<VoceCodice>& asDispositivi() const { return dispositivi_; }
  const std::vector<VoceCodice>& asHandshake() const { return handshake_; }
  const std::vector<VoceCodice>& asParita() const { return parita_; }

  // Form_Load: the lists, then the new-site defaults.
  void Form_Load();
  // InitFormDettagli: the new-site defaults. Every use of the dialog starts
  // here, so it also notes the settings file as it is now: the one file its
  // OK may save into.
  void InitFormDettagli();
  // MostraDati: fills the dialog and the option dialogs with site `sede` of
  // the settings file, and the name and code from the current row.
  void MostraDati(const std::string& sede);

  // Selections, by the user or by the program; each runs its rule.
  void SelezionaTipoConn(int indice);    // cboTipoConn_Click
  void SelezionaLocale();                // optLocale: its rule runs when it was not selected
  void SelezionaRemoto();                // optRemoto, the same
  void SelezionaHandshake(int indice);   // cboHandS_Click
  void SelezionaRicorrenza(int indice);  // cboRicorrenza_Click
  // ComboVelocita: refills the speed list, keeping the selected speed when
  // the new list has it.
  void ComboVelocita(bool alte);

  // The user's edits of the two masked boxes clear bMantieniP; the
  // program's own filling does not.
  void mskOrario_Change(const std::string& text);
  void mskValore_Change(const std::string& text);
  void txtNomeSito_LostFocus();
  void txtCodice_LostFocus();
  void txtXon_LostFocus();
  void txtXoff_LostFocus();
  // Ctrl+Tab (avanti) and Ctrl+Shift+Tab: the next or previous tab.
  void CambiaScheda(bool avanti);

  // Browse buttons 1 to 3: txtDati, txtDati2, txtStorico.
  void cmdSfoglia_Click(int box);
  void btnModem_Click();
  void cmdTAvanzate_Click();
  void cmdFileAvanzate_Click();
  // The call-buffer dialog with the current line choices.
  void cmdHB_Click();
  // What cmdHB opens the call-buffer dialog with.
  AperturaHB AperturaCorrente() const;
  void Annulla_Click();
  // The checks, the shared-file warning and the save (dettaglio_ok.cc).
  void OK_Click();

  // SitoUnivoco: a new site may take this name and code.
  bool SitoUnivoco(const std::string& nome, const std::string& codice) const;
  // SitoConStessiFile: the row of another site whose section names the same
  // data, exchange or history file, or -1.
  int SitoConStessiFile(const std::string& dati, const std::string& dati2,
                        const std::string& storico) const;

  // The schedule kind selected, or -1.
  int kind() const { return s_.ricorrenza.indice; }

 private:
  void RegolaLocale();
  void RegolaRemoto();
  bool PuoAvereFuoco(CampoDettaglio campo) const;
  void Messaggio(const std::string& text, const std::string& title);
  void Fuoco(CampoDettaglio campo);
  std::string PercorsoPredefinito(const char* name) const;

  StatoDettaglio& s_;
  const StatoSiti& siti_;
  const recini::RecorderIni& ini_;
  Services services_;
  TrasfAvanzate& trasf_;
  FileAvanzate& file_;
  Modem& modem_;
  DettaglioView* view_ = nullptr;
  std::vector<VoceCodice> dispositivi_, handshake_, parita_;
  // The settings file when this use of the dialog began; nullopt when there
  // was none.
  std::optional<paths::FileIdentity> file_letto_;
};

// True when an existing site's code is the name of one of the file's own
// sections (General, Siti), which a new site's code may not be: that
// section is not the site's to rewrite or delete, so the site is shown but
// neither saved nor removed.
bool CodiceDiSezione(std::string_view codice);
// The box that refuses OK and Rimuovi on the list's current site, or nullopt
// when they may go on: its code is the name of a section of the file (10742,
// the code in place of "%1"), or another site's code differs from it only in
// letter case (10743, the two codes in place of "%1" and "%2"), so that the
// two share one section, which a save would rewrite and a removal delete for
// both.
std::optional<Message> RifiutoSitoCorrente(const Testi& testi, const ElencoSiti& elenco);

}  // namespace narvos::recorder
