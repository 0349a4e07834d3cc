#include "wizard/save/group_comparison.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/db/values.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace {

const GenereGruppo kGeneri[] = {
    {TipoGruppo::kDestinazioni,
     "GruppoDiDestinazioni",
     "sDenominazione",
     "GruppoDiDestinazioni",
     "sDenominazione",
     {"sDenominazione", "sNazione", "sArea"},
     {"sDenominazione", "sNazione", "sArea"},
     "sGruppoDest_e",
     {"sNazione", "sArea"}},
    {TipoGruppo::kDistanze,
     "GruppoDiDistanze",
     "sDenominazione",
     "GruppoDiDistanze",
     "sDenominazione",
     {"sDenominazione", "sDescrizioneDistanza"},
     {"sDenominazione", "sDescrizioneDistanza", "lDa", "lA"},
     "sGruppoDist_e",
     {"sDescrizioneDistanza", "lDa", "lA"}},
    {TipoGruppo::kFasce,
     "GruppoDiFasce",
     "sDescrizione",
     "FasceOrarie",
     "sGruppoFasce",
     {"sGruppoFasce", "sDenominazione"},
     {"sGruppoFasce", "sDenominazione", "dDa", "dA", "iTipoGiorno", "lColore"},
     "sGruppoFasce_e",
     {"dValiditaDal", "dValiditaAl"}},
    {TipoGruppo::kDurate,
     "GruppoDiDurate",
     "sDenominazione",
     "GruppoDiDurate",
     "sDenominazione",
     {"sDenominazione", "sDescrizioneDurata"},
     {"sDenominazione", "sDescrizioneDurata", "lDa", "lA"},
     "sGruppoDurate_e",
     {"sDescrizioneDurata", "lDa", "lA"}},
};

db::DbError NullInConfronto(std::string_view column) {
  return db::DbError(db::ErrorCode::kTypeMismatch,
                     "Uso non valido di Null (" + std::string(column) + ")");
}

// The text a compared value is held by: upper-cased, dates and times to the
// second.
std::string TestoConfronto(const db::Value& value, std::string_view column) {
  if (value.IsNull()) throw NullInConfronto(column);
  if (value.kind() == db::Value::Kind::kDate) return FormatDateTimeIso(value.AsDate());
  return UpperCase(value.AsText());
}

int64_t SecondoDelGiorno(Date d) {
  const CivilDateTime c = ToCivil(d);
  return int64_t{c.hour} * 3600 + c.minute * 60 + c.second;
}

// The group's rows: the compared columns, in key order.
Rows RigheGruppo(const GenereGruppo& g, db::Connection& conn, std::string_view nome,
                 std::string_view order_by) {
  std::string columns;
  for (std::string_view c : g.confrontate) {
    if (!columns.empty()) columns += ", ";
    columns += c;
  }
  const db::Value p[] = {std::string(nome)};
  return ReadRows(conn,
                  "SELECT " + columns + " FROM " + std::string(g.tabella_righe) + " WHERE " +
                      std::string(g.colonna_righe) + " = ? ORDER BY " + std::string(order_by),
                  p);
}

// The key a row is searched by: the search columns folded as the databases
// compare text, and for a time band its day type and the second of the day it
// starts at. A product row with a Null there is found by no search
// (nullopt); in the working copy's row a Null text is searched as the empty
// text.
std::optional<std::string> ChiaveRicerca(const GenereGruppo& g, const Rows& righe,
                                         const std::vector<db::Value>& row, bool nel_prodotto) {
  std::string key;
  for (std::string_view column : g.ricerca) {
    const db::Value& v = row[static_cast<size_t>(righe.Column(column))];
    if (v.IsNull() && nel_prodotto) return std::nullopt;
    const std::string text = FoldCase(v.AsText());
    key += std::to_string(text.size()) + ':' + text;
  }
  if (g.tipo == TipoGruppo::kFasce) {
    const db::Value& giorno = row[static_cast<size_t>(righe.Column("iTipoGiorno"))];
    const db::Value& inizio = row[static_cast<size_t>(righe.Column("dDa"))];
    if (giorno.IsNull() || inizio.IsNull()) {
      if (nel_prodotto) return std::nullopt;
      // The day type and the start are written into the search.
      throw NullInConfronto(giorno.IsNull() ? "iTipoGiorno" : "dDa");
    }
    key += db::Value(giorno.AsDouble()).AsText() + '@' +
           std::to_string(SecondoDelGiorno(inizio.AsDate()));
  }
  return key;
}

}  // namespace

const GenereGruppo& Genere(TipoGruppo tipo) {
  for (const GenereGruppo& g : kGeneri) {
    if (g.tipo == tipo) return g;
  }
  return kGeneri[0];
}

int ConfrontaGruppo(TipoGruppo tipo, db::Connection& product, db::Connection& copia,
                    std::string_view nome) {
  const GenereGruppo& g = Genere(tipo);
  const Rows nel_prodotto = RigheGruppo(g, product, nome, "lPKId");
  const Rows nella_copia = RigheGruppo(g, copia, nome, "rowid");
  if (nel_prodotto.rows.size() != nella_copia.rows.size()) return 1;
  // The first product row of each key, as a search in key order finds it.
  std::unordered_map<std::string, size_t> prime;
  for (size_t i = 0; i < nel_prodotto.rows.size(); ++i) {
    if (auto key = ChiaveRicerca(g, nel_prodotto, nel_prodotto.rows[i], true)) {
      prime.emplace(std::move(*key), i);
    }
  }
  for (const auto& r : nella_copia.rows) {
    const auto found = prime.find(*ChiaveRicerca(g, nella_copia, r, false));
    if (found == prime.end()) return 1;
    const std::vector<db::Value>& p = nel_prodotto.rows[found->second];
    for (size_t i = 0; i < g.confrontate.size(); ++i) {
      if (TestoConfronto(r[i], g.confrontate[i]) != TestoConfronto(p[i], g.confrontate[i])) {
        return 1;
      }
    }
  }
  return 0;
}

int ConfrontaGruppoDestinazioni(db::Connection& product, db::Connection& copia,
                                std::string_view nome) {
  return ConfrontaGruppo(TipoGruppo::kDestinazioni, product, copia, nome);
}
int ConfrontaGruppoDistanze(db::Connection& product, db::Connection& copia, std::string_view nome) {
  return ConfrontaGruppo(TipoGruppo::kDistanze, product, copia, nome);
}
int ConfrontaGruppoFasce(db::Connection& product, db::Connection& copia, std::string_view nome) {
  return ConfrontaGruppo(TipoGruppo::kFasce, product, copia, nome);
}
int ConfrontaGruppoDurate(db::Connection& product, db::Connection& copia, std::string_view nome) {
  return ConfrontaGruppo(TipoGruppo::kDurate, product, copia, nome);
}

}  // namespace narvos::wizard
