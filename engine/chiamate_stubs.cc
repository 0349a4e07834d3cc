// Default bodies of members that other engine files implement: the reference
// cache, the directory collections' chunk hooks, the comparison service and
// the costing steps. Each is a weak definition: the owning file's definition
// replaces it when the library is linked. A default that cannot do its job
// raises error 438 naming the member, so a missing piece never passes silently.
#include <memory>
#include <string>

#include "engine/callengine.h"
#include "engine/chiamata.h"

// Marks each default as a weak symbol, using GCC and Clang syntax, so that a normal definition of
// the same member elsewhere in the link takes its place without a duplicate-symbol error.
#define NARVOS_WEAK __attribute__((weak))

namespace narvos::engine {
namespace {

// Always throws error 438 with the member's name as the source. Because it is [[noreturn]],
// defaults that return a value, such as DatiTariffa or CalcolaDistanza, need no return statement
// after the call.
[[noreturn]] void NonDisponibile(const char* membro) {
  throw ErroreMotore(kErrMetodoNonSupportato, membro,
                     std::string("Operazione non disponibile: ") + membro);
}

}  // namespace

// ---------------------------------------------------------------- batch object

NARVOS_WEAK void clsChiamate::Cache() { NonDisponibile("clsChiamate.Cache"); }

// Drops the batch's reference to each cached collection by resetting its shared pointer. Any
// collection still shared by another owner stays alive. The comparison list and the current call
// are not reset here, so they survive an uncache.
NARVOS_WEAK void clsChiamate::UnCache() {
  calendario_.reset();
  destinazioni_.reset();
  siti_.reset();
  gruppi_dest_.reset();
  carriers_.reset();
  lcrs_.reset();
  nominativi_.reset();
  swings_.reset();
  derivati_.reset();
  commesse_.reset();
  prefissi_interconn_.reset();
  tipi_valore_.reset();
}

// The per-row hooks do nothing by default, so processing a row has no contribution bookkeeping to
// start, cancel, restore or finish.
NARVOS_WEAK void clsChiamate::InizioRiga() {}
NARVOS_WEAK void clsChiamate::AnnullaContributiRiga() {}
NARVOS_WEAK void clsChiamate::RipristinaContributiRiga() {}
NARVOS_WEAK void clsChiamate::FineRiga() {}
// With no tracking behind it, no row is ever reported as failed.
NARVOS_WEAK bool clsChiamate::RigaFallita() { return false; }
NARVOS_WEAK void clsChiamate::SalvaModificheChunk() {}
// Discards only the three directory collections and leaves the reference data (calendar,
// destinations, carriers and the rest) cached. The next use of these three has to load them again.
NARVOS_WEAK void clsChiamate::ScartaCollezioni() {
  nominativi_.reset();
  swings_.reset();
  derivati_.reset();
}
// By default nothing is written back, so any changes to these collections are lost when they are
// discarded.
NARVOS_WEAK void clsChiamate::SaveAllNominativi() {}
NARVOS_WEAK void clsChiamate::SaveAllSwings() {}
NARVOS_WEAK void clsChiamate::SaveAllDerivati() {}

NARVOS_WEAK void clsChiamate::CacheConfrontoCarrier(std::string&) {
  NonDisponibile("clsChiamate.CacheConfrontoCarrier");
}
NARVOS_WEAK std::shared_ptr<clsDatiTariffa> clsChiamate::DatiTariffa() const {
  NonDisponibile("clsChiamate.DatiTariffa");
}
// Passes the question on to the current call, so the batch's cost 3 is always that call's cost 3.
NARVOS_WEAK Currency clsChiamate::cCosto3_c() const {
  return ChiamataCorrente().cCosto3_c();
}
NARVOS_WEAK bool clsChiamate::ControllaDuplicatiNomiCarrier(
    std::shared_ptr<Collezione<std::string>>&) {
  NonDisponibile("clsChiamate.ControllaDuplicatiNomiCarrier");
}
NARVOS_WEAK void clsChiamate::ConfrontaCarrier(std::string&, Date&, Date&, XArrayDB&) {
  NonDisponibile("clsChiamate.ConfrontaCarrier");
}
NARVOS_WEAK void clsChiamate::CalcolaChiamata(Date&, Date&, Date&, std::string&, std::string&,
                                              std::string&, std::string&, bool*) {
  NonDisponibile("clsChiamate.CalcolaChiamata");
}
// Creates the list on first use. Add is given no key here, so the same path can be listed more
// than once, and each listing becomes its own entry.
NARVOS_WEAK void clsChiamate::AggiungiCarrierPerConfronto(std::string& sFileCarrier) {
  if (!col_carrier_) col_carrier_ = std::make_shared<Collezione<std::string>>();
  col_carrier_->Add(std::make_shared<std::string>(sFileCarrier));
}
// Releasing the list means the next AggiungiCarrierPerConfronto starts over with an empty one.
NARVOS_WEAK void clsChiamate::CancellaListaCarrierPerConfronto() { col_carrier_.reset(); }

// ---------------------------------------------------------------- single call

NARVOS_WEAK void clsChiamata::CalcGiorno() { NonDisponibile("clsChiamata.CalcGiorno"); }
NARVOS_WEAK void clsChiamata::CalcFascia() { NonDisponibile("clsChiamata.CalcFascia"); }
NARVOS_WEAK void clsChiamata::CalcTariffa() { NonDisponibile("clsChiamata.CalcTariffa"); }
NARVOS_WEAK void clsChiamata::CalcCosto(int32_t&, clsCarrier*) {
  NonDisponibile("clsChiamata.CalcCosto");
}
NARVOS_WEAK void clsChiamata::CalcCarrier1() { NonDisponibile("clsChiamata.CalcCarrier1"); }
NARVOS_WEAK void clsChiamata::CalcCarrier2() { NonDisponibile("clsChiamata.CalcCarrier2"); }
NARVOS_WEAK void clsChiamata::CalcReparto() { NonDisponibile("clsChiamata.CalcReparto"); }
NARVOS_WEAK void clsChiamata::CalcCentroDiCosto() {
  NonDisponibile("clsChiamata.CalcCentroDiCosto");
}
NARVOS_WEAK void clsChiamata::CalcNomeDerivato() {
  NonDisponibile("clsChiamata.CalcNomeDerivato");
}
NARVOS_WEAK void clsChiamata::CalcTipoDest() { NonDisponibile("clsChiamata.CalcTipoDest"); }
NARVOS_WEAK void clsChiamata::CalcNome() { NonDisponibile("clsChiamata.CalcNome"); }
NARVOS_WEAK void clsChiamata::CalcNazione() { NonDisponibile("clsChiamata.CalcNazione"); }
NARVOS_WEAK void clsChiamata::CalcArea() { NonDisponibile("clsChiamata.CalcArea"); }
NARVOS_WEAK void clsChiamata::CalcCommessa() { NonDisponibile("clsChiamata.CalcCommessa"); }
NARVOS_WEAK void clsChiamata::CalcStatDerivato() {
  NonDisponibile("clsChiamata.CalcStatDerivato");
}
// Unlike the other costing steps, this default does nothing instead of raising 438, so costing a
// call goes on without statistics.
NARVOS_WEAK void clsChiamata::CalcStatistiche() {}
NARVOS_WEAK void clsChiamata::IndividuaNumero(int32_t) {
  NonDisponibile("clsChiamata.IndividuaNumero");
}
NARVOS_WEAK void clsChiamata::IndividuaSito() { NonDisponibile("clsChiamata.IndividuaSito"); }
NARVOS_WEAK void clsChiamata::IndividuaSitoRif(std::shared_ptr<clsSito>) {
  NonDisponibile("clsChiamata.IndividuaSitoRif");
}
NARVOS_WEAK void clsChiamata::IndividuaTariffa1() {
  NonDisponibile("clsChiamata.IndividuaTariffa1");
}
NARVOS_WEAK void clsChiamata::IndividuaTariffa2(bool, clsCarrier*) {
  NonDisponibile("clsChiamata.IndividuaTariffa2");
}
NARVOS_WEAK void clsChiamata::IndividuaTariffa3_old(clsCarrier*) {
  NonDisponibile("clsChiamata.IndividuaTariffa3_old");
}
// The function is declared to return int32_t but never returns, because NonDisponibile always
// throws.
NARVOS_WEAK int32_t clsChiamata::CalcolaDistanza(const clsDestinazione*, const clsSito*) {
  NonDisponibile("clsChiamata.CalcolaDistanza");
}
NARVOS_WEAK void clsChiamata::IndividuaDerivato(int32_t) {
  NonDisponibile("clsChiamata.IndividuaDerivato");
}
NARVOS_WEAK void clsChiamata::IndividuaCommessa() {
  NonDisponibile("clsChiamata.IndividuaCommessa");
}

}  // namespace narvos::engine
