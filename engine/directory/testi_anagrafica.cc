/*
 * Gets a directory text by its number from the engine's string table.
 */
#include "engine/directory/testi_anagrafica.h"

#include "callengine_strings.h"

namespace narvos::engine {

std::string TestoAnagrafica(int numero) {
  return strings::CallengineStringTable().LoadResString(numero);
}

}  // namespace narvos::engine
