#include "app/run.hpp"

#include <exception>

#include "bridges/dialog_bridge.hpp"
#include "bridges/fs_bridge.hpp"
#include "bridges/sql_bridge.hpp"
#include "context/embedded_assets.hpp"
#include "app/start.hpp"
#include "platform/desktop_shell.hpp"
#include "runtime/folders.hpp"
#include "runtime/host.hpp"
#include "runtime/view_restarts.hpp"

namespace tazu {
namespace {

/// A shared_ptr that does not own: for platform pieces that the shell owns and that
/// outlive the host.
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

std::filesystem::path webViewDataFolder(const context::AppContext& app) {
  if (const auto& chosen = app.mainWindow().dataDirectory) return *chosen;
  const auto folder = runtime::appLocalDataFolder(app.identity().identifier);
  if (!folder) throw desktop::WindowError("no folder for the web view's data was found");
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

void appMain() { runApplication(); }

void runApplication() { runApplicationWith(RunOptions{}); }

void runApplicationWith(const RunOptions& options) {
  // 1-5. The builder, the bridges in their order, and a set-up hook that does nothing.
  runtime::HostBuilder builder = makeHostBuilder();

  // 6-7. The application context, built on its own thread from the compiled-in files.
  const std::shared_ptr<const context::AppContext> app =
      buildContextOnThread(embeddedAssets(), [](context::EmbeddedAssetTable assets) {
        return context::buildAppContext(std::move(assets));
      });

  // 8. The host: the window system's event loop, the platform pieces, the bridges' set-up.
  std::unique_ptr<desktop::DesktopShell> shell;
  std::unique_ptr<runtime::Host> host;
  try {
    shell = std::make_unique<desktop::DesktopShell>();
    runtime::HostPlatform platform;
    platform.mainThread = borrowed<runtime::MainThread>(shell->mainThread());
    platform.dialogs = options.dialogs ? options.dialogs(*shell) : borrowed<runtime::DialogPresenter>(shell->dialogs());
    platform.events = borrowed(shell->events());
    runtime::HostOptions hostOptions;
    hostOptions.bridgeEndpoint = std::string(desktop::kBridgeEndpoint);
    host = std::move(builder).build(app, std::move(platform), std::move(hostOptions));
  } catch (const std::exception& error) {
    throw FatalError(std::string("error while running the application: ") + error.what());
  }

  // 9. The event loop starts: the window "main" with its web view, the asset table's
  // set-up, then the set-up hook, once.
  try {
    desktop::WebViewOptions web;
    web.dataFolder = webViewDataFolder(*app);
    web.serveAsset = [app](std::string_view path) -> std::optional<desktop::ServedFile> {
      auto served = context::serveAsset(app->assets(), path);
      if (!served) return std::nullopt;
      return desktop::ServedFile{std::move(served->bytes), std::move(served->contentType)};
    };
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
    desktop::DesktopShell* window = shell.get();
    auto restarts = std::make_shared<runtime::ViewRestarts>();
    web.onWebProcessEnded = [running, window, restarts, viewLabel] {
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
    shell->openWindow(windowOptionsOf(*app), std::move(web));
    app->assets().setup();
    host->runSetupHook();
  } catch (const std::exception& error) {
    throw FatalError(std::string("Failed to setup app: ") + error.what());
  }

  shell->run();
  // The window is closed: let running commands end, close every database.
  host->shutdown();
}

}  // namespace tazu
