// The batch object: settings, the product database connection, Init, Run,
// the run controls and the figures.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/blocco_costo.h"
#include "engine/costing/chiamate_interno.h"
#include "platform/db/db.h"  // complete Connection type

#ifndef NARVOS_VERSION_MAJOR
// Used only when the build does not define the version; Version() builds its text from these.
#define NARVOS_VERSION_MAJOR 5
#define NARVOS_VERSION_MINOR 0
#define NARVOS_VERSION_PATCH 3
#endif

namespace narvos::engine {

// conn_ owns the connection and motore_ keeps its concrete type for the engine-only calls. The
// default options fill the clock, wait and pause hooks, and ImpostaFermoEsterno creates attese_,
// which StopIt needs.
clsChiamate::clsChiamate() {
  auto motore = std::make_unique<ConnessioneMotore>();
  motore_ = motore.get();
  conn_ = std::move(motore);
  ImpostaOpzioniMotore(EngineOptions{});
  ImpostaFermoEsterno(nullptr);
}

// Each call replaces attese_ with a new control built on the same callback. The wait lambda
// captures this, so the batch object must outlive the connection's waits.
void clsChiamate::ImpostaFermoEsterno(std::function<bool()> chiesto) {
  fermo_esterno_ = chiesto;
  attese_ = std::make_shared<ControlloAttese>(std::move(chiesto));
  // While a statement waits for a lock on a file: the window's events go
  // through (a Stop button among them), and the wait ends once a stop is
  // asked for or the save attempt's time is spent.
  motore_->ImpostaAttese(attese_, [this] {
    // Returning true keeps the statement waiting; false gives it up.
    LasciaPassareEventi();
    attese_->Fermo(FermoChiesto());
    return !attese_->DaAbbandonare();
  });
}

bool clsChiamate::FermoChiesto() {
  // The external callback is polled only until a stop has been asked for; after that stop_chiesto_
  // alone answers.
  if (!stop_chiesto_ && fermo_esterno_ && fermo_esterno_()) StopIt();
  // A stop counts when StopIt asked for it, or when fermo_proprio_ is false; an mbStop set
  // otherwise while fermo_proprio_ is true is not reported.
  return mbStop && (stop_chiesto_ || !fermo_proprio_);
}

// The collections and the current call go before the connection they use.
clsChiamate::~clsChiamate() {
  // The call goes first, then the collections, while conn_ still exists.
  mo_chiamata_.reset();
  RilasciaRiferimenti();
}

void clsChiamate::RilasciaRiferimenti() {
  // The carriers drop the calendar before it is released.
  if (carriers_) carriers_->ImpostaCalendario(nullptr);
  calendario_.reset();
  destinazioni_.reset();
  siti_.reset();
  gruppi_dest_.reset();
  carriers_.reset();
  lcrs_.reset();
  nominativi_.reset();
  swings_.reset();
  derivati_.reset();
  commesse_.reset();
  prefissi_interconn_.reset();
  tipi_valore_.reset();
  blocco_.reset();
}

// Missing hooks get defaults, and negative chunk sizes or times become zero.
void clsChiamate::ImpostaOpzioniMotore(EngineOptions options) {
  if (!options.wait) {
    options.wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  }
  // A chunk's time is looked at after every row: the kernel's coarse
  // monotonic clock (the steady clock's own, read from memory, to a few
  // milliseconds) answers without the precise clock read that a virtual
  // machine makes slow, and chunks last hundreds of milliseconds.
  if (!options.clock) {
    options.clock = [] {
      timespec ts{};
      // If the coarse clock cannot be read, the precise steady clock answers instead.
      if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::steady_clock::now();
      return std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    };
  }
  if (!options.pause) {
    options.pause = [](std::chrono::microseconds us) { std::this_thread::sleep_for(us); };
  }
  if (options.chunk_rows < 0) options.chunk_rows = 0;
  if (options.chunk_time.count() < 0) options.chunk_time = {};
  options_ = std::move(options);
}

// ---------------------------------------------------------------- run controls

void clsChiamate::SendErrorMsg(int16_t& iTentativo, std::string& sErrDesc, int16_t& iErrCode) {
  // With no listener the report is dropped.
  if (listener_ != nullptr) listener_->SaveDataError(iTentativo, sErrDesc, iErrCode);
}

// A throwing listener cannot break the retry loop: every exception is swallowed.
void clsChiamate::SegnalaTentativo(int16_t tentativo) {
  try {
    std::string desc;
    int16_t codice = 0;
    SendErrorMsg(tentativo, desc, codice);
  } catch (...) {
  }
}

// Waits one second through options_.wait (replaceable in tests), then lets events through for as
// long as the run is paused and not stopped.
void clsChiamate::AttesaTraTentativi() {
  // After a stop no further attempt begins: nothing to wait for.
  if (FermoChiesto()) return;
  options_.wait(std::chrono::milliseconds(1000));
  while (mbPause && !mbStop) LasciaPassareEventi();
  LasciaPassareEventi();
}

void clsChiamate::PauseIt() { mbPause = true; }
void clsChiamate::RestartIt() { mbPause = false; }
// Besides the flags, it tells the wait control to end any lock wait in progress.
void clsChiamate::StopIt() {
  mbStop = true;
  stop_chiesto_ = true;
  attese_->Fermo(true);
}

void clsChiamate::SegnalaErrore(std::string_view) {}

// With no handler set, the warning goes to stderr.
void clsChiamate::Avviso(const std::string& titolo, const std::string& testo) {
  if (warning_handler_) {
    warning_handler_(titolo, testo);
  } else {
    std::fprintf(stderr, "%s: %s\n", titolo.c_str(), testo.c_str());
  }
}

// ---------------------------------------------------------------- connection

void clsChiamate::CloseConnection() {
  // Closing a connection that is not open is an error, not a no-op.
  if (!motore_->Aperta()) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamate.CloseConnection",
                       "Variabile oggetto o variabile del blocco With non impostata");
  }
  motore_->Close();
  motore_->Rilascia();
  mb_conn_aperta_ = false;
}

