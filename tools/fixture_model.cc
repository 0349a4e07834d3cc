/*
 * Builds a deterministic fixture model from a FixturePlan and derives price rows and call records
 * from it. A SplitMix64 generator, seeded from the plan's seed, draws names, numbers and
 * coordinates on top of fixed tables of Italian areas, mobile ranges, foreign destinations, sites
 * and carriers. BuildModel clamps the plan and then fills, in a required order, sites, carriers,
 * destinations, groups, routing, extensions, number pools, contacts, job codes, calendar and
 * nearby areas. Later steps read earlier results, such as site areas for destination types and
 * destination pointers for groups. PriceRows turns the groups into Listino rows per carrier.
 * GenerateCalls uses a second generator stream and streams calls day by day to a sink that can
 * stop it.
 */
#include "tools/fixture_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace narvos::fixtures {
namespace {

// ---------------------------------------------------------------- random

// SplitMix64: a small generator whose sequence depends on the seed alone.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed odd constant and mixes the result with shifts and
  // multiplications, so equal seeds always give equal sequences.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a double in [0, 1), never 1.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // A whole number in [lo, hi].
  int64_t Range(int64_t lo, int64_t hi) {
    // Requires hi >= lo; the span hi - lo + 1 includes both ends.
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(double p) { return Uniform() < p; }
  // An index in [0, n) that favours small indexes (a few numbers get most calls).
  size_t Skewed(size_t n) {
    // Squaring a uniform draw crowds results toward zero. For n = 10, index 0 is drawn with
    // probability sqrt(0.1), about 32%, and the first half with about 71%. `n` must be positive,
    // and min keeps the result below n.
    double u = Uniform();
    return std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * u * u));
  }
  std::string Digits(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char>('0' + Next() % 10));
    return s;
  }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // `v` must not be empty, since the draw is taken modulo its size.
    return v[Next() % v.size()];
  }

 private:
  uint64_t state_;
};

// Each stream constant is XORed with the plan's seed, so the model and the calls draw from
// separate sequences. The calls therefore do not shift when BuildModel makes more or fewer draws.
constexpr uint64_t kModelStream = 0x6D6F64656C000001ull;
constexpr uint64_t kCallStream = 0x63616C6C73000002ull;

// ---------------------------------------------------------------- base data

struct AreaSeed {
  const char* prefix;
  const char* city;
  const char* region;
  double lat, lon;
};

// Italian area codes with the city's coordinates.
constexpr AreaSeed kItalianAreas[] = {
    {"02", "Milano", "Lombardia", 45.464, 9.190},
    {"06", "Roma", "Lazio", 41.893, 12.483},
    {"011", "Torino", "Piemonte", 45.070, 7.686},
    {"081", "Napoli", "Campania", 40.852, 14.268},
    {"055", "Firenze", "Toscana", 43.770, 11.249},
    {"010", "Genova", "Liguria", 44.407, 8.934},
    {"041", "Venezia", "Veneto", 45.438, 12.327},
    {"045", "Verona", "Veneto", 45.438, 10.992},
    {"049", "Padova", "Veneto", 45.406, 11.877},
    {"051", "Bologna", "Emilia-Romagna", 44.494, 11.343},
    {"050", "Pisa", "Toscana", 43.716, 10.402},
    {"0583", "Lucca", "Toscana", 43.843, 10.505},
    {"0577", "Siena", "Toscana", 43.318, 11.331},
    {"089", "Salerno", "Campania", 40.682, 14.768},
    {"080", "Bari", "Puglia", 41.117, 16.872},
    {"099", "Taranto", "Puglia", 40.464, 17.247},
    {"0832", "Lecce", "Puglia", 40.352, 18.169},
    {"091", "Palermo", "Sicilia", 38.116, 13.361},
    {"095", "Catania", "Sicilia", 37.502, 15.087},
    {"090", "Messina", "Sicilia", 38.193, 15.554},
    {"070", "Cagliari", "Sardegna", 39.223, 9.121},
    {"079", "Sassari", "Sardegna", 40.727, 8.560},
    {"071", "Ancona", "Marche", 43.616, 13.519},
    {"075", "Perugia", "Umbria", 43.112, 12.389},
    {"0744", "Terni", "Umbria", 42.564, 12.643},
    {"085", "Pescara", "Abruzzo", 42.464, 14.214},
    {"0862", "L'Aquila", "Abruzzo", 42.350, 13.400},
    {"0874", "Campobasso", "Molise", 41.561, 14.668},
    {"0971", "Potenza", "Basilicata", 40.640, 15.806},
    {"0961", "Catanzaro", "Calabria", 38.910, 16.587},
    {"0965", "Reggio di Calabria", "Calabria", 38.111, 15.647},
    {"040", "Trieste", "Friuli-Venezia Giulia", 45.650, 13.777},
    {"0432", "Udine", "Friuli-Venezia Giulia", 46.063, 13.243},
    {"0461", "Trento", "Trentino-Alto Adige", 46.070, 11.121},
    {"0471", "Bolzano", "Trentino-Alto Adige", 46.498, 11.354},
    {"0165", "Aosta", "Valle d'Aosta", 45.737, 7.320},
    {"030", "Brescia", "Lombardia", 45.541, 10.211},
    {"035", "Bergamo", "Lombardia", 45.698, 9.677},
    {"031", "Como", "Lombardia", 45.808, 9.085},
    {"0331", "Busto Arsizio", "Lombardia", 45.612, 8.850},
    {"0332", "Varese", "Lombardia", 45.820, 8.825},
    {"039", "Monza", "Lombardia", 45.584, 9.274},
    {"0382", "Pavia", "Lombardia", 45.185, 9.156},
    {"0372", "Cremona", "Lombardia", 45.133, 10.022},
    {"0376", "Mantova", "Lombardia", 45.156, 10.791},
    {"0321", "Novara", "Piemonte", 45.446, 8.622},
    {"0131", "Alessandria", "Piemonte", 44.913, 8.615},
    {"0171", "Cuneo", "Piemonte", 44.384, 7.542},
    {"0141", "Asti", "Piemonte", 44.900, 8.206},
    {"0161", "Vercelli", "Piemonte", 45.320, 8.419},
    {"059", "Modena", "Emilia-Romagna", 44.647, 10.925},
    {"0521", "Parma", "Emilia-Romagna", 44.801, 10.328},
    {"0522", "Reggio nell'Emilia", "Emilia-Romagna", 44.698, 10.631},
    {"0544", "Ravenna", "Emilia-Romagna", 44.418, 12.204},
    {"0541", "Rimini", "Emilia-Romagna", 44.060, 12.566},
    {"0532", "Ferrara", "Emilia-Romagna", 44.838, 11.620},
    {"0422", "Treviso", "Veneto", 45.666, 12.243},
    {"0444", "Vicenza", "Veneto", 45.548, 11.548},
    {"0425", "Rovigo", "Veneto", 45.070, 11.790},
    {"0434", "Pordenone", "Friuli-Venezia Giulia", 45.962, 12.655},
    {"0773", "Latina", "Lazio", 41.467, 12.904},
    {"0761", "Viterbo", "Lazio", 42.417, 12.105},
    {"0775", "Frosinone", "Lazio", 41.640, 13.340},
    {"0823", "Caserta", "Campania", 41.073, 14.333},
    {"0824", "Benevento", "Campania", 41.130, 14.782},
    {"0825", "Avellino", "Campania", 40.914, 14.790},
    {"0881", "Foggia", "Puglia", 41.462, 15.544},
    {"0984", "Cosenza", "Calabria", 39.300, 16.251},
    {"0931", "Siracusa", "Sicilia", 37.075, 15.287},
    {"0922", "Agrigento", "Sicilia", 37.311, 13.576},
    {"0923", "Trapani", "Sicilia", 38.018, 12.514},
};

