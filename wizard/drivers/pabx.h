// The PBX driver index, table `Pabx` of the product database: one row per
// brand and model pair, naming the driver file (`sNomeDriver`, no folder) in
// the work folder's `driver` folder. The driver pages read and write it
// through these routines; every value reaches SQL as a bound parameter.
// Database errors reach the caller as db::DbError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace narvos::wizard {

// The distinct brands, or those that begin with `filtro` when it is set
// (compared as the database's LIKE does: letter case ignored on both
// forms); empty and Null brands left out. Unsorted.
std::vector<std::string> MarchePabx(db::Connection& cn, const std::optional<std::string>& filtro);

// The models of `marca` in the order of the rows; empty and Null left out.
std::vector<std::string> ModelliPabx(db::Connection& cn, std::string_view marca);

// The driver file of the pair's first row (Null reads as ""); nullopt when
// the pair has no row.
std::optional<std::string> FileDriverPabx(db::Connection& cn, std::string_view marca,
                                          std::string_view modello);

// The index after a detection: every row of the pair and every row naming
// `file` are replaced by one row (marca, modello, file). One transaction: a
// failure leaves the table as it was.
void SostituisciDriverRilevato(db::Connection& cn, std::string_view marca, std::string_view modello,
                               std::string_view file);

struct CoppiaPabx {
  std::string marca, modello;
  bool operator==(const CoppiaPabx&) const = default;
};

// Records an added driver: the pair's first row gets `file`, or a new row is
// added. Gives the pair as the index spells it (the stored row's, which may
// differ in letter case, or the one given).
CoppiaPabx RegistraDriver(db::Connection& cn, std::string_view marca, std::string_view modello,
                          std::string_view file);

// Records a driver file that took the place of a file whose name differs
// from `file` only in letter case (a file system that ignores case keeps one
// file of such names): the first row naming the file (names compare without
// regard to case) takes the pair and `file`, and the other rows naming it or
// of the pair go, so that one row stays. Without a row naming it, as
// RegistraDriver. One transaction: a failure leaves the table as it was.
CoppiaPabx RegistraDriverSostituito(db::Connection& cn, std::string_view marca,
                                    std::string_view modello, std::string_view file);

}  // namespace narvos::wizard
