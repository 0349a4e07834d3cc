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
  // `testo` with each file of the private folder it names (a cause names
  // the file it concerns, SQLite's the file it opened) named where the user
  // finds it: under its name in the collection folder.
  std::string DoveSiTrova(std::string_view testo) const {
    std::string out(testo);
    if (cartella.empty()) return out;
    const std::string privata = cartella.string(), finale = raccolta.string();
    for (size_t at = out.find(privata); at != std::string::npos;
         at = out.find(privata, at + finale.size())) {
      out.replace(at, privata.size(), finale);
    }
    return out;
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
  // the report and the list, the files it names where the user finds them.
  void Errore(std::string_view passo, std::string_view causa) {
    Scrivi(Testo(kTestoErrore) + std::string(passo) + ": " + DoveSiTrova(causa));
  }
};

}  // namespace narvos::diag
