#include "procfront/query.h"

#include <memory>
#include <optional>

#include "engine/callengine.h"
#include "engine/costing/selezione.h"

namespace narvos::procfront {

namespace {

constexpr std::string_view kCampoData = "dData";

std::string LiteralOf(Date day) { return "{d '" + FormatDateIso(day) + "'}"; }

}  // namespace

std::optional<std::string> LetteraleData(std::string_view text, Date today) {
  Date day = DatePart(today);
  if (text == "<today>") return LiteralOf(day);
  if (text == "<yesterday>") return LiteralOf(Date(day.value - 1));
  if (text == "<billing>") {
    CivilDateTime c = ToCivil(day);
    return LiteralOf(DateSerial(c.year, c.month - 1, 1));
  }
  if (std::optional<Date> parsed = ParseDateRegional(text)) return LiteralOf(DatePart(*parsed));
  // A date in Jet's own notation, whole: the parser reads it (month first,
  // as Jet does between #) or refuses it with its place.
  const std::string_view t = Trim(text);
  if (t.size() >= 2 && t.front() == '#' && t.back() == '#' && t.find('#', 1) == t.size() - 1) {
    return std::string(text);
  }
  return std::nullopt;
}

std::string DataNonValida(std::string_view key, std::string_view text) {
  return std::string(key) + " non è una data: '" + std::string(text) +
         "' (si scrive giorno/mese/anno, come 5/1/2025, 05-01-25 o 5.1.2025; anno-mese-giorno, "
         "come 2025-01-05; o con il mese in lettere, come 5 gennaio 2025 o 5-gen-2025)";
}

Selezione CostruisciSelezione(const FiltroChiamate& f, Date today) {
  Selezione s;
  // A From or Until that is neither a macro nor a date: the run refuses the
  // selection (the text in its place would be read as arithmetic).
  const std::optional<std::string> from_literal = LetteraleData(f.from, today);
  const std::optional<std::string> until_literal = LetteraleData(f.until, today);
  if (!f.from.empty() && !from_literal) s.rifiuto = DataNonValida("From", f.from);
  if (!f.until.empty() && !until_literal) {
    s.rifiuto += (s.rifiuto.empty() ? "" : "; ") + DataNonValida("Until", f.until);
  }
  // A refused text never reaches the statement, even one that is not run.
  const std::string from = from_literal.value_or("NULL");
  const std::string until = until_literal.value_or("NULL");

  std::string& sql = s.testo;
  auto value = [&](std::string_view text, const char* name) {
    s.luoghi.push_back({sql.size(), sql.size() + text.size(), name});
    sql += text;
  };
  sql = "SELECT * FROM ";
  value(f.table, "Table");
  sql += " ";
  // The condition is chosen by the raw texts, not by the days they give.
  if (!f.from.empty() && !f.until.empty()) {
    if (f.from != f.until) {
      sql += " WHERE " + std::string(kCampoData) + " BETWEEN ";
      value(from, "From");
      sql += " AND ";
      value(until, "Until");
    } else {
      sql += " WHERE " + std::string(kCampoData) + " = ";
      value(from, "From");
    }
  } else if (!f.from.empty()) {
    sql += " WHERE " + std::string(kCampoData) + (f.from == "<today>" ? " = " : " >= ");
    value(from, "From");
  } else if (!f.until.empty()) {
    sql += " WHERE  " + std::string(kCampoData) + " <= ";
    value(until, "Until");
  }
  if (!f.where.empty()) {
    sql += (sql.find("WHERE") != std::string::npos ? " AND " : " WHERE ");
    value(f.where, "Where");
  }
  if (!f.order.empty()) {
    sql += " ORDER BY ";
    value(f.order, "Order");
  }
  return s;
}

std::string CostruisciQuery(const FiltroChiamate& f, Date today) {
  return CostruisciSelezione(f, today).testo;
}

std::variant<std::vector<int64_t>, std::string> ChiamateDellaSelezione(
    db::Connection& connection, const FiltroChiamate& filtro, Date today) {
  const Selezione s = CostruisciSelezione(filtro, today);
  if (!s.rifiuto.empty()) return s.rifiuto;
  std::unique_ptr<db::KeySet> rs;
  try {
    rs = engine::ApriSelezioneChiamate(connection, s.testo, s.luoghi);
  } catch (const engine::ErroreMotore& e) {
    if (e.Number() != engine::kErrFiltroNonValido) throw;
    constexpr std::string_view kNonValida = "Selezione delle chiamate non valida: ";
    std::string_view motivo = e.Description();
    if (motivo.starts_with(kNonValida)) motivo.remove_prefix(kNonValida.size());
    return std::string(motivo);
  }
  std::vector<int64_t> chiavi;
  for (int64_t i = 0; i < rs->RowCount(); ++i) {
    rs->MoveTo(i);
    chiavi.push_back(rs->CurrentKey());
  }
  return chiavi;
}

}  // namespace narvos::procfront
