// The library's texts (language 1040) that the directory collections, the
// reference loading and the attribution steps use, by their string numbers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/collezione.h"

namespace narvos::engine {

// The text of string `numero` of the library's string table; the empty text
// for a number the table does not hold.
std::string TestoAnagrafica(int numero);

}  // namespace narvos::engine
