/*
 * Creates the product, listino and prefissi SQLite databases, each by running its built-in SQL
 * script, and maps a table and column name given in any letter case to the column's name as its
 * script declares it. The three scripts are defined elsewhere and handed out as string views.
 * CreateWith is the one path all three creators share.
 */
#include "schema/schema.h"

#include <unordered_map>

#include "platform/db/sql_dialect.h"
#include "platform/db/values.h"

namespace narvos::schema {
namespace internal {
extern const std::string_view kProductSql;
extern const std::string_view kListinoSql;
extern const std::string_view kPrefissiSql;
}  // namespace internal

std::string_view ProductSql() { return internal::kProductSql; }
std::string_view ListinoSql() { return internal::kListinoSql; }
std::string_view PrefissiSql() { return internal::kPrefissiSql; }

namespace {

std::unique_ptr<db::Connection> CreateWith(const std::filesystem::path& path,
                                           const db::OpenOptions& options,
                                           std::string_view script) {
  // The script runs inside one transaction, committed only after every statement has run.
  auto conn = db::CreateSqliteFile(path.string(), options);
  db::Transaction tx(*conn);
  db::RunScript(*conn, script);
  tx.Commit();
  return conn;
}

}  // namespace

std::string ColumnAsDeclared(std::string_view table, std::string_view column) {
  // "table.column", folded, to the column's name as declared; built once.
  static const auto* const declared = [] {
    // Allocated on the first call and never freed; C++ runs the static's initialization once, even
    // with concurrent callers.
    auto* names = new std::unordered_map<std::string, std::string>();
    for (std::string_view script : {ProductSql(), ListinoSql(), PrefissiSql()}) {
      for (const std::string& statement : db::internal::SplitScript(script)) {
        const auto create = db::internal::ParseCreateTable(statement);
        if (!create) continue;
        for (const auto& item : create->items) {
          // Table constraints carry no column name to map.
          if (item.is_constraint) continue;
          // emplace keeps the first spelling when two scripts declare the same folded
          // table.column.
          names->emplace(FoldCase(create->table + "." + item.name), item.name);
        }
      }
    }
    return names;
  }();
  const auto it = declared->find(FoldCase(std::string(table) + "." + std::string(column)));
  // An unknown table or column gives the empty string.
  return it == declared->end() ? std::string() : it->second;
}

std::unique_ptr<db::Connection> CreateProductDatabase(const std::filesystem::path& path,
                                                      const db::OpenOptions& options) {
  return CreateWith(path, options, ProductSql());
}

std::unique_ptr<db::Connection> CreateListinoDatabase(const std::filesystem::path& path,
                                                      const db::OpenOptions& options) {
  return CreateWith(path, options, ListinoSql());
}

std::unique_ptr<db::Connection> CreatePrefissiDatabase(const std::filesystem::path& path,
                                                       const db::OpenOptions& options) {
  return CreateWith(path, options, PrefissiSql());
}

}  // namespace narvos::schema
