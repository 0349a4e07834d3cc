// The rework of a comparison carrier's destination groups for the compared
// site: ConfiguraDestPersonalizzate, TogliDistrettuali, TogliPrefissoUrbano.
//
// They run inside clsCarriers::Cache in comparison mode, after the carrier's
// tariffs are loaded, and change only objects in memory: the batch's
// destinations and groups and the carrier's tariffs. The carrier's own file
// is read through clsCarriers::Connection and the prefix database through the
// batch's PrefissiMDB; every value taken from those files reaches SQL as a
// bound parameter.
//
// Grouped queries whose ties are settled by "the first row returned" read
// their rows sorted by the grouping columns; the plain joins are read in the
// key order of their tables. So the outcome never depends on the database's
// choice of plan.
//
// Failures are not caught (they end the comparison cache and reach its
// client) except where noted: the site lookup of TogliPrefissoUrbano and the
// insertions into the type group. A site's own area that no group holds is
// nothing for TogliPrefissoUrbano to take out, whatever the order of the
// list that brought the carriers.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/comparison/confronto.h"
#include "engine/reference/destinazioni.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "engine/reference/siti.h"
#include "platform/db/db.h"

namespace narvos::engine {
namespace {

// Destination types by their place in sTipiDestinazione (string 23011 on).
constexpr size_t kLocali = 0;
constexpr size_t kNazionali = 1;
constexpr size_t kAdiacenti = 2;
constexpr size_t kRegionali = 3;
constexpr size_t kDistrettuali = 6;

// The type words, with the shipped texts when the strings were not loaded.
std::string Tipo(size_t i) {
  static constexpr std::string_view kPredefiniti[] = {
      "Locali", "Nazionali", "Adiacenti", "Regionali", "Internazionali", "Cellulari",
      "Distrettuali"};
  if (i < sTipiDestinazione.size() && !sTipiDestinazione[i].empty()) return sTipiDestinazione[i];
  return std::string(kPredefiniti[i]);
}

std::string Chiave(std::string_view a, std::string_view b) {
  std::string k;
  k.reserve(a.size() + kKeySep.size() + b.size());
  k.append(a).append(kKeySep).append(b);
  return k;
}

bool IniziaCon(std::string_view testo, std::string_view prefisso) {
  return testo.size() >= prefisso.size() && testo.compare(0, prefisso.size(), prefisso) == 0;
}

[[noreturn]] void OggettoNonImpostato(const char* sorgente) {
  throw ErroreMotore(kErrOggettoNonImpostato, sorgente,
                     "Variabile oggetto o variabile del blocco With non impostata");
}

// " ORDER BY " over the key columns of the join's tables, in this order (the
// order in which the rows of a join without an order clause come back).
std::string OrdineChiavi(db::Connection& conn, std::initializer_list<std::string_view> tabelle) {
  std::string ordine;
  for (std::string_view t : tabelle) {
    std::string k = ColonnaChiave(conn, t);
    if (k.empty()) continue;
    ordine += ordine.empty() ? " ORDER BY " : ", ";
    ordine.append(t).append(".").append(k);
  }
  return ordine;
}

// The join of tariff rows, their groups and the groups' destinations.
constexpr std::string_view kJoinListino =
    " FROM ( Listino INNER JOIN GruppoDiDestinazioni ON Listino.sGruppoDest_e = "
    "GruppoDiDestinazioni.sDenominazione) INNER JOIN Destinazioni ON ( "
    "GruppoDiDestinazioni.sNazione = Destinazioni.sNazione) AND ( GruppoDiDestinazioni.sArea = "
    "Destinazioni.sArea)";

// The groups with tariff rows and at least one destination of type `tipo`,
// one row each, sorted by group name.
std::unique_ptr<db::Cursor> GruppiCandidati(db::Connection& conn, const std::string& tipo) {
  std::string sql = "SELECT Listino.sGruppoDest_e, Destinazioni.sTipo";
  sql.append(kJoinListino);
  sql += " WHERE Destinazioni.sTipo = ? GROUP BY Listino.sGruppoDest_e, Destinazioni.sTipo"
         " ORDER BY Listino.sGruppoDest_e, Destinazioni.sTipo";
  db::Value p[] = {tipo};
  return conn.Query(sql, p);
}

// The main national group: the group with the most joined rows of national
// destinations (ties: the first group name), or nullopt.
std::unique_ptr<db::Cursor> GruppiNazionali(db::Connection& conn) {
  std::string sql = "SELECT Listino.sGruppoDest_e, COUNT(Destinazioni.sArea) AS NUMERO";
  sql.append(kJoinListino);
  sql += " WHERE Destinazioni.sTipo = ? GROUP BY Listino.sGruppoDest_e"
         " ORDER BY COUNT(Destinazioni.sArea) DESC, Listino.sGruppoDest_e";
  db::Value p[] = {Tipo(kNazionali)};
  return conn.Query(sql, p);
}

// Whether the group holds a destination of national type (matched on the
// area prefix alone).
bool HaDestinazioniNazionali(db::Connection& conn, const std::string& gruppo) {
  static constexpr std::string_view kSql =
      "SELECT GruppoDiDestinazioni.sDenominazione FROM GruppoDiDestinazioni INNER JOIN "
      "Destinazioni ON GruppoDiDestinazioni.sArea = Destinazioni.sArea WHERE "
      "GruppoDiDestinazioni.sDenominazione = ? AND Destinazioni.sTipo = ?";
  db::Value p[] = {gruppo, Tipo(kNazionali)};
  return !conn.Query(kSql, p)->Eof();
}

// The number of rows of a group.
int64_t RigheGruppo(db::Connection& conn, const std::string& gruppo) {
  db::Value p[] = {gruppo};
  auto v = conn.QueryScalar(
      "SELECT COUNT(sDenominazione) AS NUMERO FROM GruppoDiDestinazioni WHERE sDenominazione = ?",
      p);
  return v ? v->AsInt() : 0;
}

struct Contesto {
  clsCarriers& carriers;
  clsChiamate* batch;
  std::string n;  // the compared carrier's name
  std::string prefisso_gruppi;  // n and "¦"
};

Contesto Prepara(clsCarriers& carriers, const char* sorgente) {
  auto* batch = dynamic_cast<clsChiamate*>(carriers.Chiamate);
  if (batch == nullptr || carriers.Connection == nullptr) OggettoNonImpostato(sorgente);
  Contesto c{carriers, batch, carriers.NomeCarrierConfronto(), {}};
  c.prefisso_gruppi = Chiave(c.n, "");
  return c;
}

Collezione<clsGruppoDest>& GruppiBatch(clsChiamate& batch, const char* sorgente) {
  clsGruppiDest* g = batch.GruppiDest();
  if (g == nullptr || !g->GruppiDest) OggettoNonImpostato(sorgente);
  return *g->GruppiDest;
}

Collezione<clsDestinazione>& DestinazioniBatch(clsChiamate& batch, const char* sorgente) {
  clsDestinazioni* d = batch.Destinazioni();
  if (d == nullptr || !d->Destinazioni) OggettoNonImpostato(sorgente);
  return *d->Destinazioni;
}

// The site's own destination (country C, area A); error 91 when the site is
// not loaded or has none.
std::shared_ptr<clsDestinazione> DestinazioneSito(clsChiamate& batch, const std::string& codice,
                                                  const char* sorgente) {
  clsSiti* siti = batch.Siti();
  if (siti == nullptr) OggettoNonImpostato(sorgente);
  auto sito = siti->GetSito(codice);
  if (!sito || !sito->Destinazione) OggettoNonImpostato(sorgente);
  return sito->Destinazione;
}

// An ordered set of destination keys, compared exactly; a repeated key fails
// with error 457.
class InsiemeAree {
 public:
  void Aggiungi(std::string k) {
    if (!visti_.insert(k).second) throw ErroreMotore::ChiaveDuplicata();
    ordine_.push_back(std::move(k));
  }
  bool Contiene(const std::string& k) const { return visti_.count(k) != 0; }
  const std::vector<std::string>& Chiavi() const { return ordine_; }

