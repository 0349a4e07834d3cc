#include "engine/reference/prezzi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/reference/calendario.h"
#include "engine/reference/lcr.h"
#include "engine/core/modulo.h"
#include "engine/reference/siti.h"

namespace narvos::engine {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kRaggio = 6371.315;

// Letter case aside; texts of other lengths, and texts equal byte for
// byte, are told apart without the folding comparison.
bool UgualeNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a == b || EqualsNoCase(a, b));
}

// Asks memory for the lines of the object at `p` (none is waited for).
void PrendiPrima(const void* p, size_t byte = 1) {
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < byte; i += 64) __builtin_prefetch(c + i);
  __builtin_prefetch(c + byte - 1);
}

// Seconds of a day fraction, snapped to the microsecond.
double Secondi(double giorni) { return std::nearbyint(giorni * kSecondsPerDay * 1e6) / 1e6; }

int16_t TipoGiornoDi(const DatiRicerca& dati) {
  if (dati.calendario == nullptr) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamata.IndividuaTariffa",
                       "Il calendario non è stato caricato");
  }
  return dati.calendario->TipoGiorno(dati.dData);
}

// The tariff conditions shared by every lookup but the group identity.
bool TariffaValida(const clsTariffa& t, const DatiRicerca& dati, double distanza,
                   int16_t tipo_giorno, bool controlla_validita) {
  if (controlla_validita && !(t.ValidaDal <= dati.dData && dati.dData <= t.ValidaAl)) return false;
  return t.Dalle <= dati.dOra && dati.dOra < t.Alle && t.DalKm <= distanza &&
         distanza <= t.AlKm && t.TipoGiorno == tipo_giorno;
}

const Collezione<clsTariffa>* TariffeDi(const clsCarrier* c) {
  if (c == nullptr || !c->Tariffe || !c->Tariffe->Tariffe) return nullptr;
  return c->Tariffe->Tariffe.get();
}

// The first tariff of `carrier` for group `g` that meets the cost-1
// conditions, or nullptr (the entry is the carrier's, not a copy).
const std::shared_ptr<clsTariffa>* PrimaTariffa1(clsCarrier* carrier, const clsGruppoDest* g,
                                                 const DatiRicerca& dati, double distanza,
                                                 int16_t tipo_giorno, ModoRicerca modo) {
  const Collezione<clsTariffa>* tutte = TariffeDi(carrier);
  if (tutte == nullptr) return nullptr;
  if (modo == ModoRicerca::kIndicizzata) {
    for (const auto& t : carrier->Tariffe->TariffeDelGruppo(g)) {
      if (TariffaValida(*t, dati, distanza, tipo_giorno, true)) return &t;
    }
    return nullptr;
  }
  for (const auto& t : *tutte) {
    if (t->GruppoDest.get() == g && TariffaValida(*t, dati, distanza, tipo_giorno, true)) return &t;
  }
  return nullptr;
}

int32_t NumeroDestinazioni(const clsGruppoDest& g) {
  if (!g.Destinazioni) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamata.IndividuaTariffa2",
                       "Object variable or With block variable not set");
  }
  return g.Destinazioni->Count();
}

int32_t Specificita(const clsDestinazione& d) {
  return static_cast<int32_t>(Utf8Length(d.PrefNaz) +
                              (d.PrefArea == "-" ? 0 : Utf8Length(d.PrefArea)));
}

}  // namespace

// ---------------------------------------------------------------- cost 1

