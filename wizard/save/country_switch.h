// The change of country of the international edition, as the final save
// starts it: the country's folder checked, the product database emptied of
// the old country's tables, the old country's price lists put aside in
// `backcarr`, and the new country's files and data loaded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "wizard/save/file_transaction.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

inline constexpr int kTestoArchivioDiProva = 25010;  // "ArchivioDiProva", the sample archive
// "Impossibile cambiare la nazione: la cartella " + folder + " non contiene ..."
inline constexpr int kTestoNazioneNonValida = 20538;

// The save switches country in the international edition (string 56 "2")
// when the site is new or the chosen country is not the one saved for the
// site (StessaNazione: letter case does not count).
bool CambioNazioneRichiesto(const Texts& texts, bool nuovo_sito, std::string_view nazione_scelta,
                            std::string_view nazione_sito);

// What the switch is given.
struct DatiCambioNazione {
  std::filesystem::path program_folder;
  std::filesystem::path work_dir;        // sWorkDir: `backcarr` lies beneath it
  std::filesystem::path ini_principale;  // sIniPrincipale, Narvos2000.ini
  std::string nazione_sito;              // frmArea.sNazioneSito: the country saved for the site
  std::string nazione_scelta;            // frmArea.cboNazione: the country chosen now
};

// Before anything is emptied: the country's folder exists and its
// `Prefissi.mdb` opens and holds `Destinazioni`. nullopt when so; otherwise
// the text of message 20538 naming the folder.
std::optional<std::string> VerificaCartellaNazione(const DatiCambioNazione& dati,
                                                   const Texts& texts);

// What PreparaCambioNazione did with the program folder's price lists.
struct EsitoPreparazione {
  std::vector<std::string> salvati;  // copied into backcarr
  std::vector<std::string> rimossi;  // then deleted from the program folder
};

// The steps over files below go through `transazione`, the save's
// transaction, so that an undone save or a recovery after a kill puts the
// old country's files back: a file deleted is taken away until the save is
// confirmed, a file replaced is kept aside. Without one they are made
// directly, and kept aside only while the function runs.

// PreparaCambioNazione. Nothing when no country was saved for the site.
// Otherwise `backcarr` is made when missing; every file of the program
// folder matching "*.mdb" (letter case ignored, sorted by name) that is a
// price list goes whole into `backcarr`, replacing a backup of that name,
// and leaves the program folder once its copy is there; with the OEM
// partner "Quillmarsh" it stays when the new country's folder holds a file
// of that name, which the country's load then copies over it. Then
// `Prefissi.mdb` and the sample archive (string 25010, the exact name, no
// extension added) are deleted. Every failure is passed over.
EsitoPreparazione PreparaCambioNazione(const DatiCambioNazione& dati, const Texts& texts,
                                       TransazioneFile* transazione = nullptr);

// CaricaDatiNazione. Every ordinary file of the country's folder is copied
// into the program folder, each written whole beside the file it replaces
// and renamed over it (taking its mode, without set-id or sticky bits);
// then `Opzioni`, `Destinazioni`, `Calendario` and
// `PrefissiInterconnessione` of the new `Prefissi.mdb` are added to the
// product database's tables: text columns as text (Null as the empty text),
// coordinates and calendar values as they are; a row the database refuses is
// passed over. A failed file copy or a prefix database that cannot be opened
// skips `Opzioni`; the other tables depend only on their own reads. Last,
// `Nazione` of section `Configurazione` of Narvos2000.ini becomes the
// country (the file written whole and renamed over the old one). Every
// other failure is passed over; that one is given back, its cause naming
// the file: the installation would otherwise hold one country's data under
// another's name.
std::optional<std::string> CaricaDatiNazione(db::Connection& product, const DatiCambioNazione& dati,
                                             TransazioneFile* transazione = nullptr);

// The switch once the folder passed its check: SvuotaTabelleNarvos, then
// PreparaCambioNazione with the saved country and CaricaDatiNazione with the
// chosen one, each whatever the one before it did: an error of
// SvuotaTabelleNarvos ends that step alone (inside a transaction, under a
// savepoint of its own). Gives the cause when the settings file could not be
// given the new country (the caller then undoes the switch with the save);
// nothing else leaves the function.
std::optional<std::string> CambiaNazione(db::Connection& product, int tipo_sessione,
                                         const DatiCambioNazione& dati, const Texts& texts,
                                         TransazioneFile* transazione = nullptr);

}  // namespace narvos::wizard
