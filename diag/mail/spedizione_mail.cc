/*
 * Builds and runs the support mail. The recipient comes from the settings file or from a loaded
 * text, the subject and note come from loaded texts, and the attachment is the archive path from
 * FileArchivio. SpedisciMail passes the argument vector from ArgomentiMail to the mail program
 * through Programmi and waits for it to finish. It then returns no message for status 0 and a
 * message box for any other outcome.
 */
#include "diag/mail/spedizione_mail.h"

#include "diag/collection/crea_file_dati.h"
#include "platform/causes.h"
#include "platform/ini.h"
#include "shared/main_settings.h"
#include "shared/registry_lib.h"

namespace narvos::diag {

std::string IndirizzoAssistenza(const std::filesystem::path& cartella_programma,
                                const Testi& testi) {
  const ini::IniFile impostazioni(main_settings::FileIn(cartella_programma));
  const auto indirizzo = impostazioni.Find("Diaginfo", "IndirizzoAssistenza");
  // An empty key counts as missing, so a blank IndirizzoAssistenza= still falls back to the
  // built-in address.
  if (indirizzo && !indirizzo->empty()) return *indirizzo;
  return testi(kTestoDestinatario);
}

std::vector<std::string> ArgomentiMail(const std::string& destinatario, const std::string& oggetto,
                                       const std::string& nota,
                                       const std::filesystem::path& allegato) {
  return {"--utf8", "--subject", oggetto,           "--body",
          nota,     "--attach",  allegato.string(), destinatario};
}

std::optional<AvvisoMail> SpedisciMail(Programmi& programmi, const Testi& testi,
                                       const std::filesystem::path& cartella_programma,
                                       const std::function<void()>& attesa) {
  // The texts of the send, renamed for the partner in OEM mode.
  const auto oem = [&testi](int id) { return SostituisciNomiOEM(testi(id)); };
  // The address is renamed here rather than inside IndirizzoAssistenza, which returns it
  // unchanged.
  const std::string destinatario =
      SostituisciNomiOEM(IndirizzoAssistenza(cartella_programma, testi));
  const std::vector<std::string> argomenti = ArgomentiMail(
      destinatario, oem(kTestoOggetto), oem(kTestoNota), FileArchivio(cartella_programma));
  const EsitoProgramma esito = programmi.Esegui(
      kProgrammaPosta, argomenti,
      [&attesa] {
        // The waiting callback calls attesa only when one was given.
        if (attesa) attesa();
        return true;
      },
      ModoEsecuzione{});
  if (!esito.avviato()) {
    // The mail service itself is missing: the page's own message, as loaded.
    return AvvisoMail{testi(kTestoErrorePosta) + "\r\nError: " + testi(kTestoAvvioPosta) +
                          DescribeError(esito.avvio, kProgrammaPosta),
                      testi(kTestoTitoloPosta)};
  }
  if (esito.stato == 0) return std::nullopt;
  // Statuses 1 to 5 pick texts 110 to 114, so status 3 gives text 112. Any other non-zero status
  // gives text 115 followed by its number, so status 9 ends in "9".
  const std::string causa = esito.stato >= 1 && esito.stato <= 5
                                ? oem(kTestoStatoPosta + esito.stato - 1)
                                : oem(kTestoStatoPostaAltro) + std::to_string(esito.stato);
  return AvvisoMail{oem(kTestoErrorePosta) + "\r\nError: " + causa, oem(kTestoTitoloPosta)};
}

}  // namespace narvos::diag
