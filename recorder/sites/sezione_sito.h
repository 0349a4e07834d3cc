// A site moved between the settings file and the dialogs: LeggiSezioneSito
// fills the site dialog and its option and modem dialogs from the site's
// section and `General` `Log`; ScriviSezioneSito gives the writes of a save
// (the `Siti` entry, every key of the section in the file's key order, `Log`
// between Storico and Modello) for the caller to apply in one replacement of
// the file.
//
// Values are read whole. A key that the section lacks leaves its controls as
// they stand; so does a device, handshake or parity code that no row has, a
// speed, data-bit, stop-bit or modem value that no list entry begins with,
// and a value out of its range (a character code outside 0-255, `Ricorrenza`
// or a warning beyond 16 bits, `Ogni` beyond 32), which reads as missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini.h"
#include "platform/db/values.h"
#include "recorder/dialogs/dettaglio.h"
#include "shared/recorder_ini.h"

namespace narvos::recorder {

// Reads site `code` into the dialogs, in the order LeggiDispositivo,
// LeggiModem, LeggiHandshake, LeggiXonXoff, LeggiBaud, LeggiBitDati,
// LeggiParita, LeggiStop, LeggiPianificazione, LeggiOpzioniDati,
// LeggiFileRecorder, LeggiParametriModem, LeggiTimeout. Selections run the
// site dialog's rules, as the user's would.
void LeggiSezioneSito(const recini::RecorderIni& ini, std::string_view code, Dettaglio& dettaglio);

// The writes of site `code` from the dialogs, `oggi` being the date of
// saving. No schedule key is written when no schedule kind is selected.
std::vector<ini::Change> ScriviSezioneSito(std::string_view code, Dettaglio& dettaglio, Date oggi);

// The seconds of `Ogni` for the schedule shown: 1 for a continuous site, the
// interval's hours and minutes, days or weeks in seconds otherwise; nullopt
// when they exceed 32 bits or no kind is selected.
std::optional<int32_t> SecondiOgni(const StatoDettaglio& s);

// The character code `Xon` or `Xoff` stores for a box and its letter: the
// letter's code less 64 when the box is ticked (Ctrl and the letter). An
// empty box counts as holding `vuoto`.
int CodiceControllo(bool ctrl, std::string_view lettera, char vuoto);

}  // namespace narvos::recorder
