/*
 * Text checks the dialogs run on what the user types. They keep only digits, reject text the
 * settings file could not store as written, and strip a label down to the name that messages use.
 */
#include "recorder/dialogs/vista.h"

#include "platform/cp1252.h"

namespace narvos::recorder {

std::string SoloCifre(std::string_view text, std::size_t max_length) {
  std::string out;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    // Non-digits are skipped before the length test: "a1b2c3" with a limit of 2 gives "12".
    if (max_length != 0 && out.size() >= max_length) break;
    out += c;
  }
  return out;
}

bool HaCaratteriNonValidi(std::string_view text) {
  std::string bytes;
  // The view is built with length 3 so the NUL is in the set; the bare literal would end at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
         !Utf8ToCp1252Exact(text, &bytes);
}

std::string Didascalia(std::string_view etichetta) {
  std::string testo;
  for (char c : etichetta) {
    if (c != '&') testo += c;
  }
  while (!testo.empty() && (testo.back() == ':' || testo.back() == ' ')) testo.pop_back();
  return testo;
}

}  // namespace narvos::recorder
