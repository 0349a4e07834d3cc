// The processing settings: the database keys of the main settings file and
// the whole of vproc.ini, both read from the program folder. Neither file is
// ever written by this program; a missing file or key takes its default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ini.h"
#include "procfront/query.h"

namespace narvos::procfront {

inline constexpr std::string_view kNonTrovato = "non trovato";
// The most characters a value is read with (the reader's buffer, 1024, less
// its terminator): a longer value is cut there.
inline constexpr std::size_t kMassimoLetto = 1023;

struct Impostazioni {
  // Narvos2000.ini, section Configurazione.
  std::string msVersioneDB;  // VersioneDB, upper-cased
  // DbForImp: the database file, or on SQL Server the data source the
  // program's own connection (settings, table names) reads.
  std::string msDatabase;
  // The database file the engine is given: DbForImp resolved as the
  // program's own connection resolves it (PercorsoDatabase).
  std::string msPercorsoDatabase;
  std::string msDsn;         // DSNNarvos, read when it is
  std::string msUtente;      // LoginID; empty when missing
  std::string msPassword;    // PwdID; empty when missing
  // vproc.ini.
  FiltroChiamate filtro;     // From, Until, Where, Order and Table as written
  // Why the selection cannot be built as written: a value of `filtro` that
  // fills the reader's buffer (kMassimoLetto characters or more) is read cut,
  // and this names each such key, the file and the limit; a file saved in
  // UTF-8 with its mark whose values hold letters beyond ASCII (read as
  // Windows-1252, they would be other letters) names the encoding; a file
  // that is there but cannot be read (past a settings file's size, say) is
  // named with the cause. Empty when every value was read whole and as
  // written.
  std::string selezione_tagliata;
  std::string loop_text;     // Loop as written
  bool mbLoop = false;
  std::string msOperazioni = "111111111111111101";
  bool mbVerbose = false;
  int32_t mlTipoAggiornamento = 0;
  int32_t mlTipoCache = 0;
  bool mbNoUndo = false;
  bool mbNoCount = false;

  // The text shown beside the database caption: the data source for SQL
  // Server, the database file otherwise.
  const std::string& DatabaseMostrato() const {
    return msVersioneDB == "SQLSERVER" ? msDsn : msDatabase;
  }
};

// The two settings files of a program folder, each read once: a run reads
// them at its start and every step of it answers from what was read.
struct FileImpostazioni {
  // Narvos2000.ini by its full path, its name matched without regard to case.
  ini::IniSnapshot principale;
  // vproc.ini, its name matched without regard to case.
  ini::IniSnapshot vproc;
};
FileImpostazioni LeggiFileImpostazioni(const std::filesystem::path& program_folder);

// The settings from both files of `program_folder` as `files` holds them.
// `vproc.ini` keys present with an empty value read as empty.
Impostazioni LeggiImpostazioni(const std::filesystem::path& program_folder,
                               const FileImpostazioni& files);
// The same, both files read now.
Impostazioni LeggiImpostazioni(const std::filesystem::path& program_folder);

// The database file for an Access database: `db_for_imp` resolved against
// the program folder when relative, each part matched without regard to case.
std::string PercorsoDatabase(const std::filesystem::path& program_folder,
                             const std::string& db_for_imp);

// The number at the start of a text, rounded to a whole number with halves
// to even; 0 when the text starts with no number.
int32_t NumeroIniziale(std::string_view text);

}  // namespace narvos::procfront
