// What the steps of the collection run share: the folders, the page, the
// texts and the open report.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/collection/rapporto.h"
#include "diag/collection/servizi.h"
#include "platform/paths.h"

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
  kTestoRaccoltaRifiutata = 728,
  kTestoRifiutoCollegamento = 729,
  kTestoRifiutoAltroUtente = 730,
  kTestoRifiutoScrivibile = 731,
  kTestoArchiviazioneAnnullata = 732,
  kTestoRaccoltaInterrotta = 733,
  kTestoAttenzione = 100,
};

// Thrown at a yield of the run once the program was asked to stop: the run
// ends there (CreaFileDati catches it). No std::exception, so that no step
// that passes over its own failures takes it for one.
struct RaccoltaFermata {};

struct Contesto {
  std::filesystem::path programma;  // the program folder
  // The collection folder `DebugInfo`, where the user finds the run's files.
  const std::filesystem::path raccolta;
  // Where the run makes its files: its private folder inside the collection
  // folder, whose files go into the collection folder when finished; a path
  // through the folder's descriptor ("/proc/self/fd/N"), empty until that
  // folder is made.
  std::filesystem::path cartella;
  VistaRaccolta& vista;
  const Testi& testi;
  Rapporto& rapporto;
  // The product database a connection of the run holds (Access), which no
  // copy opens (see copie.h).
  std::optional<paths::FileIdentity> database;
  // The folders reached through descriptors, each path through its
  // descriptor with the folder's name as the user knows it.
  std::vector<std::pair<std::string, std::string>> nomi;
  // Whether the program was asked to stop (AmbienteRaccolta::fermata).
  std::function<bool()> fermata;

  std::string Testo(int id) const { return testi(id); }
  // Gives the folder reached through `attraverso` the name `vero` in texts.
  void Nomina(const std::filesystem::path& attraverso, const std::filesystem::path& vero) {
    nomi.emplace_back(attraverso.string(), vero.string());
  }
  // `testo` with each file reached through a descriptor named as the user
  // finds it: the private folder's files under their names in the
  // collection folder (a cause names the file it concerns, SQLite's the
  // file it opened).
  std::string DoveSiTrova(std::string_view testo) const {
    std::string out(testo);
    for (const auto& [attraverso, vero] : nomi) {
      for (size_t at = out.find(attraverso); at != std::string::npos;
           at = out.find(attraverso, at)) {
        const size_t fine = at + attraverso.size();
        // "/proc/self/fd/7" is no part of "/proc/self/fd/71".
        if (fine < out.size() && out[fine] >= '0' && out[fine] <= '9') {
          at = fine;
          continue;
        }
        out.replace(at, attraverso.size(), vero);
        at += vero.size();
      }
    }
    return out;
  }
  bool Fermata() const { return fermata && fermata(); }
  // Pending window events; then, when the program was asked to stop, the
  // end of the run (RaccoltaFermata).
  void Cedi() {
    vista.ElaboraEventi();
    if (Fermata()) throw RaccoltaFermata{};
  }
  // `lblStato`, then pending window events (Cedi).
  void Stato(const std::string& testo, bool grassetto = false) {
    vista.ImpostaStato(testo, grassetto);
    Cedi();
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
