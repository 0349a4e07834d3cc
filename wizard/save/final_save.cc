#include "wizard/save/final_save.h"

#include <algorithm>
#include <exception>

#include "platform/paths.h"
#include "wizard/carriers/verifica_listino.h"
#include "wizard/save/cleaning.h"
#include "wizard/save/country_switch.h"
#include "wizard/save/save_common.h"
#include "wizard/util/utilities.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// The failures of one save: kept for the summary and written to the log as
// they happen.
class Fallimenti {
 public:
  Fallimenti(std::vector<Fallimento>& elenco, const fs::path& program_folder, const Texts& texts)
      : elenco_(elenco), program_folder_(program_folder), texts_(texts) {}

  void Aggiungi(Fallimento f) {
    std::string riga = TestoPasso(f, texts_);
    if (!f.errore.empty()) riga += ": " + CausaSuUnaRiga(f.errore);
    if (!program_folder_.empty()) ScriviLog(program_folder_, riga);
    elenco_.push_back(std::move(f));
  }

  // Runs one step; its error abandons it and is kept as the step's failure.
  template <class Step>
  void Esegui(Passo passo, const Step& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Aggiungi({passo, "", e.what()});
    } catch (...) {
      Aggiungi({passo, "", "?"});
    }
  }

 private:
  std::vector<Fallimento>& elenco_;
  const fs::path& program_folder_;
  const Texts& texts_;
};

// What the cleaning and the import read of a price list, each table to its
// end. The tables' own keys play no part: not every delivered file has them.
constexpr const char* kLettureListino[] = {
    "SELECT sDescrizioneNaz, sDescrizioneArea, sNazione, sArea, sTipo, rLat, rLong "
    "FROM Destinazioni",
    "SELECT * FROM Carrier",
    "SELECT sGruppoDest_e, sGruppoDist_e, sGruppoFasce_e, sGruppoDurate_e, iArrotCosto "
    "FROM Listino",
    "SELECT sDenominazione, sNazione, sArea FROM GruppoDiDestinazioni",
    "SELECT sDenominazione, sDescrizioneDistanza, lDa, lA FROM GruppoDiDistanze",
    "SELECT sDescrizione, dValiditaDal, dValiditaAl FROM GruppoDiFasce",
    "SELECT sGruppoFasce, sDenominazione, dDa, dA, lColore, iTipoGiorno FROM FasceOrarie",
    "SELECT sDenominazione, sDescrizioneDurata, lDa, lA FROM GruppoDiDurate",
};

// Why the price list at `path` cannot be read as the save reads it;
// nullopt when it can.
std::optional<std::string> CausaIllegibile(const fs::path& path) {
  try {
    auto conn = ApriSolaLettura(path);
    for (const char* sql : kLettureListino) {
      for (auto cur = conn->Query(sql); !cur->Eof(); cur->MoveNext()) {
        for (int i = 0; i < cur->ColumnCount(); ++i) (void)cur->Get(i);
      }
    }
    conn->Close();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!VerificaDatabaseCarrier(path)) return std::string("the table Carrier names no carrier");
  return std::nullopt;
}

const EsitoImportazione* Importazione(const EsitoSalvataggio& esito, const std::string& file) {
  for (const EsitoImportazione& e : esito.importazioni) {
    if (e.file == file) return &e;
  }
  return nullptr;
}

}  // namespace

EsitoSalvataggio Salva(db::Connection& conn, const DatiSalvataggio& dati, const PassiEsterni& passi,
                       const Services& services, SavePage& page) {
  EsitoSalvataggio esito;
  Fallimenti falliti(esito.fallimenti, dati.program_folder, services.texts);
  const bool completa = dati.tipo_sessione == kSessioneCompleta;
  if (dati.cambio_nazione) {
    esito.nazione_non_valida = VerificaCartellaNazione(dati.nazione, services.texts);
    if (esito.nazione_non_valida) return esito;
  }

  if (completa && passi.collegamento_avvio) {
    falliti.Esegui(Passo::kCollegamenti, passi.collegamento_avvio);
  }
  page.SetProgress(3);

  if (dati.cambio_nazione) {
    CambiaNazione(conn, dati.tipo_sessione, dati.nazione, services.texts);
  }
  falliti.Esegui(Passo::kPulizia, [&] {
    PulisciNarvos(conn, {dati.tipo_sessione, dati.cartella_listini, dati.file_scelti},
                  services.texts, page);
  });
  esito.spostamento = SpostaCopieDiLavoro(dati.work_dir, services);

  page.SetOperation(services.texts.Load(kTestoSalvataggioSito));
  const bool due = dati.DueListini();
  falliti.Esegui(Passo::kSito, [&] {
    SalvaSito(conn, dati.sito, services.texts,
              due ? std::optional<std::string>(dati.carrier_urbano) : std::nullopt);
  });

  for (const std::string& file : dati.file_scelti) {
    page.SetOperation(services.texts.Load(kTestoSalvataggioCarrier) + file);
    DatiImportazione importazione;
    importazione.listino = dati.program_folder / file;
    importazione.work_dir = dati.work_dir;
    importazione.listini_scelti = static_cast<int>(dati.file_scelti.size());
    if (dati.adattamenti) importazione.adattamenti = &*dati.adattamenti;
    esito.importazioni.push_back(bCaricaTariffe(conn, importazione, services, page));
    const EsitoImportazione& fatta = esito.importazioni.back();
    if (fatta.fallita()) falliti.Aggiungi({Passo::kImportazione, file, fatta.errore});
  }

  const EsitoImportazione* urbano = Importazione(esito, dati.file_urbano);
  if (due && urbano != nullptr) {
    falliti.Esegui(Passo::kSito, [&] {
      AggiornaCarrierDiRiferimento(conn, dati.sito, dati.carrier_urbano, urbano->nome_registrato);
    });
  }

  falliti.Esegui(Passo::kAssegnazioni, [&] {
    DatiAssegnazioni a = dati.assegnazioni;
    if (urbano != nullptr && urbano->gruppo_locali) a.gruppo_locali = *urbano->gruppo_locali;
    a.principale = CarrierAssegnato::Da(dati.file_principale, dati.carrier_principale,
                                        Importazione(esito, dati.file_principale));
    if (due) a.urbano = CarrierAssegnato::Da(dati.file_urbano, dati.carrier_urbano, urbano);
    SalvaCarrierSiti(conn, a, services.texts);
  });
  page.SetProgress(95);

  if (dati.tipo_sessione != kSessioneSoloTariffe && passi.collegamenti_miner) {
    falliti.Esegui(Passo::kCollegamenti, passi.collegamenti_miner);
  }
  page.SetProgress(100);
  return esito;
}

