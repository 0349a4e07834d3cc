/*
 * Assembles the recorder configuration program from the services it is given: the window states,
 * the logic objects bound to those states, and then the windows bound to the logic. Members are
 * initialized in their declaration order in the header, so each logic object gets references to
 * states and services that already exist. The windows are built in the constructor body once all
 * logic exists. Avvia then loads the detail dialog before the site list.
 */
#include "recorder/forms/programma.h"

#include "recorder/forms/frm_dettaglio.h"
#include "recorder/forms/frm_modem.h"
#include "recorder/forms/frm_opzioni.h"
#include "recorder/forms/frm_siti.h"
#include "recorder_lib_strings.h"

namespace narvos::recorder {
namespace {

// The string-table lookup passed to every logic object as its source of texts by number.
std::string Testo(int n) { return strings::RecorderLibStringTable().LoadResString(n); }

}  // namespace

// services_ reads servizi_ after the move, which works because servizi_ is declared and
// initialized first.
Programma::Programma(ServiziProgramma servizi)
    : servizi_(std::move(servizi)),
      services_{servizi_.messages, servizi_.files, servizi_.now, Testo, servizi_.cartella},
      ini_(recini::RecorderIni::InFolder(servizi_.cartella)),
      trasf_logic_(stato_trasf_, Testo),
      file_logic_(stato_file_, servizi_.messages, Testo),
      modem_logic_(stato_modem_, servizi_.messages, Testo, servizi_.cartella),
      dettaglio_logic_(stato_dettaglio_, stato_siti_, ini_, services_, trasf_logic_, file_logic_,
                       modem_logic_),
      siti_logic_(stato_siti_, dettaglio_logic_, ini_, services_) {
  // The three secondary windows come first because FrmDettaglio keeps references to them.
  frm_trasf_ = std::make_unique<FrmTrasfAvanzate>(trasf_logic_);
  frm_file_ = std::make_unique<FrmFileAvanzate>(file_logic_);
  frm_modem_ = std::make_unique<FrmModem>(modem_logic_);
  frm_dettaglio_ =
      std::make_unique<FrmDettaglio>(dettaglio_logic_,
                                     ServiziFinestre{servizi_.modale, servizi_.port, servizi_.ticks,
                                                     servizi_.pausa, servizi_.cedi},
                                     *frm_modem_, *frm_trasf_, *frm_file_);
  // FrmSiti is built last because it refers to the detail window; its callback hides the other
  // windows.
  frm_siti_ = std::make_unique<FrmSiti>(siti_logic_, servizi_.modale, *frm_dettaglio_,
                                        [this] { ChiudiFinestre(); });
}

Programma::~Programma() = default;

bool Programma::Avvia() {
  // The site dialog loads first: the site list takes its schedule texts
  // from its recurrence list.
  dettaglio_logic_.Form_Load();
  frm_dettaglio_->Aggiorna();
  // On failure, the main window is never shown and the caller gets false.
  if (!siti_logic_.Form_Load()) return false;
  frm_siti_->Aggiorna();
  frm_siti_->show();
  return true;
}

// Hides only the secondary windows; the site window stays as it is.
void Programma::ChiudiFinestre() {
  frm_modem_->hide();
  frm_trasf_->hide();
  frm_file_->hide();
  frm_dettaglio_->hide();
}

}  // namespace narvos::recorder
