// The release program's run: the run procedure with this system's desktop shell.
#include "app/run.hpp"
#include "platform/desktop_shell.hpp"

namespace tazu {

void appMain() { runApplication(); }

void runApplication() { runApplicationWith(RunOptions{}, desktop::makeDesktopShell); }

}  // namespace tazu
