#include <cstdio>

// Placeholder until the wizard's start-up and pages are built on wizard_lib.
int main() {
  std::fprintf(stderr, "wizardcfg: not built yet\n");
  return 2;
}
