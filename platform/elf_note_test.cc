/*
 * Builds small ELF images in memory, writes them to a temporary folder and reads them back through
 * ReadNotes and FindNote. Num encodes integers in either byte order, NoteBytes lays out one note,
 * and Elf wraps a note area in a header with a single section or program header. The last ELF test
 * reads the note the build places in this test program itself.
 */
#include "platform/elf_note.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/test_support.h"
#include "platform/version_note.h"

namespace narvos::elf {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// Bytes of a number in the given order.
std::string Num(uint64_t v, int bytes, bool big) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) {
    // Byte i, lowest first, lands at i, or at bytes-1-i for big-endian: Num(0x0102, 2, true) is 01
    // 02.
    out[static_cast<size_t>(big ? bytes - 1 - i : i)] = static_cast<char>(v >> (8 * i));
  }
  return out;
}

std::string Padded(std::string s) {
  while (s.size() % 4) s += '\0';
  return s;
}

// One note as the file's byte order writes it; `namesz`/`descsz` may lie.
std::string NoteBytes(const std::string& owner, uint32_t type, const std::string& desc, bool big,
                      int64_t descsz = -1) {
  // namesz counts the owner's NUL, which ReadNotes strips; a non-negative `descsz` replaces the
  // true size, so a note can claim bytes that do not follow.
  return Num(owner.size() + 1, 4, big) +
         Num(descsz < 0 ? desc.size() : static_cast<uint64_t>(descsz), 4, big) + Num(type, 4, big) +
         Padded(owner + '\0') + Padded(desc);
}

// A minimal ELF file whose only content is one note area, described by a
// section header (SHT_NOTE) or by a program header (PT_NOTE).
std::string Elf(bool is64, bool big, bool sections, const std::string& notes) {
  const int word = is64 ? 8 : 4;
  const uint64_t ehsize = is64 ? 64 : 52;
  const uint64_t entsize = sections ? (is64 ? 64 : 40) : (is64 ? 56 : 32);
  // The table follows the ELF header and the notes follow its one entry: 64-bit with sections puts
  // the table at 64 and the notes at 128.
  const uint64_t table = ehsize;
  const uint64_t area = table + entsize;
  std::string h =
      "\x7f"
      "ELF";
  h += static_cast<char>(is64 ? 2 : 1);
  h += static_cast<char>(big ? 2 : 1);
  h += '\1';
  h.resize(16, '\0');
  h += Num(2, 2, big) + Num(62, 2, big) + Num(1, 4, big);  // type, machine, version
  h += Num(0, word, big);                                  // entry
  h += Num(sections ? 0 : table, word, big);               // phoff
  h += Num(sections ? table : 0, word, big);               // shoff
  h += Num(0, 4, big) + Num(ehsize, 2, big);               // flags, ehsize
  // Only the table in use gets an entry size and a count of 1; the other stays 0, and ReadNotes
  // picks its table by shoff.
  h += Num(sections ? 0 : entsize, 2, big) + Num(sections ? 0 : 1, 2, big);
  h += Num(sections ? entsize : 0, 2, big) + Num(sections ? 1 : 0, 2, big);
  h += Num(0, 2, big);  // shstrndx
  h.resize(ehsize, '\0');
  std::string e(entsize, '\0');
  auto put = [&](size_t at, uint64_t v, int bytes) {
    e.replace(at, static_cast<size_t>(bytes), Num(v, bytes, big));
  };
  // Type, offset, size and alignment 4 go at the same field offsets that ReadNotes reads for each
  // table kind.
  if (sections) {
    put(4, 7, 4);
    put(is64 ? 0x18 : 0x10, area, word);
    put(is64 ? 0x20 : 0x14, notes.size(), word);
    put(is64 ? 0x30 : 0x20, 4, word);
  } else {
    put(0, 4, 4);
    put(is64 ? 0x08 : 0x04, area, word);
    put(is64 ? 0x20 : 0x10, notes.size(), word);
    put(is64 ? 0x30 : 0x1C, 4, word);
  }
  return h + e + notes;
}

