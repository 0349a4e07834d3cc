// The version fields a deliverable carries, as an ELF note that the build
// writes into it (cmake/version_note.cmake) and the collector reads from the
// file's bytes (platform/elf_note.h), never by running the file.
//
// The note: owner "Narvos", type kNoteType, in a section ".note.narvos.version"
// of the file. Its descriptor holds what a version resource holds:
//   bytes 0-3  the translation: language, then code page, each a 16-bit
//              little-endian number (0x0410 Italian, 0x04B0 Unicode)
//   then       pairs of NUL-terminated UTF-8 texts, a path and its value:
//              "\StringFileInfo\<key>\<field>" and the field's text, where
//              <key> is TranslationKey() of the translation
// and is padded with NULs to a multiple of four bytes.
//
// This header is what the build's generated source includes (it needs
// nothing but the standard library) and what the reader shares with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace narvos::version_note {

inline constexpr std::string_view kOwner = "Narvos";
inline constexpr uint32_t kNoteType = 0x4e560001;
inline constexpr std::string_view kSection = ".note.narvos.version";

// The eight text fields of a version resource, in slot order.
inline constexpr std::array<std::string_view, 8> kFieldNames = {
    "CompanyName",    "FileDescription",  "FileVersion", "InternalName",
    "LegalCopyright", "OriginalFileName", "ProductName", "ProductVersion"};

inline constexpr std::string_view kTranslationPath = "\\VarFileInfo\\Translation";
inline constexpr std::string_view kStringFileInfo = "\\StringFileInfo\\";

// language × 65536 + code page as eight upper-case hexadecimal digits
// (0x0410, 0x04B0 -> "041004B0").
constexpr std::array<char, 8> TranslationKey(uint16_t language, uint16_t code_page) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t n = (static_cast<uint32_t>(language) << 16) | code_page;
  std::array<char, 8> out{};
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = kHex[(n >> (28 - 4 * i)) & 0xF];
  return out;
}

struct Fields {
  uint16_t language = 0x0410;
  uint16_t code_page = 0x04B0;
  std::array<std::string_view, 8> values;  // in the order of kFieldNames
};

namespace detail {

constexpr std::size_t Pad4(std::size_t n) { return (n + 3) / 4 * 4; }

constexpr std::size_t DescriptorSize(const Fields& f) {
  std::size_t n = 4;
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    n += kStringFileInfo.size() + 8 + 1 + kFieldNames[i].size() + 1;  // path and its NUL
    n += f.values[i].size() + 1;                                      // value and its NUL
  }
  return n;
}

}  // namespace detail

// The whole note's size in bytes: header, padded owner, padded descriptor.
constexpr std::size_t NoteSize(const Fields& f) {
  return 12 + detail::Pad4(kOwner.size() + 1) + detail::Pad4(detail::DescriptorSize(f));
}

// The note's bytes; `Size` must be NoteSize(f).
template <std::size_t Size>
constexpr std::array<unsigned char, Size> BuildNote(const Fields& f) {
  std::array<unsigned char, Size> out{};
  std::size_t at = 0;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put_text = [&](std::string_view s) {
    for (char c : s) out[at++] = static_cast<unsigned char>(c);
  };
  const std::size_t descriptor = detail::DescriptorSize(f);
  put32(static_cast<uint32_t>(kOwner.size() + 1));
  put32(static_cast<uint32_t>(descriptor));
  put32(kNoteType);
  put_text(kOwner);
  at = 12 + detail::Pad4(kOwner.size() + 1);
  out[at++] = static_cast<unsigned char>(f.language & 0xFF);
  out[at++] = static_cast<unsigned char>(f.language >> 8);
  out[at++] = static_cast<unsigned char>(f.code_page & 0xFF);
  out[at++] = static_cast<unsigned char>(f.code_page >> 8);
  const std::array<char, 8> key = TranslationKey(f.language, f.code_page);
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    put_text(kStringFileInfo);
    for (char c : key) out[at++] = static_cast<unsigned char>(c);
    out[at++] = '\\';
    put_text(kFieldNames[i]);
    out[at++] = 0;
    put_text(f.values[i]);
    out[at++] = 0;
  }
  return out;
}

}  // namespace narvos::version_note
