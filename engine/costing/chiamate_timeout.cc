// The query time-out of the product database connection, from the key store.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/callengine.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/core/modulo.h"
#include "platform/registry.h"

namespace narvos::engine {
namespace {

std::string AvvisoDefault(int testo) {
  return CaricaStringa(testo) + std::to_string(kQueryTimeoutDefault) + CaricaStringa(kTestoSec);
}

// Reads a whole number from `s` (blanks around allowed, a fraction rounded to
// the nearest, halves to even); nullopt when it is no number.
std::optional<double> Numero(std::string_view s) {
  // Only digits, signs, dots and commas pass; anything else (a letter, an inner blank) gives
  // nullopt before parsing.
  std::string t(Trim(s));
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',' || c == '-' ||
          c == '+')) {
      return std::nullopt;
    }
  }
  // A comma becomes a dot, so "12,5" reads as 12.5; strtod must then use every character, and
  // "2.5" rounds to 2.
  for (char& c : t) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return RoundHalfEven(d);
}

}  // namespace

int ValutaQueryTimeout(const std::optional<std::string>& letto, std::string* avviso) {
  avviso->clear();
  if (!letto) return kQueryTimeoutDefault;
  size_t len = letto->size();
  // An empty value, or one of 1024 characters or more, gives the default with no warning; the
  // number is read from all but its last character.
  if (len == 0 || len >= 1024) return kQueryTimeoutDefault;
  std::string_view testo(letto->data(), len - 1);
  if (testo.empty()) return kQueryTimeoutDefault;
  std::optional<double> n = Numero(testo);
  // Outside 0 to 32767 (say "40000"), or no number, the default comes back with a warning.
  if (!n || *n < 0 || *n > 32767) {
    *avviso = AvvisoDefault(kTestoQueryTimeoutErrato);
    return kQueryTimeoutDefault;
  }
  return static_cast<int>(*n);
}

std::string AvvisoRegistroInaccessibile() { return AvvisoDefault(kTestoRegistroInaccessibile); }

int clsChiamate::LeggiQueryTimeout() {
  // A time-out set in the options wins and the key store is not read.
  if (options_.query_timeout_seconds) return *options_.query_timeout_seconds;
  reg::KeyStore store = reg::KeyStore::FromEnvironment();
  reg::RawValue raw;
  reg::Status st = store.QueryValue(kChiaveProcessor, kValoreQueryTimeout, 1024, &raw);
  std::string avviso;
  int t = kQueryTimeoutDefault;
  // An unreadable store warns; any other status but kOk gives the default silently.
  if (st == reg::Status::kUnreadable) {
    avviso = AvvisoRegistroInaccessibile();
  } else if (st == reg::Status::kOk) {
    // The data is cut to the size the store reports.
    std::string letto = raw.data.substr(0, std::min<size_t>(raw.data.size(), raw.size));
    t = ValutaQueryTimeout(letto, &avviso);
  }
  if (!avviso.empty()) Avviso(CaricaStringa(kTestoAttenzione), avviso);
  return t;
}

}  // namespace narvos::engine
