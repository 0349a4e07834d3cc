/*
 * Qt helpers that mirror logic state into controls. Each mirror first compares what the control
 * shows with the new value and writes only on a difference. Where a write could emit a change
 * signal, it blocks the control's signals, so showing state never runs the handlers that carry
 * user edits back into the logic.
 */
#include "recorder/forms/controlli.h"

#include <QSignalBlocker>

#include "recorder_lib_strings.h"
#include "shared/form_helpers.h"

namespace narvos::recorder {

void MostraTesto(QLineEdit* box, const std::string& text) {
  if (TestoDi(box) == text) return;
  const QSignalBlocker block(box);
  box->setText(Q(text));
}

void MostraTesto(QLabel* label, const std::string& text) {
  if (label->text() != Q(text)) label->setText(Q(text));
}

void MostraCasella(QAbstractButton* box, bool checked) {
  if (box->isChecked() == checked) return;
  const QSignalBlocker block(box);
  box->setChecked(checked);
}

void MostraLista(QComboBox* list, const Lista& lista) {
  const QSignalBlocker block(list);
  // The items are rebuilt only when the count or any text differs. The current index is set in
  // either case, and an unselected Lista shows -1, which means no current item.
  bool same = list->count() == static_cast<int>(lista.voci.size());
  for (int i = 0; same && i < list->count(); ++i) {
    same = S(list->itemText(i)) == lista.voci[static_cast<std::size_t>(i)];
  }
  if (!same) {
    list->clear();
    for (const std::string& v : lista.voci) list->addItem(Q(v));
  }
  const int indice = lista.selezionata() ? lista.indice : -1;
  if (list->currentIndex() != indice) list->setCurrentIndex(indice);
}

std::string TestoDi(const QLineEdit* box) {
  // With a mask, displayText keeps the blank character in unfilled places, which the logic parses;
  // text() would drop them.
  return S(box->inputMask().isEmpty() ? box->text() : box->displayText());
}

void ImpostaTesti(QWidget& form) {
  ImpostaTestiForm(form, strings::RecorderLibStringTable(), /*rinomina_oem=*/false);
}

void Completa(QWidget& form, int width, int height) {
  form.resize(width, height);
  CentraForm(form);
  ImpostaTesti(form);
}

// Links each widget to the one before it: {a, b, c} sets a→b and then b→c, and one widget alone
// sets nothing.
void OrdineTab(std::initializer_list<QWidget*> widgets) {
  QWidget* previous = nullptr;
  for (QWidget* w : widgets) {
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

}  // namespace narvos::recorder
