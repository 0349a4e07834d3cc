/*
 * Costs one call through the engine, for a SQLite product file or a server data source, with the
 * same fixed options and call fields each time; the reference installation narrows its first
 * site's carrier rules to one and then costs through the file path. Inside Costa the order
 * matters: options go in before Init opens the database, the call fields are set after it, and the
 * results are read only after Run.
 */
#include "wizard/testing/costing.h"

#include <chrono>

#include "engine/callengine.h"
#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::wizard::testing {

namespace {

// One call costed by `b`, its database given: `init` opens it.
Costo Costa(engine::clsChiamate& b, const std::string& database, const std::string& sito,
            const std::string& derivato, const std::string& numero) {
  engine::EngineOptions o;
  // Waits the engine asks for return at once, and the busy time-out is short, so a locked database
  // should not stall the test for long.
  o.wait = [](std::chrono::milliseconds) {};
  o.busy_timeout_ms = 50;
  o.query_timeout_seconds = 0;
  b.ImpostaOpzioniMotore(o);
  b.Init(database);
  // An Init failure comes back as cost 0, an empty carrier and the engine's error, with the
  // destination type left empty; no call fields are set.
  if (!b.Errore().empty()) return {0, "", b.Errore()};
  b.dData(DateSerial(2025, 3, 12));  // a Wednesday
  b.dOra(TimeSerial(10, 15, 0));
  b.dDurata(TimeSerial(0, 2, 0));
  b.sSito(sito);
  b.sDerivato(derivato);
  b.sTipo("O");
  b.sLinea("1");
  b.sNumero(numero);
  b.Run();
  // Run may set the error too, so the error is returned next to whatever cost and carrier the
  // engine left.
  return {b.cCosto1_c(), b.sCarrier1_c(), b.Errore(), b.sTipoDestinazione_c()};
}

}  // namespace

Costo CostaChiamata(const std::filesystem::path& path, const std::string& sito,
                    const std::string& derivato, const std::string& numero) {
  engine::clsChiamate b;
  return Costa(b, path.string(), sito, derivato, numero);
}

Costo CostaChiamataSulServer(const std::string& dsn, const std::string& login,
                             const std::string& password, const std::string& sito,
                             const std::string& derivato, const std::string& numero) {
  engine::clsChiamate b;
  // The server kind and the credentials must be set before Costa, since Init there opens `dsn`
  // with them.
  b.TipoDb(engine::dbSql);
  b.User(login);
  b.Pwd(password);
  return Costa(b, dsn, sito, derivato, numero);
}

InstallazioneDiRiferimento::InstallazioneDiRiferimento(const std::filesystem::path& dir,
                                                       const fixtures::FixtureModel& model)
    : model_(model), folder_(fixtures::BuildProgramFolder(dir, model)) {}

Costo InstallazioneDiRiferimento::CostoDelGruppo(const std::string& carrier,
                                                 const std::string& gruppo,
                                                 const std::string& numero) {
  // at(0) throws std::out_of_range when the model has no sites.
  const std::string& sito = model_.sites.at(0).codice;
  {
    auto conn = db::OpenSqliteFile(folder_.product_db.string());
    const db::Value p[] = {sito};
    // Deletes every rule of the site, so the one inserted below is its only rule.
    conn->Execute("DELETE FROM CarrierSiti WHERE sSito_e = ?", p);
    // The rule covers all lines, 00:00 to 23:59:59, priority 1, an empty step cost and no charging
    // by steps, so the 10:15 call always falls under it.
    const db::Value regola[] = {sito,
                                gruppo,
                                carrier,
                                "Tutte",
                                TimeSerial(0, 0, 0),
                                TimeSerial(23, 59, 59),
                                int64_t{1},
                                Currency(),
                                db::Value::Bool(false)};
    conn->Execute(
        "INSERT INTO CarrierSiti (sSito_e, sGruppoDestinazioni, sCarrier_e, sLinea, dDalle, "
        "dAlle, iPriorita, cCostoScatto, bTassazioneScatti) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        regola);
    // Closed at the end of this block, before the engine opens the same file.
    conn->Close();
  }
  // The caller is the model's first extension; at(0) throws when there is none.
  return CostaChiamata(folder_.product_db, sito, model_.extensions.at(0).numero, numero);
}

}  // namespace narvos::wizard::testing
