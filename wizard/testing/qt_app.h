// The application object Qt windows need in a test process, made once, and
// finding and pressing the wizard's real windows.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <string_view>

#include "wizard/frame/qt_view.h"

namespace narvos::wizard::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "wizard_qt_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}

// The top-level wizard window of form `form`; null when there is none.
inline QtView* Window(std::string_view form) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName().toStdString() == form) return dynamic_cast<QtView*>(w);
  }
  return nullptr;
}

// Clicks a button of a shown window, which must be enabled.
inline void Press(QtView& window, std::string_view button) {
  ASSERT_TRUE(window.IsVisible()) << window.objectName().toStdString();
  QWidget* w = window.Widget(button);
  ASSERT_TRUE(w->isEnabled()) << button;
  static_cast<QAbstractButton*>(w)->click();
}

}  // namespace narvos::wizard::testing
