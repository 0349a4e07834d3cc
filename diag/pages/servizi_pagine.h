// The services the collector's pages are given: message boxes, the save
// dialog, the programs they start, the texts, the collection's environment
// and the end of the program. Tests script every one of them, so no real
// modal box or dialog is ever shown to them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "diag/collection/crea_file_dati.h"
#include "diag/collection/servizi.h"

namespace narvos::diag {

enum class IconaMessaggio { kInformazione, kAttenzione };

class Messaggi {
 public:
  virtual ~Messaggi() = default;
  // A box with OK only; returns once it is closed.
  virtual void Mostra(const std::string& testo, const std::string& titolo,
                      IconaMessaggio icona) = 0;
};

// The save dialog as the collection page sets it up: a default extension,
// the filter (description and pattern), the folder it starts in and the
// proposed name; the dialog asks before replacing a file, hides read-only
// files and accepts only a path whose folder exists.
struct RichiestaSalvataggio {
  std::string estensione;   // "cab"
  std::string descrizione;  // "Archivio di Narvo's Info (*.cab)"
  std::string modello;      // "*.cab"
  std::filesystem::path cartella;
  std::string nome;  // "vinfo.cab"
};

class DialogoFile {
 public:
  virtual ~DialogoFile() = default;
  // The chosen path, or nullopt when the user cancelled.
  virtual std::optional<std::filesystem::path> Salva(const RichiestaSalvataggio& richiesta) = 0;
};

struct ServiziPagine {
  std::filesystem::path cartella_programma;
  Testi testi;  // the string table as loaded
  Messaggi* messaggi = nullptr;
  DialogoFile* dialogo = nullptr;
  Programmi* programmi = nullptr;
  AmbienteVersioni versioni;
  std::function<void()> termina;  // ends the program once control is back in its loop
  // Whether the program was asked to stop (SIGTERM, SIGINT): the collection
  // ends at its next yield (AmbienteRaccolta::fermata), then the program.
  std::function<bool()> fermata;
};

}  // namespace narvos::diag
