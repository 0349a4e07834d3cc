/*
 * Builds the import program's start arguments and fixed-size command records, writes them to its
 * mailslot, and parses its reports into three 32-bit numbers.
 */
#include "wizard/detection/miner_protocol.h"

#include <cerrno>
#include <charconv>

#include "platform/cp1252.h"

namespace narvos::wizard {

namespace {

std::error_code Errno(int e) { return std::error_code(e, std::generic_category()); }

std::string_view Trimmed(std::string_view field) {
  // Spaces, tabs and NULs are trimmed from both ends.
  constexpr std::string_view kBlanks(" \t\0", 3);
  const size_t first = field.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of(kBlanks) - first + 1);
}

int32_t Numero(std::string_view field) {
  field = Trimmed(field);
  // from_chars rejects a leading '+', so one is dropped unless a '-' follows: "+7" gives 7, "+-5"
  // gives 0.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be an in-range int32; "x" or "99999999999" gives 0.
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

}  // namespace

std::vector<std::string> ArgomentiRilevamento(std::string_view file_dati,
                                              std::string_view file_driver) {
  return {"/I3", "/F" + std::string(file_dati), "/D" + std::string(file_driver), "/N"};
}

std::error_code RecordComando(std::string_view comando, std::string* record) {
  std::string bytes;
  if (!Utf8ToCp1252Exact(comando, &bytes)) return Errno(EILSEQ);
  if (bytes.size() > kDimensioneRecord) return Errno(EMSGSIZE);
  // Records are padded with spaces to exactly kDimensioneRecord bytes.
  bytes.resize(kDimensioneRecord, ' ');
  *record = std::move(bytes);
  return {};
}

bool ScriviMailslot(std::string_view testo, mailslot::MailslotWriter& slot,
                    std::error_code* errore) {
  // A datagram goes whole or not at all, so a write that succeeded wrote
  // every byte.
  const std::error_code ec = slot.Write(testo);
  if (errore != nullptr) *errore = ec;
  return !ec;
}

Rapporto LeggiRapporto(std::string_view rapporto) {
  int32_t campi[3] = {0, 0, 0};
  size_t pos = 0;
  // Only fields ended by ';' are read: "5;" gives 5,0,0, and text after the last ';' is ignored.
  for (int32_t& campo : campi) {
    const size_t fine = rapporto.find(';', pos);
    if (fine == std::string_view::npos) break;
    campo = Numero(rapporto.substr(pos, fine - pos));
    pos = fine + 1;
  }
  return {campi[0], campi[1], campi[2]};
}

}  // namespace narvos::wizard
