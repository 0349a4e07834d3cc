// The modem dialog `frmModem`: a site's modem settings (model, initialisation
// and reset strings, number to call, tone or pulse dialling, import
// attempts), kept in a state object for the whole run. The model list comes
// from `modem.dat` in the program's own folder, read once, at the first use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder/dialogs/lista.h"
#include "recorder/dialogs/vista.h"
#include "recorder/link/connessione.h"
#include "recorder/services.h"

namespace narvos::recorder {

struct StatoModem {
  Lista modelli;                           // cboModem: the models of modem.dat
  std::vector<std::string> stringhe_init;  // the init-string list, by model
  std::string stringa_init;                // txtStringaInit
  std::string stringa_reset = "&F";        // txtStringaReset
  std::string telefono;                    // txtTelefono, without the dial command
  std::string tent_impor = "6";            // txtTentImpor
  bool toni = true;                        // optToni (else optImpulsi)

  bool operator==(const StatoModem&) const = default;
};

enum class CampoModem { kTelefono, kTentImpor, kStringaInit, kStringaReset };

class Modem {
 public:
  static constexpr std::size_t kLunghezzaTelefono = 20;
  // The model listed when modem.dat gives none, and its string.
  static constexpr char kStringaGenerico[] = "X3S0=0&M5&K0&C1&D2&R1";

  Modem(StatoModem& stato, MessageBoxes& messages, Testi testi, std::filesystem::path cartella)
      : s_(stato), messages_(messages), testi_(std::move(testi)), cartella_(std::move(cartella)) {}
  void Collega(VistaDialogo<CampoModem>* view) { view_ = view; }
  StatoModem& stato() { return s_; }
  const StatoModem& stato() const { return s_; }

  // Form_Load at the first call: the models of modem.dat (or "Generico"
  // with its built-in string), the first one selected.
  void Carica();
  bool caricato() const { return caricato_; }

  void RegisterUndo();
  // Selects model `indice`: its initialisation string replaces the text of
  // txtStringaInit.
  void cboModem_Click(int indice);
  // The five checks (10502 to 10506), then CR, LF or NUL in the strings or
  // the number (10740); the dialog hides when all pass.
  void OK_Click();
  void Annulla_Click();

  // The values the dialogue dials with.
  ParametriModem Parametri() const;
  // The first of the values that a site's save writes (model, strings,
  // number, attempts) holding a character the settings file cannot take
  // (HaCaratteriNonValidi): the caption of its box, without its access key;
  // nullopt when none does.
  std::optional<std::string> CampoNonValido() const;

 private:
  struct Undo {
    int indice = -1;
    std::string telefono, tent_impor, stringa_init, stringa_reset;
    bool toni = true;
  };

  StatoModem& s_;
  MessageBoxes& messages_;
  Testi testi_;
  std::filesystem::path cartella_;
  VistaDialogo<CampoModem>* view_ = nullptr;
  bool caricato_ = false;
  Undo undo_;
};

}  // namespace narvos::recorder
