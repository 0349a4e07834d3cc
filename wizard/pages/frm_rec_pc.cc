/*
 * Builds and drives the page for the local recorder's device and serial port, set on the common
 * recorder page layout. Form_Load lists the device kinds from WizardState::asDispositivi, each
 * with its vector index as item data. Conta then probes the ports, and the first port and the
 * first device are selected. LeggiIniRecorder may later overwrite both combos from the settings
 * file. Avanti stops with a warning when no port text is shown; otherwise it moves on to
 * frmParametri.
 */
#include "wizard/pages/frm_rec_pc.h"

#include "platform/serial.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_parametri.h"
#include "wizard/pages/frm_recorder.h"

namespace narvos::wizard {

namespace {

// The warning shown by Avanti when cboSeriale shows no port.
constexpr int kPortaInUso = 2705;

// Both ends of the probed range are included: OpenablePorts gets 1 and 100.
constexpr int kPrimaPorta = 1;
constexpr int kUltimaPorta = 100;

}  // namespace

FormDesign DisegnoFrmRecPc() {
  FormDesign d = DisegnoPaginaRecorder("frmRecPc", "2700;",
                                       {.suggerimento_tag = "21;", .consiglio_caption = "Nessuno"},
                                       "2606;", "lblTitolo", "2701;");
  d.controls.push_back({.name = "lblDispositivo",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1100, 6400, 300},
                        .tag = "2702;"});
  d.controls.push_back({.name = "cboDispositivo",
                        .kind = ControlKind::kCombo,
                        .rect = {600, 1450, 3000, 315},
                        .editable = false});
  d.controls.push_back({.name = "lblSeriale",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 2000, 6400, 300},
                        .tag = "2703;"});
  d.controls.push_back({.name = "cboSeriale",
                        .kind = ControlKind::kCombo,
                        .rect = {600, 2350, 1800, 315},
                        .editable = false});
  d.controls.push_back({.name = "lblAiuto",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 2900, 6400, 500},
                        .tag = "2704;"});
  return d;
}

FrmRecPc::FrmRecPc(Context& w) : Page(w, DisegnoFrmRecPc()) {}

void FrmRecPc::Form_Load() {
  ImpostaForm(*this);
  const std::vector<VoceRecorder>& dispositivi = w_.state.asDispositivi;
  for (size_t i = 0; i < dispositivi.size(); ++i) {
    // The item data is the index into asDispositivi, so a selected item leads back to its
    // VoceRecorder.
    view().AddItem("cboDispositivo", dispositivi[i].sTesto, static_cast<int64_t>(i));
  }
  // Conta runs before any port is selected because it clears cboSeriale first.
  Conta();
  // With no port that opens, nothing is selected, cboSeriale shows no text, and Avanti later
  // warns.
  if (!view().Items("cboSeriale").empty()) view().SetListIndex("cboSeriale", 0);
  if (!dispositivi.empty()) view().SetListIndex("cboDispositivo", 0);
}

void FrmRecPc::Form_Activate() { view().SetFocus("cmdAvanti"); }

void FrmRecPc::Conta() {
  view().ClearItems("cboSeriale");
  // One port object serves every open attempt in the range.
  serial::TermiosSerialPort porta;
  const std::vector<int> aperte = serial::OpenablePorts(
      porta, kPrimaPorta, kUltimaPorta, [this] { w_.services.application.ProcessPendingEvents(); });
  // The shown text is the port's name, and the item data keeps its number.
  for (const int numero : aperte) view().AddItem("cboSeriale", serial::PortName(numero), numero);
}

void FrmRecPc::cmdAvanti_Click() {
  // The check looks at the shown text, which stays empty when the probe found no port or none is
  // selected.
  if (view().Text("cboSeriale").empty()) {
    w_.services.Notify(w_.services.texts.Load(kPortaInUso), MessageIcon::kExclamation,
                       kTitoloAttenzione);
    return;
  }
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmParametri>());
}

void FrmRecPc::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmRecorder>());
}

}  // namespace narvos::wizard
