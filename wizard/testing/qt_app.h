// The application object Qt windows need in a test process, made once.
#pragma once

#include <QApplication>

namespace narvos::wizard::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "wizard_qt_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}

}  // namespace narvos::wizard::testing
