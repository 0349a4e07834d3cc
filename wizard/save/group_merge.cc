/*
 * Merges each kind of group of a carrier's working copy into the product database, one kind after
 * another. For every distinct group name in the copy, a group that compares equal with the
 * product's group of that name is kept as it is. Any other group gets a free name: its Listino
 * references are renamed, its rows are inserted into the product, and its rows in the copy take
 * that name. Table and column names come from the GenereGruppo that Genere returns and are spliced
 * into the SQL, while group names always travel as parameters. The whole merge runs inside
 * KeepingWhatRan on both connections.
 */
#include "wizard/save/group_merge.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "wizard/save/destinations_copy.h"
#include "wizard/save/group_comparison.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace {

std::string S(std::string_view s) { return std::string(s); }

// Joins column names for a SELECT or INSERT list, e.g. {"sNazione", "sArea"} becomes "sNazione,
// sArea".
std::string Lista(const std::vector<std::string_view>& columns) {
  std::string out;
  for (std::string_view c : columns) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

// Builds n placeholders: Segnaposti(3) gives "?, ?, ?", and 0 gives an empty string.
std::string Segnaposti(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

bool NomeUsato(db::Connection& conn, const GenereGruppo& g, const std::string& nome) {
  const db::Value p[] = {nome};
  const Rows rows = ReadRows(
      conn, "SELECT count(*) FROM " + S(g.tabella) + " WHERE " + S(g.colonna_nome) + " = ?", p);
  // count(*) always yields exactly one row, so rows[0][0] is there even when no group matches.
  return rows.rows[0][0].AsInt() > 0;
}

// The name the group takes: its own when the product database does not hold
// it, else the base name, "~" and the lowest free counter. A name the working
// copy gives another of its groups is not free either, so that renaming never
// joins two of its groups into one.
std::string NomeLibero(db::Connection& product, db::Connection& copia, const GenereGruppo& g,
                       const std::string& base, SavePage& page) {
  std::string nome = base;
  int16_t contatore = 0;
  // The base name is checked only in the product, because the working copy holds it for this very
  // group. Example: the product holds Urbana and Urbana~1, and the copy holds Urbana~2; the loop
  // then stops at "Urbana~3". After 32767 tries it throws Overflow.
  while (NomeUsato(product, g, nome) || (nome != base && NomeUsato(copia, g, nome))) {
    if (contatore == std::numeric_limits<int16_t>::max()) {
      throw db::DbError(db::ErrorCode::kGeneric, "Overflow");
    }
    ++contatore;
    nome = base + "~" + std::to_string(contatore);
    page.ProcessEvents();
  }
  return nome;
}

// Copies the group `base` of the working copy into the product database as
// `nome`, and gives its rows in the working copy that name.
void CopiaGruppo(db::Connection& product, db::Connection& copia, const GenereGruppo& g,
                 const std::string& base, const std::string& nome, SavePage& page) {
  const db::Value chiave[] = {base};
  const db::Value rinomina[] = {nome, base};
  if (g.tipo != TipoGruppo::kFasce) {
    // Rows are read in rowid order, so the product receives them in the order the copy holds them.
    const Rows rows = ReadRows(copia,
                               "SELECT " + Lista(g.copiate) + " FROM " + S(g.tabella) + " WHERE " +
                                   S(g.colonna_nome) + " = ? ORDER BY rowid",
                               chiave);
    const std::string insert = "INSERT INTO " + S(g.tabella) + " (" + S(g.colonna_nome) + ", " +
                               Lista(g.copiate) + ") VALUES (" + Segnaposti(g.copiate.size() + 1) +
                               ")";
    std::vector<db::Value> values;
    for (const auto& row : rows.rows) {
      // The new name comes first, matching the column order of insert, and the copied columns
      // follow in the order Lista listed them.
      values.assign(1, db::Value(nome));
      values.insert(values.end(), row.begin(), row.end());
      Execute(product, insert, values);
      page.ProcessEvents();
    }
    // The rename runs after all inserts and changes every row of the group. When nome equals base,
    // it writes the same name back.
    Execute(copia,
            "UPDATE " + S(g.tabella) + " SET " + S(g.colonna_nome) + " = ? WHERE " +
                S(g.colonna_nome) + " = ?",
            rinomina);
    return;
  }

  // A time-band group: its first GruppoDiFasce row, then all its bands.
  const Rows gruppo =
      ReadRows(copia,
               "SELECT rowid, dValiditaDal, dValiditaAl FROM GruppoDiFasce WHERE sDescrizione = ? "
               "ORDER BY rowid",
               chiave);
  if (!gruppo.rows.empty()) {
    page.ProcessEvents();
    const auto& first = gruppo.rows[0];
    const db::Value values[] = {nome, first[1], first[2]};
    Execute(product,
            "INSERT INTO GruppoDiFasce (sDescrizione, dValiditaDal, dValiditaAl) VALUES (?, ?, ?)",
            values);
    const db::Value p[] = {nome, first[0]};
    Execute(copia, "UPDATE GruppoDiFasce SET sDescrizione = ? WHERE rowid = ?", p);
  }
  const Rows fasce = ReadRows(copia,
                              std::string("SELECT ") + kColonneFasce +
                                  " FROM FasceOrarie WHERE sGruppoFasce = ? ORDER BY rowid",
                              chiave);
  // Six placeholders: the group's name plus the five columns of kColonneFasce.
  const std::string insert = std::string("INSERT INTO FasceOrarie (sGruppoFasce, ") +
                             kColonneFasce + ") VALUES (?, ?, ?, ?, ?, ?)";
  std::vector<db::Value> values;
  for (const auto& row : fasce.rows) {
    values.assign(1, db::Value(nome));
    values.insert(values.end(), row.begin(), row.end());
    Execute(product, insert, values);
    page.ProcessEvents();
  }
  Execute(copia, "UPDATE FasceOrarie SET sGruppoFasce = ? WHERE sGruppoFasce = ?", rinomina);
}

// The group procedure for one kind.
void UnisciGenere(db::Connection& product, db::Connection& copia, TipoGruppo tipo, SavePage& page,
                  std::map<std::string, std::string>* nomi) {
  const GenereGruppo& g = Genere(tipo);
  const std::vector<std::string> names = DistinctNames(copia, g.tabella, g.colonna_nome, "rowid");
  if (tipo == TipoGruppo::kDestinazioni) page.ProcessEvents();
  for (const std::string& base : names) {
    page.ProcessEvents();
    // An equal group is shared under its own name, and the map records it as mapping to itself.
    if (ConfrontaGruppo(tipo, product, copia, base) == 0) {
      if (nomi) (*nomi)[base] = base;
      continue;
    }
    const std::string nome = NomeLibero(product, copia, g, base, page);
    // Listino is renamed before the group is copied, and only when the free name differs from the
    // base.
    if (nome != base) {
      const db::Value p[] = {nome, base};
      Execute(copia,
              "UPDATE Listino SET " + S(g.colonna_listino) + " = ? WHERE " + S(g.colonna_listino) +
                  " = ?",
              p);
    }
    CopiaGruppo(product, copia, g, base, nome, page);
    if (nomi) (*nomi)[base] = nome;
  }
}

}  // namespace

void UnisciGruppi(db::Connection& product, db::Connection& copia, SavePage& page, float passo,
                  std::map<std::string, std::string>& nomi_destinazioni) {
  // The copy of the destinations runs after the destination groups are merged, and its
  // std::exception errors are swallowed. page advances by passo only after the distance groups.
  KeepingWhatRan(product, [&] {
    KeepingWhatRan(copia, [&] {
      UnisciGenere(product, copia, TipoGruppo::kDestinazioni, page, &nomi_destinazioni);
      try {
        CopiaDestinazioni(product, copia, page);
      } catch (const std::exception&) {
        // Errors of the destinations' copy are ignored.
      }
      UnisciGenere(product, copia, TipoGruppo::kDistanze, page, nullptr);
      page.Advance(passo);
      UnisciGenere(product, copia, TipoGruppo::kFasce, page, nullptr);
      UnisciGenere(product, copia, TipoGruppo::kDurate, page, nullptr);
    });
  });
}

}  // namespace narvos::wizard
