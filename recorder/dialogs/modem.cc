/*
 * Drives the modem settings dialog over a StatoModem shared for the run. Carica fills the model
 * list once from modem.dat, falls back to a single generic model, and selects the first.
 * cboModem_Click copies the chosen model's init string into the editable text. RegisterUndo
 * snapshots the editable values before the dialog is shown so that Annulla_Click can put them
 * back, and OK_Click runs ordered checks and reports only the first failure. CampoNonValido and
 * Parametri read the same state for saving and for dialling.
 */
#include "recorder/dialogs/modem.h"

#include "recorder/sites/modem_dat.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kGenerico = 10501;
constexpr int kMancaTelefono = 10502;
constexpr int kMancaTentativi = 10503;
constexpr int kTentativiMinimo = 10504;
constexpr int kMancaInit = 10505;
constexpr int kMancaReset = 10506;
constexpr int kCaratteriNonValidi = 10740;
// Captions of the boxes.
constexpr int kEtichettaModello = 501;
constexpr int kEtichettaTelefono = 503;
constexpr int kEtichettaTentativi = 504;
constexpr int kEtichettaInit = 506;
constexpr int kEtichettaReset = 507;

}  // namespace

void Modem::Carica() {
  // Later calls return at once, keeping the list and any edits, so modem.dat is read at most once
  // per run.
  if (caricato_) return;
  caricato_ = true;
  s_.modelli = {};
  s_.stringhe_init.clear();
  for (const ModelloModem& m : LeggiModemDat(cartella_)) {
    s_.modelli.voci.push_back(m.nome);
    s_.stringhe_init.push_back(m.stringa_init);
  }
  // An empty or missing modem.dat still leaves one model and one string, so index 0 below is in
  // range for both.
  if (s_.modelli.voci.empty()) {
    s_.modelli.voci.push_back(testi_(kGenerico));
    s_.stringhe_init.push_back(kStringaGenerico);
  }
  cboModem_Click(0);
}

void Modem::RegisterUndo() {
  undo_ = {s_.modelli.indice, s_.telefono,      s_.tent_impor,
           s_.stringa_init,   s_.stringa_reset, s_.toni};
}

void Modem::cboModem_Click(int indice) {
  s_.modelli.indice = indice;
  // The bounds are checked against stringhe_init. An index outside it, such as -1, still sets the
  // selection but leaves the init text unchanged.
  if (indice >= 0 && indice < static_cast<int>(s_.stringhe_init.size())) {
    s_.stringa_init = s_.stringhe_init[static_cast<std::size_t>(indice)];
  }
}

void Modem::OK_Click() {
  struct Controllo {
    bool fallito;
    int testo;
    CampoModem campo;
  };
  // Every condition is evaluated when the array is built. Only the first failing row is reported,
  // so the emptiness checks win over the character checks.
  const Controllo controlli[] = {
      {s_.telefono.empty(), kMancaTelefono, CampoModem::kTelefono},
      {s_.tent_impor.empty(), kMancaTentativi, CampoModem::kTentImpor},
      {Val(s_.tent_impor) < 1, kTentativiMinimo, CampoModem::kTentImpor},
      {s_.stringa_init.empty(), kMancaInit, CampoModem::kStringaInit},
      {s_.stringa_reset.empty(), kMancaReset, CampoModem::kStringaReset},
      {HaCaratteriNonValidi(s_.stringa_init), kCaratteriNonValidi, CampoModem::kStringaInit},
      {HaCaratteriNonValidi(s_.stringa_reset), kCaratteriNonValidi, CampoModem::kStringaReset},
      {HaCaratteriNonValidi(s_.telefono), kCaratteriNonValidi, CampoModem::kTelefono},
      {HaCaratteriNonValidi(s_.tent_impor), kCaratteriNonValidi, CampoModem::kTentImpor},
  };
  for (const Controllo& c : controlli) {
    if (!c.fallito) continue;
    if (view_) view_->Aggiorna();
    messages_.Show({testi_(c.testo)});
    if (view_) view_->Fuoco(c.campo);
    return;
  }
  if (view_) view_->Nascondi();
}

void Modem::Annulla_Click() {
  // The model is restored first because cboModem_Click overwrites stringa_init. The saved text
  // then replaces it, so an edited init string survives.
  if (undo_.indice != s_.modelli.indice) cboModem_Click(undo_.indice);
  s_.telefono = undo_.telefono;
  s_.tent_impor = undo_.tent_impor;
  s_.stringa_init = undo_.stringa_init;
  s_.stringa_reset = undo_.stringa_reset;
  s_.toni = undo_.toni;
  if (view_) view_->Nascondi();
}

std::optional<std::string> Modem::CampoNonValido() const {
  const std::pair<std::string, int> valori[] = {
      {s_.modelli.Testo(), kEtichettaModello}, {s_.stringa_init, kEtichettaInit},
      {s_.stringa_reset, kEtichettaReset},     {s_.telefono, kEtichettaTelefono},
      {s_.tent_impor, kEtichettaTentativi},
  };
  for (const auto& [valore, etichetta] : valori) {
    if (!HaCaratteriNonValidi(valore)) continue;
    return Didascalia(testi_(etichetta));
  }
  return std::nullopt;
}

ParametriModem Modem::Parametri() const {
  // The last field is the negation of toni, so pulse dialling (toni false) passes true.
  return {s_.stringa_init, s_.stringa_reset, s_.telefono, !s_.toni};
}

}  // namespace narvos::recorder
