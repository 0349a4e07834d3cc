// For tests: the costing engine pricing one call with what a product
// database holds, as the import program has each call priced, and what a
// carrier's own group charges for it, as the oracle of a set-up's result.
#pragma once

#include <filesystem>
#include <string>

#include "tools/fixtures.h"

namespace narvos::wizard::testing {

struct Costo {
  double costo;
  std::string carrier, errore;
  std::string tipo = {};  // sTipoDestinazione_c
};

// A call from extension `derivato` of site `sito` to `numero`, on a weekday
// morning (Wednesday 12 March 2025, 10:15), two minutes long, costed by the
// engine on the product database `path` (a SQLite file).
Costo CostaChiamata(const std::filesystem::path& path, const std::string& sito,
                    const std::string& derivato, const std::string& numero);

// The same on a server product database behind the data source `dsn`,
// with its login.
Costo CostaChiamataSulServer(const std::string& dsn, const std::string& login,
                             const std::string& password, const std::string& sito,
                             const std::string& derivato, const std::string& numero);

// A generated installation of a model (built in a folder of the caller's),
// as the oracle of what a carrier's own group charges for a call.
class InstallazioneDiRiferimento {
 public:
  InstallazioneDiRiferimento(const std::filesystem::path& dir, const fixtures::FixtureModel& model);

  // The call to `numero` from the model's first site costed when the site's
  // only rule sends the calls of `gruppo` to `carrier`.
  Costo CostoDelGruppo(const std::string& carrier, const std::string& gruppo,
                       const std::string& numero);

 private:
  fixtures::FixtureModel model_;
  fixtures::ProgramFolder folder_;
};

}  // namespace narvos::wizard::testing