struct MobileSeed {
  const char* prefix;
  char op;  // operator letter: groups "Cellulari A" .. "Cellulari D"
};
// The operator letter puts each range into one of the groups Cellulari A to D.
constexpr MobileSeed kMobilePrefixes[] = {
    {"330", 'A'}, {"331", 'A'}, {"333", 'A'}, {"334", 'A'}, {"335", 'A'}, {"336", 'A'},
    {"337", 'A'}, {"338", 'A'}, {"339", 'A'}, {"360", 'A'}, {"366", 'A'}, {"368", 'A'},
    {"340", 'B'}, {"342", 'B'}, {"343", 'B'}, {"345", 'B'}, {"346", 'B'}, {"347", 'B'},
    {"348", 'B'}, {"349", 'B'}, {"320", 'C'}, {"323", 'C'}, {"324", 'C'}, {"327", 'C'},
    {"328", 'C'}, {"329", 'C'}, {"380", 'C'}, {"388", 'C'}, {"389", 'C'}, {"391", 'D'},
    {"392", 'D'}, {"393", 'D'}, {"350", 'D'}, {"351", 'D'},
};

struct ForeignSeed {
  const char* cc;       // country code, without the international prefix
  const char* country;
  // A "-" area is the whole country; BuildModel copies coordinates only for rows with a real area,
  // so the zeros on these rows are unused.
  const char* area;     // "-" for the whole country
  const char* area_name;
  double lat, lon;
  const char* zone;     // destination group
};
constexpr ForeignSeed kForeign[] = {
    {"33", "Francia", "-", "Francia", 0, 0, "Europa"},
    {"33", "Francia", "1", "Parigi", 48.857, 2.352, "Europa"},
    {"33", "Francia", "4", "Francia Sud-Est", 43.296, 5.370, "Europa"},
    {"49", "Germania", "-", "Germania", 0, 0, "Europa"},
    {"49", "Germania", "30", "Berlino", 52.520, 13.405, "Europa"},
    {"49", "Germania", "89", "Monaco di Baviera", 48.137, 11.575, "Europa"},
    {"44", "Regno Unito", "-", "Regno Unito", 0, 0, "Europa"},
    {"44", "Regno Unito", "20", "Londra", 51.507, -0.128, "Europa"},
    {"44", "Regno Unito", "161", "Manchester", 53.481, -2.243, "Europa"},
    {"34", "Spagna", "-", "Spagna", 0, 0, "Europa"},
    {"34", "Spagna", "91", "Madrid", 40.417, -3.704, "Europa"},
    {"41", "Svizzera", "-", "Svizzera", 0, 0, "Europa"},
    {"41", "Svizzera", "91", "Lugano", 46.004, 8.951, "Europa"},
    {"41", "Svizzera", "44", "Zurigo", 47.377, 8.541, "Europa"},
    {"43", "Austria", "-", "Austria", 0, 0, "Europa"},
    {"43", "Austria", "1", "Vienna", 48.208, 16.374, "Europa"},
    {"31", "Paesi Bassi", "-", "Paesi Bassi", 0, 0, "Europa"},
    {"32", "Belgio", "-", "Belgio", 0, 0, "Europa"},
    {"1", "Stati Uniti", "-", "Stati Uniti", 0, 0, "Nord America"},
    {"1", "Stati Uniti", "212", "New York", 40.713, -74.006, "Nord America"},
    {"1", "Stati Uniti", "415", "San Francisco", 37.775, -122.419, "Nord America"},
    {"86", "Cina", "-", "Cina", 0, 0, "Resto del mondo"},
    {"81", "Giappone", "-", "Giappone", 0, 0, "Resto del mondo"},
    {"55", "Brasile", "-", "Brasile", 0, 0, "Resto del mondo"},
};

struct SiteSeed {
  const char* codice;
  const char* nome;
  const char* area;
};
// The plan's site count takes the first entries in this order, so MI is always present and is the
// site that gets the reference carrier and half the extensions.
constexpr SiteSeed kSites[] = {
    {"MI", "Sede di Milano", "02"},   {"RM", "Filiale di Roma", "06"},
    {"TO", "Filiale di Torino", "011"}, {"NA", "Filiale di Napoli", "081"},
    {"FI", "Filiale di Firenze", "055"},
};

