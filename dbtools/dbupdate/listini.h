// The carriers' price lists brought up to the current release, always in
// this order: the mobile prefixes (prefissi.h), the rounding column of
// `Listino` turned into a double, and the amounts converted once from lire
// to euro. Every step is guarded (the rebuild only while the column is a
// LONG, the conversion only without the mark "Euro", prefixes refused when
// present), so a second run changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "dbtools/dbupdate/update_context.h"
#include "platform/db/db.h"

namespace narvos::dbupdate {

// Lire per euro.
inline constexpr std::string_view kCambioLire = "1936.27";

// True for a file of the program folder that is not a price list although
// delivered as a database: its whole name, upper-cased, is
// PRESELECTION.MDB, SETUP.MDB, ARCHIVIODIPROVA.MDB, CONVERS.MDB,
// PREFISSI.MDB or NARVOS2000.MDB.
bool InListaEsclusi(std::string_view file_name);

// Upgrades every price list among the program folder's "*.mdb" files, in
// name order without regard to case, in the default workspace: each file is
// opened exclusively and stays in the run's transaction. A file that cannot
// be opened is logged "....NON AGGIORNATO" and passed over; a database
// without `Listino` is closed unlogged. A failing step logs the "....ERRORE"
// block and throws UpgradeError 513. True when every file was handled.
bool AggiornaListiniLocali(UpdateContext& ctx);

// Upgrades one price list in use: `sNomeListino` is its full path as the
// product database holds it, `sCarrier` the bare name the directory search
// found for it (empty: nothing is done). The file is opened exclusively in
// `workspace`, asking whether to try again while another program holds it
// (Cancel throws UpgradeError 513 with an empty description); a file either
// workspace holds already is upgraded through that connection, without a
// question. A failing step logs the "....ERRORE" block and throws
// UpgradeError 513.
void AggiornaListinoNarvos(UpdateContext& ctx, const std::string& sNomeListino,
                           const std::string& sCarrier, Workspace& workspace);

// True when the database holds a table `Listino`; any error gives false.
bool IsCarrier(db::Connection& oDB);
// The rebuild of `Listino` (see shared/campi_listino.h); throws on failure.
void ConvertiCampo(db::Connection& dbDati);
// Converts the amounts of `Listino` to euro when the mark (`Opzioni`:
// `Configurazione`, `Valuta`) is missing or holds exactly `lire` (string
// 103, "Lire"), setting `iArrotCosto` to 0 and writing the mark "Euro"; any
// other value, Null included, changes nothing. Creates `Opzioni` when the
// file has none. Throws on failure.
void ConvertiInEuro(db::Connection& dbDati, const std::string& lire);

}  // namespace narvos::dbupdate
