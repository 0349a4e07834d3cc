// The calls a run costs: the selection (`Filter`, the administrator's SELECT
// in Jet's SQL) read by the parser (platform/db/jet/), every name resolved
// against the database, written in its backend's SQL with Jet's meaning and
// opened as a key set of the calls' own lPKId; or refused before anything
// is written, with the cause and the place.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/db/db.h"
#include "platform/db/jet/jet_source.h"

namespace narvos::engine {

// The key set of the calls `filtro` selects on `connection`: each call once,
// in the selection's own order when it has one, in key order otherwise; every
// column read from and written to the calls' table by key. `luoghi` names the
// stretches of the text that came from one setting each, for the places a
// refusal gives. A selection the parser refuses, one that does not give the
// key of a table of calls as it stands, and one the database fails to run
// for what it asks (an overflow, a name it lacks) throw ErroreMotore
// kErrFiltroNonValido, "Selezione delle chiamate non valida: " and the cause;
// the database's own failures (busy, gone) throw as they come.
std::unique_ptr<db::KeySet> ApriSelezioneChiamate(db::Connection& connection,
                                                  std::string_view filtro,
                                                  std::span<const db::jet::Place> luoghi = {});

}  // namespace narvos::engine
