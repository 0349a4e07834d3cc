#include "recorder/dialogs/vista.h"

namespace narvos::recorder {

std::string SoloCifre(std::string_view text, std::size_t max_length) {
  std::string out;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (max_length != 0 && out.size() >= max_length) break;
    out += c;
  }
  return out;
}

bool HaCaratteriNonValidi(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace narvos::recorder
