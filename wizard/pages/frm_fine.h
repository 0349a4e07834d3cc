// The wizard's last page `frmFine`. Until Fine is pressed it only says that
// the configuration is complete; Fine runs the final save (save/final_save.h)
// on the user-interface thread with its progress bar and step line,
// repainting the page itself, shows the summary (or, when a change of
// country was refused before anything was written, message 20538 with the
// critical icon and title 51), starts the import program
// again when start-up had closed it or the installation had no site, and ends
// the wizard. Fine, Indietro and Annulla stay disabled, and the window's close
// box does nothing, from the start of the save to the end of the program; a
// cancel dialog opened while Fine waited closes when the save starts, so the
// summary always shows.
// Before any of it, the chosen price lists are read as the save reads them:
// while another program holds one the page waits for it (up to
// kAttesaListinoMs) with its window answering, Fine and Indietro disabled
// and Annulla ending the wait; one that cannot be read is refused with
// message 20539 (critical icon, title 51): nothing is written or moved and
// the page goes on waiting. Then the product database must be writable:
// while another program holds it the page waits, its step line counting the
// attempts (AttendiDatabaseScrivibile, about two minutes a round) and its
// window answering in the same way. At the end of a round it asks 20540
// (question icon, title 51) whether to wait again. No, Annulla, or a
// database that cannot be written at all (20541, critical icon: another
// program holds it no longer, yet it refuses the write even through a
// connection opened anew, as a file SQLite can open only read-only does),
// leaves the page waiting with nothing written or moved, so that the
// administrator can mend it and press Fine again; 20541 and a No to 20540
// go to Wizard.log with their cause. A save refused before its first step
// (two working copies that would take one name in backcarr, a record of an
// earlier save that cannot be finished, a record that cannot be written)
// shows its message (critical icon, title 51) and leaves the page waiting,
// nothing written or moved.
#pragma once

#include <filesystem>

#include "wizard/frame/window.h"
#include "wizard/save/final_save.h"

namespace narvos::wizard {

FormDesign DisegnoFrmFine();

class FrmFine : public Page {
 public:
  explicit FrmFine(Context& w);

  // Frames the page, hides the save's controls and captions Avanti "&Fine".
  void Form_Load() override;
  // The focus on Fine.
  void Form_Activate() override;
  // The Fine sequence.
  void cmdAvanti_Click() override;
  // Back: the job-code step's Back action (the page before that step), then
  // this page hidden.
  void cmdIndietro_Click() override;
  // While Fine waits for the product database, ends the wait; otherwise the
  // cancel dialog.
  void cmdAnnulla_Click() override;
  // Refused, with the cancel dialog; once the save has begun, refused alone:
  // the save cannot be left half done from the page.
  void Form_QueryUnload() override;

  // The launchers the save runs; the program's own from the
  // start (PassiDelProgramma). Tests replace them.
  PassiEsterni& passi() { return passi_; }
  // The attempts of one round of waiting for the product database; tests
  // make the round short.
  void ImpostaTentativiDatabase(int tentativi) { tentativi_database_ = tentativi; }

 private:
  // The chosen price lists checked for the save (VerificaListiniScelti), the
  // page waiting for one another program holds: 20539 for one that cannot
  // be read. False when the save must not begin.
  bool ListiniLeggibili(const DatiSalvataggio& dati);
  // The product database checked for the save, the page waiting for it as
  // long as another program holds it and the administrator agrees. A
  // database the connection may not write is opened anew and checked once
  // more, so that a database the administrator has mended is found so.
  // False when the save must not begin: the refusal (20541) or the No to
  // 20540 goes to Wizard.log with its cause.
  bool DatabaseScrivibile();
  // cnPrincipale closed and opened anew as start-up opened it; false when it
  // cannot be (then none is open, and `causa` says why).
  bool RiapriDatabase(std::string* causa);
  // The page while Fine waits for a price list or the product database:
  // Fine and Indietro disabled, Annulla ending the wait, the pointer
  // showing work while the window answers; then back as it was.
  void IniziaAttesa();
  void FineAttesa();
  // Between the tries of a wait: the window's events run; false once
  // Annulla ended the wait or the program ended.
  bool ContinuaAttesa();

  PassiEsterni passi_;
  int tentativi_database_ = kTentativiDatabase;
  bool salvataggio_ = false;       // the save has begun
  bool in_attesa_ = false;         // Fine waits for the product database
  bool attesa_annullata_ = false;  // Annulla ended that wait
};

// What the save is given, from the shared state and the program folder: the
// choices of the pages, what the adjustments of the working copies read and
// what a change of country reads.
DatiSalvataggio DatiSalvataggioDaStato(const WizardState& state, const Texts& texts,
                                       const std::filesystem::path& program_folder);

// The program's launchers, which the save writes: the import program's
// start-up launcher (kind 2) and its "Verifica Driver" launcher read from
// the site row on the save's connection. A launcher fails when a folder for
// it is there and it cannot be written.
PassiEsterni PassiDelProgramma(Context& w);

}  // namespace narvos::wizard
