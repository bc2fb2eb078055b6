/*
 * Prints one status line to standard output and reports success.
 */
#include <cstdio>

int main() {
  std::puts("tazu: host core built; the desktop window is not wired in yet");
  return 0;
}
