// diaginfo's command line and the choice its entry makes from it.
//
// Each argument is one option "/KEY=value". Keys compare without regard to
// case (ASCII letters) and the first argument of a key wins; the value runs
// to the end of its argument (it may hold "/" and blanks, as paths and SQL
// do), loses its leading and trailing blanks and keeps its letter case. An
// argument of any other form is ignored. The keys are `OPERATION`, `SQL`,
// `FORMAT`, `FILEOUT` and `TABLE`.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace narvos::diag {

// The value of option `key`, or "" when no argument gives it.
std::string LeggiOpzione(std::span<const std::string> args, std::string_view key);

// What an export is asked to do.
// The query a TABLE option stands for: this text, then the table.
inline constexpr std::string_view kSelectDellaTabella = "Select * from ";

struct RichiestaEsportazione {
  std::string sql;       // the query (kSelectDellaTabella + TABLE when only TABLE is given)
  bool tabella = false;  // the query stands for TABLE
  std::string fileout;  // the output file; empty: nothing is written
  std::string format;   // "QUILLMARSH_USER" (any case): the user list; else the dump
};

enum class Modo {
  kPagine,   // no OPERATION: the collection pages
  kEsporta,  // OPERATION "EXPORTCSV" (any case): an export without a window
  kNessuno,  // any other OPERATION: the program ends at once, silently
};

struct Avvio {
  Modo modo = Modo::kPagine;
  RichiestaEsportazione richiesta;  // for kEsporta
};

// Reads the options and chooses the mode, as the program's entry does.
Avvio LeggiAvvio(std::span<const std::string> args);

// The user list's FORMAT value.
inline constexpr std::string_view kFormatoUtenti = "QUILLMARSH_USER";

}  // namespace narvos::diag
