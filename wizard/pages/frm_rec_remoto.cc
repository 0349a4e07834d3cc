/*
 * Builds and drives the page for a recorder on another PC. The design adds a description, two path
 * rows made by Percorso (a caption, a text box and a browse button) and a help label. The
 * constructor wires the two browse buttons to Sfoglia. Avanti hands both boxes, together with the
 * settings file name and data file name fixed in WizardState::parole, to ControllaPercorsiRemoti.
 * A result with message 0 goes on to frmEndRecorder; any other result shows that message and moves
 * the focus to the box the check names. The paths are not copied anywhere on this page.
 */
#include "wizard/pages/frm_rec_remoto.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_end_recorder.h"
#include "wizard/pages/frm_recorder.h"

namespace narvos::wizard {

namespace {

// The only message that gets the typed text file path added after it.
constexpr int kTestoNomeErrato = 20602;

// Each filter is pairs of description and pattern split by "|": the file's own type first, then
// all files.
constexpr std::string_view kFiltroIni = "INI  (*.ini)|*.ini|Tutti i file (*.*)|*.*";
constexpr std::string_view kFiltroTesto = "TXT  (*.txt)|*.txt|Tutti i file (*.*)|*.*";

// A box, its caption above it and its browse button at its right.
void Percorso(FormDesign& d, std::string etichetta, std::string tag, std::string casella,
              std::string sfoglia, int top) {
  d.controls.push_back({.name = std::move(etichetta),
                        .kind = ControlKind::kLabel,
                        .rect = {600, top, 6400, 255},
                        .tag = std::move(tag)});
  // The box sits 300 below the caption's top. With a height of 315 it spans top+300 to top+615.
  d.controls.push_back({.name = std::move(casella),
                        .kind = ControlKind::kText,
                        .rect = {600, top + 300, 5000, 315}});
  // The button starts at 5760, 160 to the right of the box's edge at 600+5000=5600. It runs from
  // top+285 to top+630, so it reaches 15 above and 15 below the box.
  d.controls.push_back({.name = std::move(sfoglia),
                        .kind = ControlKind::kButton,
                        .rect = {5760, top + 285, 1155, 345},
                        .caption = "&Sfoglia...",
                        .tag = "2803;"});
}

}  // namespace

FormDesign DisegnoFrmRecRemoto() {
  FormDesign d = DisegnoPaginaRecorder("frmRecRemoto", "2800;",
                                       {.suggerimento_tag = "21;", .consiglio_caption = "Nessuno"},
                                       "2908;", "lbldomanda", "2801;");
  d.controls.push_back({.name = "lblDescrizione",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 1080, 6400, 300},
                        .tag = "2802;"});
  Percorso(d, "lblIni", "2805;", "txtPath", "cmdSfoglia", 1500);
  // The second row starts at 2250. That is below the first row's button, which ends at
  // 1500+630=2130.
  Percorso(d, "lblTxt", "2806;", "txtPathTesto", "cmdSfogliaTesto", 2250);
  d.controls.push_back({.name = "lblAiuto",
                        .kind = ControlKind::kLabel,
                        .rect = {600, 3050, 6400, 500},
                        .tag = "2804;"});
  return d;
}

FrmRecRemoto::FrmRecRemoto(Context& w) : Page(w, DisegnoFrmRecRemoto()) {
  // The browse buttons are not Page handlers, so they are wired here once for the page's lifetime.
  view().OnClick("cmdSfoglia", [this] { cmdSfoglia_Click(); });
  view().OnClick("cmdSfogliaTesto", [this] { cmdSfogliaTesto_Click(); });
}

void FrmRecRemoto::Form_Load() { ImpostaForm(*this); }

void FrmRecRemoto::Form_Activate() { view().SetFocus("cmdAvanti"); }

void FrmRecRemoto::cmdAvanti_Click() {
  const Services& services = w_.services;
  // The text path is kept so the wrong-name message can quote it exactly as typed.
  const std::string testo = view().Text("txtPathTesto");
  const EsitoPercorsiRemoti esito =
      ControllaPercorsiRemoti(view().Text("txtPath"), testo, w_.state.parole.sIniRecorder,
                              w_.state.parole.sFileDatiRecorder);
  // Message 0 means the check found nothing to report.
  if (esito.messaggio == 0) {
    w_.navigator.ShowNext(*this, w_.navigator.Form<FrmEndRecorder>());
    return;
  }
  std::string messaggio = services.texts.Load(esito.messaggio);
  // For example, the message text, then " - ", then the contents of txtPathTesto.
  if (esito.messaggio == kTestoNomeErrato) messaggio += " - " + testo;
  services.Notify(std::move(messaggio), MessageIcon::kExclamation, kTitoloAttenzione);
  // An empty box name leaves the focus where it was.
  if (!esito.casella.empty()) view().SetFocus(esito.casella);
}

void FrmRecRemoto::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmRecorder>());
}

void FrmRecRemoto::cmdSfoglia_Click() { Sfoglia("txtPath", kFiltroIni, kSoglieIni); }

void FrmRecRemoto::cmdSfogliaTesto_Click() { Sfoglia("txtPathTesto", kFiltroTesto, kSoglieTesto); }

void FrmRecRemoto::Sfoglia(std::string_view casella, std::string_view filtro,
                           SoglieSfoglia soglie) {
  FileDialogRequest richiesta;
  richiesta.filter = filtro;
  // The dialog opens in a folder worked out from the box's current text, the thresholds of that
  // file kind and the program folder.
  richiesta.initial_folder =
      CartellaInizialeSfoglia(view().Text(casella), soglie, w_.program_folder);
  // The chosen file need not exist yet, so a path for a file still to be created can be picked.
  richiesta.file_must_exist = false;
  // A cancelled dialog gives no value, and the box is not touched.
  if (const std::optional<std::string> scelto = w_.services.files.Open(richiesta)) {
    view().SetText(casella, *scelto);
  }
}

}  // namespace narvos::wizard
