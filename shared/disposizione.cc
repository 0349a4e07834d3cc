#include "shared/disposizione.h"

#include <algorithm>
#include <numeric>

namespace narvos {
namespace {

bool Contiene(const Riquadro& esterno, const Riquadro& interno) {
  return interno.left >= esterno.left && interno.top >= esterno.top &&
         interno.right() <= esterno.right() && interno.bottom() <= esterno.bottom();
}

bool Intersecano(const Riquadro& a, const Riquadro& b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.left < b.right() &&
         b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

}  // namespace

Disposizione Disponi(std::span<const ControlloProgettato> controlli, int spazio) {
  const size_t n = controlli.size();
  Disposizione out;
  out.posti.resize(n);

  // A control at its designed place with the height it needs.
  auto misura = [&](size_t c) {
    Riquadro r = controlli[c].progetto;
    if (controlli[c].altezza >= 0) r.height = controlli[c].altezza;
    return r;
  };
  // Frame `f` holds control `c`: in the design, at its designed height or
  // at the height it needs.
  auto dentro = [&](size_t f, size_t c) {
    if (f == c || !controlli[f].cornice) return false;
    return Contiene(controlli[f].progetto, controlli[c].progetto) ||
           Contiene(controlli[f].progetto, misura(c));
  };
  // Two visible controls that must not overlap.
  auto esclusivi = [&](size_t a, size_t b) {
    if (!controlli[a].visibile || !controlli[b].visibile) return false;
    // Frames laid over each other by the design (a band and the lines
    // across it) stay so; frames apart in the design stay apart.
    if (controlli[a].cornice && controlli[b].cornice) {
      return !Intersecano(controlli[a].progetto, controlli[b].progetto);
    }
    return !dentro(a, b) && !dentro(b, a);
  };

  std::vector<size_t> ordine(n);
  std::iota(ordine.begin(), ordine.end(), size_t{0});
  std::stable_sort(ordine.begin(), ordine.end(), [&](size_t a, size_t b) {
    const Riquadro& ra = controlli[a].progetto;
    const Riquadro& rb = controlli[b].progetto;
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });

  int spinta = 0;  // how far the controls processed so far were moved down
  std::vector<size_t> posati;
  for (size_t i : ordine) {
    const ControlloProgettato& c = controlli[i];
    Riquadro& posto = out.posti[i];
    posto = misura(i);
    posto.top += spinta;
    if (c.visibile) {
      for (bool spostato = true; spostato;) {
        spostato = false;
        for (size_t j : posati) {
          if (esclusivi(i, j) && Intersecano(posto, out.posti[j])) {
            posto.top = out.posti[j].bottom() + spazio;
            spostato = true;
          }
        }
      }
      spinta = std::max(spinta, posto.top - c.progetto.top);
      // The frames that hold it keep their margin below it.
      for (size_t f : posati) {
        if (!dentro(f, i)) continue;
        Riquadro& cornice = out.posti[f];
        const int fondo = posto.bottom() + (controlli[f].progetto.bottom() - c.progetto.bottom());
        if (fondo > cornice.bottom()) cornice.height = fondo - cornice.top;
      }
    }
    posati.push_back(i);
  }

  int fondo_progetto = 0, fondo = 0;
  bool qualcuno = false;
  for (size_t i = 0; i < n; ++i) {
    if (!controlli[i].visibile) continue;
    fondo_progetto = qualcuno ? std::max(fondo_progetto, controlli[i].progetto.bottom())
                              : controlli[i].progetto.bottom();
    fondo = qualcuno ? std::max(fondo, out.posti[i].bottom()) : out.posti[i].bottom();
    qualcuno = true;
  }
  out.crescita = std::max(0, fondo - fondo_progetto);
  return out;
}

}  // namespace narvos
