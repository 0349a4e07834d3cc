#include "wizard/pages/frm_fine.h"

#include <sys/types.h>

#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/causes.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/launchers/miner_launchers.h"
#include "wizard/miner/import_program.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/save/country_switch.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kStringaFine = 10;  // "&Fine"

// The save's progress as the page shows it: the bar pgbFine and the step
// line lblCorso, repainted at once since the save holds the user-interface
// thread. The hourglass is the whole program's pointer, set by the sequence
// for its whole length, so an import's busy state only marks the page.
class AvanzamentoFine : public SavePage {
 public:
  AvanzamentoFine(View& view, Application& application) : view_(view), application_(application) {}

  float Progress() const override { return progress_; }
  void SetProgress(float value) override {
    progress_ = value;
    view_.SetProgress("pgbFine", 100, static_cast<int>(std::lround(value)));
  }
  void ProcessEvents() override { application_.ProcessPendingEvents(); }
  void SetOperation(std::string_view text) override {
    view_.SetText("lblCorso", text);
    view_.Repaint();
  }

 private:
  View& view_;
  Application& application_;
  float progress_ = 0;
};

// A launcher step fails when its creation says why it wrote nothing (the
// file, or for "Verifica Driver" its site); with no folder for it nothing is
// created and nothing is said.
void VerificaCollegamento(const std::string& errore) {
  if (!errore.empty()) throw std::runtime_error(errore);
}

// The page as the save shows it (`salvataggio`: the bar and the step lines,
// the buttons disabled) or as it waits for Fine.
void MostraSalvataggio(View& v, bool salvataggio) {
  v.ShowControl("pgbFine", salvataggio);
  v.ShowControl("lblFunzione", !salvataggio);
  for (const char* button : {"cmdAvanti", "cmdIndietro", "cmdAnnulla"}) {
    v.Enable(button, !salvataggio);
  }
  for (const char* label : {"lblSalvataggio", "lblOperazione", "lblCorso"}) {
    v.ShowControl(label, salvataggio);
  }
}

}  // namespace

FormDesign DisegnoFrmFine() {
  FormDesign d{.name = "frmFine",
               .caption = "wizardcfg di Narvo’s",
               .tag = "1700;",
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  d.controls = FrameControls({.suggerimento_tag = "21;",
                              .consiglio_caption = "Suggerimento Non presente",
                              .consiglio_tag = "1707;"});
  d.controls.push_back({.name = "lblFine",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 180, 6900, 300},
                        .caption = "Fine della wizardcfg",
                        .tag = "1708;",
                        .container = "fraSfondo",
                        .bold = true});
  d.controls.push_back({.name = "lblBenvenuti",
                        .kind = ControlKind::kLabel,
                        .rect = {480, 500, 6660, 300},
                        .tag = "1701;",
                        .container = "fraSfondo"});
  d.controls.push_back({.name = "lblFunzione",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1080, 6900, 300},
                        .tag = "1706;"});
  d.controls.push_back({.name = "lblSalvataggio",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1080, 6900, 780},
                        .tag = "1715;",
                        .visible = false});
  d.controls.push_back({.name = "lblOperazione",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1980, 2400, 255},
                        .tag = "1716;",
                        .visible = false});
  d.controls.push_back({.name = "lblCorso",
                        .kind = ControlKind::kLabel,
                        .rect = {2700, 1980, 4440, 255},
                        .visible = false});
  d.controls.push_back({.name = "pgbFine",
                        .kind = ControlKind::kProgress,
                        .rect = {240, 2340, 6900, 255},
                        .visible = false});
  return d;
}

FrmFine::FrmFine(Context& w) : Page(w, DisegnoFrmFine()), passi_(PassiDelProgramma(w)) {}

void FrmFine::Form_Load() {
  ImpostaForm(*this);
  for (const char* control : {"lblSalvataggio", "lblOperazione", "lblCorso", "pgbFine"}) {
    view().ShowControl(control, false);
  }
  view().SetText("cmdAvanti", w_.services.texts.Load(kStringaFine));
}

void FrmFine::Form_Activate() { view().SetFocus("cmdAvanti"); }