EsitoTariffa1 CercaTariffa1(const DatiRicerca& dati, int32_t stato, ModoRicerca modo) {
  EsitoTariffa1 esito;
  esito.stato = stato;
  int32_t migliore = 9999;
  bool considerata = false;
  if (dati.destinazioni == nullptr) {
    esito.stato = 2;
    return esito;
  }
  // The day type and a destination's distance are read once, when a rule
  // first needs them (a missing calendar fails there, as it always has).
  int16_t tipo_giorno = 0;
  bool tipo_giorno_letto = false;
  // The match so far (copied into `esito` once, at the end).
  const std::shared_ptr<clsTariffa>* tariffa = nullptr;
  const std::shared_ptr<clsDestinazione>* destinazione = nullptr;
  const clsLcr* regola = nullptr;
  std::vector<const clsLcr*> lineari;  // the plain walk's rules of one group
  // The objects on the way to the rules are mostly out of cache: each
  // level's lines are asked for together, for every destination (and then
  // every group and rule) at once, rather than one miss after another.
  for (const auto& d : *dati.destinazioni) PrendiPrima(&d->GruppiDest);
  for (const auto& d : *dati.destinazioni) {
    if (!d->GruppiDest) continue;
    double distanza = 0;
    bool distanza_letta = false;
    if (modo == ModoRicerca::kIndicizzata) {
      for (const auto& g : *d->GruppiDest) g->PrendiPrimaIndice();
    }
    for (const auto& g : *d->GruppiDest) {
      // The group's rules of the call's site, in the order of the group's
      // rules: only they can match.
      std::span<const clsLcr* const> regole;
      if (modo == ModoRicerca::kIndicizzata) {
        regole = g->RegoleDelSito(dati.sito);
        if (regole.empty()) continue;
        for (const clsLcr* r : regole) PrendiPrima(r, sizeof(clsLcr));
      } else {
        if (!g->Lcrs) continue;
        lineari.clear();
        for (const auto& r : *g->Lcrs) {
          if (r->Sito.get() == dati.sito) lineari.push_back(r.get());
        }
        regole = lineari;
      }
      for (const clsLcr* r : regole) {
        if (!(r->Dalle <= dati.dOra && dati.dOra <= r->Alle)) continue;
        if (!(r->Priorita < migliore || esito.stato == 0)) continue;
        if (!UgualeNoCase(dati.sLinea, r->Linea) && !UgualeNoCase(r->Linea, dati.tutte)) continue;
        const std::string_view prefisso_carrier =
            r->Carrier ? std::string_view(r->Carrier->PrefissoInterconn) : std::string_view();
        if (!dati.prefisso_interconn.empty() &&
            !UgualeNoCase(dati.prefisso_interconn, prefisso_carrier)) {
          continue;
        }
        considerata = true;
        migliore = r->Priorita;
        if (!distanza_letta) {
          distanza = static_cast<double>(CalcolaDistanza(*d, dati.sito));
          distanza_letta = true;
        }
        if (!tipo_giorno_letto) {
          tipo_giorno = TipoGiornoDi(dati);
          tipo_giorno_letto = true;
        }
        if (const auto* t =
                PrimaTariffa1(r->Carrier.get(), g.get(), dati, distanza, tipo_giorno, modo)) {
          tariffa = t;
          destinazione = &d;
          regola = r;
          esito.stato = 1;
        }
      }
    }
  }
  if (tariffa != nullptr) {
    esito.tariffa = *tariffa;
    esito.trovata = true;
    esito.destinazione = *destinazione;
    esito.scatti = regola->Scatti;
    esito.costo_scatto = regola->CostoScatto;
  }
  if (!considerata) esito.stato = 2;
  return esito;
}

// ---------------------------------------------------------------- costs 2 and 3

EsitoTariffa2 CercaTariffa2(const DatiRicerca& dati, clsCarrier* carrier, bool confronto,
                            int32_t stato, ModoRicerca modo) {
  EsitoTariffa2 esito;
  esito.stato = stato;
  int32_t prefisso_piu_lungo = 0;
  int32_t meno_destinazioni = 999999;
  if (carrier == nullptr) {
    esito.stato = 2;
    return esito;
  }
  if (dati.destinazioni == nullptr) return esito;
  for (const auto& d : *dati.destinazioni) {
    if (!d->GruppiDest) continue;
    const int32_t n = Specificita(*d);
    double distanza = -1;
    bool distanza_pronta = false;
    for (const auto& g : *d->GruppiDest) {
      if (n < prefisso_piu_lungo) continue;
      if (n > prefisso_piu_lungo) meno_destinazioni = 999999;
      const int32_t quante = NumeroDestinazioni(*g);
      if (!(meno_destinazioni > quante)) continue;
      const Collezione<clsTariffa>* tutte = TariffeDi(carrier);
      if (tutte == nullptr) break;
      const int16_t tipo_giorno = TipoGiornoDi(dati);
      if (!distanza_pronta) {
        distanza = static_cast<double>(CalcolaDistanza(*d, dati.sito));
        distanza_pronta = true;
      }
      auto prova = [&](const std::shared_ptr<clsTariffa>& t) {
        if (t->GruppoDest.get() != g.get()) return;
        if (!TariffaValida(*t, dati, distanza, tipo_giorno, !confronto)) return;
        meno_destinazioni = quante;
        prefisso_piu_lungo = n;
        esito.tariffa = t;
        esito.stato = 1;
        if (confronto) esito.destinazione = d;
      };
      if (!confronto && esito.stato == 1) {
        // Once cost 2 has a tariff, the walk over a group's tariffs ends
        // after the carrier's first tariff, matching or not.
        const std::shared_ptr<clsTariffa>* prima =
            modo == ModoRicerca::kIndicizzata
                ? carrier->Tariffe->PrimaTariffa()
                : (tutte->Count() > 0 ? &tutte->Item(1) : nullptr);
        if (prima != nullptr) prova(*prima);
        continue;
      }
      if (modo == ModoRicerca::kIndicizzata) {
        for (const auto& t : carrier->Tariffe->TariffeDelGruppo(g.get())) {
          prova(t);
          if (!confronto && esito.stato == 1) break;
        }
      } else {
        for (const auto& t : *tutte) {
          prova(t);
          if (!confronto && esito.stato == 1) break;
        }
      }
    }
  }
  return esito;
}

