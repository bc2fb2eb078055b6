// The desktop program. It takes no options and reads no environment variables of its own.
#include "app/run.hpp"
#include "app/start.hpp"
#include "platform/desktop_shell.hpp"

namespace tazu {

int programEntry(int argc, char** argv) {
  // Before anything makes a window: the system decides a process's DPI awareness once.
  desktop::prepareProcess();
  return startProgram(appMain, argc, argv);
}

}  // namespace tazu

int main(int argc, char** argv) { return tazu::programEntry(argc, argv); }