std::string TestoPasso(const Fallimento& f, const Texts& texts) {
  switch (f.passo) {
    case Passo::kPulizia:
      return texts.Load(kTestoPulizia);
    case Passo::kSito:
      return texts.Load(kTestoSito);
    case Passo::kImportazione:
      return texts.Load(kTestoSalvataggioCarrier) + f.file;
    case Passo::kAssegnazioni:
      return texts.Load(kTestoAssegnazioni);
    case Passo::kCollegamenti:
      return texts.Load(kTestoCollegamenti);
  }
  return {};
}

std::string CausaSuUnaRiga(std::string_view errore) {
  std::string riga(errore);
  for (char& c : riga) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return riga;
}

std::optional<std::string> VerificaListiniScelti(const DatiSalvataggio& dati, const Texts& texts) {
  std::vector<fs::path> cartelle = {dati.cartella_listini};
  if (!dati.cambio_nazione && !dati.program_folder.empty() &&
      paths::ResolvePathNoCase(dati.program_folder) !=
          paths::ResolvePathNoCase(dati.cartella_listini)) {
    cartelle.push_back(dati.program_folder);
  }
  for (const fs::path& cartella : cartelle) {
    for (const std::string& file : dati.file_scelti) {
      const fs::path path = paths::ResolvePathNoCase(cartella / file);
      const std::optional<std::string> causa = CausaIllegibile(path);
      if (!causa) continue;
      std::string testo = texts.Load(kTestoListinoIllegibile);
      for (const auto& [segnaposto, valore] :
           {std::pair<std::string_view, std::string>{"%1", path.string()},
            {"%2", CausaSuUnaRiga(*causa)}}) {
        const size_t at = testo.find(segnaposto);
        if (at != std::string::npos) testo.replace(at, segnaposto.size(), valore);
      }
      return testo;
    }
  }
  return std::nullopt;
}

std::string RiepilogoSalvataggio(const EsitoSalvataggio& esito, const Texts& texts) {
  if (esito.fallimenti.empty()) return texts.Load(kTestoTerminato);
  std::vector<Fallimento> falliti = esito.fallimenti;
  std::stable_sort(falliti.begin(), falliti.end(),
                   [](const Fallimento& a, const Fallimento& b) { return a.passo < b.passo; });
  // Each step's line once, where it first failed, with the causes under it.
  struct Riga {
    std::string passo;
    std::vector<std::string> cause;
  };
  std::vector<Riga> righe;
  for (const Fallimento& f : falliti) {
    std::string passo = TestoPasso(f, texts);
    auto riga =
        std::find_if(righe.begin(), righe.end(), [&](const Riga& r) { return r.passo == passo; });
    if (riga == righe.end()) riga = righe.insert(righe.end(), {std::move(passo), {}});
    if (f.errore.empty()) continue;
    std::string causa = CausaSuUnaRiga(f.errore);
    if (std::find(riga->cause.begin(), riga->cause.end(), causa) == riga->cause.end()) {
      riga->cause.push_back(std::move(causa));
    }
  }
  std::string testo = texts.Load(kTestoNonTerminato);
  for (const Riga& r : righe) {
    testo += "\n" + r.passo;
    for (const std::string& causa : r.cause) testo += "\n    " + causa;
  }
  return testo;
}

std::string MessaggioFinale(const std::string& riepilogo, size_t siti, const Texts& texts) {
  if (siti == 1) return riepilogo;
  return riepilogo + "\n" + texts.Load(kTestoAltriCentralini);
}

}  // namespace narvos::wizard
