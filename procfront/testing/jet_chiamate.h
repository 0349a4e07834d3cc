// The calls the selection tests select from: a few hundred rows whose
// values lie at the edges Jet's meaning turns on (Null in every kind of
// column, empty texts, letters differing by case and accented capitals,
// the wildcards of LIKE in the data, halves for rounding, whole numbers at
// the ends of CInt and CLng, times around midnight and month ends). The
// same rows every time.
#pragma once

#include <vector>

#include "platform/db/db.h"
#include "procfront/testing/jet_selezione.h"

namespace narvos::procfront::jet {

// The columns of Chiamate the selections name, lPKId first, with their kinds.
std::vector<ColonnaChiamate> ColonneSelezionabili();

// The calls, as Valore rows in the order of ColonneSelezionabili(), with
// keys 1 to `quante`.
Tabella ChiamateDiProva(int quante = 300);

// Replaces every call of the product database `conn` opens with `t`'s rows,
// the columns `t` does not hold left Null.
void ScriviChiamate(db::Connection& conn, const Tabella& t);

// The day the date macros of the selections are evaluated on: 1 March 2025.
double OggiDiProva();

}  // namespace narvos::procfront::jet
