// callproc: the processing front-end. Reads the processing settings, shows
// them in its window and drives the costing engine through a run, alone or in
// a loop.
//
// Command line: "/U" (as a whole argument, upper-case U) starts a run at once
// and ends the program when it ends. An unattended run never waits on a
// message box: its messages go to standard error. Without a display (none
// set, or one that cannot be reached) it runs with no window at all; the
// window without "/U" then ends at once with status 6, as every window
// program does (narvos::gui::kNoDisplayStatus).
//
// Exit status: 0 when the run costed every selected call; 1 when start-up
// failed (settings or the program's own database connection); 2 when the
// engine could not open, load or cost; 3 when rows were left unsaved; 4 when
// the run was stopped (SIGTERM/SIGINT, or the window was closed); 5 when
// another costing run holds the database (nothing opened or written).
#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <csignal>
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/gui/display.h"
#include "platform/gui/qt_translations.h"
#include "platform/paths.h"
#include "procfront/captions.h"
#include "procfront/console_view.h"
#include "procfront/engine_adapter.h"
#include "procfront/frm_processor.h"
#include "procfront/run_controller.h"
#include "procfront/startup.h"
#include "procfront_lib_strings.h"
#include "shared/registry_lib.h"

namespace narvos::procfront {
namespace {

constexpr int kInizializzazione = 10517;
constexpr int kPronto = 10516;

const strings::Table& Strings() { return strings::ProcfrontLibStringTable(); }

std::string Load(int n) { return Strings().LoadResString(n); }

Texts ProgramTexts() {
  Texts t;
  t.load = Load;
  t.oem_names = [](const std::string& s) { return SostituisciNomiOEM(std::string_view(s)); };
  return t;
}

char DecimalPoint() {
  QString point = QLocale::system().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode())
                                                       : '.';
}

std::string VersionText() {
  return "(" + std::to_string(CALLPROC_VERSION_MAJOR) + "." +
         std::to_string(CALLPROC_VERSION_MINOR) + "." + std::to_string(CALLPROC_VERSION_PATCH) +
         ")";
}

// The status of a start-up that failed.
int StatoDi(const StartupFailure& failure) {
  return static_cast<int>(failure.database_in_use ? ExitStatus::kDatabaseInUse
                                                  : ExitStatus::kStartupFailed);
}

// An unattended run on a machine without a display.
int RunHeadless(const std::filesystem::path& folder, const FileImpostazioni& files) {
  auto opened = ApriConnessione(folder, files, Load);
  if (auto* failure = std::get_if<StartupFailure>(&opened)) {
    WriteMessage(std::cerr, failure->message);
    return StatoDi(*failure);
  }
  auto& connection = std::get<std::unique_ptr<db::Connection>>(opened);
  if (auto avviso = AvvisoSuperutente(*connection)) WriteMessage(std::cerr, *avviso);
  auto read = LeggiAvvio(folder, files, *connection);
  if (auto* failure = std::get_if<StartupFailure>(&read)) {
    WriteMessage(std::cerr, failure->message);
    return static_cast<int>(ExitStatus::kStartupFailed);
  }
  const Avvio& avvio = std::get<Avvio>(read);

  SystemClock clock;
  ConsoleView view(std::cerr, clock);
  view.captions = {{Label::kCall, Load(501)},
                   {Label::kCalls, Load(502)},
                   {Label::kCallsSec, Load(503)},
                   {Label::kTime, Load(504)}};
  CallEngineFactory factory(OrigineDatiNonNominata(folder, files, avvio.settings));
  RunController controller(view, factory, clock, ProgramTexts(), avvio.settings, DecimalPoint());
  view.Attach(&controller);
  ConsoleView::InstallStopSignals();
  controller.Initialize(/*unattended=*/true);
  controller.cmdAvvia_Click();
  return static_cast<int>(view.ended().value_or(controller.last_status()));
}

int RunWindow(int argc, char** argv, const std::filesystem::path& folder,
              const FileImpostazioni& files, bool unattended) {
  QApplication app(argc, argv);
  gui::LoadQtTranslations(app);
  MessageSink sink;
  if (unattended) {
    sink = [](MessageIcon, const std::string& text) { WriteMessage(std::cerr, text); };
  }
  FrmProcessor window(sink);
  ImpostaTestiForm(
      &window,
      [](int n) -> std::optional<std::string> {
        if (auto s = Strings().Lookup(n)) return std::string(*s);
        return std::nullopt;
      },
      [&window](const std::string& text) { window.ShowMessage(MessageIcon::kNone, text); });

  auto opened = ApriConnessione(folder, files, Load);
  if (auto* failure = std::get_if<StartupFailure>(&opened)) {
    window.ShowMessage(MessageIcon::kWarning, failure->message);
    return StatoDi(*failure);
  }
  // The program's own connection stays open for the life of the window
  // (opened afresh when another file took its path: SeguiIlPercorso).
  auto& connection = std::get<std::unique_ptr<db::Connection>>(opened);

  window.show();
  window.SetStatus(Load(kInizializzazione));
  window.Centre();
  window.SetCaption(SostituisciNomiOEM(std::string_view(std::string(kTitolo) + " " + VersionText())));
  if (auto avviso = AvvisoSuperutente(*connection)) {
    window.ShowMessage(MessageIcon::kWarning, *avviso);
  }

  auto read = LeggiAvvio(folder, files, *connection);
  if (auto* failure = std::get_if<StartupFailure>(&read)) {
    window.ShowMessage(MessageIcon::kWarning, failure->message);
    return static_cast<int>(ExitStatus::kStartupFailed);
  }
  const Avvio& avvio = std::get<Avvio>(read);
  window.ShowSettings(avvio.settings, avvio.table_shown,
                      avvio.settings.msVersioneDB == "SQLSERVER");

  CallEngineFactory factory(OrigineDatiNonNominata(folder, files, avvio.settings));
  SystemClock clock;
  RunController controller(window, factory, clock, ProgramTexts(), avvio.settings,
                           DecimalPoint());
  window.Attach(&controller);
  controller.Initialize(unattended);
  // Open for the life of the window, on the file its database's path leads
  // to when a pass begins.
  controller.SetPrimaDelPassaggio(
      [&connection, &avvio] { SeguiIlPercorso(connection, avvio.settings); });

  // SIGTERM (how the suite closes a program) and SIGINT close the window as
  // its close button does: a run in progress is stopped first.
  ConsoleView::InstallStopSignals();
  QTimer signal_poll;
  QObject::connect(&signal_poll, &QTimer::timeout, &window, [&window, &signal_poll] {
    if (!ConsoleView::StopSignalReceived()) return;
    signal_poll.stop();
    window.close();
  });
  signal_poll.start(200);

  if (unattended) {
    // The run starts once the window has been painted.
    QTimer::singleShot(0, &window, [&controller] { controller.cmdAvvia_Click(); });
  } else {
    window.SetStatus(Load(kPronto));
  }
  int code = app.exec();
  if (window.ended()) return static_cast<int>(*window.ended());
  return code;
}

}  // namespace
}  // namespace narvos::procfront

int main(int argc, char** argv) {
  using namespace narvos::procfront;
  // A standard output or error whose reader has gone (a pipe to a program
  // that has ended) fails the writes to it instead of ending the program
  // part way: the run goes on to its end, each call saved or reported, and
  // ends with its own status. The connections to the server fail the same
  // way on a lost socket, as they do when the signal is held. The program
  // starts no other, which would inherit it.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool unattended = RichiestoAutomatico(args);
  narvos::strings::SetDefaultTable(&narvos::strings::ProcfrontLibStringTable());
  const std::filesystem::path folder = narvos::paths::ProgramFolder();
  // The settings files, each read once for the whole run.
  const FileImpostazioni files = LeggiFileImpostazioni(folder);
  // An unattended run first says what it works on.
  if (unattended) {
    for (const std::string& line : RigheAvvio(folder, files, Load)) std::cerr << line << '\n';
  }
  if (unattended && !narvos::gui::CheckDisplay().usable) return RunHeadless(folder, files);
  if (!unattended && !narvos::gui::RequireDisplay("callproc", "/U funziona senza display")) {
    return narvos::gui::kNoDisplayStatus;
  }
  narvos::gui::EnsureRuntimeDir();
  return RunWindow(argc, argv, folder, files, unattended);
}
