/*
 * Supplies the fixtures for the carrier page tests: a product database, INI files and a French
 * prefix database under home_, small price lists with chosen tariffs, and a fixture that starts
 * the wizard on them and moves between pages. SetUp writes the files that each Avvia then starts
 * the wizard over. Entra, Carrier and Scegli drive the fake views, and PaginaVisibile reports
 * which pages ended up shown. FotografaStato copies the state fields the pages write, so a test
 * can compare them before and after an action.
 */
#include "wizard/pages/pagine_carrier_test_support.h"

#include "schema/schema.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard::testing {

namespace fs = std::filesystem;
using fixtures::SmallPriceList;
using narvos::testing::WriteBytes;

namespace {

// The five values are bound by position, so the argument order must match the column list, e.g.
// "39" goes to sNazione.
void Destinazione(db::Connection& conn, const char* nazione, const char* area, const char* naz,
                  const char* descr, const char* tipo) {
  db::Value p[] = {nazione, area, naz, descr, tipo};
  conn.Execute(
      "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
      "VALUES (?, ?, ?, ?, ?)",
      p);
}

}  // namespace

// Copied field by field; a WizardState field not listed here is left out of the snapshot.
StatoMostrato FotografaStato(const WizardState& s) {
  StatoMostrato m;
  m.TipoSessione = s.TipoSessione;
  m.frmArea = s.frmArea;
  m.frmCarrier = s.frmCarrier;
  m.asFileCarrier = s.asFileCarrier;
  m.sCarrierUrbano = s.sCarrierUrbano;
  m.sCarrierPrincipale = s.sCarrierPrincipale;
  m.vFileCarrierUrbano = s.vFileCarrierUrbano;
  m.vFileCarrierPrincipale = s.vFileCarrierPrincipale;
  m.voceCarrierUrbano = s.voceCarrierUrbano;
  m.sGruppoLocali = s.sGruppoLocali;
  m.bHaLocali = s.bHaLocali;
  m.bOEMScatti = s.bOEMScatti;
  m.bTariffazioneAScatti = s.bTariffazioneAScatti;
  m.rCostoScatto = s.rCostoScatto;
  m.bHaNazionali = s.bHaNazionali;
  m.bHaAdiacenti = s.bHaAdiacenti;
  m.bHaRegionali = s.bHaRegionali;
  m.frmProprietaCarrier = s.frmProprietaCarrier;
  m.frmSceltaUrbano = s.frmSceltaUrbano;
  m.frmSceltaRegionali = s.frmSceltaRegionali;
  m.frmSceltaGruppoAdiacenti = s.frmSceltaGruppoAdiacenti;
  return m;
}

SmallPriceList ConUrbane(std::string nome) { return fixtures::PriceListWithUrbanTariff(nome); }

SmallPriceList SoloNazionali(std::string nome) {
  SmallPriceList s;
  s.carriers = {std::move(nome)};
  s.destinazioni = {{"39", "02", "Locali"}, {"39", "06", "Nazionali"}};
  s.gruppi = {{"Urbana", "39", "02"}, {"Nazionale", "39", "06"}};
  s.prezzi = {{"Nazionale"}};  // the urban group has no tariff
  return s;
}

// The only priced group sits on a Cellulari destination, a type that Tipi does not name.
SmallPriceList SenzaTariffe(std::string nome) {
  SmallPriceList s;
  s.carriers = {std::move(nome)};
  s.destinazioni = {{"39", "335", "Cellulari"}};
  s.gruppi = {{"Mobile", "39", "335"}};
  s.prezzi = {{"Mobile"}};
  return s;
}

// The national group is always priced; e.g. Speciali("Alfa", true, false) prices Nazionale and
// Regionale, while Vicina has a group but no price.
SmallPriceList Speciali(std::string nome, bool regionali, bool adiacenti) {
  SmallPriceList s;
  s.carriers = {std::move(nome)};
  s.destinazioni = {
      {"39", "06", "Nazionali"}, {"39", "035", "Regionali"}, {"39", "0331", "Adiacenti"}};
  s.gruppi = {{"Nazionale", "39", "06"}, {"Regionale", "39", "035"}, {"Vicina", "39", "0331"}};
  s.prezzi = {{"Nazionale"}};
  if (regionali) s.prezzi.push_back({"Regionale"});
  if (adiacenti) s.prezzi.push_back({"Vicina"});
  return s;
}

