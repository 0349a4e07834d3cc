// The engine's helper module: the engine-wide values (one copy per thread that
// uses the library), the extended-job-code switch and the trace hook.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace narvos::engine {

// The international dialling prefix ("00" until a loading sets it) and the
// home country prefix ("39" until a loading sets it): read by the destination
// lookup and the number classification.
extern thread_local std::string sPrefissoInternazionale;
extern thread_local std::string sNazioneLocale;
// The extended-job-code switch, set by CaricaCommesseEstese.
extern thread_local bool bCommesseEstese;
// The national-rules text: "1" national rules, anything else (the empty text
// before a loading has run) international rules.
extern thread_local std::string sVersioneLingua;
// Automatic insertion of extensions; off until a loading turns it on.
extern thread_local bool bInserimentoDerivati;
// The destination-type words of string entries 23011 to 23017, in that order
// ("Locali", "Nazionali", "Adiacenti", "Regionali", ..., "Distrettuali").
extern thread_local std::array<std::string, 7> sTipiDestinazione;

// True when the national rules apply (sVersioneLingua is exactly "1").
inline bool RegoleNazionali() { return sVersioneLingua == "1"; }

// The engine's string table: the text of entry `id`, or nullopt when the table
// has no such entry.
std::optional<std::string> StringaMotore(int id);
// The text of entry `id`, the empty text when the table has none.
std::string CaricaStringa(int id);

// The load-error texts (string entries 20501 to 20519). CaricaTestiErrore
// (re)loads them into this thread's copy; TestoErrore reads it, loading it on
// first use.
void CaricaTestiErrore();
const std::string& TestoErrore(int id);

// Reads the key-store value HKEY_LOCAL_MACHINE `SOFTWARE\Ombrik\Process`
// `CommesseEstese` the way the switch needs it: the text of a text value cut
// to a 10-character buffer, or nullopt when the key or value cannot be read or
// the value is not text. Replaceable for tests; an empty function restores
// the key-store reader.
using LettoreCommesseEstese = std::function<std::optional<std::string>()>;
void ImpostaLettoreCommesseEstese(LettoreCommesseEstese lettore);

// The marker file written when the switch is on: "process.log" in the program
// folder (NARVOS_HOME, else the executable's folder). Replaceable for tests.
std::filesystem::path PercorsoFileCommesseEstese();
void ImpostaPercorsoFileCommesseEstese(std::filesystem::path percorso);

// Sets bCommesseEstese: off, then on when the value reads exactly "1"; when
// it turns on, the marker file is created anew with the single line
// "Commesse Estese" and CR LF. Failures are ignored.
void CaricaCommesseEstese();

// A file path read from data or settings (a carrier's price list, a listed
// comparison file, the prefix database), resolved without regard to case;
// an empty path stays empty.
std::string PercorsoDaDati(const std::string& percorso);

// Trace hook of the steps: does nothing.
inline void Traccia(std::string_view) {}

}  // namespace narvos::engine
