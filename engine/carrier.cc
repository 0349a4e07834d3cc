/*
 * Copies tariff records into flat objects whose per-minute cost steps are packed into one text
 * field. It also keeps a lazily rebuilt index over a tariff collection, grouped by destination
 * group, and pushes shared settings out to a set of carriers. clsTariffe rebuilds its index
 * whenever the backing collection pointer or that collection's version changes, so lookups after
 * edits see current data without explicit invalidation. clsCarriers walks both its Carriers
 * collection and its creati_ list: it empties their tariffs on destruction and sets their calendar
 * on request.
 */
#include "engine/carrier.h"

#include <charconv>

#include "engine/destinazioni.h"

namespace narvos::engine {

// Without a precision, std::to_chars writes the shortest text that reads back to the same double,
// so 0.1 gives "0.1"; 64 chars is ample for any double.
std::string TestoDouble(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------- clsDatiTariffa

namespace {

// The default text of a Currency: no thousands separator, at most four
// decimals without trailing zeros, no separator for a whole amount.
std::string TestoCurrency(Currency c, char separatore) {
  // Only the '.' that ToString produces is swapped, so with ',' an amount printed as 12.5 becomes
  // 12,5.
  std::string s = c.ToString();
  for (char& ch : s) {
    if (ch == '.') ch = separatore;
  }
  return s;
}

}  // namespace

std::shared_ptr<clsDatiTariffa> clsDatiTariffa::Da(const clsTariffa* t, char separatore_decimale) {
  if (t == nullptr) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamate.DatiTariffa",
                       "Object variable or With block variable not set");
  }
  auto d = std::make_shared<clsDatiTariffa>();
  d->AlKm = t->AlKm;
  d->Alle = t->Alle;
  d->ArrotCosto = t->ArrotCosto;
  d->ArrotDurata = t->ArrotDurata;
  d->CostoMinimo = t->CostoMinimo;
  d->CostoRisposta = t->CostoRisposta;
  d->DalKm = t->DalKm;
  d->Dalle = t->Dalle;
  d->DurataMinima = t->DurataMinima;
  d->DurataRisposta = t->DurataRisposta;
  d->Fascia = t->Fascia;
  d->TempoComposizione = t->TempoComposizione;
  d->TipoArrotCosto = t->TipoArrotCosto;
  d->TipoArrotDurata = t->TipoArrotDurata;
  d->TipoGiorno = t->TipoGiorno;
  d->ValidaAl = t->ValidaAl;
  d->ValidaDal = t->ValidaDal;
  // The check comes after the scalar copies, but d is discarded on throw, so no partly filled
  // object escapes.
  if (!t->GruppoDest) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamate.DatiTariffa",
                       "Object variable or With block variable not set");
  }
  d->GruppoDest = t->GruppoDest->Denominazione;
  // Each step is appended as DurataDal|DurataAl|cost| with a trailing bar; steps (0,60,0.1) and
  // (61,120,0.05) with ',' give "0|60|0,1|61|120|0,05|". No steps append nothing.
  for (const auto& s : t->CostoMinuto) {
    d->CostiMinuto += std::to_string(s.DurataDal);
    d->CostiMinuto += '|';
    d->CostiMinuto += std::to_string(s.DurataAl);
    d->CostiMinuto += '|';
    d->CostiMinuto += TestoCurrency(s.CostoMinuto, separatore_decimale);
    d->CostiMinuto += '|';
  }
  return d;
}

// ---------------------------------------------------------------- clsTariffe index

struct clsTariffe::Indice {
  // Collection pointer and version together identify the snapshot the index was built from.
  const Collezione<clsTariffa>* collezione = nullptr;
  uint64_t versione = 0;
  std::unordered_map<const clsGruppoDest*, ListaTariffe> per_gruppo;
  std::shared_ptr<clsTariffa> prima;
};

clsTariffe::clsTariffe() = default;
clsTariffe::~clsTariffe() = default;

void clsTariffe::AssicuraIndice() {
  const Collezione<clsTariffa>* c = Tariffe.get();
  // A null collection only needs the pointer to match, since it has no version to compare.
  if (indice_ && indice_->collezione == c && (c == nullptr || indice_->versione == c->Versione())) {
    return;
  }
  auto ix = std::make_unique<Indice>();
  ix->collezione = c;
  if (c != nullptr) {
    ix->versione = c->Versione();
    for (const auto& t : *c) {
      if (!ix->prima) ix->prima = t;
      // Tariffs without a group are filed under the nullptr key.
      ix->per_gruppo[t->GruppoDest.get()].push_back(t);
    }
  }
  indice_ = std::move(ix);
}

const ListaTariffe& clsTariffe::TariffeDelGruppo(const clsGruppoDest* gruppo) {
  // A static empty list keeps the returned reference valid when the group has no tariffs;
  // references into per_gruppo die when a later call rebuilds the index.
  static const ListaTariffe vuota;
  AssicuraIndice();
  auto it = indice_->per_gruppo.find(gruppo);
  return it == indice_->per_gruppo.end() ? vuota : it->second;
}

const std::shared_ptr<clsTariffa>* clsTariffe::PrimaTariffa() {
  AssicuraIndice();
  // Points into the index, and is nullptr when the collection is null or empty.
  return indice_->prima ? &indice_->prima : nullptr;
}

void clsTariffe::Svuota() {
  if (Tariffe) Tariffe->Clear();
  // Dropping the index makes the next lookup rebuild from the cleared collection.
  indice_.reset();
}

// ---------------------------------------------------------------- clsCarriers

clsCarriers::clsCarriers() : Carriers(std::make_shared<Collezione<clsCarrier>>()) {}

// Null carriers and carriers without Tariffe are skipped.
clsCarriers::~clsCarriers() {
  auto svuota = [](const std::shared_ptr<clsCarrier>& c) {
    if (c && c->Tariffe) c->Tariffe->Svuota();
  };
  if (Carriers) {
    for (const auto& c : *Carriers) svuota(c);
  }
  for (const auto& c : creati_) svuota(c);
}

void clsCarriers::ImpostaCalendario(clsCalendario* calendario) {
  if (Carriers) {
    for (const auto& c : *Carriers) c->Calendario = calendario;
  }
  for (const auto& c : creati_) c->Calendario = calendario;
}

}  // namespace narvos::engine
