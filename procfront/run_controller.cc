#include "procfront/run_controller.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "procfront/figures.h"

namespace narvos::procfront {

namespace {

// String-table entries of the run.
constexpr int kPausa = 514;
constexpr int kRiprendi = 517;
constexpr int kErrProcessamento = 10512;
constexpr int kScritturaFallita = 10513;
constexpr int kBloccoMomentaneo = 10514;
constexpr int kScaricamento = 10515;
constexpr int kPronto = 10516;
constexpr int kCaricamento = 10518;
constexpr int kAssociazione = 10519;
constexpr int kMemoriaLiberata = 10520;
constexpr int kErroreVerificato = 10521;

// The closing words of a pass that selected nothing, of one that was
// stopped, and of one that an error ended: the calls saved.
constexpr std::string_view kNessunaChiamata = "0 chiamate selezionate";
std::string TestoInterrotta(int64_t salvate) {
  return "Elaborazione interrotta dopo " + std::to_string(salvate) + " chiamate processate";
}
// An error after the last commit may leave no other call of the selection.
std::string TestoInterrottaDaErrore(int64_t salvate, int64_t selezionate) {
  return "Elaborazione interrotta da un errore dopo " + std::to_string(salvate) +
         (selezionate > 0 && salvate >= selezionate
              ? " chiamate salvate, tutte quelle selezionate"
              : " chiamate salvate: le altre sono rimaste come erano");
}

constexpr int32_t kTipoDbAccess = 0;
constexpr int32_t kTipoDbSql = 1;

}  // namespace

Date SystemClock::Now() { return narvos::Now(); }

// The engine yields several times per call, and each yield asks how long
// it has been: the kernel's coarse monotonic clock answers from memory
// (a few milliseconds' resolution, enough for intervals of 8 ms and more),
// where the precise one costs a clock read that a virtual machine makes
// slow.
int64_t SystemClock::Millis() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t SystemClock::PreciseMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::Wait(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

RunController::RunController(ProcessorView& view, EngineFactory& factory, Clock& clock,
                             Texts texts, Impostazioni settings, char decimal_point)
    : view_(view),
      factory_(factory),
      clock_(clock),
      texts_(std::move(texts)),
      settings_(std::move(settings)),
      decimal_point_(decimal_point) {
  Seleziona();
}

void RunController::Seleziona() {
  Selezione s = CostruisciSelezione(settings_.filtro, clock_.Now());
  msFiltro_ = std::move(s.testo);
  luoghi_filtro_ = std::move(s.luoghi);
  rifiuto_filtro_ = std::move(s.rifiuto);
}

RunController::~RunController() = default;

void RunController::Initialize(bool unattended) {
  mbAutomatico_ = unattended;
  ResetStats();
  mvPausa_ = Text(kPausa);
  mvRiprendi_ = Text(kRiprendi);
  mbFinito_ = true;
  view_.EnableButton(Button::kAvvia, true);
  view_.EnableButton(Button::kEsci, true);
  view_.EnableButton(Button::kInterrompi, false);
  view_.EnableButton(Button::kPausa, false);
  view_.SetPauseCaption(mvPausa_);
  view_.ShowProgress(false);
  progress_visible_ = false;
}

void RunController::ResetStats() {
  for (Label l : {Label::kCall, Label::kCalls, Label::kCallsSec, Label::kTime}) {
    view_.SetLabel(l, "0");
  }
  calls_done_ = 0;
  calls_total_ = 0;
  time_left_ = "0";
  figures_dirty_ = false;
}

void RunController::Release() { moChiamate_.reset(); }

// After the engine failed: whether a stop had been asked for (the window's
// Termina, or a signal the events pending bring in), whose cancel of a
// statement waiting for a lock may be the failure.
bool RunController::FermoSentito() {
  view_.ProcessEvents();
  return stop_asked_;
}

void RunController::ConfigureNewEngine() {
  Release();
  moChiamate_ = factory_.Create(
      *this, [this] { Yield(); },
      [this](const std::string& text) { view_.ShowMessage(MessageIcon::kWarning, text); });
  view_.SetCaption(texts_.oem_names(std::string(kTitolo) + " "));
  Engine& e = *moChiamate_;
  // A loop window holds the database from its first load until it is
  // closed: a run refused meanwhile on the server reads so.
  e.SetNomeTitolare(settings_.mbLoop && !mbAutomatico_ ? "callproc (Loop)" : "callproc");
  // A window's Stop is heard while a write waits on the server for a lock.
  e.SetEventiNelleAttese(view_.LetsInputThrough());
  e.SetFilter(msFiltro_);
  e.SetLuoghiFiltro(luoghi_filtro_);
  e.SetUsoRiproc(true);
  if (settings_.msVersioneDB == "ACCESS") {
    e.SetTipoDb(kTipoDbAccess);
    e.SetDatabase(settings_.msPercorsoDatabase);
  } else {
    e.SetTipoDb(kTipoDbSql);
    e.SetUser(settings_.msUtente);
    e.SetPwd(settings_.msPassword);
    e.SetDatabase(settings_.msDsn);
  }
  e.SetOperation(settings_.msOperazioni);
  e.SetTipoAggiornamento(settings_.mlTipoAggiornamento);
  e.SetTipoCache(settings_.mlTipoCache);
  e.SetNoUndo(settings_.mbNoUndo);
  e.SetNoCount(settings_.mbNoCount);
}

void RunController::cmdAvvia_Click() {
  if (ended_) return;
  if (!settings_.selezione_tagliata.empty() || !rifiuto_filtro_.empty()) {
    // A value of the selection was read cut, or a From or Until is no date:
    // the program cannot run the selection written, and nothing is loaded
    // or costed.
    view_.ShowMessage(MessageIcon::kWarning,
                      !settings_.selezione_tagliata.empty()
                          ? settings_.selezione_tagliata
                          : "Selezione delle chiamate non valida: " + rifiuto_filtro_ +
                                "\rNessuna chiamata è stata elaborata.");
    last_status_ = ExitStatus::kEngineFailed;
    ended_ = true;
    view_.EndProgram(last_status_);
    return;
  }
  if (prima_del_passaggio_) prima_del_passaggio_();
  view_.SetPointer(Pointer::kArrowHourglass);
  mbInCorso_ = true;
  view_.EnableButton(Button::kAvvia, false);
  view_.EnableButton(Button::kEsci, false);
  view_.EnableButton(Button::kPausa, true);
  view_.EnableButton(Button::kInterrompi, true);
  view_.FocusInvisible();
  mlConteggio_ = 1;
  ResetStats();
  progress_seen_ = false;
  tentativi_falliti_ = 0;
  stop_asked_ = false;
  pass_status_ = ExitStatus::kOk;

  if (settings_.mbLoop) {
    // Each pass selects by the day it starts on, so a loop that runs past
    // midnight takes the new day's calls.
    Seleziona();
  }

  if (!moChiamate_ || !settings_.mbLoop) {
    try {
      ConfigureNewEngine();
    } catch (const EngineFailure& e) {
      if (e.number() == kErrAperturaDsn && loop_avviato_) {
        // A later pass of a loop window whose database cannot be opened
        // now (the server down): as a refused load, another try at the
        // next tick.
        Release();
        PassaggioRifiutato(e.what(), ExitStatus::kEngineFailed);
        return;
      }
      // The engine could not open its database: the program cannot go on.
      Release();
      view_.ShowMessage(MessageIcon::kWarning,
                        std::to_string(e.number()) + "\r" + std::string(e.what()));
      last_status_ = ExitStatus::kEngineFailed;
      ended_ = true;
      mbFinito_ = true;
      mbInCorso_ = false;
      view_.EndProgram(last_status_);
      return;
    }
    mbFinito_ = false;
    paused_ = false;
    loop_avviato_ = settings_.mbLoop && !mbAutomatico_;
    if (!moChiamate_->Cached()) {
      view_.SetStatus(Text(kCaricamento));
      try {
        moChiamate_->Cache();
      } catch (const EngineFailure& e) {
        if (e.number() == kErrDatabaseInUso) {
          PassaggioRifiutato(e.what(), ExitStatus::kDatabaseInUse);
          return;
        }
        if (e.number() == kErrBloccoPersoAllInizio) {
          PassaggioRifiutato(e.what(), ExitStatus::kEngineFailed);
          return;
        }
        if (FermoSentito()) {
          // A read waiting for another session's lock, given up for the
          // stop: a pass stopped while it loaded, nothing written.
          Done();
          Release();
          ReportOutcome(TestoInterrotta(0));
          EndIfUnattended();
          return;
        }
        view_.ShowMessage(MessageIcon::kNone, Text(kErroreVerificato) +
                                                  std::to_string(e.number() - kObjectErrorBase) +
                                                  "\r" + e.what());
        pass_status_ = ExitStatus::kEngineFailed;
        Done();
        EndIfUnattended();
        return;
      }
      if (settings_.mbVerbose) {
        view_.ShowMessage(MessageIcon::kNone,
                          "Memoria usata " + std::to_string(moChiamate_->Memoria(0)));
      }
    }
  } else {
    moChiamate_->SetFilter(msFiltro_);
    moChiamate_->SetLuoghiFiltro(luoghi_filtro_);
  }

  if (stop_asked_) {
    // Stop was pressed while the reference data loaded: `Process` would
    // clear the engine's stop flag and cost every row, so the pass ends here.
    Done();
    if (!settings_.mbLoop) Release();
    ReportOutcome(TestoInterrotta(0));
    EndIfUnattended();
    return;
  }

  view_.SetStatus(Text(kAssociazione));
  try {
    moChiamate_->Process();
    // Calls another program deleted during the pass were skipped: told,
    // not a failure.
    if (moChiamate_ && moChiamate_->RigheScomparse() > 0) {
      view_.SetStatus("Chiamate eliminate da un altro programma durante l'elaborazione: " +
                      std::to_string(moChiamate_->RigheScomparse()));
    }
    // Rows the engine could not save fail the pass; its last error text
    // tells how many.
    if (moChiamate_ && moChiamate_->RigheNonSalvate() > 0) {
      std::string errore = moChiamate_->Errore();
      if (errore.empty()) {
        errore = std::to_string(moChiamate_->RigheNonSalvate()) + " chiamate non salvate";
      }
      if (last_status_ == ExitStatus::kOk) last_status_ = ExitStatus::kRowsUnsaved;
      view_.ShowMessage(MessageIcon::kWarning, errore);
    }
    if (stop_asked_) {
      // The calls written: the last event may count the row the stop left
      // as it was.
      ReportOutcome(TestoInterrotta(moChiamate_ ? moChiamate_->RigheSalvate() : 0));
    } else if (!progress_seen_) {
      ReportOutcome(std::string(kNessunaChiamata));
    }
  } catch (const EngineFailure& e) {
    if (e.number() == kErrBloccoPersoAllInizio || e.number() == kErrAperturaDsn) {
      // Refused before it wrote anything (what it held dropped, or its
      // connection, closed since the last pass, not to be opened again):
      // as a refused load.
      PassaggioRifiutato(e.what(), ExitStatus::kEngineFailed);
      return;
    }
    if (FermoSentito()) {
      // A statement waiting for another session's lock, given up for the
      // stop: a stopped pass, which names the calls the database holds.
      Done();
      ReportOutcome(TestoInterrotta(moChiamate_ ? moChiamate_->RigheSalvate() : 0));
      Release();
      EndIfUnattended();
      return;
    }
    view_.ShowMessage(MessageIcon::kWarning, Text(kErrProcessamento) + "\r" + e.what());
    pass_status_ = ExitStatus::kEngineFailed;
    Done();
    // The calls the events told may not all be saved: what the database
    // holds is said.
    ReportOutcome(TestoInterrottaDaErrore(moChiamate_ ? moChiamate_->RigheSalvate() : 0,
                                         progress_seen_ ? calls_total_ : 0));
    Release();
  }
  // A loop keeps its engine for the next pass only while it holds its
  // reference data: one that dropped it (a stop that could not save the
  // totals of its last chunk) is loaded afresh.
  if (!settings_.mbLoop || (moChiamate_ && !moChiamate_->Cached())) Release();
  EndIfUnattended();
}

void RunController::PassaggioRifiutato(const std::string& causa, ExitStatus stato) {
  // Another costing run holds the database, or the engine's hold on it was
  // lost before the pass wrote anything: nothing was written. The engine
  // goes, so that the next pass (a loop's next tick) loads afresh.
  pass_status_ = stato;
  const bool in_loop = settings_.mbLoop && !mbAutomatico_;
  if (!in_loop) view_.ShowMessage(MessageIcon::kWarning, causa);
  Done();
  Release();
  // A loop pass says it on the status line, with no box to wait on.
  if (in_loop) view_.SetStatus(causa);
  EndIfUnattended();
}

void RunController::ReportOutcome(const std::string& text) {
  if (mbAutomatico_) {
    view_.ShowMessage(MessageIcon::kNone, text);
  } else {
    view_.SetStatus(text);
  }
}

void RunController::EndIfUnattended() {
  // The unattended run ends here, once the engine has returned.
  if (end_after_run_) cmdEsci_Click();
}

void RunController::cmdPausa_Click() {
  if (view_.PauseCaption() == mvPausa_) {
    if (moChiamate_) moChiamate_->PauseIt();
    paused_ = true;
    view_.SetPauseCaption(mvRiprendi_);
  } else {
    if (moChiamate_) moChiamate_->RestartIt();
    paused_ = false;
    view_.SetPauseCaption(mvPausa_);
  }
}

void RunController::cmdInterrompi_Click() {
  view_.EnableButton(Button::kInterrompi, false);
  view_.EnableButton(Button::kPausa, false);
  progress_visible_ = false;
  view_.ShowProgress(false);
  view_.ProcessEvents();
  if (moChiamate_) moChiamate_->StopIt();
  stop_asked_ = true;
  mbFinito_ = true;
  view_.SetStatus(Text(kPronto));
  view_.ProcessEvents();
}

void RunController::cmdEsci_Click() {
  view_.SetPointer(Pointer::kHourglass);
  while (!mbFinito_) Yield();
  ended_ = true;
  view_.EndProgram(mbAutomatico_ ? last_status_ : ExitStatus::kOk);
}

void RunController::Form_QueryUnload() {
  // A loop pass on a kept engine runs with mbFinito already set: it is
  // stopped too, so that closing the window never leaves a pass running.
  if (!mbFinito_ || mbInCorso_) cmdInterrompi_Click();
}

void RunController::tmrTimer_Timer() {
  if (mbInCorso_ || ended_) return;
  view_.EnableLoopTimer(false);
  cmdAvvia_Click();
}

void RunController::CacheStart(int32_t& lObjectsTotal) {
  if (!progress_visible_) {
    progress_visible_ = true;
    view_.ShowProgress(true);
    view_.SetProgressMaximum(lObjectsTotal);
  }
  view_.SetProgressValue(0);
}

void RunController::CacheChange(int32_t& lObjectsDone, int32_t&, std::string& sOggetto) {
  view_.SetProgressValue(lObjectsDone);
  view_.SetStatus(sOggetto);
}

void RunController::CacheDone() {
  progress_visible_ = false;
  view_.ShowProgress(false);
  view_.SetStatus(Text(kAssociazione));
  view_.ProcessEvents();
}

double RunController::ElapsedDays() {
  return static_cast<double>(clock_.PreciseMillis() - mdInizio_ms_) / (kSecondsPerDay * 1000.0);
}

void RunController::ProgressChange(int32_t& lCallsDone, int32_t& lCallsTotal) {
  // Only the first event of a pass starts its clock and shows the bar: after
  // a stop, which hides the bar, the engine still tells the rows it held
  // and writes before it returns.
  const bool first = !progress_seen_;
  if (first) {
    mdInizio_ms_ = clock_.PreciseMillis();
    if (!progress_visible_ && !stop_asked_) {
      progress_visible_ = true;
      view_.ShowProgress(true);
      view_.SetProgressMaximum(lCallsTotal);
    }
  }
  progress_seen_ = true;
  tentativi_falliti_ = 0;
  calls_done_ = lCallsDone;
  calls_total_ = lCallsTotal;
  paused_yields_ = 0;
  if (mlConteggio_ <= 20) {
    ++mlConteggio_;
  } else {
    time_left_ = DurataOreMinutiSecondi(TempoStimato(lCallsDone, lCallsTotal, ElapsedDays()));
    mlConteggio_ = 1;
  }
  figures_dirty_ = true;
  Refresh(first);
}

void RunController::Refresh(bool force) {
  if (!figures_dirty_) return;
  int64_t now_ms = clock_.Millis();
  if (!force && now_ms - last_refresh_ms_ < kRefreshIntervalMs) return;
  last_refresh_ms_ = now_ms;
  figures_dirty_ = false;
  view_.SetLabel(Label::kCall, std::to_string(calls_done_));
  view_.SetLabel(Label::kCalls, std::to_string(calls_total_));
  view_.SetLabel(Label::kCallsSec, ChiamateAlSecondo(calls_done_, ElapsedDays(), decimal_point_));
  view_.SetLabel(Label::kTime, time_left_);
  if (progress_visible_) view_.SetProgressValue(std::min(calls_done_, calls_total_));
  view_.SetStatus(Text(kAssociazione));
}

void RunController::Done() {
  // The last figures of the pass are shown before the window goes idle,
  // the calls done no more than those the engine saved: the events also
  // told rows left unsaved, a row a stop left as it was, rows taken back
  // after a failure. The speed stays that of the calls processed.
  Refresh(true);
  if (progress_seen_ && moChiamate_) {
    const int64_t salvate = moChiamate_->RigheSalvate();
    if (calls_done_ > salvate) {
      view_.SetLabel(Label::kCall, std::to_string(std::max<int64_t>(salvate, 0)));
    }
  }
  if (!settings_.mbLoop && moChiamate_ && moChiamate_->Cached()) {
    view_.SetStatus(Text(kScaricamento));
    view_.ProcessEvents();
    moChiamate_->UnCache();
    if (settings_.mbVerbose) {
      view_.ShowMessage(MessageIcon::kNone,
                        Text(kMemoriaLiberata) + std::to_string(moChiamate_->Memoria(1)));
    }
  }
  mbFinito_ = true;
  mbInCorso_ = false;
  view_.EnableButton(Button::kAvvia, true);
  view_.EnableButton(Button::kEsci, true);
  view_.EnableButton(Button::kPausa, false);
  view_.EnableButton(Button::kInterrompi, false);
  view_.SetLabel(Label::kTime, "");
  progress_visible_ = false;
  view_.ShowProgress(false);
  if (settings_.mbLoop) view_.EnableLoopTimer(true);
  view_.SetStatus(Text(kPronto));
  view_.SetPointer(Pointer::kDefault);

  if (pass_status_ == ExitStatus::kOk && stop_asked_) pass_status_ = ExitStatus::kStopped;
  last_status_ = pass_status_;
  // An unattended run ends the program once the engine has returned from
  // the call that raised this event.
  if (mbAutomatico_) end_after_run_ = true;
}

void RunController::SaveDataError(int16_t& iTentativo, std::string&, int16_t&) {
  // The engine counts the attempts of one write; a write it gives up and
  // begins again (rows taken back after a failed commit, the next row
  // failing as the last one did) starts again at 1. The number shown counts
  // every failed attempt since a call was last told done, so it rises for
  // as long as writing fails. Attempts that come without a wait between them
  // are shown at most four times a second.
  tentativi_falliti_ = std::max<int64_t>(iTentativo, tentativi_falliti_ + 1);
  const int64_t now_ms = clock_.Millis();
  if (tentativi_falliti_ > 1 && now_ms - last_failure_ms_ < kRefreshIntervalMs) return;
  last_failure_ms_ = now_ms;
  view_.SetStatus(Text(kScritturaFallita) + std::to_string(tentativi_falliti_) +
                  Text(kBloccoMomentaneo));
}

void RunController::Yield() {
  if (paused_) {
    // The engine waits for Resume by yielding in a loop: let it idle there
    // instead of spinning, but not while it is still finishing a row.
    if (++paused_yields_ > kPausedBusyYields) clock_.Wait(kPausedWaitMs);
  }
  int64_t now_ms = clock_.Millis();
  if (!paused_ && now_ms - last_yield_ms_ < kYieldIntervalMs) return;
  last_yield_ms_ = now_ms;
  Refresh(false);
  view_.ProcessEvents();
}

}  // namespace narvos::procfront