// ---------------------------------------------------------------- Run

namespace {

// Positive when cost 2 (reference) is above cost 1.
void Differenza(clsChiamata& c) { c.cDifferenza_c(c.cCosto2_c() - c.cCosto1_c()); }

// A zero cost 2 gives 0 instead of dividing by zero. Example: cost 2 0.20 and cost 1 0.12 give
// (0.20 − 0.12) / 0.20 × 100 = 40.
void DifferenzaPerc(clsChiamata& c) {
  if (c.cCosto2_c() == Currency()) {
    c.rDifferenzaPerc_c(0.0f);
    return;
  }
  double c1 = c.cCosto1_c().ToDouble();
  double c2 = c.cCosto2_c().ToDouble();
  c.rDifferenzaPerc_c(ToSingle((c2 - c1) / c2 * 100.0));
}

}  // namespace

// Maps a step position to its step. CalcCosto takes its type by reference, hence the local
// variables.
void EseguiPosizione(clsChiamata& c, int pos) {
  switch (pos) {
    case 1: c.CalcGiorno(); break;
    case 2: c.CalcFascia(); break;
    case 3: c.CalcTariffa(); break;
    case 4: {
      int32_t t = tcCosto1;
      c.CalcCosto(t);
      break;
    }
    case 5: {
      int32_t t = tcCosto2;
      c.CalcCosto(t);
      break;
    }
    case 6: Differenza(c); break;
    case 7: DifferenzaPerc(c); break;
    case 8: c.CalcCarrier1(); break;
    case 9: c.CalcCarrier2(); break;
    case 10: c.CalcReparto(); break;
    case 11: c.CalcCentroDiCosto(); break;
    case 12: c.CalcNomeDerivato(); break;
    case 13: c.CalcTipoDest(); break;
    case 14: c.CalcNome(); break;
    case 15: c.CalcNazione(); break;
    case 16: c.CalcArea(); break;
    case 18: c.CalcStatDerivato(); break;
    case 19: c.CalcCommessa(); break;
    default: break;  // 17 runs nothing
  }
}

// Clears every computed field and sets the outcome to "-", so nothing from an earlier row
// survives. It then runs positions 1–16 in order and then 19; 18 is not run. The costs (4, 5) come
// before the differences (6, 7) that read them. Engine and standard errors end the row and are
// kept in errore_ instead of being thrown.
void clsChiamate::Run() {
  try {
    clsChiamata& c = ChiamataCorrente();
    c.AzzeraStati();
    c.PrimoProc(true);
    c.cCosto1_c(Currency());
    c.cCosto2_c(Currency());
    c.cTariffa_c(Currency());
    c.sArea_c(std::string());
    c.sCentroDiCosto_c(std::string());
    c.sFasciaOraria_c(std::string());
    c.sGiorno_c(std::string());
    c.sNazione_c(std::string());
    c.sNome_c(std::string());
    c.sNomeDerivato_c(std::string());
    c.sCarrier1_c(std::string());
    c.sCarrier2_c(std::string());
    c.sReparto_c(std::string());
    c.sTipoDestinazione_c(std::string());
    c.sEsitoChiamata_c("-");
    c.TempoComp(Date());
    for (int pos = 1; pos <= 16; ++pos) EseguiPosizione(c, pos);
    EseguiPosizione(c, 19);
  } catch (const ErroreMotore& e) {
    errore_ = e.Description();
  } catch (const std::exception& e) {
    errore_ = e.what();
  }
}

// Every forwarding property goes through here, so all of them throw the same error when no call is
// set.
clsChiamata& clsChiamate::ChiamataCorrente() const {
  if (!mo_chiamata_) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamate",
                       "Variabile oggetto o variabile del blocco With non impostata");
  }
  return *mo_chiamata_;
}

// ---------------------------------------------------------------- figures

int32_t clsChiamate::Memoria(int16_t& viTipo) const {
  // Only types 0 and 1 have a figure; any other type reads 0.
  if (viTipo == 0) return memoria_[0];
  if (viTipo == 1) return memoria_[1];
  return 0;
}

std::string clsChiamate::Version() const {
  return std::to_string(NARVOS_VERSION_MAJOR) + "." + std::to_string(NARVOS_VERSION_MINOR) + "." +
         std::to_string(NARVOS_VERSION_PATCH);
}

}  // namespace narvos::engine
