/*
 * Implements the carrier page's lists. CaricaListini scans a folder, examines each file with
 * EsaminaListino, stores the accepted file names in file_ and fills the sorted available list.
 * Riscansiona later adds the files that joined. Entries name their file by index into file_, and
 * each selection is kept as a file index rather than a position, so it survives insertions;
 * Posizione turns it back into a position. Entries move only through Aggiungi, Rimuovi and the two
 * "all" moves, and InserisciDisponibile keeps the available list sorted. The free functions serve
 * the urban carrier and summary pages.
 */
#include "wizard/carriers/elenco_carrier.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/db/values.h"
#include "wizard/carriers/verifica_listino.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

std::vector<std::string> FileListini(const fs::path& folder) {
  std::vector<std::string> out;
  for (const paths::DirEntry& e : paths::ListMatching(folder, "*.mdb")) {
    // Directories named like "*.mdb" and hidden files are left out.
    if (e.is_regular && !e.name.starts_with('.')) out.push_back(e.name);
  }
  return out;
}

std::optional<fs::path> CartellaNazione(const fs::path& program_folder, std::string_view nazione) {
  // Only a name that can be one folder directly under International passes; "Francia/.." and
  // "/tmp" fail on the slash.
  if (nazione.empty() || nazione == "." || nazione == ".." ||
      nazione.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return paths::ResolveNoCase(paths::ResolveNoCase(program_folder, "International"), nazione);
}

void ElencoCarrier::CaricaListini(bool bNuovaNazione, std::string_view sCartellaNazione,
                                  const fs::path& program_folder) {
  // Both lists, both selections and file_ are reset before the folder is checked, so the early
  // return below leaves everything empty and keeps cartella_ as it was.
  file_ = {std::string()};
  disponibili_.clear();
  selezionati_.clear();
  sel_disponibili_.reset();
  sel_selezionati_.reset();
  if (bNuovaNazione) {
    std::optional<fs::path> cartella = CartellaNazione(program_folder, sCartellaNazione);
    if (!cartella) return;
    cartella_ = std::move(*cartella);
  } else {
    cartella_ = program_folder;
  }
  // i counts stored files only, so a rejected file uses no index; indices run 0, 1, 2 in scan
  // order.
  size_t i = 0;
  for (std::string& file : FileListini(cartella_)) {
    const EsameListino esame = EsaminaListino(cartella_ / file);
    if (!esame.listino || !esame.nome_carrier) continue;
    InserisciDisponibile({*esame.nome_carrier, static_cast<int>(i)});
    // True only for i == 0: the first accepted file replaces the empty placeholder, and later
    // files are appended.
    if (i < file_.size()) {
      file_[i] = std::move(file);
    } else {
      file_.push_back(std::move(file));
    }
    ++i;
  }
}

void ElencoCarrier::Riscansiona(std::string_view sFileCarrierNuovo) {
  // Before any scan there is no folder to rescan.
  if (cartella_.empty()) return;
  // The file the addition wrote, as the folder spells it.
  const std::string nuovo =
      sFileCarrierNuovo.empty()
          ? std::string()
          : paths::ResolveNoCase(cartella_, sFileCarrierNuovo).filename().string();
  for (std::string& file : FileListini(cartella_)) {
    if (!InElenco(file_, file)) {
      const EsameListino esame = EsaminaListino(cartella_ / file);
      if (!esame.listino || !esame.nome_carrier) continue;
      // The new index is file_.size() before the push; after a scan that found nothing, the
      // placeholder at 0 remains and the first new file gets index 1.
      selezionati_.push_back({*esame.nome_carrier, static_cast<int>(file_.size())});
      file_.push_back(std::move(file));
    } else if (!nuovo.empty() && file == nuovo) {
      const auto it = std::find_if(disponibili_.begin(), disponibili_.end(),
                                   [&](const VoceCarrier& v) { return File(v) == file; });
      if (it == disponibili_.end()) continue;
      // Selects the entry by file index, then Aggiungi moves it and selects its neighbour.
      sel_disponibili_ = it->indice;
      Aggiungi();
    }
  }
}

const std::string& FileDellaVoce(std::span<const std::string> asFileCarrier,
                                 const VoceCarrier& voce) {
  static const std::string kNessuno;
  // A negative or too-large index yields a static empty string, so the returned reference stays
  // valid.
  if (voce.indice < 0 || static_cast<size_t>(voce.indice) >= asFileCarrier.size()) return kNessuno;
  return asFileCarrier[static_cast<size_t>(voce.indice)];
}

const std::string& ElencoCarrier::File(const VoceCarrier& voce) const {
  return FileDellaVoce(file_, voce);
}

fs::path ElencoCarrier::Percorso(const VoceCarrier& voce) const { return cartella_ / File(voce); }

int ElencoCarrier::Posizione(const std::vector<VoceCarrier>& lista, std::optional<int> indice) {
  if (!indice) return -1;
  for (size_t i = 0; i < lista.size(); ++i) {
    // Compares file indices, so two entries sharing a name are never confused.
    if (lista[i].indice == *indice) return static_cast<int>(i);
  }
  return -1;
}

void ElencoCarrier::SelezionaDisponibile(int posizione) {
  // Reset first, so an out-of-range position leaves no selection.
  sel_disponibili_.reset();
  if (posizione >= 0 && static_cast<size_t>(posizione) < disponibili_.size()) {
    sel_disponibili_ = disponibili_[static_cast<size_t>(posizione)].indice;
  }
}

void ElencoCarrier::SelezionaSelezionato(int posizione) {
  sel_selezionati_.reset();
  if (posizione >= 0 && static_cast<size_t>(posizione) < selezionati_.size()) {
    sel_selezionati_ = selezionati_[static_cast<size_t>(posizione)].indice;
  }
}

void ElencoCarrier::InserisciDisponibile(VoceCarrier voce) {
  // upper_bound puts the entry after every equal name, so equal names keep the order in which they
  // joined; a second "Gemello" goes after the first.
  const auto at = std::upper_bound(
      disponibili_.begin(), disponibili_.end(), voce,
      [](const VoceCarrier& a, const VoceCarrier& b) { return CompareNoCase(a.nome, b.nome) < 0; });
  disponibili_.insert(at, std::move(voce));
}

void ElencoCarrier::Aggiungi() {
  const int pos = SelezioneDisponibili();
  if (pos < 0) return;
  // Copied to the chosen list before erasing, while pos is still valid.
  selezionati_.push_back(disponibili_[static_cast<size_t>(pos)]);
  disponibili_.erase(disponibili_.begin() + pos);
  // With 4 entries and pos 3, the list shrinks to 3 and min(3, 2) selects the new last; an emptied
  // list gives -1 and no selection.
  SelezionaDisponibile(std::min(pos, static_cast<int>(disponibili_.size()) - 1));
}

void ElencoCarrier::Rimuovi() {
  const int pos = SelezioneSelezionati();
  if (pos < 0) return;
  // The available selection is held by file index, so the insertion leaves it on the same entry.
  InserisciDisponibile(selezionati_[static_cast<size_t>(pos)]);
  selezionati_.erase(selezionati_.begin() + pos);
  SelezionaSelezionato(std::min(pos, static_cast<int>(selezionati_.size()) - 1));
}

void ElencoCarrier::AggiungiTutto() {
  // Appended after the chosen entries already there, in available order.
  for (VoceCarrier& v : disponibili_) selezionati_.push_back(std::move(v));
  disponibili_.clear();
  sel_disponibili_.reset();
}

void ElencoCarrier::RimuoviTutto() {
  // Each entry is reinserted at its sorted place; the available selection is not touched.
  for (VoceCarrier& v : selezionati_) InserisciDisponibile(std::move(v));
  selezionati_.clear();
  sel_selezionati_.reset();
}

void ElencoCarrier::DoppioClicDisponibili() {
  if (SelezioneDisponibili() >= 0) {
    Aggiungi();
  } else {
    // On an empty list this leaves no selection.
    SelezionaDisponibile(0);
  }
}

void ElencoCarrier::DoppioClicSelezionati() {
  if (SelezioneSelezionati() >= 0) {
    Rimuovi();
  } else {
    SelezionaSelezionato(0);
  }
}

int PosizioneVoce(std::span<const VoceCarrier> lista, const VoceCarrier& voce) {
  for (size_t i = 0; i < lista.size(); ++i) {
    if (lista[i].indice == voce.indice) return static_cast<int>(i);
  }
  return -1;
}

std::optional<CarrierUrbanoPrincipale> SceltaCarrierUrbano(std::span<const VoceCarrier> lista,
                                                           int selezione) {
  if (selezione < 0 || static_cast<size_t>(selezione) >= lista.size()) return std::nullopt;
  // The other entry is 1 when the urban one is 0, else 0; a list of one entry has no other, so it
  // gives nullopt.
  const size_t altro = selezione == 0 ? 1 : 0;
  if (altro >= lista.size()) return std::nullopt;
  return CarrierUrbanoPrincipale{lista[static_cast<size_t>(selezione)], lista[altro]};
}

std::optional<std::string> FileCarrierUrbanoRiepilogo(std::string_view testo_area,
                                                      std::span<const std::string> asFileCarrier,
                                                      std::span<const VoceCarrier> scelti,
                                                      const VoceCarrier& urbano) {
  // "-" in the area box, or an urban entry no longer chosen, keeps the caller's value.
  if (testo_area == "-" || PosizioneVoce(scelti, urbano) < 0) return std::nullopt;
  return FileDellaVoce(asFileCarrier, urbano);
}

}  // namespace narvos::wizard