 private:
  std::unordered_set<std::string> visti_;
  std::vector<std::string> ordine_;
};

void TogliPrefissoUrbanoImpl(clsCarriers& carriers) {
  static constexpr const char* kSorgente = "clsCarriers.TogliPrefissoUrbano";
  Contesto c = Prepara(carriers, kSorgente);
  std::shared_ptr<clsDestinazione> propria;
  try {
    clsSiti* siti = c.batch->Siti();
    auto sito = siti != nullptr ? siti->GetSito(carriers.Sito) : nullptr;
    if (sito) propria = sito->Destinazione;
  } catch (...) {
    propria.reset();
  }
  if (!propria) return;
  const std::string chiave = Chiave(propria->PrefNaz, propria->PrefArea);
  if (GruppiNazionali(*carriers.Connection)->Eof()) return;

  const auto& d = DestinazioniBatch(*c.batch, kSorgente).Item(chiave);
  // An area in no group (no carrier loaded before holds it either) has
  // nothing to take out.
  if (!d->GruppiDest) return;
  std::vector<std::shared_ptr<clsGruppoDest>> da_togliere;
  for (const auto& g : *d->GruppiDest) {
    if (IniziaCon(g->Key, c.prefisso_gruppi)) da_togliere.push_back(g);
  }
  for (const auto& g : da_togliere) {
    d->GruppiDest->Remove(g->Key);
    if (!g->Destinazioni) OggettoNonImpostato(kSorgente);
    g->Destinazioni->Remove(chiave);
  }
}

void ConfiguraDestPersonalizzateImpl(clsCarriers& carriers, std::string_view sTipo) {
  static constexpr const char* kSorgente = "clsCarriers.ConfiguraDestPersonalizzate";
  const std::string tipo(sTipo);
  if (tipo != Tipo(kAdiacenti) && tipo != Tipo(kRegionali) && tipo != Tipo(kLocali)) return;
  Contesto c = Prepara(carriers, kSorgente);
  db::Connection& conn = *carriers.Connection;

  // Candidate groups; none: for local calls the site's own area leaves the
  // carrier's groups.
  std::vector<std::string> candidati;
  for (auto rs = GruppiCandidati(conn, tipo); !rs->Eof(); rs->MoveNext()) {
    candidati.push_back(rs->Get(0).AsText());
  }
  if (candidati.empty()) {
    if (tipo == Tipo(kLocali)) TogliPrefissoUrbanoImpl(carriers);
    return;
  }

  // The type group: fewest rows among the candidates without a national
  // destination; the first on equal counts.
  int64_t minimo = 10000;
  std::string chiave_gt;
  for (const std::string& g : candidati) {
    if (HaDestinazioniNazionali(conn, g)) continue;
    int64_t n = RigheGruppo(conn, g);
    if (n < minimo) {
      minimo = n;
      chiave_gt = Chiave(c.n, g);
    }
  }
  if (minimo == 10000) return;

  // The main national group.
  std::string chiave_gn;
  {
    auto rs = GruppiNazionali(conn);
    if (rs->Eof()) return;
    chiave_gn = Chiave(c.n, rs->Get(0).AsText());
  }

  std::shared_ptr<clsDestinazione> propria = DestinazioneSito(*c.batch, carriers.Sito, kSorgente);
  const std::string& area = propria->PrefArea;

  // The prefix database opens whatever the type, so a missing one fails for
  // every rework alike.
  auto prefissi = db::Open(db::EngineAccessConnectionText(PercorsoDaDati(c.batch->PrefissiMDB())));
  // The areas with relation `tipo` to the site.
  InsiemeAree s;
  if (tipo == Tipo(kLocali)) {
    s.Aggiungi(Chiave(propria->PrefNaz, area));
  } else {
    if (tipo == Tipo(kAdiacenti)) {
      std::string sql = "SELECT * FROM NearbyAreas WHERE SrcArea = ?";
      sql += OrdineChiavi(*prefissi, {"NearbyAreas"});
      db::Value p[] = {area};
      for (auto rs = prefissi->Query(sql, p); !rs->Eof(); rs->MoveNext()) {
        s.Aggiungi(Chiave(sNazioneLocale, rs->Get("DstArea").AsText()));
      }
    } else {
      const std::string ordine = OrdineChiavi(*prefissi, {"Regionali"});
      std::string regione;
      {
        db::Value p[] = {area};
        auto rs = prefissi->Query("SELECT * FROM Regionali WHERE sPrefisso = ?" + ordine, p);
        regione = rs->Get("sRegione").AsText();  // no row: no current row
      }
      db::Value p[] = {regione, area};
      for (auto rs = prefissi->Query(
               "SELECT * FROM Regionali WHERE sRegione = ? AND sPrefisso <> ?" + ordine, p);
           !rs->Eof(); rs->MoveNext()) {
        s.Aggiungi(Chiave(sNazioneLocale, rs->Get("sPrefisso").AsText()));
      }
    }
  }
  prefissi->Close();

  Collezione<clsGruppoDest>& gruppi = GruppiBatch(*c.batch, kSorgente);
  std::shared_ptr<clsGruppoDest> gn = gruppi.Item(chiave_gn);
  std::shared_ptr<clsGruppoDest> gt = gruppi.Item(chiave_gt);
  const std::string nazionali = Tipo(kNazionali);

  // Out of the type group: its destinations that are not in the set (area
  // prefixes of one character stay).
  if (gt->Destinazioni) {
    std::vector<std::shared_ptr<clsDestinazione>> prima(gt->Destinazioni->begin(),
                                                       gt->Destinazioni->end());
    for (const auto& d : prima) {
      if (s.Contiene(Chiave(d->PrefNaz, d->PrefArea)) || d->PrefArea.size() <= 1) continue;
      if (!d->GruppiDest) OggettoNonImpostato(kSorgente);
      d->GruppiDest->Remove(gt->Key);
      AggiungiElemento(*d->GruppiDest, gn, gn->Key, c.batch);
      d->Tipo = nazionali;
      if (!gn->Destinazioni) gn->Destinazioni = std::make_shared<Collezione<clsDestinazione>>();
      AggiungiElemento(*gn->Destinazioni, d, d->Key, c.batch);
      gt->Destinazioni->Remove(d->Key);
    }
  }

  // Into the type group: every area of the set leaves the carrier's other
  // groups.
  Collezione<clsDestinazione>& destinazioni = DestinazioniBatch(*c.batch, kSorgente);
  for (const std::string& k : s.Chiavi()) {
    std::shared_ptr<clsDestinazione> d = destinazioni.Item(k);
    if (d->GruppiDest) {
      std::vector<std::shared_ptr<clsGruppoDest>> altri;
      for (const auto& g : *d->GruppiDest) {
        if (g != gt && g->Key != gt->Key && IniziaCon(g->Key, c.prefisso_gruppi)) {
          altri.push_back(g);
        }
      }
      for (const auto& g : altri) {
        d->GruppiDest->Remove(g->Key);
        if (!g->Destinazioni) OggettoNonImpostato(kSorgente);
        g->Destinazioni->Remove(k);
      }
    }
    try {
      if (!d->GruppiDest) d->GruppiDest = std::make_shared<Collezione<clsGruppoDest>>();
      d->Tipo = tipo;
      if (!d->GruppiDest->Contiene(gt->Key)) d->GruppiDest->Add(gt, gt->Key);
      if (!gt->Destinazioni) gt->Destinazioni = std::make_shared<Collezione<clsDestinazione>>();
      if (!gt->Destinazioni->Contiene(k)) gt->Destinazioni->Add(d, k);
    } catch (...) {
    }
  }
}

void TogliDistrettualiImpl(clsCarriers& carriers, std::string_view) {
  static constexpr const char* kSorgente = "clsCarriers.TogliDistrettuali";
  Contesto c = Prepara(carriers, kSorgente);
  db::Connection& conn = *carriers.Connection;

  std::string sql = "SELECT Listino.sGruppoDest_e, Destinazioni.sTipo";
  sql.append(kJoinListino);
  sql += " WHERE Destinazioni.sTipo = ?";
  sql += OrdineChiavi(conn, {"Listino", "GruppoDiDestinazioni", "Destinazioni"});
  db::Value p[] = {Tipo(kDistrettuali)};
  std::string chiave_gd;
  for (auto rs = conn.Query(sql, p); !rs->Eof(); rs->MoveNext()) {
    std::string g = rs->Get(0).AsText();
    if (!HaDestinazioniNazionali(conn, g)) {
      chiave_gd = Chiave(c.n, g);
      break;
    }
  }
  if (chiave_gd.empty()) return;

  Collezione<clsGruppoDest>& gruppi = GruppiBatch(*c.batch, kSorgente);
  std::shared_ptr<clsGruppoDest> gd = gruppi.Item(chiave_gd);
  Collezione<clsDestinazione>& destinazioni = DestinazioniBatch(*c.batch, kSorgente);
  if (gd->Destinazioni) {
    std::vector<std::string> chiavi;
    for (const auto& d : *gd->Destinazioni) chiavi.push_back(d->Key);
    for (const std::string& k : chiavi) {
      const auto& d = destinazioni.Item(k);
      if (!d->GruppiDest) continue;
      std::vector<std::string> da_togliere;
      for (const auto& g : *d->GruppiDest) {
        if (g->Key == gd->Key) da_togliere.push_back(g->Key);
      }
      for (const std::string& kg : da_togliere) d->GruppiDest->Remove(kg);
    }
  }

  if (!carriers.Carriers) OggettoNonImpostato(kSorgente);
  const auto& carrier = carriers.Carriers->Item(c.n);
  if (!carrier->Tariffe || !carrier->Tariffe->Tariffe) OggettoNonImpostato(kSorgente);
  const std::string chiave_gruppo = Chiave(c.n, gd->Denominazione);
  std::vector<std::string> tariffe;
  for (const auto& t : *carrier->Tariffe->Tariffe) {
    if (t->GruppoDest && t->GruppoDest->Key == chiave_gruppo) tariffe.push_back(t->Key);
  }
  for (const std::string& k : tariffe) carrier->Tariffe->Tariffe->Remove(k);

  gruppi.Remove(gd->Key);
}

}  // namespace

void clsCarriers::ConfiguraDestPersonalizzate(std::string_view sTipo) {
  ConfiguraDestPersonalizzateImpl(*this, sTipo);
}

void clsCarriers::TogliDistrettuali() { TogliDistrettualiImpl(*this, {}); }

// Entry points for callers inside the library that hold a clsCarriers.
void TogliPrefissoUrbano(clsCarriers& carriers) { TogliPrefissoUrbanoImpl(carriers); }

}  // namespace narvos::engine
