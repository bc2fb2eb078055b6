#pragma once
// The run procedure: assembles the host from the builder, the three bridges and the
// set-up hook, has the application context built on its own thread, opens the window
// and runs the event loop until the window is closed.

#include <functional>
#include <memory>
#include <string>

#include "context/app_context.hpp"
#include "runtime/host.hpp"
#include "runtime/platform.hpp"

namespace tazu {

namespace desktop {
class DesktopShell;
}

/// What the test build changes; the release program runs with the defaults.
struct RunOptions {
  /// WebDriver may drive the web view.
  bool allowAutomation = false;
  /// The page's console goes to standard output.
  bool echoConsole = false;
  /// The dialog presenter; none: the system's dialogs.
  std::function<std::shared_ptr<runtime::DialogPresenter>(desktop::DesktopShell&)> dialogs;
  /// Opens web addresses of links; none: the system's browser.
  std::function<void(const std::string& url)> openExternal;
};

/// The window "main" as the application context sets it, with the default window icon.
runtime::WindowOptions windowOptionsOf(const context::AppContext& app);

/// Steps 1 to 5 of the run procedure: the builder with the dialog, file-system and SQL
/// bridges registered in that order and a set-up hook that does nothing.
runtime::HostBuilder makeHostBuilder();

/// The application main of the release program: calls runApplication.
void appMain();

/// Runs the program until its window is closed; a start-up failure throws FatalError.
void runApplication();
void runApplicationWith(const RunOptions& options);

}  // namespace tazu
