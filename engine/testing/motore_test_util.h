// Test support: a batch context that records the error rule's effects and
// holds the sibling collections a test gives it.
#pragma once

#include <string>
#include <vector>

#include "engine/core/collezione.h"

namespace narvos::engine::testing {

// A batch context for tests whose overrides return or write the public fields below, so a test
// sets a field before the call and reads it after. SegnalaErrore appends each text in call order
// and keeps duplicates. Nominativi, Swings, Derivati and Commesse always return null, so code
// under test that reaches them gets no collection.
class ContestoProva : public ContestoMotore {
 public:
  bool uso_riproc = false;
  std::string errore;
  bool cache_stopped = false;
  std::vector<std::string> segnalazioni;
  // Pointers to collections the context does not own; each stays null until a test or MondoProva
  // points it at an object that must outlive this context.
  clsCalendario* calendario = nullptr;
  clsDestinazioni* destinazioni = nullptr;
  clsGruppiDest* gruppi_dest = nullptr;
  clsSiti* siti = nullptr;
  clsCarriers* carriers = nullptr;
  clsLcrs* lcrs = nullptr;
  Collezione<std::string>* prefissi_interconn = nullptr;

  bool UsoRiproc() const override { return uso_riproc; }
  const std::string& Errore() const override { return errore; }
  void SetErrore(std::string d) override { errore = std::move(d); }
  bool CacheStopped() const override { return cache_stopped; }
  void SetCacheStopped(bool s) override { cache_stopped = s; }
  void SegnalaErrore(std::string_view t) override { segnalazioni.emplace_back(t); }
  clsCalendario* Calendario() override { return calendario; }
  clsDestinazioni* Destinazioni() override { return destinazioni; }
  clsGruppiDest* GruppiDest() override { return gruppi_dest; }
  clsSiti* Siti() override { return siti; }
  clsCarriers* Carriers() override { return carriers; }
  clsLcrs* Lcrs() override { return lcrs; }
  clsNominativi* Nominativi() override { return nullptr; }
  clsSwings* Swings() override { return nullptr; }
  clsDerivati* Derivati() override { return nullptr; }
  clsCommesse* Commesse() override { return nullptr; }
  Collezione<std::string>* PrefissiInterconn() override { return prefissi_interconn; }
};

}  // namespace narvos::engine::testing

#include <memory>
#include <string_view>

#include "engine/reference/calendario.h"
#include "engine/reference/carrier.h"
#include "engine/reference/destinazioni.h"
#include "engine/reference/lcr.h"
#include "engine/reference/siti.h"
#include "platform/test_support.h"

namespace narvos::engine::testing {

// Defaults for Tariffa. Hours run from 0 to 24 and Tariffa turns them into fractions of a day, so
// dalle_h = 12 becomes Date(0.5); costo_minuto becomes the single per-minute step through
// Currency::FromDouble.
struct OpzioniTariffa {
  int16_t tipo_giorno = 1;
  double dalle_h = 0, alle_h = 24;
  double dal_km = 0, al_km = 99999;
  Date valida_dal = Date(0), valida_al = Date(2958465);
  double costo_minuto = 0.10;
  std::string fascia = "Piena";
};

// Reference data built in memory: destinations, groups, a calendar, sites,
// carriers with tariffs and routing rules, linked as the loaders link them.
struct MondoProva {
  // A MondoProva is used in place: ctx and each collection's Chiamate hold addresses of this
  // object's own members, which a copy would not update.
  clsDestinazioni destinazioni;
  clsGruppiDest gruppi;
  clsCalendario calendario;
  clsSiti siti;
  clsCarriers carriers;
  clsLcrs lcrs;
  ContestoProva ctx;

