// The support mail: the archive `vinfo.cab` handed to the workstation's mail
// client through `xdg-email`, with the support address as recipient, a fixed
// subject, a note that asks the sender for his details and the archive
// attached; the client's compose window lets the user complete and send it.
//
// The support address is `IndirizzoAssistenza` in section `Diaginfo` of
// `Narvos2000.ini`, else the built-in one (string 300). In OEM mode the
// address, subject, note and the texts of the error message pass through
// the partner renaming.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/collection/servizi.h"

namespace narvos::diag {

inline constexpr std::string_view kProgrammaPosta = "xdg-email";

enum TestoMail : int {
  kTestoDestinatario = 300,
  kTestoOggetto = 301,
  kTestoNota = 302,
  kTestoErrorePosta = 105,
  kTestoTitoloPosta = 100,
  kTestoStatoPosta = 110,       // 110 to 114: exit statuses 1 to 5
  kTestoStatoPostaAltro = 115,  // any other status, followed by its number
  kTestoAvvioPosta = 116,       // the mail program could not be started
};

// The support address of the installation in `cartella_programma`.
std::string IndirizzoAssistenza(const std::filesystem::path& cartella_programma,
                                const Testi& testi);

// The argument vector of the mail program (after its own name).
std::vector<std::string> ArgomentiMail(const std::string& destinatario, const std::string& oggetto,
                                       const std::string& nota,
                                       const std::filesystem::path& allegato);

// A message box to show after the send, if any.
struct AvvisoMail {
  std::string testo;
  std::string titolo;
};

// Starts the mail program and waits for it, calling `attesa` meanwhile.
// Nothing is shown for a send that the user completed or cancelled; a
// program that could not be started or that ended with a non-zero status
// gives string 105, CR LF, "Error: " and what went wrong.
std::optional<AvvisoMail> SpedisciMail(Programmi& programmi, const Testi& testi,
                                       const std::filesystem::path& cartella_programma,
                                       const std::function<void()>& attesa);

}  // namespace narvos::diag
