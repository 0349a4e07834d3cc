/*
 * Reads a file's version fields from an ELF note without running the file, and writes the product
 * line that pairs presence and last-change date with the FileVersion field. LeggiVersioneFile
 * takes the lookup key from the note's first four bytes and searches the note's NUL-separated
 * pairs once per field through Cerca. ScriviVersione combines those fields with UltimaModifica.
 */
#include "diag/versions/versione_file.h"

#include <sys/stat.h>

#include <ctime>

#include "platform/elf_note.h"
#include "platform/db/values.h"
#include "platform/version_note.h"

namespace narvos::diag {

namespace {

// The value stored under `path` in a note's descriptor: pairs of
// NUL-terminated texts after the four translation bytes.
std::optional<std::string_view> Cerca(std::string_view descriptor, std::string_view path) {
  if (descriptor.size() < 4) return std::nullopt;
  std::string_view rest = descriptor.substr(4);
  auto next = [&rest]() {
    const size_t end = rest.find('\0');
    const std::string_view text = rest.substr(0, end);
    // A last text with no NUL ends the walk; a key left without its value gets an empty value.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return text;
  };
  while (!rest.empty()) {
    const std::string_view key = next();
    const std::string_view value = next();
    if (key == path) return value;
  }
  return std::nullopt;
}

// The file's last change as a local day number; nullopt for a missing file.
std::optional<Date> UltimaModifica(const std::filesystem::path& path) {
  struct stat st;
  // A folder or other non-regular file counts as missing, so its line reads installed=Falso.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::tm local{};
  const time_t when = st.st_mtime;
  // A file that exists but whose time cannot be converted still counts as present, with the zero
  // date.
  if (localtime_r(&when, &local) == nullptr) return Date();
  return DateTimeSerial({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec});
}

}  // namespace

void LeggiVersioneFile(const std::filesystem::path& path, CampiVersione& valori) {
  // Clearing first means a file without a usable note leaves all eight fields empty, not the
  // caller's old values.
  for (auto& v : valori) v.clear();
  const auto note = elf::FindNote(path, version_note::kOwner, version_note::kNoteType);
  if (!note || note->size() < 4) return;
  // "\VarFileInfo\Translation": language, then code page, little-endian.
  const auto byte = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>((*note)[i]));
  };
  // Little-endian: bytes 0x34 0x12 give 0x1234.
  const uint16_t language = static_cast<uint16_t>(byte(0) | byte(1) << 8);
  const uint16_t code_page = static_cast<uint16_t>(byte(2) | byte(3) << 8);
  const auto key = version_note::TranslationKey(language, code_page);
  for (size_t i = 0; i < valori.size(); ++i) {
    std::string path_of_field(version_note::kStringFileInfo);
    path_of_field.append(key.data(), key.size());
    path_of_field += '\\';
    path_of_field += version_note::kFieldNames[i];
    if (const auto value = Cerca(*note, path_of_field)) {
      valori[i] = Utf8Left(*value, kLunghezzaCampo);
    }
  }
}

void ScriviVersione(const std::filesystem::path& path, std::string_view nome, Rapporto& rapporto,
                    const ScriviLista& lista) {
  const std::optional<Date> data = UltimaModifica(path);
  const std::string installato =
      std::string(nome) + " installed=" + std::string(data ? kVero : kFalso);
  // The list gets only the presence part, before the note is read.
  lista(installato);
  CampiVersione valori;
  LeggiVersioneFile(path, valori);
  rapporto.Riga(installato + " FileVersion= " + valori[kFileVersion] +
                "   Version date = " + FormatDateTimeIt(data.value_or(Date())));
  rapporto.Riga();
}

}  // namespace narvos::diag