TEST(ElfNoteTest, ReadsTheNotesOfEveryFileLayout) {
  TempDir dir;
  struct Case {
    const char* name;
    bool is64, big, sections;
  };
  const Case cases[] = {
      {"64-bit little-endian, sections", true, false, true},
      {"64-bit big-endian, segments", true, true, false},
      {"32-bit little-endian, segments", false, false, false},
      {"32-bit big-endian, sections", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 7-byte owner "Narvos" plus NUL pads to 8 and the descriptor holds a NUL, testing name
    // padding and binary descriptors.
    const std::string notes = NoteBytes("GNU", 3, "abcdefgh", c.big) +
                              NoteBytes("Narvos", 0x4e560001, std::string("x\0y", 3), c.big);
    const fs::path file = dir / "f";
    WriteBytes(file, Elf(c.is64, c.big, c.sections, notes));
    std::error_code ec;
    const auto read = ReadNotes(file, &ec);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].owner, "GNU");
    EXPECT_EQ(read[0].type, 3u);
    EXPECT_EQ(read[0].descriptor, "abcdefgh");
    EXPECT_EQ(FindNote(file, "Narvos", 0x4e560001), std::string("x\0y", 3));
    EXPECT_EQ(FindNote(file, "Narvos", 2), std::nullopt);
  }
}

TEST(ElfNoteTest, DamagedFilesGiveAnErrorOrFewerNotesAndNeverReadOutside) {
  TempDir dir;
  const std::string good = NoteBytes("A", 1, "1234", false);
  struct Case {
    const char* name;
    std::string bytes;
    bool error;
    size_t notes;
  };
  // The second note claims 0x7ffffff0 descriptor bytes, past the area, so only the first note is
  // read, with no error.
  const std::string lying = good + NoteBytes("B", 2, "5678", false, 0x7ffffff0);
  std::string truncated = Elf(true, false, true, good + good);
  // Cutting 3 bytes leaves the declared area running past the file: it is skipped, giving no notes
  // and no error.
  truncated.resize(truncated.size() - 3);
  const Case cases[] = {
      {"not an ELF file", "#!/bin/sh\nexit 0\n", true, 0},
      {"empty file", "", true, 0},
      {"header cut short",
       std::string("\x7f"
                   "ELF\2\1\1",
                   7),
       true, 0},
      {"unknown class",
       "\x7f"
       "ELF\x07\1\1" +
           std::string(60, '\0'),
       true, 0},
      {"a size that runs past the area", Elf(true, false, true, lying), false, 1},
      {"an area that runs past the file", truncated, false, 0},
      {"no notes at all", Elf(false, false, false, ""), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "f";
    WriteBytes(file, c.bytes);
    std::error_code ec;
    EXPECT_EQ(ReadNotes(file, &ec).size(), c.notes);
    EXPECT_EQ(static_cast<bool>(ec), c.error);
  }
  std::error_code ec;
  EXPECT_TRUE(ReadNotes(dir / "missing", &ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // A FIFO with no writer: the reader opens it with O_NONBLOCK and then refuses it as no regular
  // file, so an error comes back.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(ReadNotes(dir / "pipe", &ec).empty());  // never blocks on a pipe
  EXPECT_TRUE(ec);
}

TEST(ElfNoteTest, TheBuildWritesTheVersionNoteIntoTheFile) {
  // This test program carries a note of its own (platform/CMakeLists.txt):
  // English, Windows Latin-1.
  const auto note = FindNote("/proc/self/exe", version_note::kOwner, version_note::kNoteType);
  // /proc/self/exe is this running test binary.
  ASSERT_TRUE(note);
  ASSERT_GE(note->size(), 4u);
  EXPECT_EQ(note->substr(0, 4), std::string("\x09\x04\xE4\x04", 4));
  // The explicit length keeps the embedded NULs in the searched text.
  EXPECT_NE(
      note->find(std::string("\\StringFileInfo\\040904E4\\InternalName\0platform_tests\0", 53)),
      std::string::npos);
}

TEST(VersionNoteTest, TranslationKeyIsEightUpperCaseHexDigits) {
  // Each argument becomes four upper-case hex digits, the first argument first.
  const auto key = version_note::TranslationKey(0x0410, 0x04B0);
  EXPECT_EQ(std::string(key.data(), key.size()), "041004B0");
  const auto other = version_note::TranslationKey(0x0409, 0x04E4);
  EXPECT_EQ(std::string(other.data(), other.size()), "040904E4");
}

}  // namespace
}  // namespace narvos::elf
