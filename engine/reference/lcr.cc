/*
 * Builds the least-cost-routing rules from the CarrierSiti table when the cache type is 2. Each
 * row is converted column by column, and its carrier, site and group names are resolved against
 * collections already held by the Chiamate context. The rule is then filed both in Lcrs and in its
 * group's own Lcrs under one composite key. Carriers, sites and groups therefore have to be loaded
 * before Cache runs; without them, or without a context, the load throws.
 */
#include "engine/reference/lcr.h"

#include "engine/reference/carrier.h"
#include "engine/reference/destinazioni.h"
#include "engine/directory/anagrafica_valori.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "engine/reference/siti.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

// Offset passed to NumeroErroreOggetto for the error rule raised when CarrierSiti has no rows.
constexpr int32_t kOffsetLcrVuoto = 1035;

// A text form of a time of day that is equal for equal times and different
// for different ones: the shortest text of the day number.
std::string TestoOra(Date d) { return TestoDouble(d.value); }

template <class T>
std::shared_ptr<T> Cerca(const std::shared_ptr<Collezione<T>>& c, std::string_view key,
                         const char* cosa) {
  // An absent collection means its loader has not run; cosa names it in the message, e.g. "Siti
  // non caricati".
  if (!c) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsLcrs.Cache",
                       std::string(cosa) + " non caricati");
  }
  return c->Item(key);
}

}  // namespace

void clsLcrs::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  if (viCacheType != 2) return;
  auto rs = Connection->Query(SelectOrdinata(*Connection, "CarrierSiti"));
  // Lcrs is replaced on every type-2 call, before the empty check, so an empty table leaves an
  // empty collection rather than none, and a reload drops earlier rules.
  Lcrs = std::make_shared<Collezione<clsLcr>>();
  if (rs->Eof()) {
    ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetLcrVuoto),
                                               "clsLcrs.Cache", TestoErrore(20511)));
    return;
  }
  // Column positions are resolved once, before the loop, and rows are then read by index.
  const int c_carrier = ColonnaRichiesta(*rs, "CarrierSiti", "sCarrier_e", "clsLcrs.Cache");
  const int c_sito = ColonnaRichiesta(*rs, "CarrierSiti", "sSito_e", "clsLcrs.Cache");
  const int c_gruppo = ColonnaRichiesta(*rs, "CarrierSiti", "sGruppoDestinazioni", "clsLcrs.Cache");
  const int c_dalle = ColonnaRichiesta(*rs, "CarrierSiti", "dDalle", "clsLcrs.Cache");
  const int c_alle = ColonnaRichiesta(*rs, "CarrierSiti", "dAlle", "clsLcrs.Cache");
  const int c_linea = ColonnaRichiesta(*rs, "CarrierSiti", "sLinea", "clsLcrs.Cache");
  const int c_scatti = ColonnaRichiesta(*rs, "CarrierSiti", "bTassazioneScatti", "clsLcrs.Cache");
  const int c_costo = ColonnaRichiesta(*rs, "CarrierSiti", "cCostoScatto", "clsLcrs.Cache");
  const int c_prio = ColonnaRichiesta(*rs, "CarrierSiti", "iPriorita", "clsLcrs.Cache");
  // Counts rows from 1, for the error messages only.
  int64_t riga = 0;
  for (; !rs->Eof(); rs->MoveNext()) {
    ++riga;
    std::string nome_carrier = rs->Get(c_carrier).AsText();
    std::string codice_sito = rs->Get(c_sito).AsText();
    std::string nome_gruppo = rs->Get(c_gruppo).AsText();
    auto r = std::make_shared<clsLcr>();
    db::Value dalle = rs->Get(c_dalle);
    db::Value alle = rs->Get(c_alle);
    r->Dalle = dalle.IsNull() ? Date() : dalle.AsDate();
    r->Alle = alle.IsNull() ? Date() : alle.AsDate();
    r->Linea = rs->Get(c_linea).AsText();
    db::Value scatti = rs->Get(c_scatti);
    // Unlike the times and the cost, which fall back to defaults when Null, a Null tariffing flag
    // stops the load.
    if (scatti.IsNull()) {
      throw ErroreMotore(kErrUsoNonValidoNull, "clsLcrs.Cache",
                         "Valore Null nella colonna bTassazioneScatti della tabella CarrierSiti "
                         "(riga " + std::to_string(riga) + ")");
    }
    r->Scatti = scatti.AsBool();
    db::Value costo = rs->Get(c_costo);
    r->CostoScatto = costo.IsNull() ? Currency() : costo.AsCurrency();
    r->Priorita = ToInteger(rs->Get(c_prio), "CarrierSiti", "iPriorita", riga, true);

    // Without a context all three collections are null, so the first Cerca throws.
    clsCarriers* carriers = Chiamate != nullptr ? Chiamate->Carriers() : nullptr;
    clsSiti* siti = Chiamate != nullptr ? Chiamate->Siti() : nullptr;
    clsGruppiDest* gruppi = Chiamate != nullptr ? Chiamate->GruppiDest() : nullptr;
    r->Carrier = Cerca(carriers ? carriers->Carriers : nullptr, nome_carrier, "Carrier");
    r->Sito = Cerca(siti ? siti->Siti : nullptr, codice_sito, "Siti");
    r->GruppoDest = Cerca(gruppi ? gruppi->GruppiDest : nullptr, nome_gruppo, "Gruppi");

    // Key: site, carrier, group, start time and line, joined by kKeySep; end time, priority and
    // costs are not part of it.
    std::string key = codice_sito;
    key.append(kKeySep).append(nome_carrier).append(kKeySep).append(nome_gruppo);
    key.append(kKeySep).append(TestoOra(r->Dalle)).append(kKeySep).append(r->Linea);
    AggiungiElemento(*Lcrs, r, key, Chiamate);
    r->Key = key;
    // The group's collection is created on first use; the same rule object is shared by both
    // collections.
    if (!r->GruppoDest->Lcrs) r->GruppoDest->Lcrs = std::make_shared<Collezione<clsLcr>>();
    AggiungiElemento(*r->GruppoDest->Lcrs, r, key, Chiamate);
  }
}

}  // namespace narvos::engine
