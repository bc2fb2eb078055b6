// The desktop program. It takes no options and reads no environment variables of its own.
#include "app/run.hpp"
#include "app/start.hpp"

namespace tazu {

int programEntry(int argc, char** argv) { return startProgram(appMain, argc, argv); }

}  // namespace tazu

int main(int argc, char** argv) { return tazu::programEntry(argc, argv); }
