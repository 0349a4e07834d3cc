// The library's texts (language 1040) that the directory collections, the
// reference loading and the attribution steps use, by their string numbers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/collezione.h"

namespace narvos::engine {

// The text of string `numero` of the library's string table; the empty text
// for a number the table does not hold.
std::string TestoAnagrafica(int numero);

// An extension, contact or tally row that could not be written at a chunk
// commit: the object-error base plus this library's own offset.
inline constexpr int32_t kErrSalvataggioAnagrafica = NumeroErroreOggetto(1046);

}  // namespace narvos::engine
