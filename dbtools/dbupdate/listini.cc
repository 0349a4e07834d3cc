/*
 * Upgrades carriers' price lists, either every one in the program folder or one named file in use,
 * running the same three steps on each. Both paths show the file's name, open it exclusively, pass
 * over databases without Listino, and on a failing step call Undo, log the error block and throw
 * UpgradeError. Files finished before the failure stay with the workspace's transaction for the
 * caller to settle.
 */
#include "dbtools/dbupdate/listini.h"

#include <array>
#include <memory>
#include <vector>

#include "dbtools/dbupdate/file_search.h"
#include "dbtools/dbupdate/prefissi.h"
#include "dbtools/dbupdate/update_error.h"
#include "platform/causes.h"
#include "platform/db/values.h"
#include "platform/paths.h"
#include "shared/campi_listino.h"

namespace narvos::dbupdate {

namespace fs = std::filesystem;

namespace {

// Compared with the upper-cased whole name, so every entry must stay in upper case.
constexpr std::array<std::string_view, 6> kEsclusi = {"PRESELECTION.MDB",    "SETUP.MDB",
                                                      "ARCHIVIODIPROVA.MDB", "CONVERS.MDB",
                                                      "PREFISSI.MDB",        "NARVOS2000.MDB"};

// ccur turns each quotient into a currency value: 1936.27 becomes 1 and 1000 becomes 0.5165, as
// the tests expect. A Null amount stays Null, and the rounding step iArrotCosto is cleared.
const std::string kConversioneListino =
    "UPDATE Listino SET cCostoMinimo = ccur(cCostoMinimo / " + std::string(kCambioLire) +
    "), cCostoRisposta = ccur(cCostoRisposta / " + std::string(kCambioLire) +
    "), cCostoMinuto = ccur(cCostoMinuto / " + std::string(kCambioLire) + "), iArrotCosto = 0";

// Repaint, then ProcessEvents, so the label shows the new name before the long steps block the
// loop.
void MostraListino(UpdateContext& ctx, const std::string& name) {
  ctx.view.SetMessage("Aggiornamento listino: " + name);
  ctx.view.Repaint();
  ctx.view.ProcessEvents();
}

// The three steps, in their order.
void AggiornaListino(UpdateContext& ctx, db::Connection& listino) {
  AggiornaPrefissi(listino, ctx.program_folder);
  ConvertiCampo(listino);
  ConvertiInEuro(listino, ctx.Text(103));
}

// The "....ERRORE" block of a failed price list.
void LogErrore(UpdateContext& ctx, const std::string& name, const std::exception& e) {
  ctx.Log("Listino " + name + "....ERRORE");
  ctx.Log("Descrizione:", 1);
  LogEngineErrors(ctx, e);
}

}  // namespace

bool InListaEsclusi(std::string_view file_name) {
  // For example, "Prefissi.mdb" upper-cases to "PREFISSI.MDB" and matches, while "MioPrefissi.mdb"
  // does not, since only whole names count.
  const std::string up = UpperCase(file_name);
  for (std::string_view skipped : kEsclusi) {
    if (up == skipped) return true;
  }
  return false;
}

bool IsCarrier(db::Connection& oDB) {
  try {
    // Any DbError, such as one from a closed connection, reads as not a price list.
    return oDB.TableExists("Listino");
  } catch (const db::DbError&) {
    return false;
  }
}

void ConvertiCampo(db::Connection& dbDati) { RicostruisciListino(dbDati); }

void ConvertiInEuro(db::Connection& dbDati, const std::string& lire) {
  // A file without Opzioni gets the table with this layout, so the mark can be read and written
  // below.
  if (!dbDati.TableExists("Opzioni")) {
    auto text = [](const char* name, int size, bool required) {
      db::ColumnInfo c;
      c.name = name;
      c.type = db::ColumnType::kText;
      c.size = size;
      c.nullable = !required;
      return c;
    };
    const db::ColumnInfo columns[] = {text("sSection", 50, true), text("sEntry", 50, true),
                                      text("sValue", 255, false), text("sDefault", 50, false)};
    dbDati.CreateTable("Opzioni", columns);
  }
  std::optional<db::Value> valuta = dbDati.QueryScalar(
      "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry = 'Valuta'");
  if (!valuta) {
    dbDati.Execute(kConversioneListino);
    dbDati.Execute(
        "INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Configurazione','Valuta','Euro')");
  } else if (!valuta->IsNull() && valuta->AsText() == lire) {
    dbDati.Execute(kConversioneListino);
    dbDati.Execute(
        "UPDATE Opzioni SET sValue = 'Euro' WHERE sSection = 'Configurazione' AND sEntry = "
        "'Valuta'");
  }
}

bool AggiornaListiniLocali(UpdateContext& ctx) {
  ctx.view.SetHourglass();
  ctx.view.SetMessage("Aggiornamento in corso...");
  for (const paths::DirEntry& entry : paths::ListMatching(ctx.program_folder, "*.mdb")) {
    // Dot-files, entries that are not ordinary files, and excluded names are passed over before
    // any open or message.
    if (!entry.is_regular || entry.name.front() == '.' || InListaEsclusi(entry.name)) continue;
    MostraListino(ctx, entry.name);
    const fs::path file = ctx.program_folder / entry.name;
    db::Connection* listino = nullptr;
    try {
      listino = &ctx.default_workspace.OpenFile(file, ctx.Exclusive());
    } catch (const db::DbError&) {
      ctx.Log("Listino " + entry.name + "....NON AGGIORNATO");
      continue;
    }
    if (!IsCarrier(*listino)) {
      // Discard drops the connection without a log line, so a foreign database leaves no trace.
      ctx.default_workspace.Discard(*listino);
      continue;
    }
    try {
      AggiornaListino(ctx, *listino);
    } catch (const std::exception& e) {
      // Only this file is undone. Lists already logged OK stay pending in the default workspace
      // for the caller's rollback.
      ctx.default_workspace.Undo(*listino);
      // The error block carries the full path, while the thrown text and the OK lines carry the
      // bare name.
      LogErrore(ctx, file.string(), e);
      throw UpgradeError(kErroreListino,
                         ctx.Text(109) + "\r\n" + entry.name + "\r\n" + ctx.Text(110),
                         EngineErrors(e));
    }
    ctx.Log("Listino " + entry.name + "....OK");
  }
  return true;
}

void AggiornaListinoNarvos(UpdateContext& ctx, const std::string& sNomeListino,
                           const std::string& sCarrier, Workspace& workspace) {
  // An empty name or an excluded one returns before any message or open.
  if (sCarrier.empty() || InListaEsclusi(sCarrier)) return;
  MostraListino(ctx, sCarrier);

  const fs::path file = PathFromData(sNomeListino);
  // Find is given the case-resolved path, so another spelling of a file already held still finds
  // that connection.
  db::Connection* listino = ctx.default_workspace.Find(file);
  if (!listino) listino = workspace.Find(file);
  // Remembered so that Discard and Undo touch only a connection this call opened, and a borrowed
  // one is left to its workspace.
  const bool opened_here = listino == nullptr;
  // Retry tries the open again with no limit, and only Cancel leaves the loop.
  while (!listino) {
    try {
      listino = &workspace.OpenFile(file, ctx.Exclusive());
    } catch (const db::DbError& e) {
      const Answer answer =
          ctx.view.Ask(ctx.Text(106) + "\r\n" + sNomeListino + ". \r\n" + DescribeError(e) +
                           "\r\n" + ctx.Text(107),
                       kTitoloListini, Buttons::kRetryCancel);
      if (answer == Answer::kRetry) continue;
      ctx.Log("Listino " + sCarrier + "....Impossibile aprire il file.");
      ctx.Log(DescribeError(e), 1);
      throw UpgradeError(kErroreListino, "", {DescribeError(e)});
    }
  }
  if (!IsCarrier(*listino)) {
    if (opened_here) workspace.Discard(*listino);
    return;
  }
  try {
    AggiornaListino(ctx, *listino);
  } catch (const std::exception& e) {
    if (opened_here) workspace.Undo(*listino);
    LogErrore(ctx, sNomeListino, e);
    throw UpgradeError(kErroreListino, ctx.Text(109) + "\r\n" + sCarrier + "\r\n" + ctx.Text(111),
                       EngineErrors(e));
  }
  ctx.Log("Listino " + sNomeListino + "....OK");
}

}  // namespace narvos::dbupdate
