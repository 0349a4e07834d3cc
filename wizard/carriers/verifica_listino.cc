#include "wizard/carriers/verifica_listino.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/db/db.h"
#include "platform/paths.h"
#include "wizard/util/utilities.h"
#include "platform/db/values.h"

namespace narvos::wizard {

namespace {

// Fills `esito` as far as the file can be read; what failed reaches the
// caller.
void Esamina(db::Connection& conn, EsameListino& esito) {
  const std::vector<std::string> tabelle = conn.Tables();
  for (std::string_view nome : kTabelleListino) {
    const bool trovata = std::any_of(tabelle.begin(), tabelle.end(), [nome](const std::string& t) {
      return EqualsNoCase(t, nome);
    });
    if (!trovata) return;
  }
  auto carrier = conn.Query("SELECT * FROM Carrier");
  if (carrier->Eof()) return;
  esito.listino = true;
  const int colonna = carrier->ColumnIndex("NomeCarrier");
  if (colonna >= 0) {
    const db::Value nome = carrier->Get(colonna);
    if (!nome.IsNull()) esito.nome_carrier = nome.AsText();
  }
}

}  // namespace

EsameListino EsaminaListino(db::Connection& conn) {
  EsameListino esito;
  Esamina(conn, esito);
  return esito;
}

EsameListino EsaminaListino(const std::filesystem::path& path) {
  EsameListino esito;
  if (path.empty()) return esito;
  try {
    auto conn = ApriSolaLettura(path);
    Esamina(*conn, esito);
  } catch (const std::exception&) {
    // Whatever could not be read leaves the file out; the result so far stands.
  }
  return esito;
}

bool VerificaDatabaseCarrier(const std::filesystem::path& path) {
  return EsaminaListino(path).listino;
}

}  // namespace narvos::wizard