struct CarrierSeed {
  const char* name;
  const char* prefix;
  const char* file;
  double factor;
  int arrot_durata;
  double arrot_costo;
};
// The first carrier has no interconnection prefix; `factor` scales every price of the carrier, and
// the last two values are its duration and cost rounding.
constexpr CarrierSeed kCarriers[] = {
    {"Teleconnessa", "", "Teleconnessa.mdb", 1.00, 1, 0},
    {"Voxitalia", "1055", "Voxitalia.mdb", 0.92, 30, 0.01},
    {"Linea Azzurra", "1088", "LineaAzzurra.mdb", 1.05, 1, 0},
};

// Per-minute prices (Piena, Ridotta) of the destination groups, before the
// carrier's factor.
struct GroupPrice {
  // Matched against group names by prefix, so "Urbana " with its trailing space prices every
  // site's urban group.
  const char* prefix;  // group name or its beginning
  double piena, ridotta, risposta;
};
constexpr GroupPrice kPrices[] = {
    {"Urbana ", 0.0230, 0.0110, 0.0620}, {"Nazionale", 0.0590, 0.0290, 0.0620},
    {"Cellulari A", 0.1850, 0.1350, 0.0620}, {"Cellulari B", 0.1900, 0.1400, 0.0620},
    {"Cellulari C", 0.1750, 0.1300, 0.0620}, {"Cellulari D", 0.1650, 0.1250, 0.0620},
    {"Europa", 0.2500, 0.2100, 0.0}, {"Nord America", 0.1900, 0.1600, 0.0},
    {"Resto del mondo", 0.8500, 0.7500, 0.0},
};

constexpr const char* kFirstNames[] = {
    "Marco", "Giulia", "Luca", "Francesca", "Alessandro", "Chiara", "Andrea", "Sara",
    "Matteo", "Valentina", "Lorenzo", "Elena", "Davide", "Martina", "Simone", "Federica",
    "Stefano", "Paola", "Roberto", "Anna", "Giuseppe", "Laura", "Paolo", "Silvia",
    "Nicola", "Roberta", "Fabio", "Elisa", "Massimo", "Ilaria"};
constexpr const char* kLastNames[] = {
    "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci",
    "Marino", "Greco", "Bruno", "Gallo", "Conti", "De Luca", "Mancini", "Costa",
    "Giordano", "Rizzo", "Lombardi", "Moretti", "Barbieri", "Fontana", "Santoro", "Mariani",
    "Rinaldi", "Caruso", "Ferrara", "Galli", "Martini", "Leone", "D'Angelo", "Longo"};
constexpr const char* kDepartments[] = {
    "Amministrazione", "Commerciale", "Produzione", "Acquisti", "Direzione",
    "Sistemi informativi", "Logistica", "Marketing", "Personale", "Qualita'"};
constexpr const char* kCompanyWords[] = {
    "Edil", "Tecno", "Idro", "Agri", "Elettro", "Meccanica", "Trasporti", "Servizi",
    "Impianti", "Forniture", "Costruzioni", "Logistica", "Informatica", "Alimentari"};
constexpr const char* kCompanyForms[] = {"S.r.l.", "S.p.A.", "S.n.c.", "S.a.s."};

template <class T, size_t N>
const T& PickFrom(Rng& rng, const T (&arr)[N]) {
  return arr[rng.Next() % N];
}

// Rounds to four decimals, for example 0.05428 to 0.0543.
double Round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// Great-circle distance by the haversine formula on a sphere of radius 6371 km; Milano and Monza
// come out at about 15 km.
double DistanceKm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
  double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
             std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 6371.0 * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Easter Sunday (Gregorian calendar, anonymous algorithm).
Date EasterSunday(int year) {
  // The month comes out as (h + l - 7m + 114) / 31, which is 3 or 4, and the day as that sum's
  // remainder by 31, plus one.
  int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int month = (h + l - 7 * m + 114) / 31, day = ((h + l - 7 * m + 114) % 31) + 1;
  return DateSerial(year, month, day);
}

// The national holidays of one year, in date order.
std::vector<Date> Holidays(int year) {
  // Easter Monday is Easter Sunday plus one day, taken through the Date's day count.
  std::vector<Date> days = {
      DateSerial(year, 1, 1),   DateSerial(year, 1, 6),   Date(EasterSunday(year).value + 1),
      DateSerial(year, 4, 25),  DateSerial(year, 5, 1),   DateSerial(year, 6, 2),
      DateSerial(year, 8, 15),  DateSerial(year, 11, 1),  DateSerial(year, 12, 8),
      DateSerial(year, 12, 25), DateSerial(year, 12, 26)};
  std::sort(days.begin(), days.end());
  // Sorting and dropping equal dates keeps each date once when two holidays fall on the same day.
  days.erase(std::unique(days.begin(), days.end()), days.end());  // Easter Monday on 25 April
  return days;
}

std::string JoinName(Rng& rng) {
  // Last name first, then first name.
  return std::string(PickFrom(rng, kLastNames)) + " " + PickFrom(rng, kFirstNames);
}

// The destination a national number belongs to (longest area prefix).
const Destination* NationalDestinationOf(
    const std::unordered_map<std::string, const Destination*>& by_area, std::string_view number) {
  // Tries the longest prefix first, from eight characters down to two, so a sub-area wins over its
  // parent area. For example, 0312345678 falls back to 031 (Como) unless a sub-area such as 0312
  // is in the map.
  for (size_t len = std::min<size_t>(number.size(), 8); len >= 2; --len) {
    auto it = by_area.find(std::string(number.substr(0, len)));
    if (it != by_area.end()) return it->second;
  }
  return nullptr;
}

