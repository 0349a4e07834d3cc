// The schemas of the system's databases, as scripts in Jet's vocabulary that
// db::RunScript runs on either backend: the product database
// (`Narvos2000.mdb`), a carrier's price-list database (`Listino` and its
// group tables) and the country's prefix database (`Prefissi.mdb`).
//
// The Create*Database helpers are for installers, tools and tests: they
// create a new SQLite file (failing when the path exists), run the script
// and return the open connection. A new product database also holds the
// settings rows that every installation has (see product.sql).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace narvos::schema {

std::string_view ProductSql();
std::string_view ListinoSql();
std::string_view PrefissiSql();

// Column `column` of table `table` as the scripts spell it, both names found
// without regard to case (the server keeps the names it was given folded to
// lower case); empty when no script declares it.
std::string ColumnAsDeclared(std::string_view table, std::string_view column);

std::unique_ptr<db::Connection> CreateProductDatabase(const std::filesystem::path& path,
                                                      const db::OpenOptions& options = {});
std::unique_ptr<db::Connection> CreateListinoDatabase(const std::filesystem::path& path,
                                                      const db::OpenOptions& options = {});
std::unique_ptr<db::Connection> CreatePrefissiDatabase(const std::filesystem::path& path,
                                                       const db::OpenOptions& options = {});

}  // namespace narvos::schema