  // Creates each collection that the builders below add to directly, then points ctx at the
  // members and every member's Chiamate at the same ctx that hands them out.
  MondoProva() {
    destinazioni.Destinazioni = std::make_shared<Collezione<clsDestinazione>>();
    gruppi.GruppiDest = std::make_shared<Collezione<clsGruppoDest>>();
    calendario.Giorni = std::make_shared<Collezione<clsGiorno>>();
    siti.Siti = std::make_shared<Collezione<clsSito>>();
    lcrs.Lcrs = std::make_shared<Collezione<clsLcr>>();
    ctx.destinazioni = &destinazioni;
    ctx.gruppi_dest = &gruppi;
    ctx.calendario = &calendario;
    ctx.siti = &siti;
    ctx.carriers = &carriers;
    ctx.lcrs = &lcrs;
    destinazioni.Chiamate = gruppi.Chiamate = calendario.Chiamate = siti.Chiamate =
        carriers.Chiamate = lcrs.Chiamate = &ctx;
  }

  // Joins two parts with kKeySep between them, so K("39", "06") gives "39", the separator, then
  // "06"; Dest builds a destination's key this way.
  static std::string K(std::string_view a, std::string_view b) {
    std::string k(a);
    k.append(kKeySep).append(b);
    return k;
  }

  // Descriptions are made from the prefixes, so Dest("39", "06") gets DescrNaz "N39" and DescrArea
  // "A06". The destination has no groups until Gruppo or Collega links it.
  std::shared_ptr<clsDestinazione> Dest(std::string naz, std::string area, float lat = 0,
                                        float lon = 0, std::string tipo = "Nazionali") {
    auto d = std::make_shared<clsDestinazione>();
    d->PrefNaz = std::move(naz);
    d->PrefArea = std::move(area);
    d->Key = K(d->PrefNaz, d->PrefArea);
    d->DescrNaz = "N" + d->PrefNaz;
    d->DescrArea = "A" + d->PrefArea;
    d->Tipo = std::move(tipo);
    d->Lat = lat;
    d->Longit = lon;
    destinazioni.Destinazioni->Add(d, d->Key);
    return d;
  }

  // The name serves as both Denominazione and Key. Each destination given is linked both ways
  // through Collega.
  std::shared_ptr<clsGruppoDest> Gruppo(std::string nome,
                                        std::initializer_list<std::shared_ptr<clsDestinazione>> ds) {
    auto g = std::make_shared<clsGruppoDest>();
    g->Denominazione = nome;
    g->Key = nome;
    g->Destinazioni = std::make_shared<Collezione<clsDestinazione>>();
    gruppi.GruppiDest->Add(g, g->Key);
    for (const auto& d : ds) Collega(g, d);
    return g;
  }
  // Links both directions through AggiungiElemento with ctx as the context. The destination's
  // group collection is created on its first link, so a destination never linked keeps it null.
  void Collega(const std::shared_ptr<clsGruppoDest>& g, const std::shared_ptr<clsDestinazione>& d) {
    AggiungiElemento(*g->Destinazioni, d, d->Key, &ctx);
    if (!d->GruppiDest) d->GruppiDest = std::make_shared<Collezione<clsGruppoDest>>();
    AggiungiElemento(*d->GruppiDest, g, g->Key, &ctx);
  }

  // Weekday entries 1..7 (Sunday type 2, other days type 1) and optional dates.
  void CalendarioStandard() {
    // Day keys are the day number as text, "1" to "7", which Festa's date keys from
    // clsCalendario::ChiaveData sit beside.
    for (int g = 1; g <= 7; ++g) {
      auto e = std::make_shared<clsGiorno>();
      e->Giorno = static_cast<int16_t>(g);
      e->Tipo = static_cast<int16_t>(g == 1 ? 2 : 1);
      e->Key = std::to_string(g);
      calendario.Giorni->Add(e, e->Key);
    }
  }
  // An entry for one date, keyed the way clsCalendario builds date keys, so a lookup by date finds
  // it alongside the weekday entries.
  void Festa(Date data, int16_t tipo) {
    auto e = std::make_shared<clsGiorno>();
    e->Data = data;
    e->Tipo = tipo;
    e->Key = clsCalendario::ChiaveData(data);
    calendario.Giorni->Add(e, e->Key);
  }

