/*
 * Turns modem.dat into models: LeggiModemDat finds the file in any letter case and reads its
 * bytes, and ModelliDaTesto converts them from CP1252 to UTF-8, splits the lines and cuts each at
 * its first "=".
 */
#include "recorder/sites/modem_dat.h"

#include "platform/cp1252.h"
#include "platform/paths.h"

namespace narvos::recorder {

std::vector<ModelloModem> ModelliDaTesto(std::string_view bytes) {
  const std::string text = Cp1252ToUtf8(bytes);
  std::vector<ModelloModem> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Either CR or LF ends a line; the last line needs neither.
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    // An empty line, or one without "=", adds no model.
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      out.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    }
    // A CR LF pair ends one line.
    pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

std::vector<ModelloModem> LeggiModemDat(const std::filesystem::path& folder) {
  std::string bytes;
  if (!paths::ReadFile(paths::ResolveNoCase(folder, kModemDat), &bytes)) return {};
  return ModelliDaTesto(bytes);
}

}  // namespace narvos::recorder
