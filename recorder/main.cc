#include <cstdio>

// Placeholder until this program's subsystem is built.
int main() {
  std::fprintf(stderr, "recordercfg: not built yet\n");
  return 2;
}
