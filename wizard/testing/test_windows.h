// Small pages and a dialog for the framework's own tests: they count their
// loads and activations and let a test run code in their handlers.
#pragma once

#include <functional>
#include <string>

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"

namespace narvos::wizard::testing {

inline FormDesign DisegnoProva(std::string name, std::string tag = {}) {
  FormDesign d{.name = std::move(name),
               .caption = "Prova",
               .tag = std::move(tag),
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  d.controls = FrameControls();
  return d;
}

// A framed page; N tells the pages of one test apart.
template <int N>
class PaginaProva : public Page {
 public:
  explicit PaginaProva(Context& w) : Page(w, DisegnoProva("frmProva" + std::to_string(N))) {}

  void Form_Load() override {
    ++loads;
    ImpostaForm(*this);
  }
  void Form_Activate() override {
    ++activations;
    if (on_activate) on_activate();
  }
  void cmdAvanti_Click() override {
    if (on_avanti) on_avanti();
  }
  void cmdIndietro_Click() override {
    if (on_indietro) on_indietro();
  }

  int loads = 0;
  int activations = 0;
  std::function<void()> on_activate;
  std::function<void()> on_avanti;
  std::function<void()> on_indietro;
};

// A wizard dialog with an OK button that closes it.
inline FormDesign DisegnoDialogoProva() {
  FormDesign d{.name = "frmDialogoProva",
               .caption = "Dialogo",
               .width = 4000,
               .height = 2000,
               .is_dialog = true};
  d.controls = {{.name = "cmdOk",
                 .kind = ControlKind::kButton,
                 .rect = {1000, 1000, 1155, 330},
                 .caption = "OK",
                 .is_default = true}};
  return d;
}

class DialogoProva : public Dialog {
 public:
  explicit DialogoProva(Context& w) : Dialog(w, DisegnoDialogoProva()) {
    view().OnClick("cmdOk", [this] {
      if (on_ok) {
        on_ok();
      } else {
        w_.navigator.Close(*this);
      }
    });
  }
  void Form_Activate() override { ++activations; }

  int activations = 0;
  std::function<void()> on_ok;
};

}  // namespace narvos::wizard::testing
