// The Qt windows of the collector's pages: thin views over PaginaInizio and
// PaginaSalvaDati (pagine.h). Controls keep the names of the original forms;
// their captions come from the string numbers in their "tag" properties
// (ImpostaTestiForm), positions are in twips converted with the screen's
// twips per pixel, laid out by the shared rule for designed places
// (DisposizioneProgetto: a caption takes the room its text needs and what it
// would run over moves down, the page growing as needed).
#pragma once

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "diag/pages/pagine.h"

namespace narvos {
class DisposizioneProgetto;
}

namespace narvos::diag {

// What both pages have: the four wizard buttons, the header band and its
// lines, the hidden picture; and the view operations they share.
class FinestraPagina : public QWidget, public virtual VistaPagina {
  Q_OBJECT

 public:
  FinestraPagina(const char* nome, Testi testi, QWidget* parent = nullptr);

  // VistaPagina.
  void ImpostaPulsanti() override;
  std::string Testo(Elemento e) const override;
  void ImpostaTesto(Elemento e, const std::string& testo) override;
  void Abilita(Elemento e, bool abilitato) override;
  void Fuoco(Elemento e) override;
  void Mostra() override;
  void Nascondi() override;

  // A length in twips as pixels of this window's screen.
  int Px(int32_t twips) const;

  QPushButton *cmdFine, *cmdAvanti, *cmdIndietro, *cmdAnnulla;
  QLabel* picGrafica;
  QFrame *linBordo1, *linBordo2, *linBordoAltoScuro, *linBordoAltoChiaro, *fraSfondo;

 protected:
  // The control of an element; nullptr for one the page lacks.
  virtual QWidget* Controllo(Elemento e) const;
  // Places a control at a rectangle given in twips.
  void Posiziona(QWidget* w, int32_t left, int32_t top, int32_t width, int32_t height);
  // Lays the placed controls out again (after a caption's text changed).
  void Disponi();
  QLabel* NuovaEtichetta(const char* nome, int tag);
  // The first show centres the page again, now that its frame is known.
  void showEvent(QShowEvent* event) override;

 private:
  Testi testi_;
  DisposizioneProgetto* disposizione_;  // belongs to the window
  bool centra_alla_mostra_ = false;
};

class FinestraInizio : public FinestraPagina {
  Q_OBJECT

 public:
  explicit FinestraInizio(Testi testi, QWidget* parent = nullptr);
  void Collega(PaginaInizio* pagina);

  QLabel *lblBenvenuti, *lblIstruzione, *lblAvanti, *picGraficaInizio;
  QFrame* fraSfondoInizio;

 protected:
  QWidget* Controllo(Elemento e) const override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  PaginaInizio* pagina_ = nullptr;
};

class FinestraSalvaDati : public FinestraPagina, public VistaSalvaDati {
  Q_OBJECT

 public:
  FinestraSalvaDati(Testi testi, Messaggi* messaggi, QWidget* parent = nullptr);
  void Collega(PaginaSalvaDati* pagina);

  // VistaSalvaDati.
  void Clessidra(bool attiva) override;
  void Ridisegna() override;
  void RefreshLista() override;
  // VistaRaccolta.
  void ImpostaStato(const std::string& testo, bool grassetto) override;
  void AggiungiInfo(const std::string& riga) override;
  void RidisegnaInfo() override;
  void ElaboraEventi() override;
  void Messaggio(const std::string& testo, const std::string& titolo) override;

  bool clessidra() const { return clessidra_; }

  QLabel *lblCommesse, *lblDescrizione, *Label1, *lblCaptionStato, *lblStato;
  QListWidget *lstInfo, *lstApp;
  QPushButton *cmdCopia, *cmdMail;

 protected:
  QWidget* Controllo(Elemento e) const override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  PaginaSalvaDati* pagina_ = nullptr;
  Messaggi* messaggi_;
  bool clessidra_ = false;
};

}  // namespace narvos::diag
