/*
 * Recorder page for the serial line's speed, data bits, parity, stop bits and handshake. Form_Load
 * fills the lists, taking the parity and handshake texts from w_.state, and selects the defaults.
 * Each activation reads the device chosen on FrmRecPc. For the call buffer it rebuilds the speed
 * list with the high speeds, forces 9600 and locks the handshake. Avanti and Indietro move to the
 * recorder's end page or back to FrmRecPc.
 */
#include "wizard/pages/frm_parametri.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_end_recorder.h"
#include "wizard/pages/frm_rec_pc.h"
#include "wizard/pages/frm_recorder.h"
#include "wizard/recorder/settings_file.h"

namespace narvos::wizard {

namespace {

// The entries selected as the page loads.
constexpr int kVelocitaIniziale = 1;   // 9600, or 57600 among the high speeds
constexpr int kBitDatiIniziale = 1;    // 8
constexpr int kParitaIniziale = 0;     // none
constexpr int kBitStopIniziale = 0;    // 1
constexpr int kHandshakeIniziale = 2;  // hardware
// 9600 among the high speeds.
constexpr int kVelocitaBuffer = 4;

// One caption and its list, a row of the page.
void Riga(FormDesign& d, std::string etichetta, std::string tag, std::string lista, int top) {
  // The label sits 40 units lower than its combo to line up with it; it ends at 3200, just left of
  // the combo at 3300.
  d.controls.push_back({.name = std::move(etichetta),
                        .kind = ControlKind::kLabel,
                        .rect = {1200, top + 40, 2000, 255},
                        .tag = std::move(tag)});
  d.controls.push_back({.name = std::move(lista),
                        .kind = ControlKind::kCombo,
                        .rect = {3300, top, 2200, 315},
                        .editable = false});
}

}  // namespace

FormDesign DisegnoFrmParametri() {
  FormDesign d = DisegnoPaginaRecorder("frmParametri", "2400;",
                                       {.suggerimento_tag = "21;", .consiglio_tag = "2407;"},
                                       "2606;", "lblTitolo", "2407;");
  d.controls.push_back({.name = "lblDomanda",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1080, 6400, 300},
                        .tag = "2401;"});
  // Rows are 400 units apart, from 1500 down to 3100.
  Riga(d, "lblVelocita", "2402;", "cboVelocita", 1500);
  Riga(d, "lblBitDati", "2403;", "cboBitDati", 1900);
  Riga(d, "lblParità", "2404;", "cboParita", 2300);
  Riga(d, "lblBitStop", "2405;", "cboBitStop", 2700);
  Riga(d, "lblHandshake", "2406;", "cboHandshake", 3100);
  return d;
}

FrmParametri::FrmParametri(Context& w) : Page(w, DisegnoFrmParametri()) {}

void FrmParametri::Form_Load() {
  ImpostaForm(*this);
  View& v = view();
  // Nothing is chosen yet at load, so no entry is re-selected here and the defaults below decide.
  ComboVelocita(BufferNarvo());
  for (const char* bit : {"7", "8"}) v.AddItem("cboBitDati", bit);
  for (const char* stop : {"1", "2"}) v.AddItem("cboBitStop", stop);
  const WizardState& s = w_.state;
  for (size_t i = 0; i < s.asParita.size(); ++i) {
    // Item data is the entry's index in asParita, which maps a choice back to the array.
    v.AddItem("cboParita", s.asParita[i].sTesto, static_cast<int64_t>(i));
  }
  for (size_t i = 0; i < s.asHandshake.size(); ++i) {
    v.AddItem("cboHandshake", s.asHandshake[i].sTesto, static_cast<int64_t>(i));
  }
  v.SetListIndex("cboVelocita", kVelocitaIniziale);
  v.SetListIndex("cboBitDati", kBitDatiIniziale);
  v.SetListIndex("cboParita", kParitaIniziale);
  v.SetListIndex("cboBitStop", kBitStopIniziale);
  // Index 2 is selected only when there are at least three handshake entries.
  if (static_cast<int>(s.asHandshake.size()) > kHandshakeIniziale) {
    v.SetListIndex("cboHandshake", kHandshakeIniziale);
  }
}

void FrmParametri::Form_Activate() {
  View& v = view();
  v.SetFocus("cmdAvanti");
  const bool buffer = BufferNarvo();
  // Example: 4800 stays selected across the rebuild, but 115200 has no match once the buffer is
  // deselected, so no entry is re-selected.
  ComboVelocita(buffer);
  // The call buffer fixes its flow control; another device chosen after it
  // gets the list back.
  v.Enable("cboHandshake", !buffer);
  v.Enable("lblHandshake", !buffer);
  // Every activation with the buffer resets the speed to 9600 (index 4 of the high list),
  // replacing any earlier choice.
  if (buffer) v.SetListIndex("cboVelocita", kVelocitaBuffer);
}

void FrmParametri::ComboVelocita(bool alte) {
  View& v = view();
  const std::string scelta = v.Text("cboVelocita");
  v.ClearItems("cboVelocita");
  if (alte) {
    for (const char* s : {"115200", "57600", "38400"}) v.AddItem("cboVelocita", s);
  }
  for (const char* s : {"19200", "9600", "4800", "2400", "1200"}) v.AddItem("cboVelocita", s);
  if (!alte) {
    for (const char* s : {"600", "300"}) v.AddItem("cboVelocita", s);
  }
  const std::vector<std::string> voci = v.Items("cboVelocita");
  for (size_t i = 0; i < voci.size(); ++i) {
    if (voci[i] == scelta) {
      v.SetListIndex("cboVelocita", static_cast<int>(i));
      return;
    }
  }
}

bool FrmParametri::BufferNarvo() {
  // Reads the live combo of the FrmRecPc page the navigator holds, so it follows whatever is
  // chosen there now.
  return w_.navigator.Form<FrmRecPc>().view().ListIndex("cboDispositivo") == kRigaBufferNarvo;
}

void FrmParametri::cmdAvanti_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmEndRecorder>());
}

void FrmParametri::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmRecPc>());
}

}  // namespace narvos::wizard
