// Comparing a group of a carrier's working copy with the product database's
// group of the same name: destination, distance, time-band and duration
// groups. Nothing is written to either database.
#pragma once

#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace narvos::wizard {

enum class TipoGruppo { kDestinazioni, kDistanze, kFasce, kDurate };

// How the import treats one kind of group: the table that names the groups
// (its names are listed, and a free name is one it does not hold), the table
// of the rows that make a group (the time bands for a time-band group), the
// columns a row is searched by and those compared, and the column of
// `Listino` that names the group.
struct GenereGruppo {
  TipoGruppo tipo;
  std::string_view tabella;                   // GruppoDiDestinazioni, ..., GruppoDiFasce
  std::string_view colonna_nome;              // sDenominazione, or sDescrizione
  std::string_view tabella_righe;             // the group's rows: the same table, or FasceOrarie
  std::string_view colonna_righe;             // their name column: sDenominazione, or sGruppoFasce
  std::vector<std::string_view> ricerca;      // text columns a counterpart must match
  std::vector<std::string_view> confrontate;  // columns compared, in order
  std::string_view colonna_listino;           // sGruppoDest_e, sGruppoDist_e, sGruppoFasce_e, ...
  // The columns a copy of the group carries besides its name (for a
  // time-band group: those of its `GruppoDiFasce` row; its bands carry
  // kColonneFasce).
  std::vector<std::string_view> copiate;
};

// The columns a copied time band carries besides its group's name.
inline constexpr const char* kColonneFasce = "sDenominazione, dDa, dA, lColore, iTipoGiorno";

const GenereGruppo& Genere(TipoGruppo tipo);

// 0 when the product database holds a group named `nome` with as many rows as
// the working copy's, and every row of the working copy's group finds a
// counterpart there equal in the compared columns; 1 otherwise. A row's
// counterpart is the first product row (in key order) of the group that
// matches it in the search columns, compared as the product database compares
// text (letter case ignored; a Null in the working copy's row is searched as
// the empty text); a time band's counterpart must also have its day type and
// start at the same time of day to the second, on both forms of the product
// database. Compared columns match when their texts are equal upper-cased
// (numbers in digits, dates and times to the second); the product's rows are
// not examined the other way round. A Null in a compared column (or in the
// day type or start of a time band of the working copy) fails with
// db::DbError, as does any failing statement.
int ConfrontaGruppo(TipoGruppo tipo, db::Connection& product, db::Connection& copia,
                    std::string_view nome);

int ConfrontaGruppoDestinazioni(db::Connection& product, db::Connection& copia,
                                std::string_view nome);
int ConfrontaGruppoDistanze(db::Connection& product, db::Connection& copia, std::string_view nome);
int ConfrontaGruppoFasce(db::Connection& product, db::Connection& copia, std::string_view nome);
int ConfrontaGruppoDurate(db::Connection& product, db::Connection& copia, std::string_view nome);

}  // namespace narvos::wizard
