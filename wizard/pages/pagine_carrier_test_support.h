// For the carrier pages' tests: a started wizard over a program folder of
// the test's own, with a product database holding a site and destinations,
// the folder `International` with a second country, and price lists of a
// chosen shape written where a test asks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "shared/test_key_store.h"
#include "tools/small_price_list.h"
#include "wizard/frame/navigator.h"
#include "wizard/testing/fake_wizard.h"

namespace narvos::wizard::testing {

// The carrier part's values of the shared state at one moment.
struct StatoMostrato {
  int TipoSessione = kSessioneNessuna;
  StatoFrmArea frmArea;
  StatoFrmCarrier frmCarrier;
  std::vector<std::string> asFileCarrier;
  std::string sCarrierUrbano, sCarrierPrincipale;
  std::string vFileCarrierUrbano, vFileCarrierPrincipale;
  VoceCarrier voceCarrierUrbano;
  std::string sGruppoLocali;
  bool bHaLocali = false;
  bool bOEMScatti = false;
  bool bTariffazioneAScatti = false;
  double rCostoScatto = 0;
  bool bHaNazionali = false;
  bool bHaAdiacenti = false;
  bool bHaRegionali = false;
  StatoFrmProprietaCarrier frmProprietaCarrier;
  StatoFrmGruppi frmSceltaUrbano, frmSceltaRegionali, frmSceltaGruppoAdiacenti;

  bool operator==(const StatoMostrato&) const = default;
};
StatoMostrato FotografaStato(const WizardState& s);

// Price lists of the shapes the carrier steps tell apart (currency "Euro").
fixtures::SmallPriceList ConUrbane(std::string nome);      // urban and national tariffs
fixtures::SmallPriceList SoloNazionali(std::string nome);  // national tariffs only
fixtures::SmallPriceList SenzaTariffe(std::string nome);   // neither
// National, regional and adjacent tariffs as asked, no urban one.
fixtures::SmallPriceList Speciali(std::string nome, bool regionali, bool adiacenti);

class PagineCarrierTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the wizard with the edition code `edizione`, the site `codice`
  // current and the session kind `tipo`; the system currency is "Euro".
  void Avvia(const std::string& edizione = "1", const std::string& codice = "01",
             int tipo = kSessioneCompleta);
  // Writes a price list into `cartella` (the program folder when empty).
  void Listino(const std::string& file, const fixtures::SmallPriceList& s,
               const std::filesystem::path& cartella = {});
  // Shows the country and area page as the driver pages do.
  FakeView& MostraArea();
  // Shows `page` alone, entered from the country and area page (whose
  // activation runs first when it was not the active page).
  void Entra(Page& page);
  // The area page's Next, then the carrier page.
  FakeView& Carrier();
  // Moves the available carriers with these names (the first of each
  // name) to the chosen list.
  void Scegli(const std::vector<std::string>& nomi);
  // The page now shown (exactly one is).
  std::string PaginaVisibile() const;

  WizardState& state() { return wizard_->state(); }
  Navigator& navigator() { return wizard_->navigator(); }
  FakeView& vista(std::string_view form) { return *wizard_->views.Last(form); }
  const std::vector<Message>& messaggi() { return wizard_->fake.messages.shown(); }
  FakeServices& fake() { return wizard_->fake; }

  narvos::testing::TempDir dir_;
  std::filesystem::path home_ = dir_.path() / "prog";
  TestKeyStore keys_;
  narvos::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  std::optional<FakeWizard> wizard_;
};

}  // namespace narvos::wizard::testing
