// The collector's two pages as plain classes: the welcome page `frmInizio`
// and the collection page `frmSalvaDati`. Each drives its window through a
// view interface, so that tests run the pages' logic without widgets; the
// Qt windows (finestre.h) implement the views and forward their events.
//
// The flow: the welcome page loads the collection page with itself; Avanti
// shows the collection page, whose activation runs the collection with
// every button disabled and the page refusing to close, but Annulla while
// the packer runs: it stops the packer and, once the run has put its files
// away, ends the program. Afterwards Save and Mail are enabled when the run
// returned True and made its archive, and Annulla becomes "&Fine". Save and
// Mail take the archive only while its name leads to the file the run
// made. Closing either page ends the program, and so does a stop (SIGTERM,
// SIGINT: ServiziPagine::fermata), which a run under way hears first: it
// ends at its next yield, leaving no private folder.
#pragma once

#include <optional>
#include <string>

#include "diag/collection/servizi.h"
#include "diag/pages/layout_pagina.h"
#include "diag/pages/servizi_pagine.h"
#include "platform/paths.h"

namespace narvos::diag {

enum TestoPagine : int {
  kTestoAnnulla = 2,
  kTestoFine = 10,
  kTestoCreazioneTerminata = 200,
  kTestoCreazioneInCorso = 201,
  kTestoDescrizione = 601,
  kTestoFiltroArchivio = 800,
  kTestoSalvataggioFallito = 805,
  kTestoSalvataggioSulDatabase = 806,
  kTestoArchivioSostituito = 807,
};

// What the pages set and read of their windows.
enum class Elemento {
  kPagina,           // the window's caption
  kLblBenvenuti,     // frmInizio
  kLblIstruzione,    // frmInizio
  kLblCommesse,      // frmSalvaDati
  kLblDescrizione,   // frmSalvaDati
  kLblCaptionStato,  // frmSalvaDati
  kCmdAnnulla,
  kCmdIndietro,
  kCmdAvanti,
  kCmdFine,
  kCmdCopia,  // frmSalvaDati
  kCmdMail,   // frmSalvaDati
};

class VistaPagina {
 public:
  virtual ~VistaPagina() = default;
  // The common page layout (ImpostaPulsanti): size, wizard buttons, frame,
  // icon, centring, captions from the tags.
  virtual void ImpostaPulsanti() = 0;
  virtual std::string Testo(Elemento e) const = 0;
  virtual void ImpostaTesto(Elemento e, const std::string& testo) = 0;
  virtual void Abilita(Elemento e, bool abilitato) = 0;
  virtual void Fuoco(Elemento e) = 0;
  virtual void Mostra() = 0;
  virtual void Nascondi() = 0;
};

class VistaSalvaDati : public virtual VistaPagina, public VistaRaccolta {
 public:
  // The hourglass pointer on (true) or the default one back (false).
  virtual void Clessidra(bool attiva) = 0;
  // Repaints the page.
  virtual void Ridisegna() = 0;
  // Sizes the information list's tab columns to its items (RefreshLista).
  virtual void RefreshLista() = 0;
};

class PaginaInizio;

class PaginaSalvaDati {
 public:
  PaginaSalvaDati(VistaSalvaDati& vista, const ServiziPagine& servizi);

  void CollegaInizio(PaginaInizio* inizio) { inizio_ = inizio; }

  void Form_Load();
  // The collection: runs at every activation.
  void Form_Activate();
  // True (cancel) while the collection is under way.
  bool Form_QueryUnload() const { return mbOccupato_; }
  void Form_Unload();
  void cmdCopia_Click();
  void cmdMail_Click();
  void cmdIndietro_Click();
  // While the packer runs, stops it (the program ends after the run);
  // otherwise ends the program.
  void cmdAnnulla_Click();
  void cmdFine_Click();

  // Shows the page (its activation runs the collection).
  void Mostra() { vista_.Mostra(); }
  VistaSalvaDati& vista() { return vista_; }

  bool occupato() const { return mbOccupato_; }
  // What the last collection returned.
  bool esito() const { return esito_; }

 private:
  std::string Testo(int id) const { return servizi_.testi(id); }

  VistaSalvaDati& vista_;
  const ServiziPagine& servizi_;
  PaginaInizio* inizio_ = nullptr;
  // The archive, when it is still the file the run made; else the cause.
  std::error_code ArchivioDellaRaccolta() const;

  bool mbOccupato_ = false;
  bool esito_ = false;
  bool in_spedizione_ = false;
  bool archiviazione_ = false;  // the packer runs: Annulla stops it
  bool annullata_ = false;      // Annulla was pressed meanwhile
  std::optional<paths::FileIdentity> archivio_;
};

class PaginaInizio {
 public:
  PaginaInizio(VistaPagina& vista, PaginaSalvaDati& salva_dati, const ServiziPagine& servizi);

  void Form_Load();
  void Form_Activate();
  void Form_Unload();
  void cmdAvanti_Click();
  void cmdAnnulla_Click();

  VistaPagina& vista() { return vista_; }

 private:
  VistaPagina& vista_;
  PaginaSalvaDati& salva_dati_;
  const ServiziPagine& servizi_;
};

}  // namespace narvos::diag
