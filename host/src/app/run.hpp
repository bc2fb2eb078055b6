#pragma once
// How the program runs: the host is assembled from the builder, the three bridges and the
// set-up hook, the application context is built on its own thread, and the desktop shell
// opens the window and runs its loop until the window is closed. The shell comes in
// through its interface (runtime/desktop_shell.hpp), so tests run all of this with a shell
// of their own, without a display.

#include <functional>
#include <memory>
#include <string>

#include "context/app_context.hpp"
#include "runtime/desktop_shell.hpp"
#include "runtime/host.hpp"
#include "runtime/platform.hpp"

namespace tazu {

/// What the test build changes; the release program runs with the defaults.
struct RunOptions {
  /// WebDriver may drive the web view.
  bool allowAutomation = false;
  /// The page's console goes to standard output.
  bool echoConsole = false;
  /// The dialog presenter; none: the system's dialogs.
  std::function<std::shared_ptr<runtime::DialogPresenter>(runtime::DesktopShell&)> dialogs;
  /// Opens web addresses of links; none: the system's browser.
  std::function<void(const std::string& url)> openExternal;
};

/// The window "main" as the application context sets it, with the default window icon.
runtime::WindowOptions windowOptionsOf(const context::AppContext& app);

/// The host's builder: the dialog, file-system and SQL bridges registered in that order,
/// and a set-up hook that does nothing.
runtime::HostBuilder makeHostBuilder();

/// Makes the desktop shell; it may throw when the window system cannot be started.
using ShellFactory = std::function<std::unique_ptr<runtime::DesktopShell>()>;

/// The application main of the release program: calls runApplication.
void appMain();

/// Runs the program with this system's shell until its window is closed; a start-up
/// failure throws FatalError.
void runApplication();
/// The same with the shell that `makeShell` makes: a failure to make the shell or the host
/// throws FatalError "error while running the application: ...", a failure to open the
/// window or to set up "Failed to setup app: ...".
void runApplicationWith(const RunOptions& options, const ShellFactory& makeShell);

}  // namespace tazu
