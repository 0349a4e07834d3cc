// The designs shared by the two ways of adding something the lists lack, a
// PBX driver or a carrier's price list: the not-in-list dialog (from disk or
// from the internet) and the add-from-disk dialog (a path box, Sfoglia, OK
// and Annulla). Only names, captions and string numbers differ.
#pragma once

#include <string>

#include "wizard/frame/form_design.h"
#include "wizard/frame/view.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

struct TestiNonInElenco {
  std::string name;      // "frmNonElenco"
  std::string caption;   // design caption
  int primo_testo = 0;   // the caption's string; the question is +1, the options +4 and +5
  std::string disco;     // design caption of optDisco
  std::string internet;  // design caption of optInternet
};

FormDesign DisegnoNonInElenco(const TestiNonInElenco& t);
FormDesign DisegnoAggiuntaDaDisco(std::string name, std::string caption);

// Loads the add-from-disk dialog: centred, its title, message and path
// label from three strings in a row starting at primo_testo, and the path
// box empty (there is no floppy drive to start from).
void CaricaAggiuntaDaDisco(View& v, const Texts& t, int primo_testo);

}  // namespace narvos::wizard
