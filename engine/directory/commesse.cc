/*
 * Loads the job-code table into an in-memory collection, keyed by code and site or, when extended
 * job codes are on, by code alone. Cache re-reads that switch first, and only a preload reads the
 * rows.
 */
#include "engine/directory/commesse.h"

#include "engine/directory/anagrafica_valori.h"
#include "engine/core/modulo.h"

namespace narvos::engine {

std::string ChiaveCommessa(std::string_view codice, std::string_view sito, bool estese) {
  return estese ? std::string(codice) : ChiaveComposta(codice, sito);
}

void clsCommesse::Cache(int32_t viCacheType) {
  CaricaCommesseEstese();
  cache_type_ = viCacheType;
  // Any other cache type is recorded and returns with the collection left as it was.
  if (viCacheType != 2) return;
  auto cur = connection_->Query(
      "SELECT lPKId, sCodice, sDescrizione, sSito, iPrivacy FROM Commesse ORDER BY lPKId");
  commesse_ = std::make_unique<Collezione<clsCommessa>>();
  const bool estese = bCommesseEstese;
  for (; !cur->Eof(); cur->MoveNext()) {
    // A stop request ends the load early and keeps the rows already added.
    if (chiamate_ != nullptr && chiamate_->CacheStopped()) break;
    auto c = std::make_shared<clsCommessa>();
    const int64_t pkid = cur->Get(0).AsInt();
    c->Codice = TextOrEmpty(cur->Get(1));
    c->Descrizione = TextOrEmpty(cur->Get(2));
    c->Sito = TextOrEmpty(cur->Get(3));
    c->Privacy = TextToInteger(cur->Get(4), "Commesse", "iPrivacy", pkid);
    if (commesse_->Contains(c->Codice)) continue;
    std::string key = ChiaveCommessa(c->Codice, c->Sito, estese);
    AggiungiElemento(*commesse_, c, key, chiamate_);
    c->Key = std::move(key);
  }
}

}  // namespace narvos::engine
