// The collector's one text form of a table or query result, shared by the
// command-line export and the collection run's database dump.
//
// A dump is, line by line (each line ending in CR LF):
//   "[name]"                 only when a name is given
//   "f1";"f2";...            the field names, in order: a table's column as the
//                            schema spells it, an alias as the query writes it
//   (Empty)                  when there is no row
//   v1;v2;...                one line per row, each value as DumpField gives it
//   (an empty line)
// Texts here are UTF-8; whoever writes a dump to a file converts it to the
// Windows ANSI code page (CP1252).
//
// Values take the forms the system's Italian regional settings give them:
//   Null                          NULL
//   TEXT column                   the text between double quotes, inner quotes as they are
//   MEMO column                   Field too long...
//   BIT column                    Vero / Falso
//   whole numbers                 digits, no grouping
//   DOUBLE (and computed reals)   at most 15 significant digits, decimal comma,
//                                 no trailing zeros, exponent as "1E+20" beyond
//   SINGLE                        the same with at most 7 significant digits of the
//                                 single itself (not of the decimal a driver gives)
//   CURRENCY                      at most 4 decimals, decimal comma, no trailing zeros
//   DATETIME                      dd/mm/yyyy, a time alone hh:nn:ss, both when both
//   a computed column             the kind the parser gives it (an export's query),
//                                 else its text quoted, other values bare
// A value that cannot be read is "DumpField Error:" and the data layer's
// native code of the error, between double quotes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/db/db.h"
#include "platform/db/jet/jet_write.h"

namespace narvos::diag {

// Receives a dump piece by piece (whole values and lines, UTF-8). A receiver
// may throw to stop the dump.
using ScriviTesto = std::function<void(std::string_view)>;

// The dump form of one value of a column of kind `kind` (kUnknown: a column
// the query computes).
std::string FormatoDump(const db::Value& value, db::ColumnType kind);

// The current row's value of field `index` in its dump form.
std::string DumpField(const db::Cursor& cursor, int index);

// Writes the header line (when asked), then "(Empty)" or one line per row,
// reading the cursor to its end. A failure to move to the next row throws
// db::DbError, leaving what was written so far.
void DumpRecordset(db::Cursor& cursor, bool header, const ScriviTesto& out);
std::string DumpRecordset(db::Cursor& cursor, bool header);

// Writes the whole dump of `query` (an empty query dumps the table `name`):
// the name line when a name is given, the recordset with its header and the
// closing empty line. Throws db::DbError when the query cannot be opened or
// read; what was written so far stays written.
void ScriviDump(db::Connection& connection, std::string_view name, std::string_view query,
                const ScriviTesto& out);

// The dump of the query of an export, read by the parser (db::jet::ReadSelection):
// the header and rows without a name line, each column read as the kind the
// tree gives its value, and named as the query writes its alias (Expr1000,
// Expr1001… for a computed column it gives none). Throws db::DbError as
// above.
void ScriviDump(db::Connection& connection, const db::jet::Written& query, const ScriviTesto& out);

// The dump as text. A query that cannot be opened or read gives the name
// line alone (empty without a name); nothing is thrown for it.
std::string DumpTable(db::Connection& connection, std::string_view name, std::string_view query);

}  // namespace narvos::diag
