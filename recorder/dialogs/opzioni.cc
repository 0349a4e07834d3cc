/*
 * Implements the transformation and file-warning option dialogs. Each edits a shared state struct
 * in place, and Annulla restores the snapshot taken by RegisterUndo. TrasfAvanzate also keeps a
 * help text that follows the focused check box. FileAvanzate's OK checks only the ticked warnings
 * and reports the first problem.
 */
#include "recorder/dialogs/opzioni.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kHelpCrLf = 11101;
constexpr int kHelpData = 11102;
constexpr int kHelpNull = 11103;
constexpr int kHelpOra = 11104;
constexpr int kMancaTimeoutFile = 10801;
constexpr int kMancaSoglia = 10802;
constexpr int kCaratteriNonValidi = 10740;
constexpr int kEtichettaFile = 803;
constexpr int kEtichettaSpazio = 805;

}  // namespace

void TrasfAvanzate::Form_Activate() {
  GotFocus(CampoTrasf::kData);
  if (view_) view_->Fuoco(CampoTrasf::kData);
}

void TrasfAvanzate::GotFocus(CampoTrasf campo) {
  switch (campo) {
    case CampoTrasf::kData:
      s_.help = testi_(kHelpData);
      break;
    case CampoTrasf::kOra:
      s_.help = testi_(kHelpOra);
      break;
    case CampoTrasf::kNull:
      s_.help = testi_(kHelpNull);
      break;
    case CampoTrasf::kCrLf:
      s_.help = testi_(kHelpCrLf);
      break;
  }
}

void TrasfAvanzate::OK_Click() {
  if (view_) view_->Nascondi();
}

void TrasfAvanzate::Annulla_Click() {
  // The help label is kept across the restore, because the snapshot holds whatever help was shown
  // when RegisterUndo ran.
  const std::string help = s_.help;
  s_ = undo_;
  s_.help = help;
  if (view_) view_->Nascondi();
}

void FileAvanzate::OK_Click() {
  auto manca = [this](int testo, CampoFile campo) {
    if (view_) view_->Aggiorna();
    messages_.Show({testi_(testo)});
    if (view_) view_->Fuoco(campo);
  };
  // Emptiness is checked before characters, so an empty ticked box reports 10801 or 10802 rather
  // than 10740. An unticked box is never checked.
  if (s_.chk_file && s_.txt_file.empty()) return manca(kMancaTimeoutFile, CampoFile::kFile);
  if (s_.chk_spazio && s_.txt_spazio.empty()) return manca(kMancaSoglia, CampoFile::kSpazio);
  if (s_.chk_file && HaCaratteriNonValidi(s_.txt_file)) {
    return manca(kCaratteriNonValidi, CampoFile::kFile);
  }
  if (s_.chk_spazio && HaCaratteriNonValidi(s_.txt_spazio)) {
    return manca(kCaratteriNonValidi, CampoFile::kSpazio);
  }
  if (view_) view_->Nascondi();
}

std::optional<std::string> FileAvanzate::CampoNonValido() const {
  // Same rule as OK_Click: only ticked warnings count, and the seconds box comes first.
  if (s_.chk_file && HaCaratteriNonValidi(s_.txt_file)) return Didascalia(testi_(kEtichettaFile));
  if (s_.chk_spazio && HaCaratteriNonValidi(s_.txt_spazio)) {
    return Didascalia(testi_(kEtichettaSpazio));
  }
  return std::nullopt;
}

void FileAvanzate::Annulla_Click() {
  s_ = undo_;
  if (view_) view_->Nascondi();
}

}  // namespace narvos::recorder
