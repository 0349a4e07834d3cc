// The site array of the main window (`xaSiti`, `iNumSiti`): one row per site
// of the settings file, in the order `Siti` lists them, with the grid's
// current row; the count of enabled sites and the closing rule that reads
// them; and the serial port number the call-buffer dialog takes from `Com`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/recorder_ini.h"

namespace narvos::recorder {

// One row of the array, as the grid shows its four columns.
struct RigaSito {
  std::string nome;        // column 0: the site's name (its value in Siti)
  std::string codice;      // column 1: the code, key in Siti and section name
  double abilitato = 0;    // column 2: non-zero for an enabled site
  std::string ricorrenza;  // column 3: the schedule text, "" for none

  bool operator==(const RigaSito&) const = default;
};

// The schedule texts of the recurrence list, entries 0 to 3 (strings 10724
// to 10727: Continua, Oraria, Giornaliera, Settimanale).
using TestiRicorrenza = std::array<std::string, 4>;

class ElencoSiti {
 public:
  // Reads every site that `Siti` lists, however long the list: the name
  // ("0" when its entry has no value), the number of `SitoAbilitato` (0 when
  // missing) and the schedule text of `Ricorrenza` (empty when missing,
  // below -2 or beyond 16 bits). Values are read whole. The first row
  // becomes the current one.
  void Carica(const recini::RecorderIni& ini, const TestiRicorrenza& testi);

  const std::vector<RigaSito>& righe() const { return righe_; }
  int16_t iNumSiti() const { return static_cast<int16_t>(righe_.size()); }
  bool vuoto() const { return righe_.empty(); }

  // The grid's current row, -1 when the list is empty.
  int corrente() const { return corrente_; }
  void ImpostaCorrente(int row);
  // The code of the current row (SelectedSite), "" when there is none.
  std::string SelectedSite() const;
  // The name of the current row, "" when there is none.
  std::string NomeCorrente() const;
  // The code of another row equal to the current row's without regard to
  // letter case ("MI" and "mi" of a hand-edited file): the settings file
  // compares its names so, and the two rows share one section and one entry
  // of `Siti`. nullopt when there is none.
  std::optional<std::string> CodiceGemello() const;

  // Appends a row and makes it the current one.
  void Aggiungi(RigaSito riga);
  // Columns 2 and 3 of the current row.
  void AggiornaCorrente(double abilitato, const std::string& ricorrenza);
  // Removes the current row; the last row (or none) becomes current.
  void RimuoviCorrente();

  // The number of enabled rows (lAbilitate).
  int32_t lAbilitate() const;
  // True when an enabled row shows the continuous schedule `continua`
  // (bCercaContAbilitata): a continuous site is known by its text.
  bool bCercaContAbilitata(std::string_view continua) const;
  // Chiudi's rule: several enabled sites may not include a continuous one.
  bool PuoChiudere(std::string_view continua) const {
    return !(lAbilitate() > 1 && bCercaContAbilitata(continua));
  }

 private:
  std::vector<RigaSito> righe_;
  int corrente_ = -1;
};

// The serial port of a `Com` value (ComPort): the number formed by its
// trailing digits ("COM3" 3, "COM12" 12, "COM10" 10); 0 when it does not end
// in a digit or the number exceeds 16 bits.
int16_t PortaDaCom(std::string_view com);

// The main window's state: the site array, the caption and the enabling of
// Proprietà and Rimuovi.
struct StatoSiti {
  ElencoSiti elenco;
  std::string caption;
  bool proprieta_abilitato = true;  // cmdProperties
  bool rimuovi_abilitato = true;    // cmdRimuovi

  // ComPort: the caption ends with the value of `Com`.
  int16_t ComPort() const { return PortaDaCom(caption); }
};

}  // namespace narvos::recorder
