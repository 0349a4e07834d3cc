// Demo and fixture data: the model, built deterministically from a seed and a
// plan: the reference data in memory (destinations and groups, sites,
// carriers and their prices, extensions, contacts, job codes, routing rules,
// calendar) and the calls. fixture_databases.h writes it into databases;
// fixtures.h builds a complete program folder from it.
//
// The numbering is Italian: home country "39", international prefix "00",
// real area codes (02 Milano, 06 Roma, 011 Torino, ...) with coordinates,
// mobile ranges 3xx, a few foreign countries; a plan that asks for more
// destinations than the real areas gets sub-areas of them (0612, 0613, ...).
// Every carrier prices the same destination groups (one urban group per site
// area, "Nazionale", the mobile operators, foreign zones), so the product
// database holds each group once, as a wizard import of equal groups leaves
// it. Call rows carry only the captured columns; `sGiorno_c` is Null (never
// processed).
//
// The same plan and seed always give the same files, byte for byte in their
// rows: the generator draws from its own pseudo-random sequence and never
// from the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::fixtures {

// What to generate. Tests use Small(); the benchmark uses Benchmark().
struct FixturePlan {
  int64_t calls = 100000;
  int destinations = 2000;      // total rows of Destinazioni (at least the real areas)
  int carriers = 3;             // 1 to 3
  int sites = 3;                // 1 to 5
  int extensions = 500;         // spread over the sites
  int contacts = 5000;          // rows of Rubrica
  double unlisted_fraction = 1.0 / 3.0;  // share of called numbers that are no contact
  int job_codes = 40;           // rows of Commesse
  uint64_t seed = 1;
  int first_year = 2025;        // calls run from 1 January of this year ...
  int days = 365;               // ... for this many days
  // When it turns true while the calls are written, the writing stops and
  // the build fails (gendata sets it on SIGINT, SIGTERM and SIGHUP, and
  // checks it between the steps too: StopIfAsked).
  const std::atomic<bool>* stop = nullptr;
  // When set, every file and folder a build makes is added to it before it
  // is made, in order; not one that was there already (a file it replaces),
  // so that a failed build can remove exactly what it made (gendata does).
  std::vector<std::filesystem::path>* made = nullptr;

  static FixturePlan Small();      // a few hundred calls: fast tests
  static FixturePlan Benchmark();  // 1 000 000 calls, ~20 000 destinations
};

// Kinds of numbers in the generated calls.
enum class NumberKind { kLocal, kNational, kMobile, kInternational, kUnidentifiable, kWithheld };

struct Destination {
  std::string nazione;        // sNazione: "39", or "00" + country code
  std::string area;           // sArea: as dialled ("06", "347", "20", "-")
  std::string descr_naz;      // sDescrizioneNaz
  std::string descr_area;     // sDescrizioneArea
  std::string tipo;           // sTipo: Locali, Nazionali, Cellulari, Internazionali
  std::optional<double> lat;  // rLat / rLong (Null for a whole foreign country)
  std::optional<double> lon;
  std::string region;         // Italian region of a geographic area (Prefissi.Regionali)
  bool base = true;           // a real area (false: a generated sub-area)
};

struct GroupRow {
  std::string denominazione;
  std::string nazione;
  std::string area;
};

struct Site {
  std::string codice;
  std::string nome;
  std::string area;        // area prefix of the site ("02")
  std::string area_name;   // sAreaLocale ("Milano")
  std::string urban_group; // the destination group of its area
  int lines = 4;           // call rows carry sLinea "1" .. lines
  bool confronto = false;  // bAbilitaConfronto
  std::string carrier_rif; // sCarrierDiRifer
};

struct Carrier {
  std::string name;
  std::string prefix;     // interconnection prefix ("" for none)
  std::string file_name;  // price-list file in WorkDir/Carrier
  double factor = 1.0;    // scales the base per-minute prices
  int arrot_durata = 1;   // duration rounding step (s), type 3 (up)
  double arrot_costo = 0; // amount rounding step, of type tipo_arrot_costo when > 0
  int tipo_arrot_costo = 2;  // 0 none, 1 down, 2 nearest, 3 up
};

struct Extension {
  std::string numero, sito, nome, reparto, centro_di_costo, ubicazione;
  int privacy = 0;
  bool swing = true;
  double ricarico = 0;
  int32_t soglia_minuti = 0, soglia_chiamate = 0;
  double soglia_costo = 0;
};

struct Contact {
  std::string nome, numero, localita;
};

struct JobCode {
  std::string codice, descrizione, sito;
  int privacy = 0;
};

struct Lcr {
  std::string sito, carrier, gruppo;
  int priorita = 5;
};

struct CalendarRow {
  std::optional<Date> data;  // Null in a weekday row
  int giorno = 0;            // 1 Sunday .. 7 Saturday
  int tipo = 0;              // day type
};

// One tariff step of a price list (one Listino row).
struct PriceRow {
  std::string gruppo, fascia;
  int tipo_giorno = 1;
  Date dalle, alle;
  int durata_inizio = 0, durata_fine = 0;
  Currency costo_minuto, costo_risposta, costo_minimo;
};

// A call as the import program writes it (captured columns only).
struct CallRow {
  Date data, ora, risposta, durata;
  int32_t scatti = 0;
  std::string commessa, sito, derivato, tipo, linea, numero;
  int stato = 0;
  NumberKind kind = NumberKind::kNational;
};

// Day types of the calendar and of the price lists.
inline constexpr int kFeriale = 1;  // Monday to Friday
inline constexpr int kSabato = 2;   // Saturday
inline constexpr int kFestivo = 3;  // Sunday and national holidays

// The reference data of a plan, in memory. Everything but the calls.
struct FixtureModel {
  FixturePlan plan;
  std::vector<Destination> destinations;
  std::vector<GroupRow> group_rows;
  std::vector<std::string> groups;  // distinct group names, in order
  std::vector<Site> sites;
  std::vector<Carrier> carriers;
  std::vector<Extension> extensions;
  std::vector<Contact> contacts;
  std::vector<JobCode> job_codes;
  std::vector<Lcr> lcrs;
  std::vector<CalendarRow> calendar;
  std::vector<std::pair<std::string, std::string>> nearby;  // (SrcArea, DstArea)
  // Numbers the calls dial, by kind; contacts are drawn from these.
  std::vector<std::string> local_numbers;  // parallel to `local_site`
  std::vector<int> local_site;
  std::vector<std::string> national_numbers, mobile_numbers, international_numbers,
      unidentifiable_numbers;
};

FixtureModel BuildModel(const FixturePlan& plan);

// The Listino rows of one carrier.
std::vector<PriceRow> PriceRows(const FixtureModel& model, size_t carrier_index);

// Calls in order, from the plan's seed; `sink` returns false to stop.
void GenerateCalls(const FixtureModel& model, int64_t count,
                   const std::function<bool(const CallRow&)>& sink);

}  // namespace narvos::fixtures