// Italian geographic numbers have ten digits in all.
std::string GeographicNumber(Rng& rng, const std::string& area) {
  // The subscriber part fills the number up to ten digits but is never shorter than four, so areas
  // of up to six characters give ten digits and longer sub-areas give more. The first subscriber
  // digit is drawn from 2 to 9.
  int rest = std::max(4, 10 - static_cast<int>(area.size()));
  // A subscriber number never starts with 0 or 1.
  return area + static_cast<char>('2' + rng.Next() % 8) + rng.Digits(rest - 1);
}

}  // namespace

// ---------------------------------------------------------------- plans

FixturePlan FixturePlan::Small() {
  // A plan small enough for unit tests: 400 calls over 60 days at three sites.
  FixturePlan p;
  p.calls = 400;
  p.destinations = 160;
  p.carriers = 3;
  p.sites = 3;
  p.extensions = 30;
  p.contacts = 60;
  p.job_codes = 8;
  p.days = 60;
  return p;
}

// A load-sized plan with a million calls; the fields it does not set keep FixturePlan's defaults.
FixturePlan FixturePlan::Benchmark() {
  FixturePlan p;
  p.calls = 1000000;
  p.destinations = 20000;
  p.carriers = 3;
  p.sites = 3;
  p.extensions = 500;
  p.contacts = 5000;
  return p;
}

// ---------------------------------------------------------------- model

