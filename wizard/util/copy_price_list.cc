/*
 * Copies a price list the administrator picked into the program folder, asking through the
 * services before a file already there under any letter case is replaced, and reporting a failed
 * copy with a message.
 */
#include "wizard/util/copy_price_list.h"

#include <string>
#include <system_error>

#include "platform/db/db.h"
#include "platform/paths.h"
#include "shared/form_rules.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Text numbers loaded through services.texts; the question is kGiaEsiste, then the name, then
// kSostituirlo.
constexpr int kGiaEsiste = 20506;         // "Nella directory di lavoro esiste già il file "
constexpr int kErroreCaricamento = 20507;  // "Errore nel caricamento del carrier. ..."
constexpr int kSostituirlo = 20509;       // ". Si desidera sostituirlo?"

bool Copy(std::string_view source, const fs::path& target) {
  // The source is resolved ignoring letter case. The negation makes a falsy result of db::CopyFile
  // count as success.
  return !db::CopyFile(paths::ResolvePathNoCase(fs::path(source)), target);
}

}  // namespace

void CopiaCarrierInLavoro(std::string_view sorgente, std::string_view sFileCarrierScelto,
                          const fs::path& program_folder, const Services& services) {
  const fs::path target = paths::ResolveNoCase(program_folder, sFileCarrierScelto);
  if (EsisteFile(target.string())) {
    const std::string question = services.texts.Load(kGiaEsiste) + std::string(sFileCarrierScelto) +
                                 services.texts.Load(kSostituirlo);
    // Only No stops the copy; any other answer goes on to copy.
    if (services.Ask(question, MessageIcon::kInformation, kTitoloAttenzione) == MessageAnswer::kNo) {
      return;
    }
  }
  if (!Copy(sorgente, target)) {
    services.Notify(services.texts.Load(kErroreCaricamento), MessageIcon::kExclamation,
                    kTitoloAttenzione);
  }
}

}  // namespace narvos::wizard
