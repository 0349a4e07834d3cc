// `modem.dat`, the modem models the modem dialog lists: a text file in the
// program's own folder (CP1252), one model per line, "name=initialisation
// string". The name is the text before the first "="; the string is
// everything after it, "=" included. A line without "=" lists no model.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace narvos::recorder {

inline constexpr char kModemDat[] = "modem.dat";

struct ModelloModem {
  std::string nome;
  std::string stringa_init;

  bool operator==(const ModelloModem&) const = default;
};

// The models of `folder`'s modem.dat (the name found without regard to
// case), in file order. Lines end in CR LF, LF or CR. A missing or
// unreadable file gives none.
std::vector<ModelloModem> LeggiModemDat(const std::filesystem::path& folder);

// The same from the file's bytes.
std::vector<ModelloModem> ModelliDaTesto(std::string_view bytes);

}  // namespace narvos::recorder
