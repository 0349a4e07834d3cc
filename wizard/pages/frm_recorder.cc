/*
 * Holds the design builder that all recorder pages share, and the first recorder page.
 * DisegnoPaginaRecorder starts a page with the common frame and puts the configuration kind label,
 * plus an optional title, into the fraSfondo band. FrmRecorder's Form_Load selects optSi and fills
 * the recorder tables in the shared state. LeggiIniRecorder later reads asDispositivi, asHandshake
 * and asParita from those tables. Avanti either reads the local settings file into frmRecPc and
 * frmParametri through LeggiIniRecorder, or takes the remote branch. Each branch sets
 * WizardState::bPercorsoRemoto, which records which path was taken.
 */
#include "wizard/pages/frm_recorder.h"

#include "shared/recorder_ini.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/pages/frm_parametri.h"
#include "wizard/pages/frm_rec_pc.h"
#include "wizard/pages/frm_rec_remoto.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/recorder/settings_file.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

FormDesign DisegnoPaginaRecorder(std::string name, std::string tag, const TestiSuggerimento& testi,
                                 std::string tag_tipo, std::string titolo, std::string tag_titolo) {
  FormDesign d{.name = std::move(name),
               .caption = "wizardcfg di Narvo’s",
               .tag = std::move(tag),
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  // The frame controls come first. The header labels added after them name fraSfondo as their
  // container.
  d.controls = FrameControls(testi);
  d.controls.push_back({.name = "lblTipoConfigurazione",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 150, 6900, 255},
                        .tag = std::move(tag_tipo),
                        .container = "fraSfondo"});
  // With the default empty title, no title label is added and tag_titolo is ignored.
  if (!titolo.empty()) {
    d.controls.push_back({.name = std::move(titolo),
                          .kind = ControlKind::kLabel,
                          .rect = {480, 420, 6600, 480},
                          .tag = std::move(tag_titolo),
                          .container = "fraSfondo"});
  }
  return d;
}

FormDesign DisegnoFrmRecorder() {
  FormDesign d = DisegnoPaginaRecorder("frmRecorder", "2600;",
                                       {.suggerimento_tag = "21;", .consiglio_tag = "2605;"},
                                       "2606;", "lblTitolo", "2601;");
  d.controls.push_back({.name = "lblDescrizione",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1080, 6400, 700},
                        .tag = "2601;"});
  d.controls.push_back({.name = "lblDomanda",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1900, 6400, 500},
                        .tag = "2602;"});
  d.controls.push_back({.name = "optSi",
                        .kind = ControlKind::kOption,
                        .rect = {840, 2480, 2400, 300},
                        .caption = "&Si",
                        .tag = "2603;"});
  d.controls.push_back({.name = "optNo",
                        .kind = ControlKind::kOption,
                        .rect = {840, 2840, 2400, 300},
                        .caption = "&No",
                        .tag = "2604;"});
  return d;
}

FrmRecorder::FrmRecorder(Context& w) : Page(w, DisegnoFrmRecorder()) {}

void FrmRecorder::Form_Load() {
  ImpostaForm(*this);
  // Because optSi is selected on load, Avanti with no change takes the local branch.
  view().SetValue("optSi", true);
  CaricaTabelleRecorder(w_.state, w_.services.texts);
}

void FrmRecorder::Form_Activate() { view().SetFocus("cmdAvanti"); }

void FrmRecorder::cmdAvanti_Click() {
  Navigator& nav = w_.navigator;
  if (view().Value("optSi")) {
    const FixedWords& parole = w_.state.parole;
    // The settings file is program folder / sDirRecorder / sIniRecorder.
    const fs::path file = w_.program_folder / parole.sDirRecorder / parole.sIniRecorder;
    const std::vector<std::string> siti =
        recini::RecorderIni(file).Keys(recini::kSiti, recini::kListBuffer);
    // With two or more sites, Avanti returns without a message and without changing
    // bPercorsoRemoto.
    if (siti.size() > 1) return;
    // With no site, the local pages keep their defaults. The result of LeggiIniRecorder is not
    // used here.
    if (siti.size() == 1) LeggiIniRecorder(nav, siti.front(), file);
    // False marks the local branch and true marks the remote one; the value is set before the next
    // page is shown.
    w_.state.bPercorsoRemoto = false;
    nav.ShowNext(*this, nav.Form<FrmRecPc>());
  } else if (view().Value("optNo")) {
    w_.state.bPercorsoRemoto = true;
    nav.ShowNext(*this, nav.Form<FrmRecRemoto>());
  }
}

void FrmRecorder::cmdIndietro_Click() {
  Navigator& nav = w_.navigator;
  if (w_.state.bArgomentoUno) {
    nav.ShowNext(*this, nav.Form<FrmInizio>());
  } else {
    nav.ShowNext(*this, nav.Form<FrmSceltaSessione>());
  }
}

bool LeggiIniRecorder(Navigator& navigator, std::string_view sezione, const fs::path& file) {
  // The state is only read here, for the tables that turn file values into combo entries.
  const WizardState& s = navigator.context().state;
  const recini::RecorderIni ini(file);
  // Asking the navigator for the form creates the page if needed. Its view is filled directly,
  // without showing the page.
  View& rec_pc = navigator.Form<FrmRecPc>().view();
  LeggiCom(ini, sezione, rec_pc);
  LeggiDispositivo(ini, sezione, rec_pc, s.asDispositivi);
  View& parametri = navigator.Form<FrmParametri>().view();
  // frmParametri's view is taken only after frmRecPc holds the device read from the file.
  LeggiHandshake(ini, sezione, parametri, s.asHandshake);
  LeggiBaud(ini, sezione, parametri);
  LeggiBitDati(ini, sezione, parametri);
  LeggiParita(ini, sezione, parametri, s.asParita);
  return LeggiStop(ini, sezione, parametri);
}

}  // namespace narvos::wizard
