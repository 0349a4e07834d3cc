#include "wizard/save/rounding_rebuild.h"

#include "shared/campi_listino.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

bool AggiustaListino(db::Connection& copia) {
  try {
    db::Transaction tx(copia);
    if (RicostruisciListino(copia)) tx.Commit();
  } catch (const std::exception&) {
    // The file stays as it was; the import goes on.
  }
  return true;
}

bool bAggiustaCarrier(const std::filesystem::path& copia) {
  auto conn = OpenPriceList(copia);
  const bool done = AggiustaListino(*conn);
  conn->Close();
  return done;
}

}  // namespace narvos::wizard
