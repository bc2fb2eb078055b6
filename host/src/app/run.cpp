/*
 * Assembles the desktop application and runs it until its window closes. runApplicationWith builds
 * the context and the shell, then a host on the shell's main thread, dialogs and events, and last
 * opens the window. The window's callbacks send file requests to the context's assets, and bridge
 * calls, dropped files and lost pages to the host. The host borrows from the shell and the
 * callbacks point at the host, so the order of creation and destruction matters. A standard
 * exception while starting or setting up becomes a FatalError whose prefix names the stage.
 */
#include "app/run.hpp"

#include <exception>

#include "bridges/dialog_bridge.hpp"
#include "bridges/fs_bridge.hpp"
#include "bridges/sql_bridge.hpp"
#include "context/embedded_assets.hpp"
#include "app/start.hpp"
#include "runtime/folders.hpp"
#include "runtime/host.hpp"
#include "runtime/view_restarts.hpp"

namespace tazu {
namespace {

/// A shared_ptr that does not own: for platform pieces that the shell owns and that
/// outlive the host.
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
  // The aliasing constructor with an empty owner gives a usable pointer with no reference count,
  // so dropping the last copy deletes nothing.
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

std::filesystem::path webViewDataFolder(const context::AppContext& app) {
  if (const auto& chosen = app.mainWindow().dataDirectory) return *chosen;
  const auto folder = runtime::appLocalDataFolder(app.identity().identifier);
  if (!folder) throw runtime::WindowError("no folder for the web view's data was found");
  return *folder;
}

}  // namespace

runtime::WindowOptions windowOptionsOf(const context::AppContext& app) {
  const context::WindowSettings& settings = app.mainWindow();
  runtime::WindowOptions window;
  window.label = settings.label;
  window.title = settings.title;
  window.width = settings.width;
  window.height = settings.height;
  window.minWidth = settings.minWidth;
  window.minHeight = settings.minHeight;
  window.resizable = settings.resizable;
  window.decorated = settings.decorations;
  window.visible = settings.visible;
  window.page = settings.page;
  const context::DefaultWindowIcon& icon = app.defaultWindowIcon();
  // The pixels are passed on only if the buffer holds exactly four bytes per pixel: a 32 by 32
  // icon needs 4,096. Otherwise the icon fields keep their defaults. The pointer is borrowed from
  // the context, which must outlive its use.
  if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    window.iconRgba = icon.rgba.data();
    window.iconWidth = static_cast<int>(icon.width);
    window.iconHeight = static_cast<int>(icon.height);
  }
  return window;
}

runtime::HostBuilder makeHostBuilder() {
  runtime::HostBuilder builder;
  builder.registerBridge(bridges::makeDialogBridge());
  builder.registerBridge(bridges::makeFsBridge());
  builder.registerBridge(bridges::makeSqlBridge());
  builder.setSetupHook([](runtime::Host&) {});
  return builder;
}

void runApplicationWith(const RunOptions& options, const ShellFactory& makeShell) {
  runtime::HostBuilder builder = makeHostBuilder();

  // The application context is built on a thread of its own, from the compiled-in files.
  const std::shared_ptr<const context::AppContext> app =
      buildContextOnThread(embeddedAssets(), [](context::EmbeddedAssetTable assets) {
        return context::buildAppContext(std::move(assets));
      });

  // The shell starts the window system; the host takes its main thread, dialogs and events.
  std::unique_ptr<runtime::DesktopShell> shell;
  // Declared after the shell so that it is destroyed first, even when an exception leaves this
  // function; its platform pieces point into the shell.
  std::unique_ptr<runtime::Host> host;
  try {
    shell = makeShell();
    runtime::HostPlatform platform;
    platform.mainThread = borrowed<runtime::MainThread>(shell->mainThread());
    platform.dialogs = options.dialogs ? options.dialogs(*shell) : borrowed<runtime::DialogPresenter>(shell->dialogs());
    platform.events = borrowed(shell->events());
    runtime::HostOptions hostOptions;
    hostOptions.bridgeEndpoint = shell->origins().bridgeEndpoint;
    host = std::move(builder).build(app, std::move(platform), std::move(hostOptions));
  } catch (const std::exception& error) {
    throw FatalError(std::string("error while running the application: ") + error.what());
  }

  // The window "main" opens with its web view, then the asset table is set up, then the
  // set-up hook runs, once; the loop runs after that.
  try {
    runtime::WebViewOptions web;
    web.dataFolder = webViewDataFolder(*app);
    // Captures the shared pointer by value, so the context lives as long as the callback does. An
    // unknown path gives nullopt rather than an exception.
    web.serveAsset = [app](std::string_view path) -> std::optional<runtime::ServedFile> {
      auto served = context::serveAsset(app->assets(), path);
      if (!served) return std::nullopt;
      return runtime::ServedFile{std::move(served->bytes), std::move(served->contentType)};
    };
    // A plain pointer is enough here: the host lives until this function returns, which is after
    // the window's loop has ended.
    runtime::Host* running = host.get();
    web.handleCall = [running](runtime::InvokeRequest request, runtime::ReplyFn reply) {
      running->handle(std::move(request), std::move(reply));
    };
    web.initScript = host->bootstrapScript();
    web.onFilesDropped = [running](const std::vector<std::string>& paths, double x, double y) {
      running->announceDroppedFiles(paths, x, y);
    };
    const std::string viewLabel = app->mainWindow().label;
    web.onPageGone = [running, viewLabel] { running->pageGone(viewLabel); };
    runtime::DesktopShell* window = shell.get();
    // Shared so that the history of restarts outlasts a single call and is common to all copies of
    // the callback; processEnded decides from it whether to reload or give up.
    auto restarts = std::make_shared<runtime::ViewRestarts>();
    web.onWebProcessEnded = [running, window, restarts, viewLabel] {
      // Comes before the reload, so that the notice concerns the page that was lost and not its
      // successor.
      running->pageGone(viewLabel);
      switch (restarts->processEnded(runtime::ViewRestarts::Clock::now())) {
        case runtime::ViewRestarts::Action::Restart:
          window->reloadPage();
          running->tellUser(runtime::ViewRestarts::restartedMessage());
          break;
        case runtime::ViewRestarts::Action::GiveUp:
          running->tellUser(runtime::ViewRestarts::gaveUpMessage());
          break;
        case runtime::ViewRestarts::Action::Nothing:
          break;
      }
    };
    web.allowAutomation = options.allowAutomation;
    web.echoConsole = options.echoConsole;
    web.openExternal = options.openExternal;
    // web is moved away here, so each callback and option must be set above this line.
    shell->openWindow(windowOptionsOf(*app), std::move(web));
    app->assets().setup();
    host->runSetupHook();
  } catch (const std::exception& error) {
    throw FatalError(std::string("Failed to setup app: ") + error.what());
  }

  // Blocks until the loop ends. It stands outside the try blocks, so an exception from here on is
  // not turned into a FatalError by this function.
  shell->run();
  // The window is closed: let running commands end, close every database.
  host->shutdown();
}

}  // namespace tazu
