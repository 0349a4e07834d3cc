/*
 * Runs the page that closes the driver part of the wizard. Form_Activate shows the detected pair
 * and sets the captions by session type: Fine for a driver-only session, Avanti for a complete
 * one. In a complete session Avanti moves on to the area page. In a driver-only session Avanti
 * writes the pair into the first Siti row and writes the Miner launchers. It then starts the
 * import program when needed and ends the application. Other session types make both Activate and
 * Avanti do nothing.
 */
#include "wizard/pages/frm_end_driver.h"

#include <sys/types.h>

#include "platform/causes.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/launchers/miner_launchers.h"
#include "wizard/miner/import_program.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_driver.h"

namespace narvos::wizard {

namespace {

// Text identifiers passed to texts.Load.
constexpr int kStringaFine = 10;
constexpr int kStringaAvanti = 9;
constexpr int kPremereFine = 1502;
constexpr int kSelezionareAvanti = 1503;
constexpr int kIndividuato = 1506;
constexpr int kFineConfigurazioneDriver = 1508;

}  // namespace

FormDesign DisegnoFrmEndDriver() {
  FormDesign d = DisegnoPagina("frmEndDriver", "1500;",
                               {.suggerimento_tag = "21;",
                                .consiglio_caption = "Suggerimento Non presente",
                                .consiglio_tag = "1504;"});
  d.controls.push_back({.name = "lblTipoConfigurazione",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 300, 6900, 400},
                        .caption = "Driver del centralino individuato",
                        .tag = "1505;",
                        .container = "fraSfondo"});
  d.controls.push_back({.name = "lblDaFare",
                        .kind = ControlKind::kLabel,
                        .rect = {2160, 1080, 5100, 600},
                        .visible = false});
  d.controls.push_back({.name = "lblSelezione",
                        .kind = ControlKind::kLabel,
                        .rect = {2160, 1860, 5100, 720},
                        .tag = "1503;"});
  return d;
}

FrmEndDriver::FrmEndDriver(Context& w) : Page(w, DisegnoFrmEndDriver()) {}

void FrmEndDriver::Form_Load() { ImpostaForm(*this); }

void FrmEndDriver::Form_Activate() {
  View& v = view();
  const Texts& t = w_.services.texts;
  v.SetFocus("cmdAvanti");
  const int tipo = w_.state.TipoSessione;
  // For any other session type the labels and captions stay as they were designed.
  if (tipo != kSessioneSoloDriver && tipo != kSessioneCompleta) return;
  v.ShowControl("lblDaFare", true);
  v.SetText("lblDaFare",
            t.Load(kIndividuato) + " " + sMarcaCentralino + " " + sModelloCentralino + ".");
  if (tipo == kSessioneSoloDriver) {
    v.SetText("cmdAvanti", t.Load(kStringaFine));
    v.SetText("lblSelezione", t.Load(kPremereFine));
    v.SetText("lblTipoConfigurazione", t.Load(kFineConfigurazioneDriver));
  } else {
    v.SetText("lblSelezione", t.Load(kSelezionareAvanti));
    v.SetText("cmdAvanti", t.Load(kStringaAvanti));
  }
}

void FrmEndDriver::cmdAvanti_Click() {
  WizardState& s = w_.state;
  if (s.TipoSessione == kSessioneCompleta) {
    w_.navigator.ShowNext(*this, w_.navigator.Form<FrmArea>());
    return;
  }
  if (s.TipoSessione != kSessioneSoloDriver) return;

  // With no connection, Avanti returns without writing anything.
  if (s.cnPrincipale == nullptr) return;  // start-up always leaves a connection
  try {
    // The pair written here comes from the shared state that the driver page's AggiornaSelezione
    // filled, not from this page's fields. It goes into the row with the lowest lPKId.
    const db::Value coppia[] = {s.sMarcaSelezionata, s.sModelloSelezionato};
    s.cnPrincipale->Execute(
        "UPDATE Siti SET sMarca = ?, sModello = ? WHERE lPKId = (SELECT MIN(lPKId) FROM Siti)",
        coppia);
  } catch (const db::DbError& e) {
    w_.services.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
    return;
  }
  // The launchers are written only after the update succeeded.
  CreaCollegamentiMiner(w_);
  // The import program restarts if it was open at start-up or if there were no sites.
  if (s.vMinerAperto || s.SenzaSiti()) {
    pid_t finestra = 0;
    ImportProgram(w_.program_folder, w_.services).AvviaMiner(finestra);
  }
  w_.services.application.End(0);
}

void FrmEndDriver::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmDriver>());
}

}  // namespace narvos::wizard
