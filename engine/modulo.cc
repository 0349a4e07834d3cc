/*
 * Holds the engine's per-thread settings with their defaults, a built-in table of engine strings,
 * and a per-thread cache of the error texts filled lazily from that table. The reader of the
 * extended-commesse switch and the path of its marker file are shared by all threads behind one
 * mutex. CaricaCommesseEstese copies the reader under that mutex, calls it, and writes the marker
 * file when the reader gives exactly "1".
 */
#include "engine/modulo.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace narvos::engine {

// Each thread holds its own copy of these settings, starting from the values shown; a change made
// on one thread is not seen by the others.
thread_local std::string sPrefissoInternazionale = "00";
thread_local std::string sNazioneLocale = "39";
thread_local bool bCommesseEstese = false;
thread_local std::string sVersioneLingua;
thread_local bool bInserimentoDerivati = false;
thread_local std::array<std::string, 7> sTipiDestinazione;

namespace {

// Built-in copy of the engine's string entries, used until the table is
// reachable from here.
const std::map<int, std::string>& TabellaInterna() {
  // Built once, on the first call from any thread, and shared read-only afterwards.
  static const std::map<int, std::string> tabella = {
      {1, "************ Versione lingua (1 italia, 0 intern)*************"},
      {2, "1"},
      {20501, "Nessuna connessione aperta"},
      {20502, "Non esistono tariffe per il carrier "},
      {20503, "Non esiste il database di tariffe "},
      {20504, " per il carrier "},
      {20505, "Non è stato indicato il database di tariffe per il carrier "},
      {20506, "Non esistono carrier"},
      {20507, "Non esistono derivati"},
      {20508, "Non esistono commesse"},
      {20509, "Non esistono destinazioni"},
      {20510, "Non esiste il calendario"},
      {20511, "Non esistono tariffe sui siti"},
      {20512, "Non esistono gruppi di destinazione"},
      {20513, "Il gruppo di destinazioni "},
      {20514, " comprende una destinazione non presente nella tabella destinazioni"},
      {20515, "Non esistono siti"},
      {20516, "Non esistono numeri di cui fare lo swing"},
      {20517, "Non esistono nomi in rubrica"},
      {20518, "Non esistono statistiche"},
      {20519, "Errore nell'apertura del DSN "},
      {20601, "Destinazioni del numero telefonico non individuate: "},
      {20804, "Dom"},
      {20805, "Lun"},
      {20806, "Mar"},
      {20807, "Mer"},
      {20808, "Gio"},
      {20809, "Ven"},
      {20810, "Sab"},
      {20811, "Tutte"},
      {23011, "Locali"},
      {23012, "Nazionali"},
      {23013, "Adiacenti"},
      {23014, "Regionali"},
      {23015, "Internazionali"},
      {23016, "Cellulari"},
      {23017, "Distrettuali"},
  };
  return tabella;
}

// The error texts are the contiguous ids from 20501 to 20519, 19 in all, kept by their offset from
// the first.
constexpr int kPrimoTestoErrore = 20501;
constexpr int kUltimoTestoErrore = 20519;

// Slot is id minus 20501: for example, id 20505 lands in slot 4.
thread_local std::array<std::string, kUltimoTestoErrore - kPrimoTestoErrore + 1> testi_errore;
// Per thread, so each thread fills its own copy on its first TestoErrore.
thread_local bool testi_errore_caricati = false;

// Guards both the reader and the path that was set, which unlike the thread_local settings are
// shared by every thread.
std::mutex& MutexImpostazioni() {
  static std::mutex m;
  return m;
}
LettoreCommesseEstese& Lettore() {
  static LettoreCommesseEstese lettore;
  return lettore;
}
std::optional<std::filesystem::path>& PercorsoImpostato() {
  static std::optional<std::filesystem::path> p;
  return p;
}

// Tries NARVOS_HOME when it is set and not empty, then the folder of the running executable, then
// the working directory.
std::filesystem::path CartellaProgramma() {
  if (const char* home = std::getenv("NARVOS_HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  return std::filesystem::current_path(ec);
}

}  // namespace

std::optional<std::string> StringaMotore(int id) {
  const auto& t = TabellaInterna();
  auto it = t.find(id);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// An id the table lacks gives the empty text.
std::string CaricaStringa(int id) { return StringaMotore(id).value_or(std::string()); }

// Fills all 19 slots; an id missing from the table leaves its slot empty.
void CaricaTestiErrore() {
  for (int id = kPrimoTestoErrore; id <= kUltimoTestoErrore; ++id) {
    testi_errore[static_cast<size_t>(id - kPrimoTestoErrore)] = CaricaStringa(id);
  }
  testi_errore_caricati = true;
}

const std::string& TestoErrore(int id) {
  static const std::string vuoto;
  // Ids outside the range share one empty string instead of touching the cache.
  if (id < kPrimoTestoErrore || id > kUltimoTestoErrore) return vuoto;
  if (!testi_errore_caricati) CaricaTestiErrore();
  return testi_errore[static_cast<size_t>(id - kPrimoTestoErrore)];
}

void ImpostaLettoreCommesseEstese(LettoreCommesseEstese lettore) {
  std::lock_guard<std::mutex> lock(MutexImpostazioni());
  Lettore() = std::move(lettore);
}

std::filesystem::path PercorsoFileCommesseEstese() {
  {
    std::lock_guard<std::mutex> lock(MutexImpostazioni());
    // The lock is released before CartellaProgramma runs.
    if (PercorsoImpostato()) return *PercorsoImpostato();
  }
  return CartellaProgramma() / "process.log";
}

void ImpostaPercorsoFileCommesseEstese(std::filesystem::path percorso) {
  std::lock_guard<std::mutex> lock(MutexImpostazioni());
  PercorsoImpostato() = std::move(percorso);
}

void CaricaCommesseEstese() {
  // Cleared first, so the switch turns on only when a reader is set and answers exactly "1".
  bCommesseEstese = false;
  try {
    LettoreCommesseEstese lettore;
    {
      std::lock_guard<std::mutex> lock(MutexImpostazioni());
      // The reader is copied under the lock and called outside it, so a slow reader does not hold
      // the mutex and a concurrent ImpostaLettoreCommesseEstese does not affect this call.
      lettore = Lettore();
    }
    if (!lettore) return;
    std::optional<std::string> valore = lettore();
    if (!valore || *valore != "1") return;
    bCommesseEstese = true;
    // Truncated each time and left holding one line ending in CR LF; the switch is already on when
    // this write is attempted.
    std::ofstream out(PercorsoFileCommesseEstese(), std::ios::binary | std::ios::trunc);
    out << "Commesse Estese\r\n";
  } catch (...) {
    // Every failure leaves the switch as it stands.
  }
}

}  // namespace narvos::engine
