// The carrier page's two lists, available and chosen carriers, and the scan
// of a folder's price lists that fills them.
//
// A carrier is one price-list file. Every entry of either list is the
// carrier's shown name (`NomeCarrier`) and the index of its own file in
// `asFileCarrier`; an entry keeps that index through every move, and no two
// entries carry the same one. Two price lists whose carriers share a name
// are two entries, told apart by their files: callers keep the entry
// (or its index), never look a carrier up by its shown text.
//
// The available list is sorted by name without regard to letter case (equal
// names in the order they joined); the chosen list keeps the order of
// addition. Each list has at most one selected entry, which stays selected
// while entries are inserted before it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::wizard {

struct VoceCarrier {
  std::string nome;  // the carrier's name as its price list gives it
  int indice = 0;    // index of its file in asFileCarrier

  bool operator==(const VoceCarrier&) const = default;
};

// The names of the files of `folder` that the scan looks at: ordinary files
// whose names match "*.mdb" without regard to case and do not begin with "."
// (hidden), sorted by name without regard to case. A missing or unreadable
// folder gives none.
std::vector<std::string> FileListini(const std::filesystem::path& folder);

// The folder of a country's price lists: the folder `International` of the
// program folder and in it the country's folder, both found without regard
// to case. Nullopt for a name that names no folder in it: empty, ".", ".."
// or holding "/".
std::optional<std::filesystem::path> CartellaNazione(const std::filesystem::path& program_folder,
                                                     std::string_view nazione);

class ElencoCarrier {
 public:
  ElencoCarrier() = default;

  // Starts both lists afresh from a folder: the country's folder when
  // `bNuovaNazione` (nothing is scanned, and the folder stays what it was,
  // when `sCartellaNazione` is empty), else the program folder. Every file
  // of FileListini that is a price list with a named carrier joins the
  // available list, with the next index from 0. Files that cannot be opened,
  // lack a table, have no `Carrier` row or a Null first name are left out
  // without a message. `asFileCarrier` keeps one empty entry when no file
  // was stored.
  void CaricaListini(bool bNuovaNazione, std::string_view sCartellaNazione,
                     const std::filesystem::path& program_folder);

  // Adds the price lists that joined the folder since the scan: a file not
  // yet in `asFileCarrier` (exact comparison of names) that is a price list
  // joins the chosen list at once, under the next free index; the file that
  // `sFileCarrierNuovo` names (found without regard to case) and that was
  // known already (it was replaced) moves from the available to the chosen
  // list as Aggiungi moves it, when it is among the available ones. The
  // rescan looks at the scanned folder only.
  void Riscansiona(std::string_view sFileCarrierNuovo);

  const std::vector<std::string>& asFileCarrier() const { return file_; }
  // The folder scanned last (empty before the first scan).
  const std::filesystem::path& sCartellaListini() const { return cartella_; }
  // The file name of an entry, and its full path in the scanned folder.
  const std::string& File(const VoceCarrier& voce) const;
  std::filesystem::path Percorso(const VoceCarrier& voce) const;

  const std::vector<VoceCarrier>& disponibili() const { return disponibili_; }
  const std::vector<VoceCarrier>& selezionati() const { return selezionati_; }
  // Position of the selected entry, -1 when none.
  int SelezioneDisponibili() const { return Posizione(disponibili_, sel_disponibili_); }
  int SelezioneSelezionati() const { return Posizione(selezionati_, sel_selezionati_); }
  // Selects the entry at `posizione`; -1 (or a position out of range)
  // leaves the list without a selection.
  void SelezionaDisponibile(int posizione);
  void SelezionaSelezionato(int posizione);

  // Moves (each as the page's buttons do):
  // Aggiungi: the selected available entry goes to the end of the chosen
  // list; then the available entry now at its place (or the last) is
  // selected. Nothing happens without a selection.
  void Aggiungi();
  // Rimuovi: the selected chosen entry goes back to its sorted place among
  // the available ones; then the chosen entry now at its place (or the
  // last) is selected. Nothing happens without a selection.
  void Rimuovi();
  // Every available entry, from the top, to the chosen list; no selection.
  void AggiungiTutto();
  // Every chosen entry, from the top, back to the available list.
  void RimuoviTutto();
  // A double-click: Aggiungi (Rimuovi) for the selected entry; with no
  // selection nothing moves and the list's first entry, if any, is selected.
  void DoppioClicDisponibili();
  void DoppioClicSelezionati();

 private:
  static int Posizione(const std::vector<VoceCarrier>& lista, std::optional<int> indice);
  void InserisciDisponibile(VoceCarrier voce);

  std::filesystem::path cartella_;
  std::vector<std::string> file_ = {std::string()};
  std::vector<VoceCarrier> disponibili_;
  std::vector<VoceCarrier> selezionati_;
  std::optional<int> sel_disponibili_;  // by file index
  std::optional<int> sel_selezionati_;
};

// The position of `voce` (by its file index) in `lista`, -1 when absent:
// how a page finds a chosen carrier again, whatever other entry shares its
// name.
int PosizioneVoce(std::span<const VoceCarrier> lista, const VoceCarrier& voce);

// The urban carrier page's choice among the chosen carriers: the entry at
// `selezione` prices urban calls; entry 1 when the selection is entry 0,
// else entry 0, prices all other calls. nullopt without a selection.
struct CarrierUrbanoPrincipale {
  VoceCarrier urbano;
  VoceCarrier principale;
};
std::optional<CarrierUrbanoPrincipale> SceltaCarrierUrbano(std::span<const VoceCarrier> lista,
                                                           int selezione);

// The file of an entry in `asFileCarrier`: the one at the entry's index,
// empty for an index out of range.
const std::string& FileDellaVoce(std::span<const std::string> asFileCarrier,
                                 const VoceCarrier& voce);

// The summary page's refresh of `vFileCarrierUrbano`: the file of the urban
// carrier's own entry while the area box does not read "-" and the entry is
// among the chosen ones; nullopt leaves the value as it is.
std::optional<std::string> FileCarrierUrbanoRiepilogo(std::string_view testo_area,
                                                      std::span<const std::string> asFileCarrier,
                                                      std::span<const VoceCarrier> scelti,
                                                      const VoceCarrier& urbano);

}  // namespace narvos::wizard
