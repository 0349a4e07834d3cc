#include "wizard/save/final_save.h"

#include <algorithm>
#include <exception>

#include "wizard/save/cleaning.h"
#include "wizard/save/country_switch.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace {

// Runs one step; its error abandons it and is kept as the step's failure.
template <class Step>
void Esegui(std::vector<Fallimento>& fallimenti, Passo passo, const Step& step) {
  try {
    step();
  } catch (const std::exception& e) {
    fallimenti.push_back({passo, "", e.what()});
  } catch (...) {
    fallimenti.push_back({passo, "", "?"});
  }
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
  std::vector<Fallimento>& falliti = esito.fallimenti;
  const bool completa = dati.tipo_sessione == kSessioneCompleta;
  if (dati.cambio_nazione) {
    esito.nazione_non_valida = VerificaCartellaNazione(dati.nazione, services.texts);
    if (esito.nazione_non_valida) return esito;
  }

  if (completa && passi.collegamento_avvio) {
    Esegui(falliti, Passo::kCollegamenti, passi.collegamento_avvio);
  }
  page.SetProgress(3);

  if (dati.cambio_nazione) {
    CambiaNazione(conn, dati.tipo_sessione, dati.nazione, services.texts);
  }
  Esegui(falliti, Passo::kPulizia, [&] {
    PulisciNarvos(conn, {dati.tipo_sessione, dati.cartella_listini, dati.file_scelti},
                  services.texts, page);
  });
  esito.spostamento = SpostaCopieDiLavoro(dati.work_dir, services);

  page.SetOperation(services.texts.Load(kTestoSalvataggioSito));
  const bool due = dati.DueListini();
  Esegui(falliti, Passo::kSito, [&] {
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
    if (fatta.fallita()) falliti.push_back({Passo::kImportazione, file, fatta.errore});
  }

  const EsitoImportazione* urbano = Importazione(esito, dati.file_urbano);
  if (due && urbano != nullptr) {
    Esegui(falliti, Passo::kSito, [&] {
      AggiornaCarrierDiRiferimento(conn, dati.sito, dati.carrier_urbano, urbano->nome_registrato);
    });
  }

  Esegui(falliti, Passo::kAssegnazioni, [&] {
    DatiAssegnazioni a = dati.assegnazioni;
    if (urbano != nullptr && urbano->gruppo_locali) a.gruppo_locali = *urbano->gruppo_locali;
    a.principale = CarrierAssegnato::Da(dati.file_principale, dati.carrier_principale,
                                        Importazione(esito, dati.file_principale));
    if (due) a.urbano = CarrierAssegnato::Da(dati.file_urbano, dati.carrier_urbano, urbano);
    SalvaCarrierSiti(conn, a, services.texts);
  });
  page.SetProgress(95);

  if (dati.tipo_sessione != kSessioneSoloTariffe && passi.collegamenti_miner) {
    Esegui(falliti, Passo::kCollegamenti, passi.collegamenti_miner);
  }
  page.SetProgress(100);
  return esito;
}

std::string RiepilogoSalvataggio(const EsitoSalvataggio& esito, const Texts& texts) {
  if (esito.fallimenti.empty()) return texts.Load(kTestoTerminato);
  std::vector<Fallimento> falliti = esito.fallimenti;
  std::stable_sort(falliti.begin(), falliti.end(),
                   [](const Fallimento& a, const Fallimento& b) { return a.passo < b.passo; });
  std::string testo = texts.Load(kTestoNonTerminato);
  std::vector<std::string> righe;
  for (const Fallimento& f : falliti) {
    std::string riga;
    switch (f.passo) {
      case Passo::kPulizia:
        riga = texts.Load(kTestoPulizia);
        break;
      case Passo::kSito:
        riga = texts.Load(kTestoSalvataggioSito);
        break;
      case Passo::kImportazione:
        riga = texts.Load(kTestoSalvataggioCarrier) + f.file;
        break;
      case Passo::kAssegnazioni:
        riga = texts.Load(kTestoAssegnazioni);
        break;
      case Passo::kCollegamenti:
        riga = texts.Load(kTestoCollegamenti);
        break;
    }
    if (std::find(righe.begin(), righe.end(), riga) != righe.end()) continue;
    testo += "\n" + riga;
    righe.push_back(std::move(riga));
  }
  return testo;
}

std::string MessaggioFinale(const std::string& riepilogo, size_t siti, const Texts& texts) {
  if (siti == 1) return riepilogo;
  return riepilogo + "\n" + texts.Load(kTestoAltriCentralini);
}

}  // namespace narvos::wizard
