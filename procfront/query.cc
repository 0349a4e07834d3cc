#include "procfront/query.h"

namespace narvos::procfront {

namespace {

constexpr std::string_view kCampoData = "dData";

std::string LiteralOf(Date day) { return "{d '" + FormatDateIso(day) + "'}"; }

}  // namespace

std::string LetteraleData(std::string_view text, Date today) {
  Date day = DatePart(today);
  if (text == "<today>") return LiteralOf(day);
  if (text == "<yesterday>") return LiteralOf(Date(day.value - 1));
  if (text == "<billing>") {
    CivilDateTime c = ToCivil(day);
    return LiteralOf(DateSerial(c.year, c.month - 1, 1));
  }
  if (std::optional<Date> parsed = ParseDateTime(text)) return LiteralOf(DatePart(*parsed));
  return std::string(text);
}

std::string CostruisciQuery(const FiltroChiamate& f, Date today) {
  const std::string from = LetteraleData(f.from, today);
  const std::string until = LetteraleData(f.until, today);

  std::string sql = "SELECT * FROM " + f.table + " ";
  // The condition is chosen by the raw texts, not by the days they give.
  if (!f.from.empty() && !f.until.empty()) {
    if (f.from != f.until) {
      sql += " WHERE " + std::string(kCampoData) + " BETWEEN " + from + " AND " + until;
    } else {
      sql += " WHERE " + std::string(kCampoData) + " = " + from;
    }
  } else if (!f.from.empty()) {
    sql += " WHERE " + std::string(kCampoData) + (f.from == "<today>" ? " = " : " >= ") + from;
  } else if (!f.until.empty()) {
    sql += " WHERE  " + std::string(kCampoData) + " <= " + until;
  }
  if (!f.where.empty()) {
    sql += (sql.find("WHERE") != std::string::npos ? " AND " : " WHERE ") + f.where;
  }
  if (!f.order.empty()) sql += " ORDER BY " + f.order;
  return sql;
}

}  // namespace narvos::procfront
