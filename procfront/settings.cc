#include "procfront/settings.h"

#include "platform/values.h"

namespace narvos::procfront {

int32_t NumeroIniziale(std::string_view text) {
  return static_cast<int32_t>(RoundHalfEven(Val(text)));
}

std::optional<db::Value> DLookup(db::Connection& connection, std::string_view vsNomeCampo,
                                 std::string_view vsDominio, std::string_view vsCriterio,
                                 std::span<const db::Value> params) {
  std::string sql = "SELECT " + std::string(vsNomeCampo) + " FROM " + std::string(vsDominio);
  if (!vsCriterio.empty()) sql += " WHERE " + std::string(vsCriterio);
  return connection.QueryScalar(sql, params);
}

std::string NomeTabellaMostrato(db::Connection& connection, std::string_view table) {
  const db::Value params[] = {db::Value(table)};
  std::optional<db::Value> alias =
      DLookup(connection, "sAlias", "NomiCampi", "sNomeTabella = ? AND sNomeCampo = '-'", params);
  if (!alias || alias->IsNull()) return "";
  return alias->AsText();
}

}  // namespace narvos::procfront
