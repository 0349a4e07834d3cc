// The Italian cause of an error, worked out from what the error is: a system
// error number (errno), an SQLite result code or an SQLSTATE. Every text the
// user reads about a failure takes its cause from here; the name of the file
// or object stays in the text, and the library's or the system's own text,
// when there is one, follows only after the cause, marked as such:
//
//   spazio esaurito sul disco (/srv/narvos/Narvos2000.mdb) — testo originale: database or disk is
//   full
//
// Nothing here looks at an error's text to tell what it is.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace narvos {

// What marks the original text after the cause.
inline constexpr std::string_view kOriginalTextMark = " — testo originale: ";

// The cause of a system error number ("spazio esaurito sul disco" for
// ENOSPC); an unknown number gives "errore di sistema <n>".
std::string ErrnoCause(int error_number);

// The cause of an SQLite result code, primary or extended. `system_errno`
// (sqlite3_system_errno), when not 0, adds the system's reason to the causes
// that come from the file system (I/O, cannot open, full).
std::string SqliteCause(int result_code, int system_errno = 0);

// The cause of an SQLSTATE (five characters; PostgreSQL's, or ODBC's own
// classes such as HYT00 and IM002): by the whole code where it is a common
// one, else by its class (the first two characters).
std::string SqlstateCause(std::string_view sqlstate);

// The cause of the SQLSTATE of a connection that did not open: as
// SqlstateCause, but class 01, a warning anywhere else, says that the
// driver could not be loaded or the connection opened (unixODBC reports a
// driver library it cannot load with 01000), and no state or the general
// HY000 that the connection did not open.
std::string FailedConnectionCause(std::string_view sqlstate);

// A file's path as a cause names it: whole, from the root (a relative path
// against the working folder), in normal form unless it holds a ".." part,
// which a symbolic link before it would send to another folder than the
// normal form names. An empty path stays empty.
std::string FullPathName(std::string_view path);

// "<cause> (<name>) — testo originale: <original>", leaving out an empty name
// or original text.
std::string JoinCause(std::string_view cause, std::string_view name, std::string_view original);

// A system error (std::error_code of the system or generic category) with
// the name of the file it concerns: its cause, the name, then the system's
// text. An error of another category keeps its own text after the name.
std::string DescribeError(const std::error_code& error, std::string_view name = {});

// Any exception as the user reads it: a database error as it stands (its
// text is already built here), a file-system error with its full paths, a system
// error, memory exhausted; anything else by its own text.
std::string DescribeError(const std::exception& error);

}  // namespace narvos
