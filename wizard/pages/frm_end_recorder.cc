/*
 * Runs the last recorder page. Form_Activate adjusts labels, the chkFine box and the Avanti
 * caption to the session type, and chkFine_Click keeps the caption in step with the box. In a
 * recorder-only session, or in a complete session with chkFine ticked, InstallaETermina saves the
 * recorder settings (only when frmRecorder's optSi is selected) and ends the application.
 * Otherwise Avanti continues to the driver page. ValoriPagineRecorder collects the settings from
 * the FrmRecPc and FrmParametri views.
 */
#include "wizard/pages/frm_end_recorder.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/launchers/miner_launchers.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_parametri.h"
#include "wizard/pages/frm_rec_pc.h"
#include "wizard/pages/frm_rec_remoto.h"
#include "wizard/pages/frm_recorder.h"
#include "wizard/recorder/installation.h"

namespace narvos::wizard {

namespace {

// Text identifiers passed to texts.Load.
constexpr int kAvanti = 9;
constexpr int kFine = 10;
constexpr int kSelezioneCompleta = 1603;
constexpr int kSelezioneRecorder = 1606;

}  // namespace

FormDesign DisegnoFrmEndRecorder() {
  FormDesign d = DisegnoPaginaRecorder(
      "frmEndRecorder", "1600;", {.suggerimento_tag = "21;", .consiglio_tag = "1604;"}, "1605;");
  d.controls.push_back({.name = "lblAvanti",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1080, 6400, 300},
                        .tag = "1601;"});
  d.controls.push_back({.name = "lblSessione2",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1500, 6400, 700},
                        .tag = "1602;"});
  // lblDaFare has the same rect as lblSessione2, and Form_Activate shows only one of the two for
  // each session type.
  d.controls.push_back({.name = "lblDaFare",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1500, 6400, 700},
                        .tag = "1608;"});
  d.controls.push_back({.name = "lblSelezione",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 2350, 6400, 700},
                        .tag = "1603;"});
  d.controls.push_back({.name = "chkFine",
                        .kind = ControlKind::kCheck,
                        .rect = {600, 3200, 6400, 300},
                        .tag = "1607;"});
  return d;
}

FrmEndRecorder::FrmEndRecorder(Context& w) : Page(w, DisegnoFrmEndRecorder()) {
  view().OnClick("chkFine", [this] { chkFine_Click(); });
}

void FrmEndRecorder::Form_Load() { ImpostaForm(*this); }

void FrmEndRecorder::Form_Activate() {
  View& v = view();
  const Texts& texts = w_.services.texts;
  v.SetFocus("cmdAvanti");
  // Only the recorder and complete sessions change the page; any other type keeps the designed
  // state.
  switch (w_.state.TipoSessione) {
    case kSessioneRecorder:
      v.ShowControl("chkFine", false);
      v.ShowControl("lblSessione2", false);
      v.SetText("cmdAvanti", texts.Load(kFine));
      v.SetText("lblSelezione", texts.Load(kSelezioneRecorder));
      v.ShowControl("lblDaFare", true);
      break;
    case kSessioneCompleta:
      v.ShowControl("lblDaFare", false);
      v.ShowControl("chkFine", true);
      v.ShowControl("lblSessione2", true);
      v.SetText("lblSelezione", texts.Load(kSelezioneCompleta));
      v.SetText("cmdAvanti", texts.Load(kAvanti));
      break;
    default:
      break;
  }
}

void FrmEndRecorder::chkFine_Click() {
  // The caption follows the box: ticked shows the Fine text, unticked the Avanti text, matching
  // what cmdAvanti_Click will do.
  view().SetText("cmdAvanti", w_.services.texts.Load(view().Value("chkFine") ? kFine : kAvanti));
}

void FrmEndRecorder::cmdAvanti_Click() {
  switch (w_.state.TipoSessione) {
    case kSessioneRecorder:
      InstallaETermina();
      break;
    case kSessioneCompleta:
      // In a complete session the box decides between finishing here and going on to the driver
      // part.
      if (view().Value("chkFine")) {
        InstallaETermina();
      } else {
        w_.navigator.ShowNext(*this, w_.navigator.Form<FrmDriver>());
      }
      break;
    default:
      break;
  }
}

void FrmEndRecorder::InstallaETermina() {
  Navigator& nav = w_.navigator;
  // The settings and the launcher are written only when optSi is selected. The wizard ends either
  // way.
  if (nav.Form<FrmRecorder>().view().Value("optSi")) {
    SalvaRecorder(w_, ValoriPagineRecorder(nav));
    CreaCollegamentoAvvioMiner(w_, kAvvioMinerRecorder);
  }
  w_.services.application.End(0);
}

void FrmEndRecorder::cmdIndietro_Click() {
  Navigator& nav = w_.navigator;
  // Back returns to the remote page or the parameters page, depending on which branch the session
  // took.
  if (w_.state.bPercorsoRemoto) {
    nav.ShowNext(*this, nav.Form<FrmRecRemoto>());
  } else {
    nav.ShowNext(*this, nav.Form<FrmParametri>());
  }
}

void FrmEndRecorder::cmdFine_Click() { ScaricaTutteLeForm(w_.navigator); }

ImpostazioniRecorder ValoriPagineRecorder(Navigator& navigator) {
  const WizardState& s = navigator.context().state;
  const View& rec_pc = navigator.Form<FrmRecPc>().view();
  const View& parametri = navigator.Form<FrmParametri>().view();
  // The port, speed, data bits and stop bits are taken as the combo texts. Device, flow control
  // and parity go through CodiceSelezionato, which maps the selected row into the matching state
  // array.
  return {.porta = rec_pc.Text("cboSeriale"),
          .dispositivo = CodiceSelezionato(s.asDispositivi, rec_pc, "cboDispositivo"),
          .handshake = CodiceSelezionato(s.asHandshake, parametri, "cboHandshake"),
          .baud = parametri.Text("cboVelocita"),
          .bit_dati = parametri.Text("cboBitDati"),
          .parita = CodiceSelezionato(s.asParita, parametri, "cboParita"),
          .stop = parametri.Text("cboBitStop")};
}

}  // namespace narvos::wizard
