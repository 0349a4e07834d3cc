// The pricing steps of the single-call object: number identification and
// site, least-cost routing and the cost-1 tariff, the cost-2 and cost-3
// tariffs, weekday and time band, and the columns that publish them. The
// cost step itself is in chiamata_costo.cc; the lookups' logic in prezzi.cc.
#include <array>
#include <memory>
#include <string>

#include "engine/reference/calendario.h"
#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/reference/destinazioni.h"
#include "engine/core/modulo.h"
#include "engine/reference/numero.h"
#include "engine/reference/prezzi.h"
#include "engine/reference/siti.h"

namespace narvos::engine {

namespace {

// Throws an engine error naming sorgente. Being [[noreturn]], it lets callers go on as though the
// checked pointer were set.
[[noreturn]] void OggettoNonImpostato(const char* sorgente) {
  throw ErroreMotore(kErrOggettoNonImpostato, sorgente,
                     "Object variable or With block variable not set");
}

// Uses the same test as CalcCosto: a type of "O" in any case is outgoing.
bool Uscente(const clsChiamata& c) { return EqualsNoCase(c.sTipo(), "O"); }

// Gathers the call's date, time, line, interconnect prefix, calendar and Tutte into the lookup
// data. It borrows the site and the number's destinations by raw pointer, so the result must not
// outlive the call's site or number. Numero() must already be set.
DatiRicerca Ricerca(clsChiamata& c) {
  DatiRicerca r;
  r.dData = c.dData();
  r.dOra = c.dOra();
  r.sLinea = c.sLinea();
  r.sito = c.Sito().get();
  r.prefisso_interconn = c.PrefissoInterconnNumero;
  r.destinazioni = &c.Numero()->Destinazioni;
  r.calendario = c.CalendarioChiamata;
  r.tutte = c.Tutte;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- number and site

void clsChiamata::IndividuaNumero(int32_t tcTipoCosto) {
  Traccia("Individua numero");
  if (!Numero()) Numero(std::make_shared<clsNumeroTel>());
  clsNumeroTel& num = *Numero();
  // An empty number is marked not identified before the call's own number state is read or
  // changed.
  if (sNumero().empty()) {
    num.Status = stNonIndividuato;
    return;
  }
  // When the call's state asks for a new lookup, the object is reset. Otherwise a number already
  // identified, or already not identified, is kept as it stands.
  if (StatoNumero() == stDaIndividuare) num.Status = stDaIndividuare;
  if (num.Status != stDaIndividuare) return;

  // Cleared first so that a prefix from an earlier lookup is not left when the new number has
  // none.
  PrefissoInterconnNumero.clear();
  const std::string& numero = sNumero();
  // The number is shared by all three costs, so whichever cost identifies it first decides how it
  // is stripped. Cost 1, or no national rules, strips the batch's interconnect prefix and records
  // it. Otherwise the selection code is stripped.
  if (tcTipoCosto == tcCosto1 || !RegoleNazionali()) {
    clsChiamate* batch = Chiamate();
    num.Numero = TogliPrefissoInterconn(
        numero, batch != nullptr ? batch->PrefissiInterconn() : nullptr, &PrefissoInterconnNumero);
  } else {
    num.Numero = TogliCodiceSelezione(numero);
  }

  clsChiamate* batch = Chiamate();
  clsDestinazioni* destinazioni = batch != nullptr ? batch->Destinazioni() : nullptr;
  // A non-null directory implies a non-null batch, so the batch->SegnalaErrore call below always
  // has a batch.
  if (destinazioni == nullptr) OggettoNonImpostato("clsChiamata.IndividuaNumero");
  destinazioni->GetDestinazioni(num.Numero, num.Destinazioni);
  // No destination is found: the object is marked not identified, but the call's state goes back
  // to stDaIndividuare, so a later call retries. The error reported is a loaded message followed
  // by the stripped number.
  if (num.Destinazioni.empty()) {
    num.Status = stNonIndividuato;
    StatoNumero(stDaIndividuare);
    std::string testo = CaricaStringa(20601);
    testo += num.Numero;
    batch->SegnalaErrore(testo);
  } else {
    num.Status = stIndividuato;
    StatoNumero(stIndividuato);
  }
}

void clsChiamata::IndividuaSito() {
  Traccia("Individua sito");
  // The site is created lazily and looked up again only when the call's state asks for it.
  if (!Sito()) Sito(std::make_shared<clsSito>());
  if (StatoSito() == stDaIndividuare) Sito()->Status = stDaIndividuare;
  if (Sito()->Status != stDaIndividuare) return;
  clsChiamate* batch = Chiamate();
  clsSiti* siti = batch != nullptr ? batch->Siti() : nullptr;
  if (siti == nullptr) OggettoNonImpostato("clsChiamata.IndividuaSito");
  // A site that is found replaces the object and marks the call's site state identified. One that
  // is not found gets a fresh empty site, and the call's state is left unchanged.
  if (auto s = siti->GetSito(sSito())) {
    s->Status = stIndividuato;
    Sito(std::move(s));
    StatoSito(stIndividuato);
  } else {
    auto vuoto = std::make_shared<clsSito>();
    vuoto->Status = stNonIndividuato;
    Sito(std::move(vuoto));
  }
}

void clsChiamata::IndividuaSitoRif(std::shared_ptr<clsSito>) {
  if (!SitoRif) SitoRif = std::make_shared<clsSito>();
  SitoRif->Status = stDaIndividuare;
  clsChiamate* batch = Chiamate();
  clsSiti* siti = batch != nullptr ? batch->Siti() : nullptr;
  if (siti == nullptr || !siti->Siti) OggettoNonImpostato("clsChiamata.IndividuaSitoRif");
  // When the directory holds sites, the first one, Item(1), becomes the reference site.
  if (siti->Siti->Count() > 0) SitoRif = siti->Siti->Item(1);
  SitoRif->Status = stIndividuato;
  StatoSito(stIndividuato);
}

int32_t clsChiamata::CalcolaDistanza(const clsDestinazione* destinazione, const clsSito* sito) {
  // A null destination throws; a null site is passed on to the free function.
  if (destinazione == nullptr) OggettoNonImpostato("clsChiamata.CalcolaDistanza");
  return engine::CalcolaDistanza(*destinazione, sito);
}

// ---------------------------------------------------------------- tariffs

void clsChiamata::IndividuaTariffa1() {
  Traccia("Individua tariffa 1");
  // The batch's calendar is borrowed only while the call has none.
  if (CalendarioChiamata == nullptr && Chiamate() != nullptr) {
    CalendarioChiamata = Chiamate()->Calendario();
  }
  // The number is identified with the cost-1 stripping rule. The site is looked up too, but a site
  // that is not found does not stop the tariff lookup.
  IndividuaNumero(tcCosto1);
  IndividuaSito();
  if (Numero()->Status != stIndividuato) {
    StatoTariffa1(stNonIndividuato);
    return;
  }
  // The search starts from the current state. The state is always set from the result, even when
  // no tariff is found.
  EsitoTariffa1 esito = CercaTariffa1(Ricerca(*this), StatoTariffa1());
  if (esito.trovata) {
    Tariffa1 = std::move(esito.tariffa);
    // The composition time, in seconds, is divided by kSecondsPerDay to give a Date.
    TempoComp(Date(Tariffa1->TempoComposizione / kSecondsPerDay));
    Numero()->Destinazione = std::move(esito.destinazione);
    Scatti1 = esito.scatti;
    CostoScatto1 = esito.costo_scatto;
  }
  StatoTariffa1(esito.stato);
}

void clsChiamata::IndividuaTariffa2(bool bConfrontacarrier, clsCarrier* oCarrier3) {
  Traccia("Individua tariffa 2");
  if (CalendarioChiamata == nullptr && Chiamate() != nullptr) {
    CalendarioChiamata = Chiamate()->Calendario();
  }
  IndividuaNumero(bConfrontacarrier ? tcCosto3 : tcCosto2);
  IndividuaSito();
  // Costs 2 and 3 keep separate states, so one's lookup never marks the other.
  auto imposta_stato = [&](int32_t s) {
    if (bConfrontacarrier) {
      StatoTariffa3(s);
    } else {
      StatoTariffa2(s);
    }
  };
  if (Numero()->Status != stIndividuato) {
    imposta_stato(stNonIndividuato);
    return;
  }
  // Cost 2 uses the carrier of the call's site; cost 3 uses the carrier the caller passes in.
  clsCarrier* carrier = bConfrontacarrier ? oCarrier3 : Sito()->Carrier.get();
  if (carrier == nullptr) {
    imposta_stato(stNonIndividuato);
    return;
  }
  const int32_t stato = bConfrontacarrier ? StatoTariffa3() : StatoTariffa2();
  EsitoTariffa2 esito = CercaTariffa2(Ricerca(*this), carrier, bConfrontacarrier, stato);
  // Only cost 3 publishes its destination to the nation, area and destination-type columns; cost 2
  // stores only the tariff.
  if (esito.stato == stIndividuato && esito.tariffa) {
    if (bConfrontacarrier) {
      Tariffa3(esito.tariffa);
      if (esito.destinazione) {
        sNazione_c(esito.destinazione->DescrNaz);
        sArea_c(esito.destinazione->DescrArea);
        sTipoDestinazione_c(esito.destinazione->Tipo);
      }
    } else {
      Tariffa2(esito.tariffa);
    }
  }
  imposta_stato(esito.stato);
}

void clsChiamata::IndividuaTariffa3_old(clsCarrier* oCarrier3) {
  if (CalendarioChiamata == nullptr && Chiamate() != nullptr) {
    CalendarioChiamata = Chiamate()->Calendario();
  }
  IndividuaNumero(tcCosto1);
  IndividuaSito();
  if (Numero()->Status != stIndividuato || oCarrier3 == nullptr) {
    StatoTariffa3(stNonIndividuato);
    return;
  }
  const ListaDestinazioni destinazioni = Numero()->Destinazioni;
  for (const auto& d : destinazioni) {
    if (!d->GruppiDest) continue;
    for (const auto& g : *d->GruppiDest) {
      // A carrier with no tariff list ends the search for this destination's groups.
      if (!oCarrier3->Tariffe || !oCarrier3->Tariffe->Tariffe) break;
      if (CalendarioChiamata == nullptr) OggettoNonImpostato("clsChiamata.IndividuaTariffa3_old");
      const int16_t tipo_giorno = CalendarioChiamata->TipoGiorno(dData());
      const double distanza = static_cast<double>(CalcolaDistanza(d.get(), Sito().get()));
      for (const auto& t : *oCarrier3->Tariffe->Tariffe) {
        // Validity dates include both ends, and so does the distance range. The time range
        // includes Dalle but not Alle, so a call at exactly Alle falls outside this tariff.
        if (t->GruppoDest.get() == g.get() && t->ValidaDal <= dData() && dData() <= t->ValidaAl &&
            t->Dalle <= dOra() && dOra() < t->Alle && t->DalKm <= distanza &&
            distanza <= t->AlKm && t->TipoGiorno == tipo_giorno) {
          Tariffa3(t);
          StatoTariffa3(stIndividuato);
        }
        if (StatoTariffa3() == stIndividuato) break;
      }
    }
  }
}

// ---------------------------------------------------------------- steps

void clsChiamata::CalcGiorno() {
  // The weekday names are fixed texts of the engine's table: read once.
  static const std::array<std::string, 7> nomi = [] {
    std::array<std::string, 7> n;
    // Built once, on first use, as a function-local static.
    for (int giorno = 1; giorno <= 7; ++giorno) {
      n[static_cast<size_t>(giorno - 1)] = CaricaStringa(20803 + giorno);
    }
    return n;
  }();
  // Weekday gives 1 to 7, mapped to nomi[0] to nomi[6].
  s_giorno_c_ = nomi[static_cast<size_t>(Weekday(dData()) - 1)];
}

void clsChiamata::CalcFascia() {
  if (!Uscente(*this)) {
    sFasciaOraria_c(std::string());
    return;
  }
  // The band comes from tariff 1, looked up here if it is still pending; with no tariff the band
  // is empty.
  if (StatoTariffa1() == stDaIndividuare) IndividuaTariffa1();
  if (StatoTariffa1() == stIndividuato) {
    s_fascia_oraria_c_ = Tariffa1->Fascia;
  } else {
    s_fascia_oraria_c_.clear();
  }
}

void clsChiamata::CalcTariffa() {
  if (!Uscente(*this)) {
    cTariffa_c(Currency());
    return;
  }
  if (StatoTariffa1() == stDaIndividuare) IndividuaTariffa1();
  // The first per-minute rate of tariff 1 is published; an empty rate list gives zero.
  if (StatoTariffa1() == stIndividuato && !Tariffa1->CostoMinuto.empty()) {
    cTariffa_c(Tariffa1->CostoMinuto.front().CostoMinuto);
  } else {
    cTariffa_c(Currency());
  }
}

void clsChiamata::CalcCarrier1() {
  if (!Uscente(*this)) {
    sCarrier1_c(std::string());
    return;
  }
  if (StatoTariffa1() == stDaIndividuare) IndividuaTariffa1();
  if (StatoTariffa1() == stIndividuato) {
    // An identified tariff without a carrier throws here, while CalcCosto stores a zero cost for
    // the same tariff.
    if (!Tariffa1->Carrier) OggettoNonImpostato("clsChiamata.CalcCarrier1");
    s_carrier1_c_ = Tariffa1->Carrier->Name;
  } else {
    s_carrier1_c_.clear();
  }
}

void clsChiamata::CalcCarrier2() {
  if (!Uscente(*this)) {
    sCarrier2_c(std::string());
    return;
  }
  // When no site is found, the empty site's Carrier2 is published.
  IndividuaSito();
  s_carrier2_c_ = Sito()->Carrier2;
}

namespace {

enum class Descrizione { kTipo, kNazione, kArea };

// The description of the call's destination, or nullptr for none; assigned
// in place, so that a column keeps its buffer from call to call.
const std::string* DescrizioneDestinazione(clsChiamata& c, Descrizione quale) {
  // The call type is not checked here. The destination is the one IndividuaTariffa1 stored, so
  // tariff 1 must be identified first.
  if (c.StatoTariffa1() == stDaIndividuare) c.IndividuaTariffa1();
  if (c.StatoTariffa1() != stIndividuato) return nullptr;
  if (c.Numero()->Status == stDaIndividuare) c.IndividuaNumero(tcCosto1);
  if (c.Numero()->Status != stIndividuato) return nullptr;
  const auto& d = c.Numero()->Destinazione;
  // A missing destination throws with the CalcTipoDest source, whichever of the three descriptions
  // was asked for.
  if (!d) OggettoNonImpostato("clsChiamata.CalcTipoDest");
  switch (quale) {
    case Descrizione::kTipo:
      return &d->Tipo;
    case Descrizione::kNazione:
      return &d->DescrNaz;
    case Descrizione::kArea:
      return &d->DescrArea;
  }
  return nullptr;
}

// A null description clears the column.
void AssegnaDescrizione(std::string& colonna, const std::string* testo) {
  if (testo != nullptr) {
    colonna = *testo;
  } else {
    colonna.clear();
  }
}

}  // namespace

void clsChiamata::CalcTipoDest() {
  AssegnaDescrizione(s_tipo_destinazione_c_, DescrizioneDestinazione(*this, Descrizione::kTipo));
}
void clsChiamata::CalcNazione() {
  AssegnaDescrizione(s_nazione_c_, DescrizioneDestinazione(*this, Descrizione::kNazione));
}
void clsChiamata::CalcArea() {
  AssegnaDescrizione(s_area_c_, DescrizioneDestinazione(*this, Descrizione::kArea));
}

// ---------------------------------------------------------------- batch members

std::shared_ptr<clsDatiTariffa> clsChiamate::DatiTariffa() const {
  clsChiamata* c = Chiamata();
  // Throws when there is no current call, and also when the current call's cost-3 tariff is not
  // identified.
  if (c == nullptr) OggettoNonImpostato("clsChiamate.DatiTariffa");
  // The cost-3 tariff of the current call only: the object keeps the last
  // tariff it found, which a later call that found none does not clear.
  if (c->StatoTariffa3() != stIndividuato) OggettoNonImpostato("clsChiamate.DatiTariffa");
  return clsDatiTariffa::Da(c->Tariffa3().get());
}

}  // namespace narvos::engine
