/*
 * Runs a program found on PATH and waits for it in 20 ms slices, calling the caller's `attesa`
 * between slices so window events keep running.
 */
#include "diag/collection/servizi.h"

#include <cerrno>

#include "platform/process.h"

namespace narvos::diag {

namespace {

// How long one wait for the program's end lasts before window events run.
constexpr int kAttesaMs = 20;

}  // namespace

// If the program is not on PATH, avvio is ENOENT; if it fails to start, avvio holds the start
// error. In both cases stato stays -1. When `attesa` is empty, the wait lasts until the program
// ends. When `attesa` returns false, the program is stopped, and stato becomes -1 if Stop yields
// no status.
EsitoProgramma ProgrammiDiSistema::Esegui(std::string_view nome,
                                          std::span<const std::string> argomenti,
                                          const std::function<bool()>& attesa,
                                          const ModoEsecuzione& modo) {
  EsitoProgramma esito;
  const std::filesystem::path programma = process::FindOnPath(nome);
  if (programma.empty()) {
    esito.avvio = std::error_code(ENOENT, std::generic_category());
    return esito;
  }
  process::ChildProcess figlio;
  process::ChildOptions opzioni;
  opzioni.working_folder = modo.cartella;
  opzioni.ends_with_starter = modo.termina_con_noi;
  if (std::error_code ec = figlio.Start(programma, argomenti, opzioni)) {
    esito.avvio = ec;
    return esito;
  }
  for (;;) {
    if (const auto stato = figlio.Wait(kAttesaMs)) {
      esito.stato = *stato;
      return esito;
    }
    if (attesa && !attesa()) {
      esito.stato = figlio.Stop().value_or(-1);
      esito.interrotto = true;
      return esito;
    }
  }
}

}  // namespace narvos::diag