void PagineCarrierTest::SetUp() {
  fs::create_directories(home_);
  // The INI points the product at Narvos2000.mdb, the database created below.
  WriteBytes(home_ / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  // Francia here matches the International/Francia folder that gets its own prefix database below.
  WriteBytes(home_ / "International.ini", "[General]\r\nNation=Francia\r\n");
  {
    auto conn = schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
    // SQLite then skips the sync on each write, which speeds up building the fixture.
    conn->Execute("PRAGMA synchronous=OFF");
    conn->Execute(
        "INSERT INTO Siti (sCodice, sCountryId, sAreaLocale) VALUES ('01', 'Italia', 'Roma')");
    Destinazione(*conn, "39", "02", "Italia", "Milano", "Locali");
    Destinazione(*conn, "39", "06", "Italia", "Roma", "Nazionali");
    Destinazione(*conn, "39", "011", "Italia", "Torino", "Nazionali");
    Destinazione(*conn, "39", "0", "Italia", "-", "Nazionali");
    Destinazione(*conn, "39", "335", "Italia", "Rete mobile", "Cellulari");
  }
  WriteBytes(home_ / "Prefissi.mdb", "prefissi");
  fs::create_directories(home_ / "International" / "Italia");
  fs::create_directories(home_ / "International" / "Francia");
  auto prefissi =
      schema::CreatePrefissiDatabase(home_ / "International" / "Francia" / "Prefissi.mdb");
  Destinazione(*prefissi, "33", "1", "Francia", "Parigi", "Locali");
  Destinazione(*prefissi, "33", "4", "Francia", "Marsiglia", "Nazionali");
}

void PagineCarrierTest::Avvia(const std::string& edizione, const std::string& codice, int tipo) {
  // The previous wizard goes first, then the '0X' row from an earlier Avvia is deleted, so each
  // start counts only the site SetUp wrote.
  wizard_.reset();
  db::OpenSqliteFile((home_ / "Narvos2000.mdb").string())
      ->Execute("DELETE FROM Siti WHERE sCodice = '0X'");
  wizard_.emplace(home_);
  // Edizione then returns this code, e.g. "2" for the international cases of the Back table.
  wizard_->fake.texts.Override(kTestoEdizione, edizione);
  ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
  // A second site once start-up has counted one (it refuses more).
  state().cnPrincipale->Execute(
      "INSERT INTO Siti (sCodice, sCountryId, sAreaLocale) VALUES ('0X', 'Germania', 'Berlino')");
  state().sValuta = "Euro";
  state().sCodiceSito = codice;
  state().TipoSessione = tipo;
}

void PagineCarrierTest::Listino(const std::string& file, const SmallPriceList& s,
                                const fs::path& cartella) {
  // An empty folder means home_, where SetUp placed the product files.
  const fs::path dove = cartella.empty() ? home_ : cartella;
  fs::create_directories(dove);
  fixtures::WriteSmallPriceList(dove / file, s);
}

FakeView& PagineCarrierTest::MostraArea() {
  navigator().ShowNext(navigator().Form<FrmInizio>(), navigator().Form<FrmArea>());
  return vista("frmArea");
}

namespace {
// The order of this list sets both the hiding order in Entra and the order of names in
// PaginaVisibile.
constexpr const char* kPagine[] = {"frmInizio",
                                   "frmSceltaSessione",
                                   "frmDriver",
                                   "frmArea",
                                   "frmCarrier",
                                   "frmTemplate",
                                   "frmSceltaUrbano",
                                   "frmTipoTariffazione",
                                   "frmCarrierDescrizione",
                                   "frmProprietaCarrier",
                                   "frmSceltaRegionali",
                                   "frmSceltaGruppoAdiacenti",
                                   "frmCommesse",
                                   "frmFine"};
}  // namespace

// Every other page view is hidden, frmArea stays shown, and the target page is then entered
// through ShowNext from frmArea, so it activates as it would in the wizard; asking for frmArea
// itself only shows it.
void PagineCarrierTest::Entra(Page& page) {
  FrmArea& area = navigator().Form<FrmArea>();
  navigator().Show(area);
  for (const char* form : kPagine) {
    for (FakeView* v : wizard_->views.All(form)) {
      if (v->form() != "frmArea") v->Hide();
    }
  }
  if (&page != &area) navigator().ShowNext(area, page);
}

FakeView& PagineCarrierTest::Carrier() {
  vista("frmArea").Click("cmdAvanti");
  return vista("frmCarrier");
}

// The available list is read again for each name, so the index follows any change cmdAggiungi
// makes; a missing name fails the assertion and ends the loop.
void PagineCarrierTest::Scegli(const std::vector<std::string>& nomi) {
  FakeView& c = vista("frmCarrier");
  for (const std::string& nome : nomi) {
    const std::vector<std::string> voci = c.Items("lstDisponibili");
    const auto it = std::find(voci.begin(), voci.end(), nome);
    ASSERT_NE(it, voci.end()) << nome;
    c.Choose("lstDisponibili", static_cast<int>(it - voci.begin()));
    c.Click("cmdAggiungi");
  }
}

// Gives the names of the visible pages in kPagine order, joined by commas, e.g.
// "frmArea,frmCarrier", or an empty string when none is shown; only the last view of each form is
// checked.
std::string PagineCarrierTest::PaginaVisibile() const {
  std::string visibili;
  for (const char* form : kPagine) {
    FakeView* v = wizard_->views.Last(form);
    if (v != nullptr && v->IsVisible())
      visibili += (visibili.empty() ? "" : ",") + std::string(form);
  }
  return visibili;
}

}  // namespace narvos::wizard::testing
