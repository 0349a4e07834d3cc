/*
 * Opening an ODBC connection always throws a generic DbError naming the text as
 * RedactConnectionText returns it.
 */
#include "platform/db_internal.h"

namespace narvos::db::internal {

std::unique_ptr<Connection> OpenOdbc(const std::string& connection_text, const OpenOptions&) {
  throw DbError(ErrorCode::kGeneric, "ODBC is not available: " + RedactConnectionText(connection_text));
}

}  // namespace narvos::db::internal
