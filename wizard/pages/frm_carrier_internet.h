// The download page `frmCarrierInternet`: lists one folder of the maker's
// download site and downloads the file the administrator picks. A dialog,
// opened anew and modally each time, in one of two modes (`bScaricaDriver`):
//
// - drivers: the file (a zip archive, or a driver file itself) goes into the
//   work folder's `driver` folder and is unpacked there; the driver file is
//   registered in `Pabx` under its brand and model, and the driver page is
//   told to select the new pair;
// - price lists: the archive goes into the carrier page's folder
//   (`frmCarrier.sCartellaListini`) and is unpacked there; `sFileCarrierNuovo` names the
//   new price list and `bListiniCaricati` is cleared, so that the carrier page
//   scans its folder again.
//
// The listing runs each time the page becomes the active window. A download
// replaces nothing until it has arrived whole and unpacked whole: the file is
// fetched under a temporary name, the archive is unpacked through a
// temporary folder (download::UnpackZip), and only then are the new files
// renamed into place. A failed, cut short or interrupted download, or an
// archive that cannot be unpacked whole, leaves every old file as it was and
// the page open with its list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "platform/download/downloader.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmCarrierInternet();

// What the opener hands the page.
struct AperturaScaricamento {
  // The dialog that opened the page (`frmNonElenco`, `frmNonElencoCarrier`):
  // closed after the page, once a download succeeded. Null for none.
  Dialog* chiamante = nullptr;
  // Drivers mode: runs once a downloaded driver is registered, with its brand
  // and model, so that the driver page refills its lists and selects them.
  std::function<void(const std::string& marca, const std::string& modello)> driver_registrato{};
};

class FrmCarrierInternet : public Dialog {
 public:
  FrmCarrierInternet(Context& w, std::unique_ptr<download::Downloader> componente,
                     AperturaScaricamento apertura);

  // Centred, texts from the tags; fixes the site's address.
  void Form_Load() override;
  // Lists the remote folder.
  void Form_Activate() override;
  // Closes the page.
  void Form_QueryUnload() override;

  void cmdScarica_Click();
  // Disables itself; the transfer is interrupted from the component's own
  // progress window.
  void cmdInterrompi_Click();
  void cmdAnnulla_Click();

  // The site's address, as Form_Load fixed it.
  const std::string& indirizzo() const { return indirizzo_; }

 private:
  // Unloads the page, restoring the default pointer.
  void Scarica();
  // Drivers mode, before anything is put in place: the downloaded archive
  // `archivio` (the site's file `nome`) unpacked into a folder of its own
  // inside `cartella` and looked into for its driver file `file_driver`
  // (found without regard to letter case). The name the archive gives the
  // file; nullopt, with the cause in `Wizard.log`, when the archive does not
  // unpack or lacks the file. The folder is removed again either way.
  std::optional<std::string> DriverNellArchivio(const std::filesystem::path& archivio,
                                                const std::filesystem::path& cartella,
                                                const std::string& nome,
                                                const std::string& file_driver);
  // Drivers mode, after the files are in place: reads the driver file
  // `file_driver` of `cartella` and registers it under that name. A file of
  // `cartella` whose name differs from it only in letter case is what a file
  // system that ignores case would have replaced: it is deleted and its
  // index row takes the new driver (RegistraDriverSostituito). False, with
  // the message shown, when the index cannot be written.
  bool RegistraDriverScaricato(const std::filesystem::path& cartella,
                               const std::string& file_driver);

  std::unique_ptr<download::Downloader> componente_;
  AperturaScaricamento apertura_;
  std::string indirizzo_;
  std::string cartella_remota_;
};

// Creates the download component and the page, and shows the page modally in
// the mode `bScaricaDriver` gives. False, with nothing shown and the cause
// written to Wizard.log, when the component cannot be set up: the caller
// reports that no internet connection was found.
bool MostraFrmCarrierInternet(Context& w, AperturaScaricamento apertura);

// ---------------------------------------------------------------- the page's rules

// The site's address: string 5037; when `Opzioni` holds a Wizard/Path row
// whose value is not Null, string 5037 through SostituisciNomiOEM; the OEM
// value `UrlCarrier` when it is not empty. A failed read of `Opzioni` counts
// as no row. `cn` may be null.
std::string IndirizzoSito(const Texts& texts, db::Connection* cn);

// The remote folder: drivers string 5036 or the OEM `DirDriver`; price lists
// string 5035 or the OEM `DirCarrier`, followed by "/" and `nazione` when
// the edition code (string 56) reads as the number 2.
std::string CartellaRemota(bool driver, const Texts& texts, std::string_view nazione);

// The names of the component's last listing that the page offers, in its
// order: a name must be a bare file name (download::IsBareFileName), must not
// end in ".asp" (letter case counts) and, with a filter, must contain it
// without regard to case.
std::vector<std::string> FileOfferti(const download::Downloader& componente,
                                     std::string_view filtro);

}  // namespace narvos::wizard