void FrmFine::cmdAvanti_Click() {
  View& v = view();
  const Services& services = w_.services;
  WizardState& state = w_.state;
  std::optional<DatiSalvataggio> dati;
  // A connection that could not be opened anew at an earlier Fine is tried
  // again by the check of the database.
  if (state.cnPrincipale != nullptr || !state.sConnessionePrincipale.empty()) {
    dati = DatiSalvataggioDaStato(state, services.texts, w_.program_folder);
    // A chosen price list that cannot be read would leave the installation
    // without its carriers half way through: it is refused before anything
    // is written, and the page waits, so that Indietro can change the choice.
    if (!ListiniLeggibili(*dati)) return;
    // A database another program holds would fail the save's first step
    // and leave the configuration unsaved: the save begins once it can
    // write.
    if (!DatabaseScrivibile()) return;
  }
  salvataggio_ = true;
  // Uscita in the middle of the save would end the program with the working
  // copies moved and no summary: a cancel dialog opened while Fine waited
  // closes, as by Riprende, and the close box no longer opens it.
  w_.navigator.CloseCancelDialog();

  MostraSalvataggio(v, true);
  v.SetText("lblCorso", services.texts.Load(kTestoPreparazione));
  services.application.SetPointer(PointerShape::kHourglass);
  v.Repaint();

  AvanzamentoFine avanzamento(v, services.application);
  EsitoSalvataggio esito;
  if (dati) {
    esito = Salva(*state.cnPrincipale, *dati, passi_, services, avanzamento);
  } else {
    // Start-up keeps the connection for the whole run; without it no step
    // of the product database can be done.
    esito.fallimenti = {
        {Passo::kPulizia, "", ""}, {Passo::kSito, "", ""}, {Passo::kAssegnazioni, "", ""}};
  }

  services.application.SetPointer(PointerShape::kDefault);
  if (esito.rifiuto) {
    // Refused before its first step, nothing written or moved: the page
    // waits again, so that the administrator can mend what the message
    // names and press Fine once more.
    salvataggio_ = false;
    MostraSalvataggio(v, false);
    v.Repaint();
    services.Notify(*esito.rifiuto, MessageIcon::kCritical, kTitoloAttenzione);
    return;
  }
  v.ShowControl("lblOperazione", false);
  v.ShowControl("lblCorso", false);
  if (esito.nazione_non_valida) {
    // The country's folder was refused before anything was written: its
    // message stands in place of the summary.
    v.SetText("lblSalvataggio", *esito.nazione_non_valida);
    v.Repaint();
    services.Notify(*esito.nazione_non_valida, MessageIcon::kCritical, kTitoloAttenzione);
  } else {
    const std::string riepilogo = RiepilogoSalvataggio(esito, services.texts);
    v.SetText("lblSalvataggio", riepilogo);
    v.Repaint();
    // A step that failed makes the summary a warning.
    services.Notify(MessaggioFinale(riepilogo, state.colSiti.size(), services.texts),
                    esito.fallimenti.empty() ? MessageIcon::kInformation : MessageIcon::kExclamation,
                    kTitoloWizard);
  }
  if (state.vMinerAperto || state.SenzaSiti()) {
    pid_t finestra = 0;
    ImportProgram(w_.program_folder, services).AvviaMiner(finestra);
  }
  services.application.End(0);
}

void FrmFine::IniziaAttesa() {
  // Annulla ends the wait; Fine and Indietro wait with it.
  for (const char* button : {"cmdAvanti", "cmdIndietro"}) view().Enable(button, false);
  w_.services.application.SetPointer(PointerShape::kArrowHourglass);
  in_attesa_ = true;
  attesa_annullata_ = false;
}

void FrmFine::FineAttesa() {
  View& v = view();
  in_attesa_ = false;
  w_.services.application.SetPointer(PointerShape::kDefault);
  for (const char* label : {"lblOperazione", "lblCorso"}) v.ShowControl(label, false);
  for (const char* button : {"cmdAvanti", "cmdIndietro", "cmdAnnulla"}) v.Enable(button, true);
}

bool FrmFine::ContinuaAttesa() {
  w_.services.application.ProcessPendingEvents();
  return !attesa_annullata_ && !w_.services.application.Ended();
}

