#include "platform/cp1252.h"

#include <cstdint>
#include <utility>

#include "platform/db/values.h"

namespace narvos {
namespace {

// Characters of bytes 0x80 to 0x9F. The five bytes without a character map to
// the C1 control of the same number, so that every byte survives a round trip.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The CP1252 byte of a character, or -1 when there is none.
int ToByte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

// Converts `text` byte by byte; a character without a CP1252 byte, a stray
// continuation byte, an invalid lead byte or a broken sequence each become
// '?' in lenient mode and stop the conversion (false) otherwise.
bool Convert(std::string_view text, bool lenient, std::string* out) {
  out->reserve(out->size() + text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int extra = 0;
    char32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else {
      if (!lenient) return false;
      out->push_back('?');  // a stray continuation byte or an invalid lead byte
      ++i;
      continue;
    }
    bool ok = true;
    size_t j = i + 1;
    for (int k = 0; ok && k < extra; ++k, ++j) {
      if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    if (!ok) {
      if (!lenient) return false;
      out->push_back('?');
      i = j;  // resume at the byte that broke the sequence
      continue;
    }
    const int byte = ToByte(c);
    if (byte < 0 && !lenient) return false;
    out->push_back(byte < 0 ? '?' : static_cast<char>(byte));
    i = j;
  }
  return true;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      AppendUtf8(out, kHigh[b - 0x80]);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  Convert(text, /*lenient=*/true, &out);
  return out;
}

bool Utf8ToCp1252Exact(std::string_view text, std::string* out) {
  std::string converted;
  if (!Convert(text, /*lenient=*/false, &converted)) return false;
  *out = std::move(converted);
  return true;
}

}  // namespace narvos
