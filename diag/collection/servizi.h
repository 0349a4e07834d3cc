// What the collection and the pages are given of the world outside them:
// the page's status label and information list, message boxes, pending
// window events and the programs they start (the packer, the mail program).
// The program passes the real ones; tests pass their own.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace narvos::diag {

// The program's texts by string number (the empty text for a missing one).
using Testi = std::function<std::string(int)>;

// The collection page as the run sees it.
class VistaRaccolta {
 public:
  virtual ~VistaRaccolta() = default;
  // `lblStato`: its caption, in bold or not.
  virtual void ImpostaStato(const std::string& testo, bool grassetto) = 0;
  // `lstInfo`: appends a line.
  virtual void AggiungiInfo(const std::string& riga) = 0;
  // `lstInfo`: redraws it.
  virtual void RidisegnaInfo() = 0;
  // Processes pending window events.
  virtual void ElaboraEventi() = 0;
  // A message box with the information icon and OK.
  virtual void Messaggio(const std::string& testo, const std::string& titolo) = 0;
  // The packer runs (true) or has ended (false): while it runs, Annulla
  // stops it.
  virtual void ArchiviazioneInCorso(bool /*in_corso*/) {}
  // Whether Annulla was pressed while the packer ran.
  virtual bool ArchiviazioneAnnullata() const { return false; }
};

// How a started program ended.
struct EsitoProgramma {
  std::error_code avvio;    // why it did not start (ENOENT: not found on PATH)
  int stato = -1;           // its exit status once it ran
  bool interrotto = false;  // stopped, because `attesa` said so
  bool avviato() const { return !avvio; }
};

// How a program runs, beyond its arguments.
struct ModoEsecuzione {
  // A folder descriptor: the program starts in that folder, so that the
  // names it is given lead into the very folder held, whatever its name by
  // then. -1: this program's working folder.
  int cartella = -1;
  // The program is killed when this one ends, never left running alone.
  bool termina_con_noi = false;
};

class Programmi {
 public:
  virtual ~Programmi() = default;
  // Finds `nome` on PATH, starts it with `argomenti` (an argument vector, no
  // shell) and returns once it has ended, calling `attesa` every few
  // milliseconds meanwhile so that window events run; when `attesa`
  // returns false the program is stopped (killed with whatever it started)
  // and the result says `interrotto`.
  virtual EsitoProgramma Esegui(std::string_view nome, std::span<const std::string> argomenti,
                                const std::function<bool()>& attesa,
                                const ModoEsecuzione& modo) = 0;
};

// The programs of PATH, through platform/process.h.
class ProgrammiDiSistema : public Programmi {
 public:
  EsitoProgramma Esegui(std::string_view nome, std::span<const std::string> argomenti,
                        const std::function<bool()>& attesa, const ModoEsecuzione& modo) override;
};

}  // namespace narvos::diag
