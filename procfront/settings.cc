#include "procfront/settings.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/db/values.h"
#include "shared/main_settings.h"

namespace narvos::procfront {

namespace {

constexpr std::size_t kBuffer = kMassimoLetto + 1;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

FileImpostazioni LeggiFileImpostazioni(const std::filesystem::path& program_folder) {
  return FileImpostazioni{
      main_settings::Load(program_folder),
      ini::IniSnapshot::Load(paths::ResolveNoCase(program_folder, "vproc.ini"))};
}

Impostazioni LeggiImpostazioni(const std::filesystem::path& program_folder) {
  return LeggiImpostazioni(program_folder, LeggiFileImpostazioni(program_folder));
}

Impostazioni LeggiImpostazioni(const std::filesystem::path& program_folder,
                               const FileImpostazioni& files) {
  Impostazioni s;
  const ini::IniSnapshot& main_file = files.principale;
  auto main_key = [&](std::string_view key) {
    return main_file.Read("Configurazione", key, kNonTrovato, kBuffer);
  };
  s.msVersioneDB = Upper(main_key("VersioneDB"));
  s.msDatabase = main_key("DbForImp");
  if (s.msVersioneDB == "SQLSERVER") {
    s.msDsn = main_key("DSNNarvos");
  } else {
    if (s.msDatabase != kNonTrovato && !s.msDatabase.empty()) {
      s.msPercorsoDatabase = PercorsoDatabase(program_folder, s.msDatabase);
    }
  }
  // A missing login or password is empty, as the program's own connection
  // reads them: the sentinel must never reach the database as a login.
  s.msUtente = main_file.Read("Configurazione", "LoginID", "", kBuffer);
  s.msPassword = main_file.Read("Configurazione", "PwdID", "", kBuffer);

  const ini::IniSnapshot& vproc = files.vproc;
  // A file that is there but cannot be read (more bytes than a settings
  // file holds, say) would read as a missing one, whose defaults select
  // every call: it is named with the cause, and nothing runs.
  if (const std::string cause = vproc.Cause(); !cause.empty()) {
    s.selezione_tagliata = "Impossibile leggere il file delle impostazioni: " + cause;
  }
  auto key = [&](std::string_view section, std::string_view name, std::string_view def) {
    return vproc.Read(section, name, def, kBuffer);
  };
  // A value of the selection that fills the buffer was cut (or may have
  // been): the selection built from it would not be the one written.
  auto selection_key = [&](std::string_view section, std::string_view name,
                           std::string_view def) {
    std::string value = key(section, name, def);
    if (Utf8Length(value) >= kMassimoLetto) {
      const size_t written = Utf8Length(vproc.Find(section, name).value_or(value));
      std::error_code ec;
      std::filesystem::path file = std::filesystem::absolute(vproc.path(), ec);
      if (ec) file = vproc.path();
      s.selezione_tagliata +=
          std::string(s.selezione_tagliata.empty() ? "Selezione delle chiamate non valida: la"
                                                   : "\rLa") +
          " chiave " + std::string(name) + " della sezione " + std::string(section) +
          " del file " + file.lexically_normal().string() + " ha un valore di " +
          std::to_string(written) + " caratteri: se ne leggono al massimo " +
          std::to_string(kMassimoLetto) + ", e un valore che li raggiunge può essere tagliato, "
          "così la selezione non sarebbe quella scritta. Il valore deve essere più corto di " +
          std::to_string(kMassimoLetto) + " caratteri.";
    }
    return value;
  };
  s.filtro.from = selection_key("Filter", "From", "");
  s.filtro.until = selection_key("Filter", "Until", "");
  s.filtro.where = selection_key("Filter", "Where", "");
  s.filtro.order = selection_key("Filter", "Order", "");
  s.filtro.table = selection_key("Setup", "Table", "Chiamate");
  // The file is in Windows-1252, as the suite's other programs write it:
  // one saved as UTF-8 with its mark would be read letter for letter as
  // other letters where it holds any beyond ASCII (a mark before ASCII text
  // alone changes nothing).
  if (vproc.bytes().starts_with("\xEF\xBB\xBF")) {
    const std::pair<const char*, const std::string*> values[] = {
        {"From", &s.filtro.from},   {"Until", &s.filtro.until}, {"Where", &s.filtro.where},
        {"Order", &s.filtro.order}, {"Table", &s.filtro.table}};
    std::string keys;
    for (const auto& [name, value] : values) {
      if (std::any_of(value->begin(), value->end(), [](char c) { return (c & 0x80) != 0; })) {
        keys += std::string(keys.empty() ? "" : ", ") + name;
      }
    }
    if (!keys.empty()) {
      std::error_code ec;
      std::filesystem::path file = std::filesystem::absolute(vproc.path(), ec);
      if (ec) file = vproc.path();
      s.selezione_tagliata +=
          std::string(s.selezione_tagliata.empty() ? "Selezione delle chiamate non valida: il"
                                                   : "\rIl") +
          " file " + file.lexically_normal().string() +
          " comincia con il segno della codifica UTF-8 e ha lettere fuori da ASCII in " + keys +
          ": si legge nella codifica Windows-1252 degli altri programmi, e quelle lettere "
          "sarebbero lette come altre. Salvarlo in Windows-1252 (iconv -f UTF-8 -t WINDOWS-1252).";
    }
  }
  if (!s.selezione_tagliata.empty()) s.selezione_tagliata += "\rNessuna chiamata è stata elaborata.";
  s.loop_text = key("Setup", "Loop", "");
  s.mbLoop = Upper(s.loop_text) == "YES";
  s.msOperazioni = key("Setup", "Operations", "111111111111111101");
  s.mbVerbose = key("Setup", "Verbose", "0") != "0";
  s.mlTipoAggiornamento = NumeroIniziale(key("Setup", "TipoAggiornamento", "0"));
  s.mlTipoCache = NumeroIniziale(key("Setup", "TipoCache", "0"));
  s.mbNoUndo = key("Setup", "NoUndo", "0") != "0";
  s.mbNoCount = key("Setup", "NoCount", "0") != "0";
  return s;
}

std::string PercorsoDatabase(const std::filesystem::path& program_folder,
                             const std::string& db_for_imp) {
  return main_settings::AccessDatabase(program_folder, db_for_imp).string();
}

int32_t NumeroIniziale(std::string_view text) {
  double v = RoundHalfEven(Val(text));
  if (!(v >= INT32_MIN)) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace narvos::procfront
