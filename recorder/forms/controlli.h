// Small helpers the windows share: making controls with their names and
// string-table tags, and showing a state's values in them without raising
// the signals by which the user's own changes reach the logic.
#pragma once

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <functional>
#include <initializer_list>
#include <string>

#include "recorder/dialogs/lista.h"

namespace narvos::recorder {

// Shows a dialog modally and returns when it is hidden: exec() in the
// program; tests play the user instead.
using Modale = std::function<void(QDialog&)>;

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// A control with its object name and, when `tag` is given, the tag that
// ImpostaTestiForm reads its caption from ("702;").
template <typename W>
W* Crea(QWidget* parent, const char* name, const char* tag = nullptr, const char* text = "") {
  auto* w = new W(parent);
  w->setObjectName(name);
  if (tag) w->setProperty("tag", QString::fromUtf8(tag));
  if constexpr (requires { w->setText(QString()); }) {
    if (*text) w->setText(QString::fromUtf8(text));
  } else if constexpr (requires { w->setTitle(QString()); }) {
    if (*text) w->setTitle(QString::fromUtf8(text));
  }
  return w;
}

// The mirrors: each changes the control only when it shows something else.
void MostraTesto(QLineEdit* box, const std::string& text);
void MostraTesto(QLabel* label, const std::string& text);
void MostraCasella(QAbstractButton* box, bool checked);
void MostraLista(QComboBox* list, const Lista& lista);

// The text of a box as the program reads it: with an input mask, the mask's
// placeholders shown as "_" ("08:3_"); otherwise the text.
std::string TestoDi(const QLineEdit* box);

// The string table of recordercfg, for ImpostaTestiForm.
void ImpostaTesti(QWidget& form);

// The end of a window's making: its size, centred, captions from the tags.
void Completa(QWidget& form, int width, int height);

// The tab order of `widgets`, in the order given.
void OrdineTab(std::initializer_list<QWidget*> widgets);

// OK (the default button) and Annulla of an option dialog at the bottom
// right of `main`; each hands its click to the logic, then the window shows
// the state.
template <typename Window, typename Logic>
void PulsantiOkAnnulla(Window& window, Logic& logic, QBoxLayout& main, QPushButton* ok,
                       QPushButton* annulla) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(annulla);
  main.addLayout(row);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &window, [&window, &logic] {
    logic.OK_Click();
    window.Aggiorna();
  });
  QObject::connect(annulla, &QPushButton::clicked, &window, [&window, &logic] {
    logic.Annulla_Click();
    window.Aggiorna();
  });
}

}  // namespace narvos::recorder