// ---------------------------------------------------------------- distance

int32_t DistanzaCoordinate(double lat1, double lon1, double lat2, double lon2, bool nazionale) {
  if (nazionale) {
    const double dx = lon1 - lon2;
    const double dy = lat1 - lat2;
    return static_cast<int32_t>(RoundHalfEven(std::sqrt(dx * dx + dy * dy)));
  }
  auto gradi = [](double v) {
    const double f = std::floor(v);
    return f + (v - f) / 60.0;
  };
  auto posizione = [&](double lat, double lon, double& x, double& y, double& z) {
    const double theta = kPi / 2 - gradi(lat) * kPi / 180;
    const double phi = 2 * kPi - gradi(lon) * kPi / 180;
    x = kRaggio * std::cos(phi) * std::sin(theta);
    y = kRaggio * std::sin(phi) * std::sin(theta);
    z = kRaggio * std::cos(theta);
  };
  double x1, y1, z1, x2, y2, z2;
  posizione(lat1, lon1, x1, y1, z1);
  posizione(lat2, lon2, x2, y2, z2);
  const double c2 = (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2);
  const double r2 = kRaggio * kRaggio;
  double coseno = (r2 + r2 - c2) / (2 * r2);
  // Rounding can push the cosine just past ±1 for (nearly) equal or opposite
  // points; it is clamped so that the angle can always be evaluated.
  coseno = std::clamp(coseno, -1.0, 1.0);
  if (coseno == 1.0 || coseno == -1.0) return 0;
  const double angolo = std::atan(-coseno / std::sqrt(1 - coseno * coseno)) + 2 * std::atan(1.0);
  return static_cast<int32_t>(RoundHalfEven(kRaggio * angolo));
}

int32_t CalcolaDistanza(const clsDestinazione& destinazione, const clsSito* sito) {
  if (sito == nullptr || !sito->Destinazione) return 0;
  const clsDestinazione& s = *sito->Destinazione;
  return DistanzaCoordinate(static_cast<double>(s.Lat), static_cast<double>(s.Longit),
                            static_cast<double>(destinazione.Lat),
                            static_cast<double>(destinazione.Longit), RegoleNazionali());
}

// ---------------------------------------------------------------- rounding

std::optional<double> Arrotonda(double value, double step, int type) {
  if (!(step > 0)) return value;
  switch (type) {
    case 0:
      return value;
    case 1:
      return std::floor(value / step) * step;
    case 2:
      return std::floor(value / step + 0.5) * step;
    case 3: {
      const double q = value / step;
      return std::floor(q) < q ? (std::floor(q) + 1) * step : value;
    }
    default:
      return std::nullopt;
  }
}

std::optional<Currency> ArrotondaImporto(Currency value, double step, int type) {
  if (!(step > 0)) return value;
  if (type < 0 || type > 3) return std::nullopt;
  if (type == 0) return value;
  // The step in ten-thousandths; a step finer than that leaves every amount
  // on it already.
  const int64_t passo = Currency::FromDouble(step).raw();
  if (passo <= 0) return value;
  const __int128 v = value.raw();
  auto floor_div = [](__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
  };
  __int128 r;
  switch (type) {
    case 1:
      r = floor_div(v, passo) * passo;
      break;
    case 2:
      // floor(v / passo + 1/2) = floor((2v + passo) / (2 passo)).
      r = floor_div(2 * v + passo, 2 * static_cast<__int128>(passo)) * passo;
      break;
    default:
      r = v % passo == 0 ? v : (floor_div(v, passo) + 1) * passo;
      break;
  }
  if (r > INT64_MAX) r = INT64_MAX;
  if (r < INT64_MIN) r = INT64_MIN;
  return Currency::FromRaw(static_cast<int64_t>(r));
}

