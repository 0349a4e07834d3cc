/*
 * Turns the carrier pages' state into the next page to show. Next decisions build an EsitoAvanti
 * (a page, an optional message and the urban values to set), while Back decisions return only a
 * PaginaCarrier. InstradaAvantiCarrier and InstradaAvantiTemplate both go through DecidiUrbano, so
 * the one-carrier and two-carrier paths settle the urban carrier the same way. DopoCarrierUrbano
 * puts the charging mode page after that step only in the pulse edition reported by
 * LeggiOEMScatti. The pulse cost is parsed through Currency and shown again with a decimal comma.
 */
#include "wizard/carriers/instradamento.h"

#include <charconv>
#include <string>

#include "platform/registry.h"
#include "platform/db/values.h"
#include "shared/registry_lib.h"

namespace narvos::wizard {

namespace {

// The byte size handed to QueryValue; the tests expect a 200-character name to read as not the
// pulse edition.
constexpr size_t kBufferNomeOEM = 150;

// The page that follows a settled urban carrier. It is shared by the Next of the carrier, template
// and urban group pages, and by IndietroCommesse outside edition 1.
PaginaCarrier DopoCarrierUrbano(bool bOEMScatti) {
  return bOEMScatti ? PaginaCarrier::kTipoTariffazione : PaginaCarrier::kCarrierDescrizione;
}

// The urban carrier settled from its probe. `ramo_internazionale`: a price
// list without an urban tariff goes on with an empty urban group instead of
// the national probe.
EsitoAvanti DecidiUrbano(const SondaUrbana& sonda, bool ramo_internazionale, bool bOEMScatti) {
  // Starts as kResta with no message and no values, so any branch that sets nothing keeps the page
  // where it is.
  EsitoAvanti e;
  // Set in every branch, including the refusal; InstradaAvantiTemplate clears it again when the
  // page stays.
  e.bHaLocali = sonda.ha_locali;
  if (sonda.ha_locali) {
    e.sGruppoLocali = sonda.gruppo_locali;
    e.pagina = DopoCarrierUrbano(bOEMScatti);
  } else if (ramo_internazionale) {
    // An explicit empty string rather than nullopt, so the page clears any earlier group.
    e.sGruppoLocali = std::string();
    e.pagina = DopoCarrierUrbano(bOEMScatti);
  } else if (sonda.ha_nazionali.value_or(false)) {
    e.pagina = PaginaCarrier::kSceltaUrbano;
  } else {
    // Stays on the page and shows the message; no group is set.
    e.messaggio = kSenzaTariffeUrbane;
  }
  return e;
}

}  // namespace

bool LeggiOEMScatti() {
  reg::RawValue raw;
  if (reg::KeyStore::FromEnvironment().QueryValue(kChiaveOEM, "Name", kBufferNomeOEM, &raw) !=
      reg::Status::kOk) {
    return false;
  }
  // The reported size counts the terminating zero, so a 10-character name reported as 11 keeps 10.
  // A size of 0 gives 0 characters instead of wrapping around.
  const size_t caratteri = raw.size > 0 ? raw.size - 1 : 0;
  // Upper-casing makes any letter case match, but a trailing blank still fails.
  return UpperCase(Utf8Left(raw.data, caratteri)) == "HALLVANFRA";
}

bool ControlloValutaNecessario(std::string_view edizione, size_t scelti) {
  return edizione == "1" && (scelti == 1 || scelti == 2);
}

bool SondaNazionaliCarrier(std::string_view edizione) { return edizione != "2"; }

EsitoAvanti InstradaAvantiCarrier(const AvantiCarrier& a) {
  // Checked before the counts, so a refused currency check stays silently even with two carriers
  // chosen.
  if (a.valuta_rifiutata && ControlloValutaNecessario(a.edizione, a.scelti)) return {};
  if (a.scelti == 0) return {PaginaCarrier::kResta, kNessunCarrier, {}, {}};
  if (a.scelti >= 3) return {PaginaCarrier::kResta, kTroppiCarrier, {}, {}};
  // Two carriers go to the template page without a probe, and `sonda` is not read.
  if (a.scelti == 2) return {PaginaCarrier::kTemplate, 0, {}, {}};
  // In edition "2" the national probe does not run, so an urban-less list takes the international
  // branch.
  return DecidiUrbano(a.sonda, !SondaNazionaliCarrier(a.edizione), a.bOEMScatti);
}

EsitoAvanti InstradaAvantiTemplate(const SondaUrbana& sonda, bool bOEMScatti) {
  // The template page always probes national tariffs, so the international branch never applies
  // here.
  EsitoAvanti e = DecidiUrbano(sonda, false, bOEMScatti);
  // A refused urban carrier leaves bHaLocali as it was.
  if (e.pagina == PaginaCarrier::kResta) e.bHaLocali.reset();
  return e;
}

PaginaCarrier AvantiSceltaUrbano(bool bOEMScatti) { return DopoCarrierUrbano(bOEMScatti); }

PaginaCarrier IndietroSceltaUrbano(size_t scelti) {
  return scelti >= 2 ? PaginaCarrier::kTemplate : PaginaCarrier::kCarrier;
}

PaginaCarrier IndietroTipoTariffazione(const StatoIndietro& s) {
  // In edition "2" the group page is a step back only when its list has entries, and the template
  // page only when two carriers were chosen and an urban tariff was found.
  if (s.edizione == "2") {
    if (s.gruppi_urbani) return PaginaCarrier::kSceltaUrbano;
    if (s.scelti >= 2 && s.bHaLocali) return PaginaCarrier::kTemplate;
    return PaginaCarrier::kCarrier;
  }
  // In other editions a missing urban tariff means the group page was shown.
  if (!s.bHaLocali) return PaginaCarrier::kSceltaUrbano;
  return s.scelti >= 2 ? PaginaCarrier::kTemplate : PaginaCarrier::kCarrier;
}

PaginaCarrier IndietroRiepilogo(const StatoIndietro& s) {
  if (s.bOEMScatti) return PaginaCarrier::kTipoTariffazione;
  return IndietroTipoTariffazione(s);
}

// The later ifs overwrite the earlier ones. With both regional and adjacent tariffs, 2 wins, and
// no national tariffs gives 0 over both. When none applies, `g` comes back unchanged, so a locked
// entry from an earlier pass survives.
GruppiSpeciali AttivaProprietaCarrier(GruppiSpeciali g, const TariffePrincipale& t) {
  if (t.bHaAdiacenti) g = {1, true};
  if (t.bHaRegionali) g = {2, true};
  if (!t.bHaNazionali) g = {0, true};
  return g;
}

PaginaCarrier AvantiProprietaCarrier(int indice, const TariffePrincipale& t) {
  // A locked index from an earlier pass can name a special tariff this main carrier lacks, which
  // sends Next to that group page.
  if (indice == 2 && !t.bHaRegionali) return PaginaCarrier::kSceltaRegionali;
  if (indice == 1 && !t.bHaAdiacenti) return PaginaCarrier::kSceltaGruppoAdiacenti;
  return PaginaCarrier::kCommesse;
}

CostoScatto LeggiCostoScatto(std::string_view testo) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!testo.empty() && blank(testo.front())) testo.remove_prefix(1);
  while (!testo.empty() && blank(testo.back())) testo.remove_suffix(1);
  if (testo.empty()) return {kCostoVuoto, 0};
  // Read as the cost is stored, as money (four decimals, halves to even): a
  // cost that money holds as zero is no cost, one beyond its range no number.
  const std::optional<Currency> costo = Currency::Parse(testo);
  // Text Parse rejects, such as "1e3" or twenty nines, is not a number.
  if (!costo) return {kCostoNonNumero, 0};
  // The stored raw value is compared, so "0,00004" rounds to 0 and is refused like "-1".
  if (costo->raw() <= 0) return {kCostoNonPositivo, 0};
  // Returns the rounded money value, so "1,23456" gives 1.2346.
  return {0, costo->ToDouble()};
}

std::string TestoCostoScatto(double costo) {
  char buffer[64];
  // to_chars with no format writes the shortest form that reads back the same: 12.25 becomes
  // "12.25", then "12,25". A failure yields "0".
  const auto [fine, errore] = std::to_chars(buffer, buffer + sizeof buffer, costo);
  std::string testo = errore == std::errc() ? std::string(buffer, fine) : std::string("0");
  for (char& c : testo) {
    if (c == '.') c = ',';
  }
  return testo;
}

PaginaCarrier IndietroCommesse(std::string_view edizione, bool bOEMScatti, int indice_gruppi,
                               bool bHaAdiacenti, bool bHaRegionali) {
  // This compares the edition as a number through Val, unlike the string comparisons elsewhere in
  // this code.
  if (Val(edizione) != 1) return DopoCarrierUrbano(bOEMScatti);
  // In edition 1, Back returns to the group page of a special tariff the main carrier lacks.
  if (indice_gruppi == 1 && !bHaAdiacenti) return PaginaCarrier::kSceltaGruppoAdiacenti;
  if (indice_gruppi == 2 && !bHaRegionali) return PaginaCarrier::kSceltaRegionali;
  return PaginaCarrier::kCarrierDescrizione;
}

}  // namespace narvos::wizard
