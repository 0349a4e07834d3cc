// For tests: the whole program with scripted services over a recorder folder
// of the test's own. Modal shows run a script of the test instead of an
// event loop: the script plays the user on the dialog and must leave it
// hidden, as its own buttons do.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/serial_fake.h"
#include "platform/test_support.h"
#include "platform/tick_clock.h"
#include "recorder/forms/frm_dettaglio.h"
#include "recorder/forms/frm_hb.h"
#include "recorder/forms/frm_modem.h"
#include "recorder/forms/frm_opzioni.h"
#include "recorder/forms/frm_siti.h"
#include "recorder/forms/programma.h"
#include "recorder/link/sim_peers.h"
#include "recorder/testing/fakes.h"

namespace narvos::recorder::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "recorder_forms_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}

class ScriptedModals {
 public:
  using Script = std::function<void(QDialog&)>;

  void Show(QDialog& dialog) {
    const std::string name = dialog.objectName().toStdString();
    shown.push_back(name);
    dialog.show();
    QCoreApplication::processEvents();
    if (scripts.empty()) {
      ADD_FAILURE() << "no script for the modal show of " << name;
    } else {
      Script script = std::move(scripts.front());
      scripts.pop_front();
      script(dialog);
    }
    if (dialog.isVisible()) {
      ADD_FAILURE() << name << " is still shown after its script";
      dialog.hide();
    }
  }
  // Adds a script for a dialog of type F.
  template <typename F>
  void Then(std::function<void(F&)> script) {
    scripts.push_back([script = std::move(script)](QDialog& d) {
      auto* f = dynamic_cast<F*>(&d);
      ASSERT_NE(f, nullptr) << "another dialog came: " << d.objectName().toStdString();
      script(*f);
    });
  }

  std::deque<Script> scripts;
  std::vector<std::string> shown;
};

// The far end of the port: a pseudo-terminal, or the fake port (the
// carrier line, which a pty lacks).
enum class Linea { kPty, kFake };

class ProgrammaRig {
 public:
  explicit ProgrammaRig(Linea linea = Linea::kPty) : linea_(linea) { App(); }
  ~ProgrammaRig() {
    EXPECT_TRUE(modals.scripts.empty()) << modals.scripts.size() << " modal shows never came";
    EXPECT_TRUE(messages.answers.empty()) << "unanswered questions left";
  }

  // Starts the program over the settings file `ini`.
  bool Avvia(const std::string& ini) {
    cartella.ScriviIni(ini);
    return AvviaIn(cartella.path());
  }
  // Starts the program over the recorder folder `folder` as it stands.
  bool AvviaIn(const std::filesystem::path& folder) {
    programma = std::make_unique<Programma>(ServiziProgramma{
        messages,
        files,
        [this] { return now; },
        folder,
        [this](QDialog& d) { modals.Show(d); },
        port,
        ticks,
        [this](int ms) {
          port.LogPause(ms);
          if (on_pause) on_pause(ms);
        },
        [this] {
          QCoreApplication::processEvents();
          if (on_yield) on_yield();
        },
    });
    return programma->Avvia();
  }

  FrmSiti& siti() { return programma->siti(); }
  FrmDettaglio& dettaglio() { return programma->dettaglio(); }

  // Points port `number` at `device` in the key store the port reads.
  void MappaPorta(int number, const std::string& device) {
    ASSERT_EQ(reg::KeyStore(store_dir_ / "registry.txt")
                  .SetString(serial::kSerialPortsKey, serial::PortName(number), device),
              reg::Status::kOk);
  }

  CartellaRecorder cartella;
  ScriptedMessages messages;
  ScriptedFiles files;
  ScriptedModals modals;
  Date now = Adesso();

 private:
  narvos::testing::TempDir store_dir_;
  Linea linea_;

 public:
  serial::TermiosSerialPort termios{reg::KeyStore(store_dir_ / "registry.txt")};
  serial::FakeSerialPort fake;
  ManualTickClock ticks{5000};
  // The program's port, every step logged with its tick.
  WatchedPort port{linea_ == Linea::kPty ? static_cast<serial::SerialPort&>(termios)
                                         : static_cast<serial::SerialPort&>(fake),
                   ticks};
  // Pauses are logged as steps of the port ("pause 20").
  std::function<void(int)> on_pause;
  std::function<void()> on_yield;
  std::unique_ptr<Programma> programma;
};

}  // namespace narvos::recorder::testing
