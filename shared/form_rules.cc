/*
 * Implements the widget-free rules declared in form_rules.h: the string number in a tag, file
 * paths and existence, upper case of Latin letters in UTF-8 text, centring and list tab-stop
 * arithmetic. A small UTF-8 decoder and encoder let the upper-casing functions change one code
 * point at a time while copying undecodable bytes through as single characters. Each rounding goes
 * through RoundHalfEven.
 */
#include "shared/form_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>

#include "platform/paths.h"
#include "platform/db/values.h"

namespace narvos {
namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A decimal number: optional sign, digits with at most one '.', an optional
// exponent; at least one digit.
bool IsDecimalNumber(std::string_view s) {
  // Digits before and after the "." are counted together, so ".5" and "5." pass while ".", "+" and
  // "1e" fail, and any trailing character fails.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Upper case of one code point among ASCII and Latin-1 letters (with the
// CP1252 extras š, œ, ž, ÿ); any other code point unchanged.
char32_t UpperLatin(char32_t cp) {
  if (cp >= U'a' && cp <= U'z') return cp - 32;
  // 0xE0..0xFE move down 32 to their capitals, except 0xF7, the division sign.
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
  switch (cp) {
    case 0xFF: return 0x178;
    case 0x161: return 0x160;
    case 0x153: return 0x152;
    case 0x17E: return 0x17D;
    default: return cp;
  }
}

// Decodes the UTF-8 sequence at `pos`; its length goes to *len (1 for a
// stray byte, which decodes as itself).
char32_t DecodeAt(std::string_view s, size_t pos, size_t* len) {
  // Needs pos < s.size(). The lead byte gives the length; a truncated sequence or a bad
  // continuation byte yields the lead byte itself with length 1. Example: C3 A9 gives (0xC3 &
  // 0x1F) << 6 | 0x29 = 0xE9.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) { *len = 1; return b0; }
  size_t need = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (need == 0 || pos + need > s.size()) { *len = 1; return b0; }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t cp = b0 & (0xFF >> (need + 1));
  for (size_t k = 1; k < need; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) { *len = 1; return b0; }
    cp = (cp << 6) | (b & 0x3F);
  }
  *len = need;
  return cp;
}

// Inverse of DecodeAt. Every capital UpperLatin can return is below 0x800, so it takes two bytes.
std::string EncodeUtf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

// Example: " 12.5 ;x" trims to "12.5" and rounds half to even to 12, "13.5;" gives 14, and "1e3;"
// gives 1000.
int32_t NumeroDaTag(std::string_view tag) {
  const size_t semicolon = tag.find(';');
  if (tag.empty() || semicolon == std::string_view::npos) return 0;
  const std::string number(Trim(tag.substr(0, semicolon)));
  if (!IsDecimalNumber(number)) return 0;
  // strtod runs only on text already checked, so the whole string is consumed.
  const double value = RoundHalfEven(std::strtod(number.c_str(), nullptr));
  if (!std::isfinite(value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

std::string PercorsoCompleto(std::string_view file_name, std::string& folder) {
  // folder is in-out: the caller's empty variable receives the program folder for later calls.
  if (folder.empty()) folder = paths::ProgramFolder().string();
  if (!folder.empty() && folder.back() == '/') return folder + std::string(file_name);
  return folder + "/" + std::string(file_name);
}

bool EsisteFile(std::string_view path) {
  if (path.empty()) return false;
  try {
    namespace fs = std::filesystem;
    std::string_view folder_part;
    std::string_view pattern;
    // Splits at the last "/": "/x" searches "/" and a bare name searches ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
      folder_part = ".";
      pattern = path;
    } else {
      folder_part = slash == 0 ? std::string_view("/") : path.substr(0, slash);
      pattern = path.substr(slash + 1);
    }
    if (pattern.empty()) pattern = "*";  // a folder: does it hold a file?
    const fs::path folder = paths::ResolvePathNoCase(fs::path(folder_part));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    for (const paths::DirEntry& entry : paths::ListMatching(folder, pattern)) {
      // Names starting with "." are skipped as hidden, and only regular files count.
      if (entry.is_regular && !entry.name.empty() && entry.name.front() != '.') return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

std::string MaiuscoleDopoSeparatore(std::string_view text, std::string_view separator) {
  std::string out(text);
  if (separator.empty()) return out;
  // Search resumes right after each separator, so "a/b/c" with "/" becomes "a/B/C".
  size_t found = out.find(separator);
  while (found != std::string::npos) {
    const size_t next = found + separator.size();
    // A separator at the very end has no following character to change.
    if (next >= out.size()) break;
    size_t len = 0;
    const char32_t cp = DecodeAt(out, next, &len);
    const char32_t upper = UpperLatin(cp);
    // The replacement may differ in length, so the next search starts from next, which lies before
    // any changed bytes.
    if (upper != cp) out.replace(next, len, EncodeUtf8(upper));
    found = out.find(separator, next);
  }
  return out;
}

std::string Maiuscole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t len = 0;
    // A lone Latin-1 byte such as 0xE9 decodes as itself and is written out as the two-byte UTF-8
    // of its capital.
    const char32_t cp = DecodeAt(text, pos, &len);
    const char32_t upper = UpperLatin(cp);
    if (upper != cp) {
      out += EncodeUtf8(upper);
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

PosizioneForm PosizioneCentrata(double screen_width, double screen_height, double form_width,
                                double form_height) {
  return {(screen_width - form_width) / 2, (screen_height - form_height) / 2};
}

int32_t LarghezzaMediaDaMetrica(int32_t average_pixels, int16_t unit_flag,
                                double twips_per_pixel) {
  // Example: 7 pixels at 15 twips a pixel with flag 1 gives 8 * 15 = 120 twips.
  const int32_t pixels = average_pixels + 1;
  if (unit_flag == 1) return static_cast<int32_t>(RoundHalfEven(pixels * twips_per_pixel));
  return pixels;
}

TabulazioniLista CalcolaTabulazioni(std::span<const int32_t> widths_twips, int32_t c,
                                    double twips_per_pixel) {
  TabulazioniLista out;
  if (widths_twips.empty()) return out;
  // c divides every column width, so it is kept at least 1; a non-positive or NaN factor falls
  // back to 15.
  if (c < 1) c = 1;
  if (!(twips_per_pixel > 0)) twips_per_pixel = 15;
  int32_t edge = 0;
  for (int32_t width : widths_twips) {
    // Example: widths 1500, 1500 and 3000 at 15 twips a pixel with c 8 give P = 100, 100, 200. The
    // edges are 48, 96 and 196, the stops 48 and 96, and the extent (196 / 4) * 8 = 392.
    const auto pixels = static_cast<int64_t>(RoundHalfEven(width / twips_per_pixel));
    edge += static_cast<int32_t>(4 * (pixels / c));
    out.edges.push_back(edge);
  }
  out.tab_stops.assign(out.edges.begin(), out.edges.end() - 1);
  // Each edge is a multiple of 4, so the division is exact.
  out.horizontal_extent = (out.edges.back() / 4) * c;
  return out;
}

void AggiornaLarghezzaColonna(std::span<const int32_t> text_widths_twips,
                              std::vector<int32_t>& widths) {
  // Pads to two elements so widths[1] exists even when no measures follow.
  if (widths.size() < 2) widths.resize(2, 0);
  if (text_widths_twips.empty()) return;
  const int32_t widest = *std::max_element(text_widths_twips.begin(), text_widths_twips.end());
  // Example: a widest measure of 2000 twips turns widths[1] = 1000 into 2300.
  widths[1] = std::max(widths[1], widest + 300);
}

int32_t TwipsInteri(double twips) {
  const double r = RoundHalfEven(twips);
  // NaN and infinities give 0; finite values beyond 32 bits are clamped to the int32_t range.
  if (!std::isfinite(r)) return 0;
  return static_cast<int32_t>(std::clamp<double>(r, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

}  // namespace narvos
