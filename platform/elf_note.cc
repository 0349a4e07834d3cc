/*
 * ReadNotes checks the identification bytes, takes the word size and byte order from them, then
 * walks the section header table or else the program header table. It reads each note area that
 * table lists and passes it to ParseNotes, which appends the decoded notes to one vector. A
 * Decoder carries the byte order through every read. FindNote searches that vector.
 */
#include "platform/elf_note.h"

#include <cerrno>

#include "platform/file_reader.h"

namespace narvos::elf {

namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
// The most a note section may hold for us to read it: version notes are a
// few hundred bytes, and nothing larger is worth reading into memory.
constexpr uint64_t kMaxNoteBytes = 1 << 20;
// The most section or program headers read.
constexpr uint32_t kMaxHeaders = 65535;

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

// Numbers of the file's byte order out of a byte buffer.
struct Decoder {
  bool big_endian = false;

  // Gives 0 when the range lies outside `b`; the check subtracts so that at + bytes cannot wrap.
  // The bytes 01 02 decode as 0x0102 big-endian and as 0x0201 little-endian.
  uint64_t Get(const std::string& b, size_t at, int bytes) const {
    if (at > b.size() || static_cast<size_t>(bytes) > b.size() - at) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const auto byte = static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
      if (big_endian)
        v = (v << 8) | byte;
      else
        v |= static_cast<uint64_t>(byte) << (8 * i);
    }
    return v;
  }
};

// Rounds up to a multiple: Pad(5, 4) = 8 and Pad(8, 4) = 8.
uint64_t Pad(uint64_t n, uint64_t align) { return (n + align - 1) / align * align; }

// The notes of one note area (a section or a segment).
void ParseNotes(const std::string& area, uint64_t align, const Decoder& d, std::vector<Note>* out) {
  // Descriptors are padded to 8 only in an area aligned to 8; any other alignment, 0 included,
  // counts as 4. Names always pad to 4.
  align = align == 8 ? 8 : 4;
  const uint64_t size = area.size();
  uint64_t at = 0;
  // Each note starts with 12 bytes: namesz, descsz and type. Owner "GNU" with an 8-byte descriptor
  // gives namesz 4, puts the descriptor at 16 and the next note at 24.
  while (at + 12 <= size) {
    const uint64_t namesz = d.Get(area, at, 4);
    const uint64_t descsz = d.Get(area, at + 4, 4);
    const auto type = static_cast<uint32_t>(d.Get(area, at + 8, 4));
    const uint64_t name_at = at + 12;
    if (Pad(namesz, 4) > size - name_at) return;  // sizes that run past the area end it
    const uint64_t desc_at = name_at + Pad(namesz, 4);
    if (descsz > size - desc_at) return;
    Note note;
    note.type = type;
    note.owner = area.substr(name_at, namesz);
    // Only one trailing NUL is dropped.
    if (!note.owner.empty() && note.owner.back() == '\0') note.owner.pop_back();
    note.descriptor = area.substr(desc_at, descsz);
    out->push_back(std::move(note));
    // The padding of the last descriptor may point past the area; the loop test then stops.
    at = desc_at + Pad(descsz, align);
  }
}

}  // namespace

std::vector<Note> ReadNotes(const std::filesystem::path& path, std::error_code* ec) {
  std::vector<Note> notes;
  auto fail = [&](std::error_code e) {
    if (ec) *ec = e;
    return std::vector<Note>{};
  };
  // A table or area that fails later on yields fewer notes, not an error.
  if (ec) ec->clear();
  const paths::FileReader file(path);
  if (file.error()) return fail(file.error());
  std::string ident;
  if (!file.ReadExact(0, 16, &ident) || ident.compare(0, 4,
                                                      "\x7f"
                                                      "ELF") != 0) {
    return fail(Errno(ENOEXEC));
  }
  // Byte 4 is the class (1 is 32-bit, 2 is 64-bit) and byte 5 the encoding (1 is little-endian, 2
  // is big-endian).
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && !is64) return fail(Errno(ENOEXEC));
  if (ident[5] != 1 && ident[5] != 2) return fail(Errno(ENOEXEC));
  Decoder d;
  d.big_endian = ident[5] == 2;
  std::string header;
  if (!file.ReadExact(0, is64 ? 64 : 52, &header)) return fail(Errno(ENOEXEC));
  const int word = is64 ? 8 : 4;
  const uint64_t phoff = d.Get(header, is64 ? 0x20 : 0x1C, word);
  const uint64_t shoff = d.Get(header, is64 ? 0x28 : 0x20, word);
  const uint64_t phentsize = d.Get(header, is64 ? 0x36 : 0x2A, 2);
  const uint64_t phnum = d.Get(header, is64 ? 0x38 : 0x2C, 2);
  const uint64_t shentsize = d.Get(header, is64 ? 0x3A : 0x2E, 2);
  uint64_t shnum = d.Get(header, is64 ? 0x3C : 0x30, 2);

  // Reads the areas described by a table of headers.
  auto read_table = [&](uint64_t offset, uint64_t count, uint64_t entsize, uint64_t min_entsize,
                        uint32_t wanted, size_t type_at, size_t off_at, size_t size_at,
                        size_t align_at) {
    if (offset == 0 || count == 0 || entsize < min_entsize || count > kMaxHeaders) return;
    std::string table;
    if (!file.ReadExact(offset, count * entsize, &table)) return;
    for (uint64_t i = 0; i < count; ++i) {
      const size_t base = static_cast<size_t>(i * entsize);
      if (d.Get(table, base + type_at, 4) != wanted) continue;
      const uint64_t area_offset = d.Get(table, base + off_at, word);
      const uint64_t area_size = d.Get(table, base + size_at, word);
      const uint64_t align = d.Get(table, base + align_at, word);
      // Oversized areas and areas outside the file are skipped without an error; later entries are
      // still read.
      if (area_size > kMaxNoteBytes) continue;
      std::string area;
      if (!file.ReadExact(area_offset, area_size, &area)) continue;
      ParseNotes(area, align, d, &notes);
    }
  };
  // When the file has section headers its program headers are never read, so note segments count
  // only in files without sections.
  if (shoff != 0) {
    if (shnum == 0) {
      // More sections than the header's field holds: the count is the size
      // field of section 0.
      std::string first;
      if (file.ReadExact(shoff, is64 ? 64 : 40, &first))
        shnum = d.Get(first, is64 ? 0x20 : 0x14, word);
    }
    read_table(shoff, shnum, shentsize, is64 ? 64 : 40, kShtNote, 4, is64 ? 0x18 : 0x10,
               is64 ? 0x20 : 0x14, is64 ? 0x30 : 0x20);
  } else {
    read_table(phoff, phnum, phentsize, is64 ? 56 : 32, kPtNote, 0, is64 ? 0x08 : 0x04,
               is64 ? 0x20 : 0x10, is64 ? 0x30 : 0x1C);
  }
  return notes;
}

std::optional<std::string> FindNote(const std::filesystem::path& file, std::string_view owner,
                                    uint32_t type) {
  for (Note& n : ReadNotes(file)) {
    // The first match in file order wins; read errors look like no match.
    if (n.type == type && n.owner == owner) return std::move(n.descriptor);
  }
  return std::nullopt;
}

}  // namespace narvos::elf
