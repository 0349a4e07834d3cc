// The processing window of a program folder without its widgets: the run
// controller over the real engine, its start-up read as the program reads
// it, driven by hand (Avvia, the loop timer, closing), with what it shows
// recorded: the boxes, the status line and the lines a console view
// writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/db/db.h"
#include "procfront/console_view.h"
#include "procfront/engine_adapter.h"
#include "procfront/run_controller.h"
#include "procfront/startup.h"
#include "procfront_lib_strings.h"

namespace narvos::procfront::prova {

// A console view that records the boxes and the status line, and runs
// `durante` once, as soon as `pronto` holds, when the run lets events
// through.
class VistaRegistrata : public ConsoleView {
 public:
  using ConsoleView::ConsoleView;
  void ShowMessage(MessageIcon icon, const std::string& text) override {
    boxes.push_back(text);
    ConsoleView::ShowMessage(icon, text);
  }
  void SetStatus(const std::string& text) override {
    stato = text;
    ConsoleView::SetStatus(text);
  }
  void ProcessEvents() override {
    if (durante && pronto && pronto()) {
      auto fai = std::move(durante);
      durante = nullptr;
      fai();
    }
    ConsoleView::ProcessEvents();
  }
  std::vector<std::string> boxes;
  std::string stato;
  std::function<bool()> pronto;
  std::function<void()> durante;
};

// The program's texts.
inline Texts TestiDelProgramma() {
  Texts testi;
  testi.load = [](int n) { return strings::ProcfrontLibStringTable().LoadResString(n); };
  return testi;
}

// The start-up of a window on the program folder `root` as the program
// makes it: its own connection, kept in `propria`, and the settings read
// through it; nullopt, with a test failure, when either fails.
inline std::optional<Impostazioni> AvvioDellaFinestra(const std::filesystem::path& root,
                                                      std::unique_ptr<db::Connection>& propria) {
  const FileImpostazioni file = LeggiFileImpostazioni(root);
  auto aperta = ApriConnessione(root, file, TestiDelProgramma().load);
  if (!std::holds_alternative<std::unique_ptr<db::Connection>>(aperta)) {
    ADD_FAILURE() << "the program's own connection did not open: "
                  << std::get<StartupFailure>(aperta).message;
    return std::nullopt;
  }
  propria = std::move(std::get<std::unique_ptr<db::Connection>>(aperta));
  auto letta = LeggiAvvio(root, file, *propria);
  if (!std::holds_alternative<Avvio>(letta)) {
    ADD_FAILURE() << "the settings were not read: " << std::get<StartupFailure>(letta).message;
    return std::nullopt;
  }
  return std::get<Avvio>(letta).settings;
}

// The window on the program folder `root`, not unattended; closing it
// (the end of the object) lets its engine, and the database, go.
class Finestra {
 public:
  explicit Finestra(const std::filesystem::path& root) : vista_(messaggi_, orologio_) {
    const std::optional<Impostazioni> impostazioni = AvvioDellaFinestra(root, propria_);
    if (!impostazioni) return;
    controllo_ = std::make_unique<RunController>(vista_, motori_, orologio_, TestiDelProgramma(),
                                                 *impostazioni);
    vista_.Attach(controllo_.get());
    controllo_->Initialize(/*unattended=*/false);
    controllo_->SetPrimaDelPassaggio(
        [this, impostazioni = *impostazioni] { SeguiIlPercorso(propria_, impostazioni); });
  }
  ~Finestra() {
    controllo_.reset();
    vista_.Attach(nullptr);
  }
  Finestra(const Finestra&) = delete;
  Finestra& operator=(const Finestra&) = delete;

  bool Pronta() const { return controllo_ != nullptr; }
  RunController& controllo() { return *controllo_; }
  VistaRegistrata& vista() { return vista_; }
  // Everything the view wrote.
  std::string Messaggi() const { return messaggi_.str(); }

 private:
  std::ostringstream messaggi_;
  SystemClock orologio_;
  VistaRegistrata vista_;
  CallEngineFactory motori_;
  std::unique_ptr<db::Connection> propria_;
  std::unique_ptr<RunController> controllo_;
};

}  // namespace narvos::procfront::prova