FixtureModel BuildModel(const FixturePlan& plan_in) {
  FixtureModel m;
  // The clamped copy is stored in the model, so later code such as GenerateCalls and WriteCalls
  // sees the adjusted values, not the caller's.
  m.plan = plan_in;
  FixturePlan& plan = m.plan;
  // At most as many carriers and sites as the seed tables hold and at least one of each; at least
  // one extension per site. The unlisted fraction is capped at 0.95 so the pool size below stays
  // finite.
  plan.carriers = std::clamp(plan.carriers, 1, static_cast<int>(std::size(kCarriers)));
  plan.sites = std::clamp(plan.sites, 1, static_cast<int>(std::size(kSites)));
  plan.extensions = std::max(plan.extensions, plan.sites);
  plan.contacts = std::max(plan.contacts, 0);
  plan.unlisted_fraction = std::clamp(plan.unlisted_fraction, 0.0, 0.95);
  plan.days = std::max(plan.days, 1);
  // All model draws come from this one generator in a fixed order, so adding or moving a draw
  // changes every value drawn after it.
  Rng rng(plan.seed ^ kModelStream);

  // Sites first: their areas are the local ones.
  std::set<std::string> site_areas;
  for (int i = 0; i < plan.sites; ++i) {
    const SiteSeed& s = kSites[i];
    Site site;
    site.codice = s.codice;
    site.nome = s.nome;
    site.area = s.area;
    for (const auto& a : kItalianAreas) {
      if (site.area == a.prefix) site.area_name = a.city;
    }
    site.urban_group = "Urbana " + site.area_name;
    // Four lines per site, used for the line number of every generated call.
    site.lines = 4;
    m.sites.push_back(site);
    site_areas.insert(site.area);
  }
  for (int i = 0; i < plan.carriers; ++i) {
    const CarrierSeed& c = kCarriers[i];
    m.carriers.push_back(
        Carrier{c.name, c.prefix, c.file, c.factor, c.arrot_durata, c.arrot_costo});
  }
  // With more than one carrier, the first site compares its costs against the second carrier.
  if (m.carriers.size() > 1) {
    m.sites[0].confronto = true;
    m.sites[0].carrier_rif = m.carriers[1].name;
  }

  // Destinations: real areas, mobile ranges, foreign countries, then
  // sub-areas of the real areas up to the planned count.
  for (const auto& a : kItalianAreas) {
    Destination d;
    d.nazione = "39";
    d.area = a.prefix;
    d.descr_naz = "Italia";
    d.descr_area = a.city;
    // An area is Locali when it is one of the sites' areas, and Nazionali otherwise.
    d.tipo = site_areas.count(a.prefix) ? "Locali" : "Nazionali";
    d.lat = a.lat;
    d.lon = a.lon;
    d.region = a.region;
    m.destinations.push_back(d);
  }
  for (const auto& mp : kMobilePrefixes) {
    Destination d;
    d.nazione = "39";
    d.area = mp.prefix;
    d.descr_naz = "Italia";
    d.descr_area = std::string("Rete mobile ") + mp.op;
    d.tipo = "Cellulari";
    d.lat = 0;
    d.lon = 0;
    m.destinations.push_back(d);
  }
  for (const auto& f : kForeign) {
    Destination d;
    // The international prefix is part of nazione, so foreign numbers built from it start with 00.
    d.nazione = std::string("00") + f.cc;
    d.area = f.area;
    d.descr_naz = f.country;
    d.descr_area = f.area_name;
    d.tipo = "Internazionali";
    if (std::string_view(f.area) != "-") {
      d.lat = f.lat;
      d.lon = f.lon;
    }
    m.destinations.push_back(d);
  }
  {
    // Adds sub-areas round-robin over the real areas until the planned count is reached. Each area
    // has its own running suffix, so 02 gives 021, 022 and so on, with a description such as
    // "Milano 1". A sub-area that would pass seven characters, or that already exists, is skipped;
    // after 1000 skips in a row the loop ends short of the plan.
    std::set<std::string> taken;
    for (const auto& d : m.destinations) taken.insert(d.nazione + "|" + d.area);
    const size_t n_base = std::size(kItalianAreas);
    std::vector<int> next_suffix(n_base, 1);
    size_t parent = 0;
    int stalled = 0;
    while (static_cast<int>(m.destinations.size()) < plan.destinations && stalled < 1000) {
      const AreaSeed& a = kItalianAreas[parent % n_base];
      int& k = next_suffix[parent % n_base];
      ++parent;
      if (std::string(a.prefix).size() + std::to_string(k).size() > 7) {
        ++stalled;
        continue;
      }
      std::string sub = std::string(a.prefix) + std::to_string(k++);
      if (!taken.insert("39|" + sub).second) {
        ++stalled;
        continue;
      }
      stalled = 0;
      Destination d;
      d.nazione = "39";
      d.area = sub;
      d.descr_naz = "Italia";
      d.descr_area = std::string(a.city) + " " + sub.substr(std::string(a.prefix).size());
      d.tipo = site_areas.count(a.prefix) ? "Locali" : "Nazionali";
      // The coordinates are jittered by up to 0.1 degrees around the parent city and rounded to
      // four decimals.
      d.lat = Round4(a.lat + (rng.Uniform() - 0.5) * 0.2);
      d.lon = Round4(a.lon + (rng.Uniform() - 0.5) * 0.2);
      d.region = a.region;
      // Marks the row as a sub-area, which the urban-group rule below relies on.
      d.base = false;
      m.destinations.push_back(d);
    }
  }

  // Destination groups, shared by every carrier.
  std::vector<const Destination*> geo;
  // Italian areas starting with 0: the real areas and their sub-areas, leaving out mobile ranges.
  // These are pointers into m.destinations, taken only after that vector has stopped growing.
  for (const auto& d : m.destinations) {
    if (d.nazione == "39" && !d.area.empty() && d.area[0] == '0') geo.push_back(&d);
  }
  auto add_group = [&m](const std::string& name) { m.groups.push_back(name); };
  for (const auto& s : m.sites) {
    add_group(s.urban_group);
    for (const Destination* d : geo) {
      // A site's urban group takes its own area and the sub-areas that start with it. A sub-area
      // whose start matches a longer real area is left out, since it belongs to that other area.
      if (d->area.compare(0, s.area.size(), s.area) == 0 &&
          (d->area == s.area || !d->base)) {
        // The site's area and its sub-areas (not another real area that
        // happens to begin with the same digits).
        bool real_other = false;
        for (const auto& a : kItalianAreas) {
          if (a.prefix != s.area && d->area.compare(0, std::strlen(a.prefix), a.prefix) == 0 &&
              std::strlen(a.prefix) > s.area.size()) {
            real_other = true;
          }
        }
        if (!real_other) m.group_rows.push_back({s.urban_group, d->nazione, d->area});
      }
    }
  }
  add_group("Nazionale");
  // Nazionale holds every geographic area, the local ones included.
  for (const Destination* d : geo) m.group_rows.push_back({"Nazionale", d->nazione, d->area});
  for (char op : {'A', 'B', 'C', 'D'}) {
    std::string name = std::string("Cellulari ") + op;
    add_group(name);
    for (const auto& mp : kMobilePrefixes) {
      if (mp.op == op) m.group_rows.push_back({name, "39", mp.prefix});
    }
  }
  for (const char* zone : {"Europa", "Nord America", "Resto del mondo"}) {
    add_group(zone);
    for (const auto& f : kForeign) {
      if (std::string_view(f.zone) == zone) {
        // The foreign groups include the whole-country rows, whose area is "-".
        m.group_rows.push_back({zone, std::string("00") + f.cc, f.area});
      }
    }
  }

  // Least-cost routing: every carrier for every group at every site but
  // the other sites' urban groups (another city is a national call from
  // here); the first carrier is the main one (5), the second prices the
  // site's own urban calls (3, else 9), the third is a fallback (7).
  for (const auto& s : m.sites) {
    for (size_t c = 0; c < m.carriers.size(); ++c) {
      for (const auto& g : m.groups) {
        bool other_urban = false;
        for (const auto& other : m.sites) {
          other_urban = other_urban || (g == other.urban_group && g != s.urban_group);
        }
        if (other_urban) continue;
        int prio = 5;
        if (c == 1) prio = (g == s.urban_group) ? 3 : 9;
        if (c == 2) prio = 7;
        // With a single carrier, the site's own urban group still gets priority 3.
        if (m.carriers.size() == 1 && g == s.urban_group) prio = 3;
        m.lcrs.push_back({s.codice, m.carriers[c].name, g, prio});
      }
    }
  }

  // Extensions: the first site has half of them.
  {
    std::vector<int> per_site(m.sites.size(), 0);
    for (int i = 0; i < plan.extensions; ++i) {
      // Even positions go to the first site and odd ones cycle over the others. With 30 extensions
      // and three sites this gives 15, 8 and 7.
      size_t s = (m.sites.size() == 1 || i % 2 == 0) ? 0 : 1 + (i / 2) % (m.sites.size() - 1);
      int k = per_site[s]++;
      Extension e;
      // The first 600 extensions of a site are 200 to 799 and later ones start at 2600, so none
      // fall in the 900 to 999 range GenerateCalls uses for unlisted extensions.
      e.numero = std::to_string(k < 600 ? 200 + k : 2000 + k);
      e.sito = m.sites[s].codice;
      e.nome = JoinName(rng);
      size_t dept = rng.Next() % std::size(kDepartments);
      e.reparto = kDepartments[dept];
      // The cost centre follows the department index, CC01 to CC10.
      e.centro_di_costo = "CC" + std::string(dept < 9 ? "0" : "") + std::to_string(dept + 1);
      e.ubicazione = "Piano " + std::to_string(rng.Range(0, 5));
      e.privacy = rng.Chance(0.1) ? 3 : 0;
      e.swing = !rng.Chance(0.1);
      e.ricarico = rng.Chance(0.05) ? 10.0 : 0.0;
      e.soglia_minuti = 1000;
      e.soglia_chiamate = 500;
      e.soglia_costo = 100.0;
      m.extensions.push_back(e);
    }
  }

  // Numbers: a pool of distinct numbers, of which `contacts` become contacts
  // and the unlisted fraction stays outside the phone book.
  {
    int pool = plan.contacts;
    if (plan.unlisted_fraction > 0) {
      // The pool is enlarged so that after the contacts are taken the unlisted fraction remains.
      // For example, 60 contacts with a fraction of 0.25 give a pool of 80.
      pool = static_cast<int>(std::ceil(plan.contacts / (1.0 - plan.unlisted_fraction)));
    }
    // The pool never falls below 40 numbers.
    pool = std::max(pool, 40);
    std::set<std::string> seen;
    auto fresh = [&seen](const std::string& n) { return seen.insert(n).second; };
    std::vector<const Destination*> national, foreign;
    for (const Destination* d : geo) {
      bool local = false;
      // A geographic area is local when it starts with any site's area; only non-local areas feed
      // the national pool.
      for (const auto& a : site_areas) local = local || d->area.compare(0, a.size(), a) == 0;
      if (!local) national.push_back(d);
    }
    for (const auto& d : m.destinations) {
      if (d.nazione != "39") foreign.push_back(&d);
    }
    // Splits the pool 30/25/35/8 percent, with the rest unidentifiable but at least 2. For a pool
    // of 80 this gives 24, 20, 28, 6 and 2.
    int n_local = pool * 30 / 100, n_national = pool * 25 / 100, n_mobile = pool * 35 / 100;
    int n_intl = pool * 8 / 100;
    int n_unid = std::max(2, pool - n_local - n_national - n_mobile - n_intl);
    for (int i = 0; i < n_local; ++i) {
      int s = i % static_cast<int>(m.sites.size());
      std::string n = GeographicNumber(rng, m.sites[s].area);
      // A duplicate draw is dropped, not redrawn, so each list can end up shorter than its share.
      if (fresh(n)) {
        m.local_numbers.push_back(n);
        // local_site runs parallel to local_numbers and holds the index of the site whose area the
        // number uses.
        m.local_site.push_back(s);
      }
    }
    for (int i = 0; i < n_national; ++i) {
      std::string n = GeographicNumber(rng, national[rng.Next() % national.size()]->area);
      if (fresh(n)) m.national_numbers.push_back(n);
    }
    for (int i = 0; i < n_mobile; ++i) {
      std::string n = std::string(kMobilePrefixes[rng.Next() % std::size(kMobilePrefixes)].prefix) +
                      rng.Digits(7);
      if (fresh(n)) m.mobile_numbers.push_back(n);
    }
    for (int i = 0; i < n_intl; ++i) {
      const Destination* d = foreign[rng.Next() % foreign.size()];
      // An international number is the 00-prefixed country code, the area unless it is "-", and
      // eight random digits.
      std::string n = d->nazione + (d->area == "-" ? "" : d->area) + rng.Digits(8);
      if (fresh(n)) m.international_numbers.push_back(n);
    }
    constexpr const char* kUnidentified[] = {"800", "199", "892", "4"};
    for (int i = 0; i < n_unid; ++i) {
      std::string p = kUnidentified[rng.Next() % std::size(kUnidentified)];
      // A single-digit prefix gets four more digits and the three-digit prefixes get six.
      std::string n = p + rng.Digits(p.size() == 1 ? 4 : 6);
      if (fresh(n)) m.unidentifiable_numbers.push_back(n);
    }

    // Contacts: a shuffled draw from the pool.
    std::unordered_map<std::string, const Destination*> by_area;
    for (const Destination* d : geo) by_area.emplace(d->area, d);
    std::vector<std::string> all;
    for (const auto* v : {&m.local_numbers, &m.national_numbers, &m.mobile_numbers,
                          &m.international_numbers, &m.unidentifiable_numbers}) {
      all.insert(all.end(), v->begin(), v->end());
    }
    // A Fisher-Yates shuffle driven by the model generator, so the contacts are a deterministic
    // random selection.
    for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[rng.Next() % i]);
    // There are never more contacts than distinct numbers in the pool.
    int n_contacts = std::min<int>(plan.contacts, static_cast<int>(all.size()));
    for (int i = 0; i < n_contacts; ++i) {
      Contact c;
      c.numero = all[i];
      if (rng.Chance(0.6)) {
        c.nome = std::string(PickFrom(rng, kCompanyWords)) + PickFrom(rng, kLastNames) + " " +
                 PickFrom(rng, kCompanyForms);
      } else {
        c.nome = JoinName(rng);
      }
      if (c.numero.rfind("00", 0) == 0) {
        for (const Destination* d : foreign) {
          // The loop keeps the last foreign destination whose country code starts the number.
          if (c.numero.rfind(d->nazione, 0) == 0) c.localita = d->descr_naz;
        }
      } else if (const Destination* d = NationalDestinationOf(by_area, c.numero)) {
        c.localita = d->descr_area;
      } else if (c.numero[0] == '3') {
        c.localita = "Cellulare";
      }
      m.contacts.push_back(c);
    }
  }

  // Job codes.
  for (int i = 0; i < plan.job_codes; ++i) {
    JobCode j;
    j.codice = std::to_string(1001 + i);
    j.descrizione = rng.Chance(0.5) ? "Progetto " + std::to_string(100 + i) : JoinName(rng);
    // Job codes start at 1001 and are spread round-robin over the sites.
    j.sito = m.sites[i % m.sites.size()].codice;
    j.privacy = rng.Chance(0.2) ? 2 : 0;
    m.job_codes.push_back(j);
  }

  // Calendar: seven weekday rows, then the holidays of the years covered.
  for (int g = 1; g <= 7; ++g) {
    // Day 1 is the holiday type and day 7 Saturday, the same Weekday values GenerateCalls weights
    // as Sunday and Saturday.
    m.calendar.push_back({std::nullopt, g, g == 1 ? kFestivo : (g == 7 ? kSabato : kFeriale)});
  }
  {
    Date first = DateSerial(plan.first_year, 1, 1);
    // The last year is the one containing first plus days, so holidays are listed for every year
    // the calls can reach.
    int last_year = ToCivil(Date(first.value + plan.days)).year;
    for (int y = plan.first_year; y <= last_year; ++y) {
      for (Date d : Holidays(y)) m.calendar.push_back({d, Weekday(d), kFestivo});
    }
  }

  // Adjacent areas: real areas less than 60 km apart.
  for (const auto& a : kItalianAreas) {
    for (const auto& b : kItalianAreas) {
      // Each pair of real areas under 60 km apart is added in both orders.
      if (&a != &b && DistanceKm(a.lat, a.lon, b.lat, b.lon) < 60.0) {
        m.nearby.emplace_back(a.prefix, b.prefix);
      }
    }
  }
  return m;
}

