/*
 * Holds per-thread engine settings and error texts loaded lazily from the engine's string table.
 * It also manages the extended-job-code switch, whose value comes from a replaceable reader and
 * whose marker file path can be replaced; one mutex shared by all threads guards both.
 * CaricaCommesseEstese turns the switch off, asks the reader, and only when the answer is exactly
 * "1" turns it on and writes the marker. Paths read from data are resolved without regard to case.
 */
#include "engine/core/modulo.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "callengine_strings.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace narvos::engine {

thread_local std::string sPrefissoInternazionale = "00";
thread_local std::string sNazioneLocale = "39";
thread_local bool bCommesseEstese = false;
thread_local std::string sVersioneLingua;
thread_local bool bInserimentoDerivati = false;
thread_local std::array<std::string, 7> sTipiDestinazione;

namespace {

constexpr int kPrimoTestoErrore = 20501;
constexpr int kUltimoTestoErrore = 20519;

// One slot per id from 20501 to 20519 inclusive, 19 in all, indexed by id minus 20501.
thread_local std::array<std::string, kUltimoTestoErrore - kPrimoTestoErrore + 1> testi_errore;
// The flag is per thread, so each thread loads its own copy on its first TestoErrore.
thread_local bool testi_errore_caricati = false;

// The key-store read of the switch: the value read into a buffer of 10
// characters, cut to its returned length less the terminating NUL.
std::optional<std::string> LeggiCommesseEsteseDaRegistro() {
  reg::RawValue raw;
  reg::Status st = reg::KeyStore::FromEnvironment().QueryValue("SOFTWARE\\Ombrik\\Process",
                                                                "CommesseEstese", 10, &raw);
  // raw.size counts the terminating NUL, so size minus 1 characters are kept; a size of 0 is
  // rejected first, so that subtraction cannot wrap.
  if (st != reg::Status::kOk || raw.size == 0) return std::nullopt;
  return raw.data.substr(0, std::min<size_t>(raw.data.size(), raw.size - 1));
}

// Function-local statics are initialized once, even when first reached from several threads, and
// are shared by all threads, unlike the thread_local values.
std::mutex& MutexImpostazioni() {
  static std::mutex m;
  return m;
}
LettoreCommesseEstese& Lettore() {
  static LettoreCommesseEstese lettore = &LeggiCommesseEsteseDaRegistro;
  return lettore;
}
std::optional<std::filesystem::path>& PercorsoImpostato() {
  static std::optional<std::filesystem::path> p;
  return p;
}


}  // namespace

std::optional<std::string> StringaMotore(int id) {
  auto s = strings::CallengineStringTable().Lookup(id);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::string CaricaStringa(int id) { return StringaMotore(id).value_or(std::string()); }

void CaricaTestiErrore() {
  for (int id = kPrimoTestoErrore; id <= kUltimoTestoErrore; ++id) {
    testi_errore[static_cast<size_t>(id - kPrimoTestoErrore)] = CaricaStringa(id);
  }
  testi_errore_caricati = true;
}

const std::string& TestoErrore(int id) {
  static const std::string vuoto;
  // Ids outside the range get a static empty string, so the returned reference stays valid.
  if (id < kPrimoTestoErrore || id > kUltimoTestoErrore) return vuoto;
  if (!testi_errore_caricati) CaricaTestiErrore();
  return testi_errore[static_cast<size_t>(id - kPrimoTestoErrore)];
}

void ImpostaLettoreCommesseEstese(LettoreCommesseEstese lettore) {
  std::lock_guard<std::mutex> lock(MutexImpostazioni());
  // An empty function restores the key-store reader rather than leaving the switch with no reader.
  Lettore() = lettore ? std::move(lettore) : LettoreCommesseEstese(&LeggiCommesseEsteseDaRegistro);
}

std::filesystem::path PercorsoFileCommesseEstese() {
  {
    std::lock_guard<std::mutex> lock(MutexImpostazioni());
    // The lock is released before the program folder is looked up.
    if (PercorsoImpostato()) return *PercorsoImpostato();
  }
  return paths::ProgramFolder() / "process.log";
}

void ImpostaPercorsoFileCommesseEstese(std::filesystem::path percorso) {
  std::lock_guard<std::mutex> lock(MutexImpostazioni());
  PercorsoImpostato() = std::move(percorso);
}

void CaricaCommesseEstese() {
  bCommesseEstese = false;
  try {
    LettoreCommesseEstese lettore;
    {
      std::lock_guard<std::mutex> lock(MutexImpostazioni());
      // The reader is copied under the lock and called after releasing it, so a slow reader does
      // not block setters, and a reader replaced meanwhile does not affect this call.
      lettore = Lettore();
    }
    if (!lettore) return;
    std::optional<std::string> valore = lettore();
    // Only exactly "1" turns the switch on; any other text, or no value, leaves it off.
    if (!valore || *valore != "1") return;
    // The switch is set before the marker file is written, so a failure to write the marker still
    // leaves it on.
    bCommesseEstese = true;
    std::ofstream out(PercorsoFileCommesseEstese(), std::ios::binary | std::ios::trunc);
    out << "Commesse Estese\r\n";
  } catch (...) {
    // Every failure leaves the switch as it stands.
  }
}

std::string PercorsoDaDati(const std::string& percorso) {
  // An empty path is returned unchanged, without any resolution.
  if (percorso.empty()) return percorso;
  return paths::ResolvePathNoCase(std::filesystem::path(percorso)).string();
}

}  // namespace narvos::engine
