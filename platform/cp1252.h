// Conversions between the Windows ANSI code page 1252, in which the suite's
// shared INI files are stored, and UTF-8, in which every text lives in memory.
#pragma once

#include <string>
#include <string_view>

namespace narvos {

// Every byte has a character: the five bytes CP1252 leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls U+0081 ... U+009D, so a file
// read and written again keeps its bytes.
std::string Cp1252ToUtf8(std::string_view bytes);
// Characters CP1252 cannot hold, and bytes that are not valid UTF-8, become '?'.
std::string Utf8ToCp1252(std::string_view text);
// The same for texts that must reach a peer unchanged: false (and `out`
// untouched) when `text` holds a character CP1252 cannot hold or bytes that
// are not valid UTF-8.
bool Utf8ToCp1252Exact(std::string_view text, std::string* out);

}  // namespace narvos
