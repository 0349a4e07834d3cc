/*
 * Builds the session-choice page and decides which session options are usable by counting the rows
 * of Siti through the main connection. Form_Load sets up the options, Form_Activate may move on by
 * itself, and cmdAvanti_Click walks kOpzioni in order, stores the first selected option's kind in
 * TipoSessione and shows that kind's first page. In the recorder-only case the count is never
 * read: the complete, driver and tariff options are disabled, and the recorder option is enabled
 * and selected.
 */
#include "wizard/pages/frm_scelta_sessione.h"

#include <array>
#include <string_view>

#include "platform/causes.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_inizio.h"

namespace narvos::wizard {

namespace {

// Text id shown as a warning when the count of Siti is 2 or more.
constexpr int kSoloAggiornamentoTariffe = 20531;

// The options in the order Avanti tests them, with their session kinds.
struct Opzione {
  std::string_view nome;
  int tipo;
};
// cmdAvanti_Click acts only on the first entry whose option reads as selected, so this order
// decides which kind wins if more than one does.
constexpr std::array<Opzione, 5> kOpzioni = {{
    {"optCompleta", kSessioneCompleta},
    {"optRecorder", kSessioneRecorder},
    {"optDriver", kSessioneSoloDriver},
    {"optTariffe", kSessioneSoloTariffe},
    {"optAggiornamento", kSessioneAggiornamentoListini},
}};

}  // namespace

FormDesign DisegnoFrmSceltaSessione() {
  FormDesign d = DisegnoPagina("frmSceltaSessione", "2900;",
                               {.suggerimento_tag = "21;",
                                .consiglio_caption = "Suggerimento Non presente",
                                .consiglio_tag = "2907;"});
  d.controls.push_back({.name = "lblTipoConfigurazione",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 300, 6900, 400},
                        .caption = "Tipo di configurazione",
                        .tag = "2908;",
                        .container = "fraSfondo"});
  d.controls.push_back({.name = "lblDescrizione",
                        .kind = ControlKind::kLabel,
                        .rect = {2160, 1020, 5100, 300},
                        .caption = "Scegliere quale tipo di operazione di desidera effettuare:",
                        .tag = "2901;"});
  // One group, one below the other.
  struct Voce {
    const char* nome;
    const char* caption;
    const char* tag;
    bool enabled;
  };
  // Laid out in this order, each 280 below the one before, starting at 1400, so the fifth option
  // sits at 1400 + 4 × 280 = 2520. The update and recorder options start disabled.
  const Voce voci[] = {
      {"optCompleta", "&Configurazione completa", "2902;", true},
      {"optDriver", "Aggiornamento del &Driver per il centralino", "2904;", true},
      {"optTariffe", "Configurazione delle &Tariffe", "2905;", true},
      {"optAggiornamento", "&Aggiornamento dei listini prezzi da internet", "2906;", false},
      {"optRecorder", "Configurazione di Narvo’s &Recorder", "2903;", false},
  };
  int top = 1400;
  for (const Voce& v : voci) {
    d.controls.push_back({.name = v.nome,
                          .kind = ControlKind::kOption,
                          .rect = {2400, top, 4900, 255},
                          .caption = v.caption,
                          .tag = v.tag,
                          .enabled = v.enabled});
    top += 280;
  }
  return d;
}

FrmSceltaSessione::FrmSceltaSessione(Context& w) : Page(w, DisegnoFrmSceltaSessione()) {}

bool FrmSceltaSessione::optCompleta() const { return view().Value("optCompleta"); }

void FrmSceltaSessione::Form_Load() {
  View& v = view();
  ImpostaForm(*this);
  // Preselected before the branches below; with exactly one site it is the choice that stays.
  v.SetValue("optTariffe", true);
  const WizardState& s = w_.state;
  if (s.bSoloRecorder) {
    for (std::string_view o : {"optCompleta", "optDriver", "optTariffe"}) v.Enable(o, false);
    v.Enable("optRecorder", true);
    v.SetValue("optRecorder", true);
    v.SetValue("optAggiornamento", false);
    return;
  }

  // Without a count no session can be chosen: only Indietro and Annulla
  // lead anywhere. (Start-up always leaves a connection.)
  auto nessuna_sessione = [&v] {
    for (const Opzione& o : kOpzioni) {
      v.SetValue(o.nome, false);
      v.Enable(o.nome, false);
    }
  };
  if (s.cnPrincipale == nullptr) {
    nessuna_sessione();
    return;
  }
  int64_t siti = 0;
  try {
    // An empty result counts as 0 sites. Only db::DbError is caught, and it leads to the same
    // empty page after its message.
    siti = s.cnPrincipale->QueryScalar("SELECT COUNT(*) FROM Siti").value_or(db::Value(0)).AsInt();
  } catch (const db::DbError& e) {
    w_.services.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
    nessuna_sessione();
    return;
  }
  // Zero sites: only the complete set-up remains selectable and is selected, so Form_Activate goes
  // straight on to the driver page.
  if (siti == 0) {
    v.Enable("optTariffe", false);
    v.Enable("optDriver", false);
    v.SetValue("optCompleta", true);
    v.Enable("optAggiornamento", false);
  } else if (siti == 1) {
    v.Enable("optCompleta", false);
  } else {
    // Two or more sites: after the warning only the update option is selected. Avanti then stores
    // kSessioneAggiornamentoListini and shows no page.
    w_.services.Notify(w_.services.texts.Load(kSoloAggiornamentoTariffe), MessageIcon::kExclamation,
                       kTitoloAttenzione);
    for (std::string_view o : {"optCompleta", "optDriver", "optRecorder", "optTariffe"}) {
      v.Enable(o, false);
    }
    v.SetValue("optAggiornamento", true);
  }
}

void FrmSceltaSessione::Form_Activate() {
  view().SetFocus("cmdAvanti");
  // In a complete session the page never waits for the user: every activation runs Avanti, which
  // shows the driver page.
  if (optCompleta()) cmdAvanti_Click();
}

void FrmSceltaSessione::cmdAvanti_Click() {
  // With no option selected the loop ends without storing a kind or leaving the page.
  for (const Opzione& o : kOpzioni) {
    if (!view().Value(o.nome)) continue;
    w_.state.TipoSessione = o.tipo;
    switch (o.tipo) {
      case kSessioneCompleta:
      case kSessioneSoloDriver:
        w_.navigator.ShowNext(*this, w_.navigator.Form<FrmDriver>());
        break;
      case kSessioneSoloTariffe:
        w_.navigator.ShowNext(*this, w_.navigator.Form<FrmArea>());
        break;
      case kSessioneRecorder:
        w_.services.application.Beep();
        break;
      default:
        break;
    }
    return;
  }
}

void FrmSceltaSessione::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmInizio>());
}

}  // namespace narvos::wizard
