#include "dbtools/dbupdate/db_narvos.h"

#include <memory>
#include <utility>
#include <vector>

#include "dbtools/dbupdate/euro.h"
#include "dbtools/dbupdate/file_search.h"
#include "dbtools/dbupdate/listini.h"
#include "dbtools/dbupdate/prefissi.h"
#include "dbtools/dbupdate/tolerated_step.h"
#include "dbtools/dbupdate/update_error.h"

namespace narvos::dbupdate {

namespace {

constexpr const char* kCreaConfrontoCarrier =
    "CREATE TABLE ConfrontoCarrier (lPkId COUNTER NOT NULL CONSTRAINT ChiavePrimaria PRIMARY KEY, "
    "sMese TEXT(50) NULL, sAnno TEXT(50) NULL, sCarrier TEXT(255) NULL, sTotali CURRENCY NULL, "
    "sLocali CURRENCY NULL, sNazionali CURRENCY NULL, sCellulari CURRENCY NULL, "
    "sInternazionali CURRENCY NULL, sAltri CURRENCY NULL, sSito TEXT(255) NULL)";

constexpr const char* kCreaPrefissiInterconnessione =
    "CREATE TABLE PrefissiInterconnessione (lPkId COUNTER NOT NULL CONSTRAINT ChiavePrimaria "
    "PRIMARY KEY, sPrefisso TEXT(50) NULL, sDescrizione TEXT(255) NULL)";

// The last incoming or outgoing call of a number never called that way:
// day -1882, 4 November 1894.
constexpr double kNessunaChiamata = -1882;

constexpr const char* kRiempiSwing =
    "INSERT INTO Swing (sNumero, sSito, dDataUltimaChiamataI, dDataUltimaChiamataO, "
    "lNumeroChiamateO, lNumeroChiamateI, dMinutiConversazione, bVideotel, cCostoConversazioni) "
    "SELECT c.sNumero, c.sSito, "
    "COALESCE(MAX(CASE WHEN c.sTipo = 'I' THEN c.dData END), ?), "
    "COALESCE(MAX(CASE WHEN c.sTipo = 'O' THEN c.dData END), ?), "
    "SUM(CASE WHEN c.sTipo = 'O' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN c.sTipo = 'I' THEN 1 ELSE 0 END), "
    "SUM(c.dDurata), -1, ccur(SUM(c.cCosto1_c)) "
    "FROM Chiamate c LEFT JOIN Rubrica r ON c.sNumero = r.sNumero "
    "WHERE c.sNumero IS NOT NULL AND r.lPKId IS NULL "
    "GROUP BY c.sNumero, c.sSito";

constexpr const char* kDbAccess = "DB Narvos2000 (Access)";

// Opens the product database exclusively in `workspace`, asking whether to
// try again after each failure.
db::Connection& ApriDatabase(UpdateContext& ctx, Workspace& workspace, const std::string& sDBName) {
  const auto path = PathFromData(sDBName);
  for (;;) {
    try {
      return workspace.OpenFile(path, ctx.Exclusive(/*wal=*/true));
    } catch (const db::DbError& e) {
      const Answer answer = ctx.view.Ask(ctx.Text(115) + "\r\n" + ctx.Text(107), kTitoloDatabase,
                                         Buttons::kRetryCancel);
      if (answer == Answer::kRetry) continue;
      ctx.Log(std::string(kDbAccess) + "....ERRORE IN FASE DI APERTURA");
      ctx.Log(std::string("Descrizione errore: ") + e.what(), 1);
      throw UpgradeError(kErroreApertura, "", {e.what()});
    }
  }
}

// The paths of the price lists in use, in key order.
std::vector<std::string> ListiniInUso(db::Connection& db) {
  std::vector<std::string> paths;
  for (auto cur = db.Query("SELECT sDbTariffe FROM Carrier ORDER BY lPKId"); !cur->Eof();
       cur->MoveNext()) {
    paths.push_back(cur->Get(0).AsText());
  }
  return paths;
}

}  // namespace

void RiempiSwing(db::Connection& db) {
  const db::Value nessuna[] = {Date(kNessunaChiamata), Date(kNessunaChiamata)};
  db.Execute(kRiempiSwing, nessuna);
}

void ImpostaFiltroSwing(db::Connection& db) {
  db.Execute("UPDATE Opzioni SET sValue = '0' WHERE sSection = 'swing' AND sEntry = 'costo'");
  db.Execute("UPDATE Opzioni SET sValue = '00.01' WHERE sSection = 'swing' AND sEntry = 'durata'");
  db.Execute("UPDATE Opzioni SET sValue = '1' WHERE sSection = 'swing' AND sEntry = 'numeri'");
}

void CopiaDaPreselection(UpdateContext& ctx, db::Connection& db) {
  std::vector<std::pair<db::Value, db::Value>> righe;
  try {
    db::OpenOptions read_only;
    read_only.read_only = true;
    auto preselection = db::OpenSqliteFile(ctx.ProgramFile("preselection.mdb").string(), read_only);
    for (auto cur = preselection->Query("SELECT * FROM prefissiinterconnessione"); !cur->Eof();
         cur->MoveNext()) {
      righe.emplace_back(cur->Get(1), cur->Get(2));
    }
  } catch (const db::DbError&) {
    return;
  }
  bool vuota = false;
  TryStep(db, [&] {
    vuota = !db.QueryScalar("SELECT lPKId FROM PrefissiInterconnessione").has_value();
  });
  if (!vuota) return;
  for (const auto& [prefisso, descrizione] : righe) {
    TryStep(db, [&] {
      const db::Value row[] = {prefisso, descrizione};
      db.Execute("INSERT INTO PrefissiInterconnessione (sPrefisso, sDescrizione) VALUES (?, ?)",
                 row);
    });
  }
}

void AggiornaDBNarvos_ACCESS(UpdateContext& ctx, const std::string& sDBName) {
  if (sDBName.empty()) return;
  Workspace workspace("AggiornamentoDB");
  db::Connection& db = ApriDatabase(ctx, workspace, sDBName);
  const bool marker0 = ctx.Marker() == 0;

  if (marker0) ctx.view.SetMessage("Creazione tabelle mancanti...");
  TryStep(db, [&] { db.Execute(kCreaConfrontoCarrier); });
  TryStep(db, [&] { db.Execute(kCreaPrefissiInterconnessione); });
  if (marker0) ctx.view.SetMessage("Creazione tabelle mancanti...OK");
  if (ctx.Marker() == 1) CopiaDaPreselection(ctx, db);

  try {
    if (marker0) ctx.view.SetMessage("Modifica eventi in corso...");
    db.Execute("DELETE FROM Eventi");
    db.Execute("UPDATE Siti SET bAbilitaLog = 0");
    if (ctx.Marker() == 0) {
      ctx.view.SetMessage("Modifica derivati in corso...");
      if (!db.QueryScalar("SELECT lPKId FROM Derivati WHERE bSwing <> 0")) {
        ctx.view.SetMessage("Modifica swing in corso...");
        db.Execute("UPDATE Derivati SET bSwing = -1");
        ctx.view.ProcessEvents();
        ctx.view.SetMessage("Inserimento dati in corso...");
        RiempiSwing(db);
        ctx.view.ProcessEvents();
        ctx.view.SetMessage("Modifica filtro swing in corso...");
        ImpostaFiltroSwing(db);
        ctx.view.ProcessEvents();
      }
      for (const std::string& sDbTariffe : ListiniInUso(db)) {
        const std::string sCarrier = TrovaFile(sDbTariffe);
        if (sCarrier.empty()) {
          workspace.Rollback();
          ctx.Log(std::string(kDbAccess) + "....NON AGGIORNATO");
          ctx.Log(
              "Non è stato possibile accedere ai listini configurati e quindi"
              " supponiamo che il miner sia su un altra PC");
          return;
        }
        AggiornaListinoNarvos(ctx, sDbTariffe, sCarrier, workspace);
      }
      ctx.view.SetMessage("Conversione in euro in corso...");
      ctx.view.Repaint();
      ConvertiDBInEuro(db, ctx.log);
      AggiornaPrefissi(db, ctx.program_folder);
    }
    workspace.Commit();
    ctx.Log(std::string(kDbAccess) + "....AGGIORNATO");
  } catch (const std::exception& e) {
    workspace.Rollback();
    ctx.Log(std::string(kDbAccess) + "....ERRORE");
    ctx.Log("Dettagli:", 1);
    LogEngineErrors(ctx, e);
    LogCommitted(ctx, workspace);
    throw UpgradeError(kErroreDatabase, ctx.Text(112) + sDBName + ctx.Text(113), EngineErrors(e));
  }
}

void AggiornaDBNarvos_SQLSERVER(UpdateContext& ctx, const std::string& sDSN) {
  if (sDSN.empty()) return;
  ctx.Log("DB Narvos2000 (SQLSERVER)....NON AGGIORNATO");
  throw UpgradeError(
      kErroreDatabase,
      "L'aggiornamento del database SQL Server non è disponibile in questa versione.", {});
}

}  // namespace narvos::dbupdate
