// The serial exchanges with the hardware call buffer: line clearing, the
// status request in two parts, and the clock setting; and the checks of the
// date and time boxes whose text the clock setting sends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "recorder/link/receive.h"

namespace narvos::recorder {

// Control characters sent to the buffer.
inline constexpr char kRichiestaStato = 0x02;  // status request
inline constexpr char kAzzeraLinea = 0x13;     // line clearing; request for the second part
inline constexpr char kImpostaDataOra = 0x0F;  // set date and time
// The end of the first part of a record of models 2.0 to 4.0.
inline constexpr char kFinePrimaParte = '*';

// Model 1.1 sends its record in two parts of fixed length.
inline constexpr int16_t kHb11PrimaParte = 18;
inline constexpr int16_t kHb11SecondaParte = 2;

// The pause after each clock digit, in milliseconds.
inline constexpr int kPausaCifra = 20;

// Clears the line: empties the receive buffer, sends 0x13 and waits for a
// 0x13 to come back; the receive buffer is emptied again whatever the wait
// gave (a buffer that does not answer costs the whole time-out).
void HBAzzeraLinea(const Attesa& a, int32_t timeout_ms);

// Sends the status request and returns both parts of the reply as one text,
// empty when nothing arrived. `modello` is ModelloHB: 11 reads 18 and then 2
// characters; any other reads up to "*" and then up to a 0x13. Both parts
// use `timeout_ms`. One further character is read afterwards and dropped.
std::string RiceviHBStatus(const Attesa& a, int32_t modello, int32_t timeout_ms);

// The ten clock digits from the time box (hh:mm) and the date box
// (dd/mm/yy): hours, minutes, day, month, year. 14:05 and 13/12/26 give
// "1405131226".
std::string CifreDataOra(std::string_view ora, std::string_view data);

// Sends 0x0F, then each of `cifre` on its own followed by `pausa`(20).
void ImpostaDataOra(serial::SerialPort& port, std::string_view cifre,
                    const std::function<void(int)>& pausa);

// The date box's text is a real date "dd/mm/yy" (two-digit years: 00-29 the
// 2000s, 30-99 the 1900s): 29/02/28 is one, 31/02/26 and 29/02/27 are not.
bool DataValida(std::string_view data);
// The time box's text is a time "hh:mm" from 00:00 to 23:59.
bool OraValida(std::string_view ora);

}  // namespace narvos::recorder