bool FrmFine::ListiniLeggibili(const DatiSalvataggio& dati) {
  const Services& services = w_.services;
  IniziaAttesa();
  const std::optional<ListinoIllegibile> illeggibile =
      VerificaListiniScelti(dati, services.texts, [this] { return ContinuaAttesa(); });
  FineAttesa();
  if (!illeggibile) return true;
  if (!illeggibile->annullata) {
    services.Notify(illeggibile->messaggio, MessageIcon::kCritical, kTitoloAttenzione);
  }
  return false;
}

bool FrmFine::RiapriDatabase(std::string* causa) {
  WizardState& state = w_.state;
  if (state.sConnessionePrincipale.empty()) return false;
  // Closed first: a connection of this process still open on a file would
  // hand the new one the read-only index it opened.
  state.cnPrincipale.reset();
  try {
    state.cnPrincipale = db::Open(state.sConnessionePrincipale, state.opzioniConnessionePrincipale);
    return true;
  } catch (const db::DbError& e) {
    if (causa != nullptr) *causa = DescribeError(e);
    return false;
  }
}

bool FrmFine::DatabaseScrivibile() {
  View& v = view();
  const Services& services = w_.services;
  WizardState& state = w_.state;
  AttesaDatabase attesa;
  attesa.tentativo_fallito = [&](int tentativo) {
    if (tentativo == 1) {
      for (const char* label : {"lblOperazione", "lblCorso"}) v.ShowControl(label, true);
    }
    v.SetText("lblCorso", services.texts.Load(kTestoAttesaDatabase) + std::to_string(tentativo));
    v.Repaint();
  };
  attesa.continua = [this] { return ContinuaAttesa(); };
  // The wait on the connection there is; without one (it could not be
  // opened anew), the cause of that.
  auto attendi = [&]() -> std::optional<DatabaseNonScrivibile> {
    std::string causa;
    if (state.cnPrincipale == nullptr && !RiapriDatabase(&causa)) {
      return DatabaseNonScrivibile{causa, false};
    }
    return AttendiDatabaseScrivibile(*state.cnPrincipale, services.clock, attesa,
                                     tentativi_database_);
  };
  for (;;) {
    IniziaAttesa();
    std::optional<DatabaseNonScrivibile> motivo = attendi();
    // The connection refuses the write as it was opened (a file SQLite
    // opened read-only stays so for it): opened anew, it finds the database
    // as the administrator has left it.
    if (motivo && !motivo->occupato && !motivo->annullata && state.cnPrincipale != nullptr &&
        !state.sConnessionePrincipale.empty()) {
      std::string causa;
      motivo = RiapriDatabase(&causa) ? attendi() : DatabaseNonScrivibile{causa, false};
    }
    FineAttesa();
    if (!motivo) return true;
    if (motivo->annullata) return false;
    const std::string testo = MessaggioDatabase(*motivo, services.texts);
    if (!motivo->occupato) {
      ScriviLog(w_.program_folder, RigaLogDatabase(*motivo, services.texts));
      services.Notify(testo, MessageIcon::kCritical, kTitoloAttenzione);
      return false;
    }
    if (services.Ask(testo, MessageIcon::kQuestion, kTitoloAttenzione) != MessageAnswer::kYes) {
      ScriviLog(w_.program_folder, RigaLogDatabase(*motivo, services.texts));
      return false;
    }
  }
}

void FrmFine::cmdAnnulla_Click() {
  if (in_attesa_) {
    attesa_annullata_ = true;
  } else {
    Page::cmdAnnulla_Click();
  }
}

void FrmFine::Form_QueryUnload() {
  if (!salvataggio_) Page::Form_QueryUnload();
}

void FrmFine::cmdIndietro_Click() {
  w_.navigator.Form<FrmCommesse>().cmdIndietro_Click();
  w_.navigator.Hide(*this);
}

