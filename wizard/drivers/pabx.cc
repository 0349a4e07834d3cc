/*
 * Reads and rewrites the `Pabx` driver index through bound parameters. Lists come from Testi,
 * which drains a cursor's first column. The two rewrites that must keep one row per driver run in
 * a transaction. Each one deletes the competing rows before it writes the survivor.
 */
#include "wizard/drivers/pabx.h"

namespace narvos::wizard {

namespace {

// The first column's texts, empty and Null left out.
std::vector<std::string> Testi(db::Cursor& c) {
  // Reads the cursor to its end. Only column 0 is used.
  std::vector<std::string> testi;
  for (; !c.Eof(); c.MoveNext()) {
    const db::Value v = c.Get(0);
    if (!v.IsNull() && !v.AsText().empty()) testi.push_back(v.AsText());
  }
  return testi;
}

}  // namespace

std::vector<std::string> MarchePabx(db::Connection& cn, const std::optional<std::string>& filtro) {
  if (!filtro) return Testi(*cn.Query("SELECT DISTINCT sMarca FROM Pabx"));
  // The filter becomes a prefix pattern. An empty filter gives "%", which lists the same brands as
  // no filter.
  const db::Value params[] = {*filtro + "%"};
  return Testi(*cn.Query("SELECT DISTINCT sMarca FROM Pabx WHERE sMarca LIKE ?", params));
}

std::vector<std::string> ModelliPabx(db::Connection& cn, std::string_view marca) {
  const db::Value params[] = {marca};
  // Ordering by lPKId gives the models in the order their rows were added.
  return Testi(*cn.Query("SELECT sModello FROM Pabx WHERE sMarca = ? ORDER BY lPKId", params));
}

std::optional<std::string> FileDriverPabx(db::Connection& cn, std::string_view marca,
                                          std::string_view modello) {
  const db::Value params[] = {marca, modello};
  auto c = cn.Query("SELECT sNomeDriver FROM Pabx WHERE sMarca = ? AND sModello = ? ORDER BY lPKId",
                    params);
  // Only the first row by lPKId is read; later rows of the same pair are ignored.
  if (c->Eof()) return std::nullopt;
  return c->Get(0).AsText();
}

void SostituisciDriverRilevato(db::Connection& cn, std::string_view marca, std::string_view modello,
                               std::string_view file) {
  // Both deletes and the insert commit together. The refusing-trigger test shows the deletes
  // undone when the insert fails.
  db::Transaction t(cn);
  const db::Value coppia[] = {marca, modello};
  cn.Execute("DELETE FROM Pabx WHERE sMarca = ? AND sModello = ?", coppia);
  const db::Value nome[] = {file};
  // The second delete runs after the first so that a row of another pair that names `file` also
  // goes. The insert comes last so that neither delete removes the new row.
  cn.Execute("DELETE FROM Pabx WHERE sNomeDriver = ?", nome);
  const db::Value riga[] = {marca, modello, file};
  cn.Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", riga);
  t.Commit();
}

CoppiaPabx RegistraDriver(db::Connection& cn, std::string_view marca, std::string_view modello,
                          std::string_view file) {
  const db::Value coppia[] = {marca, modello};
  auto c = cn.Query(
      "SELECT lPKId, sMarca, sModello FROM Pabx WHERE sMarca = ? AND sModello = ? ORDER BY lPKId",
      coppia);
  // No row for the pair means a new row, and the pair is returned as it was given.
  if (c->Eof()) {
    const db::Value riga[] = {marca, modello, file};
    cn.Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", riga);
    return {std::string(marca), std::string(modello)};
  }
  // The stored spelling and the key are taken before the cursor is released, because the cursor's
  // values are needed after it is gone.
  CoppiaPabx stored{c->Get(1).AsText(), c->Get(2).AsText()};
  const db::Value aggiorna[] = {file, c->Get(0)};
  c.reset();
  // Only the first row of the pair gets the file; other rows of the pair keep theirs.
  cn.Execute("UPDATE Pabx SET sNomeDriver = ? WHERE lPKId = ?", aggiorna);
  return stored;
}

CoppiaPabx RegistraDriverSostituito(db::Connection& cn, std::string_view marca,
                                    std::string_view modello, std::string_view file) {
  db::Transaction t(cn);
  const db::Value nome[] = {file};
  // The oldest row naming the file survives and keeps its lPKId.
  const std::optional<db::Value> prima =
      cn.QueryScalar("SELECT lPKId FROM Pabx WHERE sNomeDriver = ? ORDER BY lPKId", nome);
  if (!prima) {
    // The fallback runs inside this transaction, so its lookup and write commit as one.
    CoppiaPabx coppia = RegistraDriver(cn, marca, modello, file);
    t.Commit();
    return coppia;
  }
  // Example: rows 1 (A, X, f.drv), 2 (B, Y, F.drv) and 3 (C, Z, g.drv), called with pair C/Z and
  // file "F.drv". The first row is 1, rows 2 and 3 are deleted, and row 1 becomes (C, Z, F.drv).
  const db::Value altre[] = {file, marca, modello, *prima};
  cn.Execute(
      "DELETE FROM Pabx WHERE (sNomeDriver = ? OR (sMarca = ? AND sModello = ?)) AND lPKId <> ?",
      altre);
  const db::Value riga[] = {marca, modello, file, *prima};
  cn.Execute("UPDATE Pabx SET sMarca = ?, sModello = ?, sNomeDriver = ? WHERE lPKId = ?", riga);
  t.Commit();
  return {std::string(marca), std::string(modello)};
}

}  // namespace narvos::wizard
