// Recognising a carrier's price list by what the file holds, not by its
// name: the eight tables of a price-list database, looked up in the file's
// catalogue without regard to letter case, and at least one `Carrier` row.
// Shared by the carrier page's scan, the final save's country switch and
// its import.
//
// The file is opened read-only for the test and closed before the call
// returns; nothing is ever written to it, and a path that names no file is
// never created.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace narvos::wizard {

// The tables a price-list database must hold, in the order they are looked up.
inline constexpr std::array<std::string_view, 8> kTabelleListino = {
    "Listino",   "Destinazioni",         "Carrier",          "FasceOrarie",
    "GruppoDiDestinazioni", "GruppoDiDistanze", "GruppoDiDurate", "GruppoDiFasce"};

struct EsameListino {
  // The eight tables are there and `Carrier` has a row.
  bool listino = false;
  // `NomeCarrier` of the first `Carrier` row; nullopt when it is Null, when
  // the column is missing or when the file is no price list.
  std::optional<std::string> nome_carrier;
};

// Examines the file at `path` (resolved without regard to letter case). A
// path that names no file, a file that is no database or cannot be opened
// (damaged, locked), a missing table and a failing query all give an
// EsameListino with `listino` false; nothing is reported.
EsameListino EsaminaListino(const std::filesystem::path& path);
// The same on a price list its caller has open. A failing look-up or query
// reaches the caller (db::DbError).
EsameListino EsaminaListino(db::Connection& conn);

// True when the file is a carrier's price list (EsaminaListino's `listino`),
// whatever the name of its carrier.
bool VerificaDatabaseCarrier(const std::filesystem::path& path);

}  // namespace narvos::wizard