// ---------------------------------------------------------------- price lists

std::vector<PriceRow> PriceRows(const FixtureModel& model, size_t carrier_index) {
  // Produces rows ordered by duration step, then group, then band. Eleven groups give 11 x 7 bands
  // x 2 steps = 154 rows. A group with no price entry is skipped.
  const Carrier& c = model.carriers.at(carrier_index);
  struct Band {
    int tipo;
    const char* fascia;
    int from_h, from_m, to_h, to_m, to_s;
    bool piena;
  };
  constexpr Band kBands[] = {
      {kFeriale, "Ridotta", 0, 0, 8, 0, 0, false},   {kFeriale, "Piena", 8, 0, 18, 30, 0, true},
      {kFeriale, "Ridotta", 18, 30, 23, 59, 59, false}, {kSabato, "Ridotta", 0, 0, 8, 0, 0, false},
      {kSabato, "Piena", 8, 0, 13, 0, 0, true},      {kSabato, "Ridotta", 13, 0, 23, 59, 59, false},
      {kFestivo, "Ridotta", 0, 0, 23, 59, 59, false},
  };
  // Steps: the first minute costs a fifth more; rows are ordered by the
  // start of their step, as the engine reads them.
  struct Step {
    int from, to;
    double mult;
  };
  constexpr Step kSteps[] = {{0, 60, 1.2}, {60, 999999999, 1.0}};
  std::vector<PriceRow> rows;
  for (const Step& st : kSteps) {
    for (const auto& g : model.groups) {
      const GroupPrice* price = nullptr;
      for (const auto& p : kPrices) {
        // There is no break after a match, so the last matching price entry wins.
        if (g.rfind(p.prefix, 0) == 0) price = &p;
      }
      if (price == nullptr) continue;
      for (const Band& b : kBands) {
        PriceRow r;
        r.gruppo = g;
        r.fascia = b.fascia;
        r.tipo_giorno = b.tipo;
        r.dalle = TimeSerial(b.from_h, b.from_m, 0);
        r.alle = TimeSerial(b.to_h, b.to_m, b.to_s);
        r.durata_inizio = st.from;
        r.durata_fine = st.to;
        // For Nazionale at full rate with a factor of 0.92, the first step gives 0.0590 x 0.92 x
        // 1.2 = 0.065136, stored as 0.0651; the second step gives 0.0543.
        double per_min = (b.piena ? price->piena : price->ridotta) * c.factor * st.mult;
        r.costo_minuto = Currency::FromDouble(Round4(per_min));
        // The answer charge ignores the step multiplier; 0.0620 x 0.92 gives 0.0570.
        r.costo_risposta = Currency::FromDouble(Round4(price->risposta * c.factor));
        r.costo_minimo = Currency();
        rows.push_back(r);
      }
    }
  }
  return rows;
}

