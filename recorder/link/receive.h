// The receive routines of the serial link (`modComExtension`): waits on the
// program's one serial port for a number of characters or for an expected
// text, with a time-out in milliseconds and a cancel flag.
//
// All three share one polling loop. Each pass checks the cancel flag, then
// leaves when it is set, when the elapsed time has reached the time-out or
// when the goal is met; otherwise it takes the elapsed time (tick count minus
// the start value, modulo 2^32), waits on the port for at most
// `pass_wait_ms` (so the loop never spins a core), yields to the window
// system, reads at most one character and checks the goal. The result is 3
// when the cancel flag is set at the end, else 1 when the elapsed time at
// the last check reached the time-out, else 2: a goal met in the pass that
// reached the time-out still gives 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "platform/tick_clock.h"

namespace narvos::recorder {

// Results of a wait, with the values the callers compare.
enum class Esito : int16_t {
  kTimeout = 1,    // the time ran out before the goal was met
  kFatto = 2,      // the characters were read, or the text received
  kAnnullato = 3,  // the cancel flag was set
};

// What a wait works with. The port, clock and functions outlive the wait.
struct Attesa {
  serial::SerialPort& port;
  TickClock& clock;
  // Reads the cancel flag (`Cancel` of the connection dialog).
  std::function<bool()> annullato;
  // Lets pending window events run (how a click on Annulla is seen).
  std::function<void()> cedi;
  // The longest a pass waits on the port for a character.
  int pass_wait_ms = 5;
};

// Reads `count` characters one at a time and appends them to `text` (not
// emptied first). A count of 0 (or less) is met at once.
Esito LeggiCaratteri(const Attesa& a, int32_t timeout_ms, int16_t count, std::string& text);
// Reads until `expected` has arrived (anywhere in what was read, exact
// comparison); the characters read stay inside the call.
Esito AttendiRisposta(const Attesa& a, int32_t timeout_ms, std::string_view expected);
// As AttendiRisposta, but the characters read are appended to `text` (not
// emptied first), and `expected` is looked for in the whole of it.
Esito AttendiStringa(const Attesa& a, int32_t timeout_ms, std::string_view expected,
                     std::string& text);

}  // namespace narvos::recorder
