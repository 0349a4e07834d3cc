// What the plain logic of a dialog needs of its window. The dialog's values
// live in a plain state object that the logic changes; the window mirrors it.
#pragma once

#include <string>
#include <string_view>

namespace narvos::recorder {

template <typename Campo>
class VistaDialogo {
 public:
  virtual ~VistaDialogo() = default;
  // Shows the state in the controls (the logic asks for it before a message
  // box or another dialog, so that the user sees the state it speaks of).
  virtual void Aggiorna() = 0;
  // Puts the focus on a control. The logic asks only for controls that are
  // shown and enabled.
  virtual void Fuoco(Campo campo) = 0;
  // Hides the dialog, which ends its modal show.
  virtual void Nascondi() = 0;
};

// The characters a numeric box takes from typed or pasted text: digits only,
// at most `max_length` characters (0: no limit).
std::string SoloCifre(std::string_view text, std::size_t max_length = 0);

// True when `text` holds a CR, an LF or a NUL, which would add lines to the
// settings file, or a character its code page (1252) cannot hold, which the
// file would keep as "?".
bool HaCaratteriNonValidi(std::string_view text);

// A box's caption as a message names it: without the access key's "&" and
// without the trailing colon and blanks ("&Avvisare dopo:" -> "Avvisare dopo").
std::string Didascalia(std::string_view etichetta);

}  // namespace narvos::recorder