// ---------------------------------------------------------------- calls

void GenerateCalls(const FixtureModel& m, int64_t count,
                   const std::function<bool(const CallRow&)>& sink) {
  // A count of zero or less produces nothing and calls the sink never.
  if (count <= 0) return;
  Rng rng(m.plan.seed ^ kCallStream);
  const Date first = DateSerial(m.plan.first_year, 1, 1);
  const int days = m.plan.days;

  // Calls per day follow the day type: weekdays full, Saturdays a fifth,
  // Sundays and holidays a twentieth.
  std::set<double> holidays;
  for (const auto& r : m.calendar) {
    if (r.data) holidays.insert(r.data->value);
  }
  std::vector<double> weight(days);
  double total_weight = 0;
  for (int d = 0; d < days; ++d) {
    Date day(first.value + d);
    int wd = Weekday(day);
    // Sundays and holidays weigh 0.05, Saturdays 0.2 and other days 1.
    double w = (wd == 1 || holidays.count(day.value)) ? 0.05 : (wd == 7 ? 0.2 : 1.0);
    weight[d] = w;
    total_weight += w;
  }
  std::vector<int64_t> per_day(days);
  int64_t assigned = 0;
  double acc = 0;
  for (int d = 0; d < days; ++d) {
    acc += weight[d];
    // Rounding the running total, rather than each day's share, makes the days add up to exactly
    // `count`. With three equal days and 10 calls, the totals 3.33, 6.67 and 10 round to 3, 7 and
    // 10, giving 3, 4 and 3 calls.
    int64_t upto = static_cast<int64_t>(std::llround(acc / total_weight * static_cast<double>(count)));
    per_day[d] = upto - assigned;
    assigned = upto;
  }

  // Extensions of each site.
  std::vector<std::vector<const Extension*>> site_ext(m.sites.size());
  for (const auto& e : m.extensions) {
    for (size_t s = 0; s < m.sites.size(); ++s) {
      if (m.sites[s].codice == e.sito) site_ext[s].push_back(&e);
    }
  }
  std::vector<std::vector<const std::string*>> site_local(m.sites.size());
  for (size_t i = 0; i < m.local_numbers.size(); ++i) {
    site_local[m.local_site[i]].push_back(&m.local_numbers[i]);
  }
  std::vector<std::vector<const JobCode*>> site_jobs(m.sites.size());
  for (const auto& j : m.job_codes) {
    for (size_t s = 0; s < m.sites.size(); ++s) {
      if (m.sites[s].codice == j.sito) site_jobs[s].push_back(&j);
    }
  }
  std::vector<const Carrier*> prefixed;
  for (const auto& c : m.carriers) {
    if (!c.prefix.empty()) prefixed.push_back(&c);
  }

  // A local call falls back to the national pool when the site has no local numbers. A withheld
  // caller, or any empty pool, gives an empty number.
  auto pick_number = [&](NumberKind kind, size_t site) -> std::string {
    const std::vector<std::string>* pool = nullptr;
    switch (kind) {
      case NumberKind::kLocal:
        if (!site_local[site].empty()) return *site_local[site][rng.Skewed(site_local[site].size())];
        pool = &m.national_numbers;
        break;
      case NumberKind::kNational: pool = &m.national_numbers; break;
      case NumberKind::kMobile: pool = &m.mobile_numbers; break;
      case NumberKind::kInternational: pool = &m.international_numbers; break;
      case NumberKind::kUnidentifiable: pool = &m.unidentifiable_numbers; break;
      case NumberKind::kWithheld: return {};
    }
    if (pool == nullptr || pool->empty()) return {};
    return (*pool)[rng.Skewed(pool->size())];
  };

  std::vector<CallRow> day_calls;
  for (int d = 0; d < days; ++d) {
    day_calls.clear();
    Date day(first.value + d);
    for (int64_t i = 0; i < per_day[d]; ++i) {
      CallRow c;
      c.data = day;
      // Office hours mostly, with a lunch dip; a few calls at any hour.
      int seconds;
      double u = rng.Uniform();
      // 45% of calls fall between 8:30 and 13:00, 47% between 14:00 and 18:45, and 8% at any time
      // of day.
      if (u < 0.45) {
        seconds = static_cast<int>(rng.Range(8 * 3600 + 30 * 60, 13 * 3600));
      } else if (u < 0.92) {
        seconds = static_cast<int>(rng.Range(14 * 3600, 18 * 3600 + 45 * 60));
      } else {
        seconds = static_cast<int>(rng.Range(0, 86398));
      }
      // Times of day are kept in the Date's day units, like the dates, so sorting by ora orders
      // the day's calls.
      c.ora = Date(seconds / kSecondsPerDay);

      // Half the calls go to the first site and the rest spread evenly over the others.
      size_t site = (m.sites.size() == 1 || rng.Chance(0.5))
                        ? 0
                        : 1 + rng.Next() % (m.sites.size() - 1);
      c.sito = m.sites[site].codice;
      c.linea = std::to_string(1 + rng.Next() % m.sites[site].lines);
      // About 2% of calls, or every call at a site without extensions, use an extension from 900
      // to 999 that is not in the extension list.
      if (!site_ext[site].empty() && !rng.Chance(0.02)) {
        c.derivato = site_ext[site][rng.Skewed(site_ext[site].size())]->numero;
      } else {
        c.derivato = std::to_string(900 + rng.Next() % 100);  // not listed yet
      }
      bool outgoing = rng.Chance(0.7);
      c.tipo = outgoing ? "O" : "I";
      double k = rng.Uniform();
      if (outgoing) {
        // Outgoing calls are 30% local, 25% national, 31% mobile, 9% international and 5%
        // unidentifiable.
        c.kind = k < 0.30   ? NumberKind::kLocal
                 : k < 0.55 ? NumberKind::kNational
                 : k < 0.86 ? NumberKind::kMobile
                 : k < 0.95 ? NumberKind::kInternational
                            : NumberKind::kUnidentifiable;
      } else {
        // Incoming calls are 10% withheld, 30% local, 20% national, 35% mobile and 5%
        // international.
        c.kind = k < 0.10   ? NumberKind::kWithheld
                 : k < 0.40 ? NumberKind::kLocal
                 : k < 0.60 ? NumberKind::kNational
                 : k < 0.95 ? NumberKind::kMobile
                            : NumberKind::kInternational;
      }
      c.numero = pick_number(c.kind, site);
      // About 5% of outgoing calls with a number get a randomly chosen carrier's interconnection
      // prefix in front of it, and only carriers that have one are eligible.
      if (outgoing && !c.numero.empty() && !prefixed.empty() && rng.Chance(0.05)) {
        c.numero = prefixed[rng.Next() % prefixed.size()]->prefix + c.numero;
      }

      // Duration: about nine in ten calls are answered.
      bool answered = rng.Chance(0.9);
      // Ringing lasts 2 to 20 seconds when answered and up to 40 seconds when not.
      int ring = static_cast<int>(rng.Range(2, answered ? 20 : 40));
      int dur = 0;
      if (answered) {
        double mean = c.kind == NumberKind::kMobile          ? 95.0
                      : c.kind == NumberKind::kInternational ? 260.0
                                                             : 150.0;
        // Exponentially distributed seconds with the given mean, plus one. A uniform draw of 0.5
        // on a mobile call gives 1 + 65 = 66 seconds. Calls are capped at two hours.
        dur = 1 + static_cast<int>(-mean * std::log(1.0 - rng.Uniform()));
        dur = std::min(dur, 7200);
      }
      c.durata = Date(dur / kSecondsPerDay);
      c.risposta = Date(ring / kSecondsPerDay);
      // Outgoing answered calls count one unit per started minute plus one, so 66 seconds gives 2;
      // unanswered and incoming calls give 0.
      c.scatti = (outgoing && dur > 0) ? 1 + dur / 60 : 0;
      // Status 1 marks about 1% of answered calls.
      c.stato = (answered && rng.Chance(0.01)) ? 1 : 0;
      // About 5% of outgoing calls at a site with job codes get one; 10% of those get 9999, which
      // is not a generated code.
      if (outgoing && !site_jobs[site].empty() && rng.Chance(0.05)) {
        c.commessa = rng.Chance(0.9) ? site_jobs[site][rng.Next() % site_jobs[site].size()]->codice
                                     : "9999";
      }
      day_calls.push_back(std::move(c));
    }
    // A stable sort keeps calls with equal times in generation order, so the output stays
    // deterministic.
    std::stable_sort(day_calls.begin(), day_calls.end(),
                     [](const CallRow& a, const CallRow& b) { return a.ora < b.ora; });
    for (const CallRow& c : day_calls) {
      // A false return from the sink stops the whole generation, not just the current day.
      if (!sink(c)) return;
    }
  }
}

}  // namespace narvos::fixtures
