// A selection of rows written by an administrator in Jet's SQL (callproc's
// Table, Where, Order, From and Until; diaginfo's export query), read by
// the parser into a tree, its names resolved against the connection's
// catalogue, and written in the backend's own SQL with Jet's meaning; or
// refused before anything runs, with the cause and the place. The flow: jet_lexer -> jet_parser ->
// jet_names -> jet_write (jet_write_sqlite / jet_write_postgres).
#pragma once

#include <span>
#include <string_view>

#include "platform/db/db.h"
#include "platform/db/jet/jet_source.h"
#include "platform/db/jet/jet_write.h"

namespace narvos::db::jet {

// The statement `text` (its stretches `places` named by the settings they
// came from) in the SQL of `connection`'s backend, with what a key set over
// it takes from the tree. Throws Refused; DbError only when the catalogue
// cannot be read.
// On a file the statement is prepared there too: one that SQLite cannot
// prepare (nested beyond its parser's depth) is refused with SQLite's text
// and the place of its most nested part, never left to fail at the run
// naming only the file.
Written ReadSelection(Connection& connection, std::string_view text,
                      std::span<const Place> places = {});

// What the user reads of a failure of `written` at the run: a failure of
// Jet's meaning (an overflow, Null where a value is needed, an argument out
// of its range) by its own cause alone, alike on both forms (on the server
// the statement raises it through a text no number reads, Written::failures;
// on a file a function of the connection raises it so); any other error as
// it stands.
std::string FailureCause(const DbError& error, const Written& written);

}  // namespace narvos::db::jet
