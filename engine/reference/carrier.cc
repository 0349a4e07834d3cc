#include "engine/reference/carrier.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/reference/destinazioni.h"

namespace narvos::engine {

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
  if (!t->GruppoDest) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamate.DatiTariffa",
                       "Object variable or With block variable not set");
  }
  d->GruppoDest = t->GruppoDest->Denominazione;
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

// The tariffs by group: an open-addressing table of group addresses (a
// power of two of places, at most half full), each with the place of its
// list in `liste`; a lookup reads one place and the list.
struct clsTariffe::Indice {
  struct Posto {
    const clsGruppoDest* gruppo = nullptr;
    size_t lista = 0;
  };
  const Collezione<clsTariffa>* collezione = nullptr;
  uint64_t versione = 0;
  std::vector<Posto> posti;
  std::vector<ListaTariffe> liste;
  std::optional<size_t> senza_gruppo;  // the list of the tariffs without a group
  std::shared_ptr<clsTariffa> prima;

  size_t Inizio(const clsGruppoDest* g) const {
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(g)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h >> 32) & (posti.size() - 1);
  }
  // The place of `g`'s entry, or of the free place where it would go.
  size_t Cerca(const clsGruppoDest* g) const {
    const size_t maschera = posti.size() - 1;
    size_t i = Inizio(g);
    while (posti[i].gruppo != g && posti[i].gruppo != nullptr) i = (i + 1) & maschera;
    return i;
  }
};

clsTariffe::clsTariffe() = default;
clsTariffe::~clsTariffe() = default;

void clsTariffe::AssicuraIndice() {
  const Collezione<clsTariffa>* c = Tariffe.get();
  if (indice_ && indice_->collezione == c && (c == nullptr || indice_->versione == c->Versione())) {
    return;
  }
  auto ix = std::make_unique<Indice>();
  ix->collezione = c;
  if (c != nullptr) {
    ix->versione = c->Versione();
    size_t posti = 4;
    while (posti < 2 * static_cast<size_t>(c->Count()) + 2) posti *= 2;
    ix->posti.assign(posti, Indice::Posto{});
    // Tariffs without a group go to a list of their own, outside the table
    // (a lookup for no group finds them there).
    std::optional<size_t> senza_gruppo;
    for (const auto& t : *c) {
      if (!ix->prima) ix->prima = t;
      const clsGruppoDest* g = t->GruppoDest.get();
      size_t lista;
      if (g == nullptr) {
        if (!senza_gruppo) {
          senza_gruppo = ix->liste.size();
          ix->liste.emplace_back();
        }
        lista = *senza_gruppo;
      } else {
        Indice::Posto& p = ix->posti[ix->Cerca(g)];
        if (p.gruppo == nullptr) {
          p.gruppo = g;
          p.lista = ix->liste.size();
          ix->liste.emplace_back();
        }
        lista = p.lista;
      }
      ix->liste[lista].push_back(t);
    }
    ix->senza_gruppo = senza_gruppo;
  }
  indice_ = std::move(ix);
}

const ListaTariffe& clsTariffe::TariffeDelGruppo(const clsGruppoDest* gruppo) {
  static const ListaTariffe vuota;
  AssicuraIndice();
  const Indice& ix = *indice_;
  if (gruppo == nullptr) return ix.senza_gruppo ? ix.liste[*ix.senza_gruppo] : vuota;
  if (ix.posti.empty()) return vuota;
  const Indice::Posto& p = ix.posti[ix.Cerca(gruppo)];
  return p.gruppo == nullptr ? vuota : ix.liste[p.lista];
}

const std::shared_ptr<clsTariffa>* clsTariffe::PrimaTariffa() {
  AssicuraIndice();
  return indice_->prima ? &indice_->prima : nullptr;
}

void clsTariffe::Svuota() {
  if (Tariffe) Tariffe->Clear();
  indice_.reset();
}

// ---------------------------------------------------------------- clsCarriers

clsCarriers::clsCarriers() : Carriers(std::make_shared<Collezione<clsCarrier>>()) {}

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
