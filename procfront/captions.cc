/*
 * Fills a form's window title and its controls' captions from a numbered string table, using each
 * widget's "tag" property. Before that, it warns about any controls that share a numbered tag. If
 * the loader finds no string for a number, the designed text is left as it is.
 */
#include "procfront/captions.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QVariant>

#include "shared/form_rules.h"


namespace narvos::procfront {

namespace {

std::string TagOf(const QObject* o) { return o->property("tag").toString().toStdString(); }

// Sets a control's caption; false for a control without one.
bool SetCaption(QWidget* w, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
    return true;
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
    return true;
  }
  if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(text);
    return true;
  }
  return false;
}

}  // namespace

void ImpostaTestiForm(QWidget* form, const StringLoader& load,
                      const std::function<void(const std::string&)>& report) {
  const QList<QWidget*> controls = form->findChildren<QWidget*>();
  // Each pair is reported once, from its earlier member, so three controls with one tag give three
  // reports. The last control has no later partner, which is why the loop stops at i + 1.
  for (qsizetype i = 0; i + 1 < controls.size(); ++i) {
    std::string tag = TagOf(controls[i]);
    if (NumeroDaTag(tag) <= 0) continue;
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      if (TagOf(controls[j]) == tag) {
        report("Due controlli hanno lo stesso tag: " + tag + ". " +
               controls[i]->objectName().toStdString() + " - " +
               controls[j]->objectName().toStdString());
      }
    }
  }
  // findChildren never returns the form itself, so the form's title is set on its own and is never
  // part of the duplicate check.
  if (int32_t n = NumeroDaTag(TagOf(form)); n > 0) {
    if (auto text = load(n)) form->setWindowTitle(QString::fromStdString(*text));
  }
  for (QWidget* w : controls) {
    int32_t n = NumeroDaTag(TagOf(w));
    if (n <= 0) continue;
    if (auto text = load(n)) SetCaption(w, QString::fromStdString(*text));
  }
}

// Each carriage return and each line feed becomes its own blank, so "a\r\nb" turns into "a  b"
// with two blanks.
std::string TogliACapo(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = ' ';
  }
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace narvos::procfront
