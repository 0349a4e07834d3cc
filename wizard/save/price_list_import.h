// Importing one chosen carrier's price list: its working copy in the work
// folder's `Carrier` sub-folder, its row in the product database's `Carrier`,
// its groups and destinations, and the rebuilt rounding column.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "wizard/save/adjustments.h"
#include "wizard/save/file_transaction.h"
#include "wizard/save/save_page.h"
#include "wizard/services/services.h"

namespace narvos::wizard {

// What the final page hands one import.
struct DatiImportazione {
  // The chosen price list as delivered: the program folder and its file name.
  std::filesystem::path listino;
  std::filesystem::path work_dir;  // sWorkDir
  int listini_scelti = 1;          // the number of chosen price lists (the bar's shares)
  // What the urban, adjacent and regional adjustments of the working copy
  // read (AdattaCopiaDiLavoro); they run before the carrier and its groups
  // reach the product database. Null: none.
  const DatiAdattamenti* adattamenti = nullptr;
  // The save's transaction over files, through which the working copy and
  // its folder are made (so that an undo or a recovery takes them back).
  // Null: they are made directly.
  TransazioneFile* transazione = nullptr;
};

// What one import did, for the steps after it.
struct EsitoImportazione {
  std::string file;             // the price list's file name
  bool riuscita = false;        // it went through to its end (the procedure's True)
  std::string errore;           // the error that ended it, when one did
  std::filesystem::path copia;  // the working copy, once made
  // The carrier's name in the product database's `Carrier` (the price list's
  // own, or with "~" and a counter on a clash); empty when no row was written.
  std::string nome_registrato;
  // Each destination group's name as the working copy held it before the
  // merge, with the name the product database holds it under now.
  std::map<std::string, std::string> gruppi_destinazioni;
  // The urban group's name when the adjustments gave the urban group a new
  // one (sGruppoLocali rewritten), as the working copy names it.
  std::optional<std::string> gruppo_locali;
  // The groups that price one city's urban calls in the price list as
  // delivered: tariffs of "Locali" destinations and no "Nazionali" one among
  // their areas. Names as delivered, before the merge.
  std::vector<std::string> gruppi_urbani;

  // The import failed: it ended with an error or returned false.
  bool fallita() const { return !riuscita; }
};

// bCaricaTariffe. Checks that the file holds the tables `Carrier` and
// `Listino` (else message 20532 + file name + 20533, nothing copied or
// written); makes the working copy (an old copy of the same file first
// unregistered: the product's `Carrier` rows named like its carrier deleted;
// one that cannot be opened gives message 20529); the copy is written to a
// temporary file beside it and renamed over it (a copy that replaces one
// takes its mode, without set-id or sticky bits), the folder created when
// missing, a failure giving message 20530; runs the adjustments; when the
// copy's `Carrier` has a row, registers the carrier under a free name (its
// own, else with "~" and the lowest free counter, written back into the
// copy) and merges its groups and destinations; rebuilds the copy's rounding
// column. The bar rises by 15/n, 15/n, 25/n and (after the distance groups)
// 15/n, each rounded half to even. Messages have the exclamation icon and
// title 51. Errors never leave the function: they end the import and are
// reported in the result; nothing written before them is undone.
EsitoImportazione bCaricaTariffe(db::Connection& product, const DatiImportazione& dati,
                                 const Services& services, SavePage& page);

}  // namespace narvos::wizard
