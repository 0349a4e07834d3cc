// The pricing logic of a single call, apart from the call object: the tariff
// lookups of cost 1 (least-cost routing) and of costs 2 and 3 (a fixed
// carrier, most specific destination group), the distance between a site and
// a destination, the rounding of durations and amounts, the cost of a call
// and the normalisation of a dialled number for cost 2 and 3.
//
// Each lookup has an indexed form (the tariffs of one group through the
// carrier's index, and for cost 1 the routing rules of the call's site
// through the group's index) used by the engine and a plain form that walks
// every tariff of the carrier and every rule of the group; both give the
// same result and raise the same errors at the same points.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/reference/carrier.h"
#include "engine/reference/destinazioni.h"
#include "platform/db/values.h"

namespace narvos::engine {

class clsCalendario;
class clsSito;
class clsLcr;

enum class ModoRicerca { kIndicizzata, kLineare };

// What the tariff lookups read of a call.
struct DatiRicerca {
  Date dData;
  Date dOra;
  std::string_view sLinea;
  // The call's site object (compared by identity with a rule's site).
  const clsSito* sito = nullptr;
  // The interconnection prefix removed from the dialled number ("" when none).
  std::string_view prefisso_interconn;
  // The destinations of the number, in order.
  const ListaDestinazioni* destinazioni = nullptr;
  // The calendar (nullptr: the day type cannot be read, error 91).
  clsCalendario* calendario = nullptr;
  // The all-lines word ("Tutte").
  std::string_view tutte = "Tutte";
};

struct EsitoTariffa1 {
  int32_t stato = 0;  // StatoTariffa1 after the lookup
  bool trovata = false;
  std::shared_ptr<clsTariffa> tariffa;
  std::shared_ptr<clsDestinazione> destinazione;
  bool scatti = false;
  Currency costo_scatto;
};

// The cost-1 lookup over destinations, groups and routing rules; `stato` is
// StatoTariffa1 when it starts (0 when the number is identified).
EsitoTariffa1 CercaTariffa1(const DatiRicerca& dati, int32_t stato,
                            ModoRicerca modo = ModoRicerca::kIndicizzata);

struct EsitoTariffa2 {
  int32_t stato = 0;  // StatoTariffa2 (or StatoTariffa3) after the walk
  std::shared_ptr<clsTariffa> tariffa;
  // Cost 3: the destination of the last match (its descriptions go to the
  // call's nation, area and destination type).
  std::shared_ptr<clsDestinazione> destinazione;
};

// The cost-2 (confronto false) or cost-3 (confronto true) walk with the given
// carrier, for an identified number; `stato` is the state when it starts.
EsitoTariffa2 CercaTariffa2(const DatiRicerca& dati, clsCarrier* carrier, bool confronto,
                            int32_t stato, ModoRicerca modo = ModoRicerca::kIndicizzata);

// The distance from the site's own location to the destination: 0 without a
// site location; under the national rules the plane distance of the
// coordinates, else the great-circle distance in km. Rounded half to even.
int32_t CalcolaDistanza(const clsDestinazione& destinazione, const clsSito* sito);
int32_t DistanzaCoordinate(double lat1, double lon1, double lat2, double lon2, bool nazionale);

// Rounds `value` to a multiple of `step`: type 0 none, 1 down, 2 nearest,
// 3 up; a step not above 0 leaves the value; any other type gives no value.
std::optional<double> Arrotonda(double value, double step, int type);
// The same for an amount, worked exactly in ten-thousandths: the step is
// taken to four decimals, so an amount already on the step, or exactly half
// way between two multiples of it, lands where the decimal arithmetic puts
// it. A result beyond the range of money saturates (Currency::AtRangeEnd).
std::optional<Currency> ArrotondaImporto(Currency value, double step, int type);

// The number for cost 2 and 3 under the national rules: a carrier-selection
// code (10x with x in 0, 1, 9 and five characters; 1022..1088 and four
// characters) removed from a number of at least six characters.
std::string TogliCodiceSelezione(std::string_view numero);

// The number for cost 1 (and for every cost outside the national rules):
// the number without the first interconnection prefix of `prefissi` it
// begins with (letter case aside), the prefix going to `prefisso`; the
// number itself, and an empty prefix, when none.
std::string_view TogliPrefissoInterconn(std::string_view numero,
                                        const Collezione<std::string>* prefissi,
                                        std::string* prefisso = nullptr);

struct DatiCosto {
  std::string_view sTipo;  // "O" outgoing
  Date dDurata;
  int32_t lScatti = 0;
  int16_t iStato = 0;
};

struct EsitoCosto {
  Currency costo;
  // The call outcome to store ("1"/"0"), or nothing when it stays unchanged.
  std::optional<std::string> esito;
  // What went beyond the range of money, where VB raises an overflow: the
  // cost or one of its intermediate results, or the extension's mark-up.
  // The cost is then 0.
  enum class Eccesso { kNessuno, kCosto, kRicarico };
  Eccesso eccesso = Eccesso::kNessuno;
};

// The cost of a call that is not outgoing: 0, outcome "0" when the duration
// is exactly 0 else "1".
EsitoCosto CostoNonUscente(const DatiCosto& c);
// The cost of an outgoing call with tariff `t`. `costo1` selects the cost-1
// rules (pulse charging when `scatti`, outcome, mark-up). `identificato` and
// `ricarico` describe the call's extension (a mark-up at an end of the
// range of money was beyond it when read). A per-minute step adds nothing
// for the part of it that lies before its start (a step starting after the
// charged duration, or a gap between steps). The duration is taken in whole
// microseconds, so a call of exactly n seconds is charged n seconds. A
// product, sum, rounding or mark-up beyond the range of money ends the
// walk with EsitoCosto::eccesso set.
EsitoCosto CalcolaCosto(const clsTariffa& t, const DatiCosto& c, bool costo1, bool scatti,
                        Currency costo_scatto, bool identificato, Currency ricarico);

}  // namespace narvos::engine
