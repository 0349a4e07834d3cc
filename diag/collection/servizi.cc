#include "diag/collection/servizi.h"

#include <cerrno>

#include "platform/process.h"

namespace narvos::diag {

namespace {

// How long one wait for the program's end lasts before window events run.
constexpr int kAttesaMs = 20;

}  // namespace

EsitoProgramma ProgrammiDiSistema::Esegui(std::string_view nome,
                                          std::span<const std::string> argomenti,
                                          const std::function<void()>& attesa) {
  EsitoProgramma esito;
  const std::filesystem::path programma = process::FindOnPath(nome);
  if (programma.empty()) {
    esito.avvio = std::error_code(ENOENT, std::generic_category());
    return esito;
  }
  process::ChildProcess figlio;
  if (std::error_code ec = figlio.Start(programma, argomenti)) {
    esito.avvio = ec;
    return esito;
  }
  for (;;) {
    if (const auto stato = figlio.Wait(kAttesaMs)) {
      esito.stato = *stato;
      return esito;
    }
    if (attesa) attesa();
  }
}

}  // namespace narvos::diag
