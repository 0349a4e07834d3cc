#include "dbtools/dbupdate/db_narvos.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dbtools/dbupdate/euro.h"
#include "dbtools/dbupdate/file_search.h"
#include "dbtools/dbupdate/listini.h"
#include "dbtools/dbupdate/prefissi.h"
#include "dbtools/dbupdate/tolerated_step.h"
#include "dbtools/dbupdate/update_error.h"
#include "platform/causes.h"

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

// The database left as it was: a price list in use is not on this
// workstation, so the import program is taken to run on another.
void LogListiniAltrove(UpdateContext& ctx, const char* database) {
  ctx.Log(std::string(database) + "....NON AGGIORNATO");
  ctx.Log(
      "Non è stato possibile accedere ai listini configurati e quindi"
      " supponiamo che il miner sia su un altra PC");
}

// Opens the product database exclusively in `workspace`, asking whether to
// try again after each failure; the question names the file and the cause
// between strings 115 and 107. A file that is no database at all (a Jet
// file of the Windows installation) is said so once: no retry can open it.
db::Connection& ApriDatabase(UpdateContext& ctx, Workspace& workspace, const std::string& sDBName) {
  const auto path = ProductDatabasePath(ctx.program_folder, sDBName);
  for (;;) {
    try {
      return workspace.OpenFile(path, ctx.Exclusive(/*wal=*/true));
    } catch (const db::DbError& e) {
      const bool non_archivio = e.code() == db::ErrorCode::kNotADatabase;
      const Answer answer =
          non_archivio
              ? ctx.view.Ask(ctx.Text(116) + path.string(), kTitoloDatabase, Buttons::kOk)
              : ctx.view.Ask(ctx.Text(115) + "\r\n" + DescribeError(e) + "\r\n" + ctx.Text(107),
                             kTitoloDatabase, Buttons::kRetryCancel);
      if (answer == Answer::kRetry && !non_archivio) continue;
      ctx.Log(std::string(kDbAccess) + "....ERRORE IN FASE DI APERTURA");
      ctx.Log("Descrizione errore: " + DescribeError(e), 1);
      throw UpgradeError(kErroreApertura, "", {DescribeError(e)});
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
  Workspace workspace("AggiornamentoDB", ctx.outcomes);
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
          LogListiniAltrove(ctx, kDbAccess);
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

// ---------------------------------------------------------------- server form

namespace {

constexpr const char* kDbServer = "DB Narvos2000 (SQLSERVER)";

// The server's columns of the two tables, in the Jet vocabulary; the layer
// gives PostgreSQL identity keys, numeric(19,4) money and citext texts.
constexpr const char* kCreaConfrontoCarrierServer =
    "CREATE TABLE ConfrontoCarrier (lPkId COUNTER NOT NULL, sMese TEXT(50) NULL, "
    "sAnno TEXT(50) NULL, sCarrier TEXT(255) NULL, sTotali CURRENCY NULL, sLocali CURRENCY NULL, "
    "sNazionali CURRENCY NULL, sCellulari CURRENCY NULL, sInternazionali CURRENCY NULL, "
    "sAltri CURRENCY NULL, sSito TEXT(255) NULL)";

constexpr const char* kCreaPrefissiInterconnessioneServer =
    "CREATE TABLE PrefissiInterconnessione (lPkId COUNTER NOT NULL, sPrefisso TEXT(50) NOT NULL, "
    "sDescrizione TEXT(255) NULL)";

// The query time-out of the upgrade's statements, in seconds.
constexpr int kTimeoutQuery = 6000;

// Creates a table, logging a failure (the table exists) after `etichetta`.
void CreaTabellaServer(UpdateContext& ctx, db::Connection& db, const char* sql,
                       const std::string& etichetta) {
  std::string errore;
  TryStep(db, [&] {
    try {
      db.Execute(sql);
    } catch (const db::DbError& e) {
      errore = DescribeError(e);
      throw;
    }
  });
  if (!errore.empty()) ctx.Log(etichetta + errore);
}

// The key column rebuilt last, as an identity under the primary key
// `chiave`, whether the table was new or not; each failure is passed over.
void RicostruisciChiave(db::Connection& db, const std::string& tabella, const std::string& chiave) {
  TryStep(db, [&] { db.DropColumn(tabella, "lPKId"); });
  TryStep(db, [&] {
    db::ColumnInfo lpkid;
    lpkid.name = "lPKId";
    lpkid.type = db::ColumnType::kCounter;
    lpkid.size = 4;
    lpkid.nullable = false;
    db.AddColumn(tabella, lpkid);
  });
  TryStep(db, [&] {
    db.Execute("ALTER TABLE " + tabella + " ADD CONSTRAINT " + chiave + " PRIMARY KEY (lPKId)");
  });
}

// Opens the data source in `workspace` and begins its transaction, asking
// whether to try again after each failure.
db::Connection& ApriDatabaseServer(UpdateContext& ctx, Workspace& workspace,
                                   const std::string& sDSN) {
  const std::string login = ctx.Setting("LoginID", "notfound");
  const std::string password = ctx.Setting("PwdID", "notfound");
  for (;;) {
    try {
      auto connection = db::Open(db::DsnConnectionText(sDSN, login, password));
      ctx.Log("Apertura DB... OK");
      ctx.Log("Aumento il timout sulle query");
      try {
        connection->SetQueryTimeout(kTimeoutQuery);
      } catch (const db::DbError& e) {
        ctx.Log("QUERYTIMEOUT ...." + DescribeError(e));
      }
      return workspace.Adopt(sDSN, std::move(connection));
    } catch (const db::DbError& e) {
      const Answer answer = ctx.view.Ask(
          "Non è stato possibile accedere al database SQLSERVER configurato.\r\n"
          "Prima di continuare verificare che la rete sia collegata",
          kTitoloDatabase, Buttons::kRetryCancel);
      if (answer == Answer::kRetry) continue;
      ctx.Log(std::string(kDbServer) + "....ERRORE IN FASE DI APERTURA");
      ctx.Log("Descrizione: " + DescribeError(e), 1);
      throw UpgradeError(kErroreApertura, "", {DescribeError(e)});
    }
  }
}

}  // namespace

void AggiornaDBNarvos_SQLSERVER(UpdateContext& ctx, const std::string& sDSN) {
  if (sDSN.empty()) return;
  ctx.Log("Creazione del workspace per il db di narvos");
  Workspace workspace("dbupdate", ctx.outcomes);
  db::Connection& db = ApriDatabaseServer(ctx, workspace, sDSN);
  const bool marker0 = ctx.Marker() == 0;

  // The schema steps: each failure is logged or passed over, under a
  // savepoint of its own, and the upgrade goes on.
  ctx.Log("Creazione delle tabelle");
  CreaTabellaServer(ctx, db, kCreaConfrontoCarrierServer, "CREATE TABLE CONFRONTOCARRIER ....");
  RicostruisciChiave(db, "ConfrontoCarrier", "PK_ConfrontoCarrier");
  CreaTabellaServer(ctx, db, kCreaPrefissiInterconnessioneServer,
                    "CREATE TABLE PREFISSIINTERCONNESSIONE....");
  RicostruisciChiave(db, "PrefissiInterconnessione", "PK_PrefissiInter");
  // The key by which the layer edits the rows stays lPKId: the section and
  // entry become a unique constraint, refused where an entry repeats.
  TryStep(db, [&] {
    db.Execute("ALTER TABLE Opzioni ADD CONSTRAINT aaaaaOpzioni_PK UNIQUE (sSection, sEntry)");
  });
  if (ctx.Marker() == 1) CopiaDaPreselection(ctx, db);

  std::optional<Workspace> listini;
  try {
    if (marker0) {
      ctx.view.SetMessage("Modifica eventi in corso...");
      ctx.view.Repaint();
    }
    ctx.Log("Modifica Eventi - Siti");
    db.Execute("UPDATE Siti SET bAbilitaLog = 0");
    ctx.Log("Modifica Eventi - Siti");
    db.Execute("DELETE FROM Eventi");
    ctx.view.ProcessEvents();
    if (ctx.Marker() == 0) {
      ctx.Log("Modifica dei derivati");
      ctx.view.SetMessage("Modifica derivati in corso...");
      if (!db.QueryScalar("SELECT lPKId FROM Derivati WHERE bSwing <> 0")) {
        ctx.view.SetMessage("Modifica swing in corso...");
        db.Execute("UPDATE Derivati SET bSwing = -1");
        // The server form adds no Swing rows.
        ctx.view.SetMessage("Inserimento dati in corso...");
        ctx.view.SetMessage("Modifica filtro swing in corso...");
        ImpostaFiltroSwing(db);
      }
      ctx.view.ProcessEvents();
      ctx.Log("Conversione dei listini configurati");
      listini.emplace("AggiornamentoListini", ctx.outcomes);
      for (const std::string& sDbTariffe : ListiniInUso(db)) {
        const std::string sCarrier = TrovaFile(sDbTariffe);
        if (sCarrier.empty()) {
          listini->Rollback();
          workspace.Rollback();
          LogListiniAltrove(ctx, kDbServer);
          return;
        }
        ctx.Log("Aggiorna listino Narvos (" + sDbTariffe + " - " + sCarrier + ")");
        AggiornaListinoNarvos(ctx, sDbTariffe, sCarrier, *listini);
      }
      ctx.Log("Converti DB in Euro");
      ctx.view.SetMessage("Conversione in euro in corso...");
      ConvertiDBInEuro(db, ctx.log);
      ctx.Log("FINE AGGIORNAMENTO");
    }
    // The price lists commit before the database, so that the database's
    // "AGGIORNATO" means its price lists are done too.
    if (listini) listini->Commit();
    workspace.Commit();
    ctx.Log(std::string(kDbServer) + "....AGGIORNATO");
  } catch (const std::exception& e) {
    ctx.Log(std::string(kDbServer) + "....ERRORE");
    ctx.Log("Dettagli:", 1);
    LogEngineErrors(ctx, e);
    if (listini) {
      listini->Rollback();
      LogCommitted(ctx, *listini);
    }
    workspace.Rollback();
    LogCommitted(ctx, workspace);
    ctx.view.Ask("Errore durante l'aggiornamento del database", kTitoloAggiornamento,
                 Buttons::kOk);
    const std::vector<std::string> errori = EngineErrors(e);
    throw UpgradeError(kErroreDatabase, ctx.Text(114) + (errori.empty() ? "" : errori.front()),
                       errori);
  }
}

}  // namespace narvos::dbupdate