std::string TogliCodiceSelezione(std::string_view numero) {
  std::string s(numero);
  if (s.size() >= 6 && s.compare(0, 2, "10") == 0) {
    const std::string_view tre = std::string_view(s).substr(0, 3);
    const std::string_view quattro = std::string_view(s).substr(0, 4);
    if (tre == "109" || tre == "101" || tre == "100") {
      s.erase(0, 5);
    } else if (quattro >= "1022" && quattro <= "1088") {
      s.erase(0, 4);
    }
  }
  return s;
}

std::string_view TogliPrefissoInterconn(std::string_view numero,
                                        const Collezione<std::string>* prefissi,
                                        std::string* prefisso) {
  if (prefisso != nullptr) prefisso->clear();
  if (prefissi == nullptr) return numero;
  for (const auto& p : *prefissi) {
    if (p->size() <= numero.size() && EqualsNoCase(numero.substr(0, p->size()), *p)) {
      if (prefisso != nullptr) *prefisso = *p;
      return numero.substr(p->size());
    }
  }
  return numero;
}

// ---------------------------------------------------------------- cost

EsitoCosto CostoNonUscente(const DatiCosto& c) {
  EsitoCosto e;
  e.esito = c.dDurata.value == 0.0 ? "0" : "1";
  return e;
}

EsitoCosto CalcolaCosto(const clsTariffa& t, const DatiCosto& c, bool costo1, bool scatti,
                        Currency costo_scatto, bool identificato, Currency ricarico) {
  EsitoCosto e;
  auto eccesso = [&e](EsitoCosto::Eccesso cosa) {
    e.costo = Currency();
    e.eccesso = cosa;
    return e;
  };
  if (costo1 && scatti) {
    if (identificato) {
      const std::optional<Currency> costo = Currency::Times(costo_scatto, c.lScatti);
      if (!costo) return eccesso(EsitoCosto::Eccesso::kCosto);
      e.costo = *costo;
    }
    e.esito = c.lScatti > 0 ? "1" : "0";
    return e;
  }
  // The duration is worked in seconds, snapped to the microsecond: a day
  // fraction times 86400 is seldom a whole number in binary, and a rounding
  // up to the next step would otherwise charge an extra step for a call of
  // exactly so many seconds.
  double d = Secondi(c.dDurata.value) - t.TempoComposizione;
  if (d <= 0) {
    if (costo1) e.esito = "0";
    return e;
  }
  if (RoundHalfEven(d) < t.DurataMinima) d = t.DurataMinima;
  if (costo1) e.esito = "1";
  Currency costo = c.iStato == 0 ? t.CostoRisposta : Currency();
  d -= t.DurataRisposta;
  if (d > 0) {
    const double s = Arrotonda(d, t.ArrotDurata, t.TipoArrotDurata).value_or(0.0);
    for (const auto& passo : t.CostoMinuto) {
      double fine;
      bool ultimo;
      if (s > passo.DurataAl) {
        fine = passo.DurataAl;
        ultimo = false;
      } else {
        fine = Currency::FromDouble(s).ToDouble();
        ultimo = true;
      }
      const double secondi = fine - passo.DurataDal;
      if (secondi > 0) {
        // Seconds times the price per minute is money before it is divided
        // by 60: beyond the range there, as in the sum, is an overflow.
        const std::optional<Currency> prodotto =
            Currency::FromDoubleChecked(secondi * passo.CostoMinuto.ToDouble());
        const std::optional<Currency> somma =
            prodotto ? Currency::Sum(costo, Currency::FromDouble(prodotto->ToDouble() / 60.0))
                     : std::nullopt;
        if (!somma) return eccesso(EsitoCosto::Eccesso::kCosto);
        costo = *somma;
      }
      if (ultimo) break;
    }
    costo = ArrotondaImporto(costo, t.ArrotCosto, t.TipoArrotCosto).value_or(Currency());
    if (costo.AtRangeEnd()) return eccesso(EsitoCosto::Eccesso::kCosto);
    if (costo < t.CostoMinimo) costo = t.CostoMinimo;
  }
  if (identificato) {
    if (costo1) {
      if (ricarico.AtRangeEnd()) return eccesso(EsitoCosto::Eccesso::kRicarico);
      const std::optional<Currency> ricaricato =
          Currency::FromDoubleChecked(costo.ToDouble() * (ricarico.ToDouble() / 100.0 + 1.0));
      if (!ricaricato) return eccesso(EsitoCosto::Eccesso::kCosto);
      costo = *ricaricato;
    }
  } else {
    costo = Currency();
  }
  e.costo = costo;
  return e;
}

}  // namespace narvos::engine