  std::shared_ptr<clsSito> Sito(std::string codice, std::shared_ptr<clsDestinazione> dove = nullptr,
                                std::shared_ptr<clsCarrier> rif = nullptr) {
    auto s = std::make_shared<clsSito>();
    s->Codice = codice;
    s->Key = codice;
    s->Destinazione = std::move(dove);
    // With a carrier given, both the name in Carrier2 and the pointer in Carrier are set; without
    // one, both keep their defaults.
    if (rif) {
      s->Carrier2 = rif->Name;
      s->Carrier = rif;
    }
    siti.Siti->Add(s, s->Key);
    return s;
  }

  std::shared_ptr<clsCarrier> Carrier(std::string nome, std::string prefisso = "") {
    auto c = std::make_shared<clsCarrier>();
    c->Name = nome;
    c->Key = nome;
    c->PrefissoInterconn = std::move(prefisso);
    // The tariff collection starts empty, so Tariffa can add to it without checking.
    c->Tariffe = std::make_shared<clsTariffe>();
    c->Tariffe->Tariffe = std::make_shared<Collezione<clsTariffa>>();
    carriers.Carriers->Add(c, c->Key);
    return c;
  }

  using OpzTariffa = OpzioniTariffa;
  std::shared_ptr<clsTariffa> Tariffa(const std::shared_ptr<clsCarrier>& c,
                                      const std::shared_ptr<clsGruppoDest>& g, OpzTariffa o = OpzTariffa()) {
    auto t = std::make_shared<clsTariffa>();
    t->Carrier = c;
    t->GruppoDest = g;
    t->TipoGiorno = o.tipo_giorno;
    t->Dalle = Date(o.dalle_h / 24.0);
    t->Alle = Date(o.alle_h / 24.0);
    t->DalKm = o.dal_km;
    t->AlKm = o.al_km;
    t->ValidaDal = o.valida_dal;
    t->ValidaAl = o.valida_al;
    t->Fascia = o.fascia;
    // A single per-minute step carrying the whole cost; its first two fields are fixed values and
    // are left as they stand.
    t->CostoMinuto.push_back(clsTariffaMinuto{999999999, 0, Currency::FromDouble(o.costo_minuto)});
    // The index is the carrier's tariff count before this one is added, so two tariffs for the
    // same group stay distinct: a group "G" on a carrier that already has 2 tariffs gets "G", the
    // separator, then "2".
    t->Key = g->Key + kKeySep.data() + std::to_string(c->Tariffe->Tariffe->Count());
    c->Tariffe->Tariffe->Add(t, t->Key);
    return t;
  }

  std::shared_ptr<clsLcr> Regola(const std::shared_ptr<clsSito>& s,
                                 const std::shared_ptr<clsCarrier>& c,
                                 const std::shared_ptr<clsGruppoDest>& g, int16_t prio,
                                 double dalle_h = 0, double alle_h = 24, std::string linea = "Tutte") {
    auto r = std::make_shared<clsLcr>();
    r->Sito = s;
    r->Carrier = c;
    r->GruppoDest = g;
    r->Priorita = prio;
    r->Dalle = Date(dalle_h / 24.0);
    r->Alle = Date(alle_h / 24.0);
    r->Linea = std::move(linea);
    // The trailing number is the count of every rule made so far, not per site or carrier, so each
    // call gets a distinct key even with the same site, carrier and group.
    r->Key = s->Codice + kKeySep.data() + c->Name + kKeySep.data() + g->Key + kKeySep.data() +
             std::to_string(lcrs.Lcrs->Count());
    lcrs.Lcrs->Add(r, r->Key);
    // The rule goes both into the global list and into its group's list, which is created on the
    // group's first rule.
    if (!g->Lcrs) g->Lcrs = std::make_shared<Collezione<clsLcr>>();
    g->Lcrs->Add(r, r->Key);
    return r;
  }
};

}  // namespace narvos::engine::testing

#include <filesystem>
#include <random>

namespace narvos::engine::testing {

// A temporary folder removed with the object.
using CartellaProva = ::narvos::testing::TempDir;

}  // namespace narvos::engine::testing
