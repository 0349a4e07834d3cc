// The real message boxes and save dialog of the collector's pages.
#pragma once

#include <QWidget>

#include "diag/pages/servizi_pagine.h"

namespace narvos::diag {

class MessaggiQt : public Messaggi {
 public:
  void Mostra(const std::string& testo, const std::string& titolo, IconaMessaggio icona) override;
};

class DialogoFileQt : public DialogoFile {
 public:
  explicit DialogoFileQt(QWidget* parent = nullptr) : parent_(parent) {}
  void ImpostaGenitore(QWidget* parent) { parent_ = parent; }
  std::optional<std::filesystem::path> Salva(const RichiestaSalvataggio& richiesta) override;

 private:
  QWidget* parent_;
};

}  // namespace narvos::diag