DatiSalvataggio DatiSalvataggioDaStato(const WizardState& s, const Texts& texts,
                                       const fs::path& program_folder) {
  DatiSalvataggio d;
  d.tipo_sessione = s.TipoSessione;
  d.program_folder = program_folder;
  d.cartella_listini = s.frmCarrier.sCartellaListini;
  d.work_dir = s.sWorkDir;
  for (const VoceCarrier& voce : s.frmCarrier.lstSelezionati) {
    const std::string& file = FileDellaVoce(s.asFileCarrier, voce);
    if (!file.empty()) d.file_scelti.push_back(file);
  }
  d.file_principale = s.vFileCarrierPrincipale;
  d.file_urbano = s.vFileCarrierUrbano;
  d.carrier_principale = s.sCarrierPrincipale;
  d.carrier_urbano = s.sCarrierUrbano;
  d.cambio_nazione = CambioNazioneRichiesto(texts, s.frmArea.bNuovoSito, s.frmArea.cboNazione.Text,
                                            s.frmArea.sNazioneSito);
  d.nazione.program_folder = program_folder;
  d.nazione.work_dir = s.sWorkDir;
  d.nazione.ini_principale = s.sIniPrincipale;
  d.nazione.nazione_sito = s.frmArea.sNazioneSito;
  d.nazione.nazione_scelta = s.frmArea.cboNazione.Text;

  DatiAdattamenti& adattamenti = d.adattamenti.emplace();
  adattamenti.file_urbano = s.vFileCarrierUrbano;
  adattamenti.file_principale = s.vFileCarrierPrincipale;
  adattamenti.prefisso_area = s.frmArea.sPrefissoArea;
  adattamenti.codice_nazione = s.frmArea.sCodiceNazione;
  adattamenti.ha_locali = s.bHaLocali;
  adattamenti.gruppo_locali = s.sGruppoLocali;
  adattamenti.carrier_urbano = s.sCarrierUrbano;
  adattamenti.gruppo_urbano_scelto = s.frmSceltaUrbano.Text;
  adattamenti.gruppi_speciali = s.frmProprietaCarrier.cboGruppi;
  // Resolved without regard to case when read, after a change of country.
  adattamenti.prefissi = program_folder / "Prefissi.mdb";

  DatiSito& sito = d.sito;
  sito.tipo_sessione = s.TipoSessione;
  sito.codice = s.sCodiceSito;
  sito.nome = s.sNomeSito;
  sito.file_dati = s.sFileDatiSito;
  sito.marca = s.sMarcaSelezionata;
  sito.modello = s.sModelloSelezionato;
  sito.nazione = s.frmArea.cboNazione.Text;
  sito.area = s.frmArea.cboArea.Text;
  sito.codice_nazione = s.frmArea.sCodiceNazione;

  if (!s.sConnessionePrincipale.empty()) {
    d.nuova_connessione = [testo = s.sConnessionePrincipale,
                           opzioni = s.opzioniConnessionePrincipale] {
      return db::Open(testo, opzioni);
    };
  }

  DatiAssegnazioni& a = d.assegnazioni;
  a.tipo_sessione = s.TipoSessione;
  a.codice_sito = s.sCodiceSito;
  a.work_dir = s.sWorkDir;
  a.gruppo_locali = s.sGruppoLocali;
  a.gruppi_speciali = s.frmProprietaCarrier.cboGruppi;
  a.ha_adiacenti = s.bHaAdiacenti;
  a.ha_regionali = s.bHaRegionali;
  a.scelto_adiacenti = s.frmSceltaGruppoAdiacenti.Text;
  a.scelto_regionali = s.frmSceltaRegionali.Text;
  a.scelto_urbano = s.frmSceltaUrbano.Text;
  a.tassazione_scatti = s.bTariffazioneAScatti;
  a.costo_scatto = s.rCostoScatto;
  return d;
}

PassiEsterni PassiDelProgramma(Context& w) {
  PassiEsterni passi;
  passi.collegamento_avvio = [&w] {
    std::string errore;
    std::optional<Collegamento> c =
        CollegamentiMiner(w).CollegamentoAvvioMiner(kAvvioMinerFinale, &errore);
    VerificaCollegamento(errore);
    return c;
  };
  passi.collegamenti_miner = [&w](db::Connection& conn) {
    std::string errore;
    std::optional<Collegamento> c =
        CollegamentiMiner(w).CollegamentoVerificaDriver(&conn, w.state.sWorkDir, &errore);
    VerificaCollegamento(errore);
    return c;
  };
  return passi;
}

}  // namespace narvos::wizard
