/*
 * Runs the main site window: it loads the site list and the `Com` key from the settings file, then
 * handles add, edit, remove and close. Add and edit share one pattern with the site dialog's
 * logic. They load the modem settings, reset the dialog's shared StatoDettaglio and set `cancel`,
 * then show the dialog through the view, and act only if the dialog cleared `cancel`. Remove
 * changes the settings file first and the grid only after the write succeeds, so the grid never
 * drops a site the file still holds. Abilita runs after each list change, and while no view is
 * attached no dialog is shown.
 */
#include "recorder/dialogs/siti.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/causes.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kAttenzione = 51;
constexpr int kContinuaConAltri = 11001;
constexpr int kRimozione = 11002;
constexpr int kContinuare = 11003;
constexpr int kNonLeggibile = 11005;
constexpr int kErrorePorta = 11006;
constexpr int kTitoloFinestra = 11007;
constexpr int kNonSalvato = 10739;
constexpr int kContinua = 10724;

}  // namespace

Siti::Siti(StatoSiti& stato, Dettaglio& dettaglio, const recini::RecorderIni& ini,
           const Services& services)
    : s_(stato), dettaglio_(dettaglio), ini_(ini), services_(services) {}

// Copies the dialog's recurrence entries into the fixed array, stopping at the shorter of the two,
// so extra entries are dropped and missing ones leave their slots as the array was made.
TestiRicorrenza Siti::Ricorrenze() const {
  TestiRicorrenza out;
  const auto& voci = dettaglio_.stato().ricorrenza.voci;
  for (std::size_t i = 0; i < out.size() && i < voci.size(); ++i) out[i] = voci[i];
  return out;
}

// Both buttons follow one rule, a non-empty list; it is checked again after load, add and remove.
void Siti::Abilita() {
  s_.proprieta_abilitato = !s_.elenco.vuoto();
  s_.rimuovi_abilitato = !s_.elenco.vuoto();
}

// Reads the file again from `ini_`'s path to learn the cause, trying three cases in turn. A
// missing file gets the system's no-such-file text, and a file that cannot be read gets the
// snapshot's own cause. Only when both pass is the key itself blamed.
std::string Siti::PercheSenzaCom() const {
  const ini::IniSnapshot letto = ini::IniSnapshot::Load(ini_.path());
  const std::string file = FullPathName(letto.path().string());
  if (letto.missing()) {
    return DescribeError(std::make_error_code(std::errc::no_such_file_or_directory), file);
  }
  if (const std::string causa = letto.Cause(); !causa.empty()) return causa;
  return "La chiave " + std::string(recini::kCom) + " della sezione " +
         std::string(recini::kGeneral) + " del file " + file + " manca.";
}

// The list is loaded before `Com` is checked, so even a false return leaves the grid filled, while
// the caption and the button flags stay untouched.
bool Siti::Form_Load() {
  const Testi& t = services_.testi;
  s_.elenco.Carica(ini_, Ricorrenze());
  const auto com = ini_.Read(recini::kGeneral, recini::kCom, ini::kNoLimit);
  if (!com) {
    services_.messages.Show({t(kNonLeggibile) + "\r" + t(kErrorePorta) + "\r" + PercheSenzaCom(),
                             MessageIcon::kExclamation, t(kTitoloFinestra), MessageButtons::kOk});
    return false;
  }
  // The caption joins the window title and the raw `Com` value with " - ": a value "2" gives
  // "<title> - 2".
  s_.caption = t(kTitoloFinestra) + " - " + *com;
  Abilita();
  return true;
}

void Siti::cmdAggiungi_Click() {
  dettaglio_.modem().Carica();
  StatoDettaglio& d = dettaglio_.stato();
  dettaglio_.InitFormDettagli();
  d.nuovo = true;
  d.scheda = Scheda::kConnessione;
  d.abilitato = true;
  // A use that ends otherwise than by a successful OK saves nothing.
  d.cancel = true;
  // With no view attached the dialog never shows, `cancel` stays true and nothing is added.
  if (view_) view_->MostraDettaglio();
  // The new row takes name, code, the enabled flag as 1.0 or 0.0, and the recurrence's text.
  if (!d.cancel) {
    s_.elenco.Aggiungi({d.nome_sito, d.codice, d.abilitato ? 1.0 : 0.0, d.ricorrenza.Testo()});
    Abilita();
  }
}

void Siti::cmdProperties_Click() {
  if (s_.elenco.vuoto()) return;
  dettaglio_.modem().Carica();
  StatoDettaglio& d = dettaglio_.stato();
  dettaglio_.InitFormDettagli();
  d.nuovo = false;
  d.scheda = Scheda::kConnessione;
  d.nome_codice_abilitati = false;
  dettaglio_.MostraDati(s_.elenco.SelectedSite());
  d.cancel = true;
  if (view_) view_->MostraDettaglio();
  // Only the enabled flag and the recurrence text go back to the current row; name and code cannot
  // have changed.
  if (!d.cancel) s_.elenco.AggiornaCorrente(d.abilitato ? 1.0 : 0.0, d.ricorrenza.Testo());
  d.nome_codice_abilitati = true;
}

void Siti::cmdRimuovi_Click() {
  if (s_.elenco.vuoto()) return;
  const Testi& t = services_.testi;
  if (const std::optional<Message> rifiuto = RifiutoSitoCorrente(t, s_.elenco)) {
    services_.messages.Show(*rifiuto);
    return;
  }
  const MessageAnswer answer =
      services_.messages.Show({t(kRimozione) + "\r" + t(kContinuare), MessageIcon::kExclamation,
                               t(kContinuare), MessageButtons::kYesNo});
  if (answer != MessageAnswer::kYes) return;
  const std::string code = s_.elenco.SelectedSite();
  // Both traces of the site go in one Apply: its own section and its key in the sites section.
  const ini::Change changes[] = {ini::Change::DeleteSection(code),
                                 ini::Change::DeleteKey(recini::kSiti, code)};
  // Into the file that stands there and no other: one removed since the
  // list was read would be made again holding what is left of nothing.
  std::error_code ec;
  // `riguarda` starts as the settings path, and Apply may point it at another file so that the
  // message names the one that failed.
  std::filesystem::path riguarda = ini_.path();
  // The file's identity as it stands now is what Apply must find; if even that cannot be read,
  // nothing is written and `ec` explains why.
  const std::optional<paths::FileIdentity> presente = ini_.Identity(&ec);
  if (!presente || !ini_.Apply(changes, &ec, &riguarda, presente)) {
    services_.messages.Show({t(kNonSalvato) + "\r" + DescribeError(ec, riguarda.string())});
    return;
  }
  // The grid loses the row only after the file write succeeded.
  s_.elenco.RimuoviCorrente();
  Abilita();
}

void Siti::cmdChiudi_Click() {
  const Testi& t = services_.testi;
  // PuoChiudere is handed the string that marks a continuous schedule, so it can recognise such
  // sites in the list.
  if (!s_.elenco.PuoChiudere(t(kContinua))) {
    services_.messages.Show(
        {t(kContinuaConAltri), MessageIcon::kExclamation, t(kAttenzione), MessageButtons::kOk});
    return;
  }
  if (view_) view_->ChiudiTutto();
}

void Siti::Form_QueryUnload() {
  if (view_) view_->ChiudiTutto();
}

}  // namespace narvos::recorder
