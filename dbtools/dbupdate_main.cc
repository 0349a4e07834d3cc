#include <cstdio>

// Placeholder until this program's subsystem is built.
int main() {
  std::fprintf(stderr, "dbupdate: not built yet\n");
  return 2;
}
