#include "schema/schema.h"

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
  auto conn = db::CreateSqliteFile(path.string(), options);
  db::Transaction tx(*conn);
  db::RunScript(*conn, script);
  tx.Commit();
  return conn;
}

}  // namespace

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
