// What an installation of an older release holds, for the database updater's
// demo folders and tests: the option database `setup.mdb`, the prefix list
// `preselection.mdb`, carriers' price lists of the older form (the rounding
// step `iArrotCosto` a whole number, no `Opzioni`, amounts in lire) and a
// product database in lire without the tables later releases added.
//
// Each writer creates its file (failing when it exists) or changes the one
// given, deterministically from the model; AddOlderRelease turns a complete
// program folder (BuildProgramFolder) into such an installation.
#pragma once

#include <filesystem>

#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::fixtures {

// Lire per euro: older amounts are the generated euro amounts times this,
// rounded to whole lire.
inline constexpr double kLirePerEuro = 1936.27;

// `setup.mdb`: a settings table `Opzioni` holding the entry (`swing`,
// `abilita`) with the value "0".
void WriteSetupDatabase(const std::filesystem::path& path);

// `preselection.mdb`: the table `prefissiinterconnessione` (lPKId, sPrefisso,
// sDescrizione), one row per interconnection prefix: the model's carriers'
// prefixes and a few more.
void WritePreselectionDatabase(const std::filesystem::path& path, const FixtureModel& model);

// A carrier's price list in the older form: the rows of WritePriceList with
// every amount in whole lire, `iArrotCosto` a LONG in its place among the
// columns (the rounding step in lire) and no `Opzioni` table.
void WriteOlderPriceList(const std::filesystem::path& path, const FixtureModel& model,
                         size_t carrier_index);

// Turns the product database into one of the older release, in the caller's
// connection (no transaction of its own): `ConfrontoCarrier` and
// `PrefissiInterconnessione` dropped, (`Configurazione`, `Valuta`) "Lire",
// the tally options at older values (`swing`: `costo` "1", `durata` "00.00",
// `numeri` "5"), no extension keeping tallies (`bSwing` 0), site logs on,
// a few `Eventi` rows, one `CarrSitiApp` row per site and `StampaPercentuali`
// rows, with amounts in lire.
void WriteOlderProductRows(db::Connection& product, const FixtureModel& model);

// The whole folder: `setup.mdb` and `preselection.mdb` in the program folder,
// one older-form price list per carrier in the program folder (the carrier's
// file name), the working copies in WorkDir/Carrier replaced by older-form
// ones, and the product database changed by WriteOlderProductRows.
void AddOlderRelease(const ProgramFolder& folder, const FixtureModel& model);

}  // namespace narvos::fixtures
