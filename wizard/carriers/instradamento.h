// Where the carrier steps lead: the decisions of the carrier pages' Next and
// Back buttons that depend only on the settings, the chosen carriers and
// what the probes found. The pages run the probes and the currency check,
// then ask these functions which page comes next and which values to set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wizard/carriers/sonda_tariffe.h"

namespace narvos::wizard {

enum class PaginaCarrier {
  kResta,                   // the page stays
  kArea,                    // frmArea
  kCarrier,                 // frmCarrier
  kTemplate,                // frmTemplate: which carrier prices urban calls
  kSceltaUrbano,            // frmSceltaUrbano: the urban tariff group
  kTipoTariffazione,        // frmTipoTariffazione: pulse or time charging
  kCarrierDescrizione,      // frmCarrierDescrizione: the summary
  kProprietaCarrier,        // frmProprietaCarrier
  kSceltaRegionali,         // frmSceltaRegionali
  kSceltaGruppoAdiacenti,   // frmSceltaGruppoAdiacenti
  kCommesse,                // frmCommesse
};

// Messages of the carrier pages (exclamation icon, title 51).
inline constexpr int kNessunCarrier = 20900;      // no carrier chosen
inline constexpr int kTroppiCarrier = 20901;      // more than two
inline constexpr int kSenzaTariffeUrbane = 20658;  // neither urban nor national tariffs

// The pulse-charging OEM edition: the OEM key's `Name`, read as a 150-byte
// raw read takes it (the reported length less the terminating zero),
// upper-cased, is "HALLVANFRA". A missing key or value, or one too long for
// the buffer, is not.
bool LeggiOEMScatti();

// The carrier page checks the currency of its chosen price lists only in
// the single-country edition and with one or two chosen.
bool ControlloValutaNecessario(std::string_view edizione, size_t scelti);
// With one carrier without an urban tariff, the carrier page probes for
// national tariffs except in the international edition ("2").
bool SondaNazionaliCarrier(std::string_view edizione);

struct EsitoAvanti {
  PaginaCarrier pagina = PaginaCarrier::kResta;
  int messaggio = 0;  // the message shown before staying; 0 none
  // The urban carrier's values to set; nullopt leaves a value as it is.
  std::optional<bool> bHaLocali;
  std::optional<std::string> sGruppoLocali;

  bool operator==(const EsitoAvanti&) const = default;
};

struct AvantiCarrier {
  size_t scelti = 0;              // chosen carriers after the currency check
  bool valuta_rifiutata = false;  // the currency check sent a carrier back
  std::string edizione;           // string 56
  bool bOEMScatti = false;
  SondaUrbana sonda;  // the one chosen carrier's probe (read only when scelti is 1)
};

// The carrier page's Next. With one carrier the page has set
// sCarrierUrbano, sCarrierPrincipale and both files to that carrier before
// probing; with two it sets none of them.
EsitoAvanti InstradaAvantiCarrier(const AvantiCarrier& a);

// The urban carrier page's Next, once the urban carrier is chosen and its
// price list probed (national tariffs included).
EsitoAvanti InstradaAvantiTemplate(const SondaUrbana& sonda, bool bOEMScatti);

// The urban tariff group page: Next (with a group chosen) and Back.
PaginaCarrier AvantiSceltaUrbano(bool bOEMScatti);
PaginaCarrier IndietroSceltaUrbano(size_t scelti);

struct StatoIndietro {
  std::string edizione;        // string 56
  bool bOEMScatti = false;
  bool gruppi_urbani = false;  // the urban tariff group page's list has entries
  size_t scelti = 0;           // chosen carriers
  bool bHaLocali = false;
};
// Back on the summary page, and on the charging mode page (the same table
// without its first row, the pulse-charging edition).
PaginaCarrier IndietroRiepilogo(const StatoIndietro& s);
PaginaCarrier IndietroTipoTariffazione(const StatoIndietro& s);

// The carrier properties step's `cboGruppi`: 0 no special tariff, 1
// adjacent prefixes, 2 regional prefixes; once locked it stays locked.
struct GruppiSpeciali {
  int indice = 0;
  bool bloccato = false;

  bool operator==(const GruppiSpeciali&) const = default;
};
// Its activation: adjacent tariffs select 1, regional ones 2, no national
// tariffs 0, each locking the box (later rules win); otherwise the entry of
// the earlier pass stays.
GruppiSpeciali AttivaProprietaCarrier(GruppiSpeciali prima, const TariffePrincipale& t);
// Its Next: the group page of a special tariff the main carrier lacks, else
// the job-code step.
PaginaCarrier AvantiProprietaCarrier(int indice, const TariffePrincipale& t);

// The charging mode page's cost of one pulse, as its box holds it. Every "."
// is read as the decimal comma; a number is an optional sign, digits and at
// most one decimal comma (digits on at least one side of it), with blanks
// around.
inline constexpr int kCostoVuoto = 10507;        // "Inserire il costo dello scatto."
inline constexpr int kCostoNonNumero = 10512;    // "... deve essere un numero."
inline constexpr int kCostoNonPositivo = 10513;  // "... deve essere maggiore di zero."
struct CostoScatto {
  int messaggio = 0;  // the refusal's string; 0 when accepted
  double costo = 0;

  bool operator==(const CostoScatto&) const = default;
};
CostoScatto LeggiCostoScatto(std::string_view testo);
// A cost as the box shows it: its shortest decimal form with a decimal comma.
std::string TestoCostoScatto(double costo);

// The job-code step's Back (the final page's Back runs it).
PaginaCarrier IndietroCommesse(std::string_view edizione, bool bOEMScatti, int indice_gruppi,
                               bool bHaAdiacenti, bool bHaRegionali);

}  // namespace narvos::wizard
