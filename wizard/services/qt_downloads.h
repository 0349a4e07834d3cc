// The program's download components: libcurl behind a small progress window
// of the component's own. The window is up while a listing or a download
// runs; it shows the transfer's title and how much has arrived, and its
// Interrompi button (or its close box, or Escape) interrupts the transfer.
// While it is up it takes the input of the program's other windows, whose
// events keep flowing, so that they repaint and nothing else starts.
#pragma once

#include <memory>
#include <string>

#include "platform/download/downloader.h"
#include "wizard/services/downloads.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

class QtDownloads : public Downloads {
 public:
  // The window's texts come from `texts` (5018 "Connessione...", 5012
  // "Interrompi").
  explicit QtDownloads(const Texts& texts, download::Timeouts timeouts = {})
      : texts_(texts), timeouts_(timeouts) {}

  std::unique_ptr<download::Downloader> Create(std::string* error) override;

 private:
  const Texts& texts_;
  download::Timeouts timeouts_;
};

// The progress window's Interrompi button is named "cmdInterrompi"; the
// window itself "frmScaricamento".
inline constexpr const char* kFinestraScaricamento = "frmScaricamento";

}  // namespace narvos::wizard
