// What the steps of the collection run share: the folders, the page, the
// texts and the open report.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "diag/collection/rapporto.h"
#include "diag/collection/servizi.h"

namespace narvos::diag {

// The run's texts (string numbers).
enum TestoRaccolta : int {
  kTestoTariffeNessuna = 103,
  kTestoTariffe = 104,
  kTestoErroreConfigurazione = 106,
  kTestoErroreDatabase = 107,
  kTestoInCorso = 700,
  kTestoCartellaCreata = 701,
  kTestoCancellazione = 702,
  kTestoCopiaFile = 703,
  kTestoCopiaDriver = 704,
  kTestoScritturaInfo = 705,
  kTestoPercorsoApplicazione = 706,
  kTestoCopiaCarrier = 707,
  kTestoCopiaDatabase = 708,
  kTestoCreazioneTabella = 709,
  kTestoChiamate = 710,
  kTestoEventi = 711,
  kTestoScarti = 712,
  kTestoSwing = 713,
  kTestoRegistratore = 714,
  kTestoFileDatiMancante = 716,
  kTestoCompattazione = 719,
  kTestoArchiviazione = 720,
  kTestoErroreCompressione = 721,
  kTestoCompressioneManuale = 722,
  kTestoFileDaInviare = 723,
  kTestoRapportoNonAperto = 724,
  kTestoErrore = 725,
  kTestoCartellaNonCreata = 726,
  kTestoScritturaSulDatabase = 727,
  kTestoAttenzione = 100,
};

struct Contesto {
  std::filesystem::path programma;  // the program folder
  // The collection folder `DebugInfo`, where the user finds the run's files.
  const std::filesystem::path raccolta;
  // Where the run makes its files: its private folder inside the collection
  // folder, whose files go into the collection folder when finished; empty
  // until that folder is made.
  std::filesystem::path cartella;
  VistaRaccolta& vista;
  const Testi& testi;
  Rapporto& rapporto;

  std::string Testo(int id) const { return testi(id); }
  // Where the user finds `file`: a file of the private folder under its name
  // in the collection folder, any other file where it is.
  std::filesystem::path Finale(const std::filesystem::path& file) const {
    if (!cartella.empty() && file.parent_path() == cartella) return raccolta / file.filename();
    return file;
  }
  // `lblStato`, then pending window events.
  void Stato(const std::string& testo, bool grassetto = false) {
    vista.ImpostaStato(testo, grassetto);
    vista.ElaboraEventi();
  }
  // A report line that the list gets too.
  void Scrivi(const std::string& riga) {
    rapporto.Riga(riga);
    vista.AggiungiInfo(riga);
  }
  // A step that failed and was passed over: "Errore: <passo>: <causa>" in
  // the report and the list.
  void Errore(std::string_view passo, std::string_view causa) {
    Scrivi(Testo(kTestoErrore) + std::string(passo) + ": " + std::string(causa));
  }
};

}  // namespace narvos::diag
