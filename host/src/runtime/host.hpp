#pragma once
// The host: the builder that collects the bridges, and the built host that owns the
// call path. The platform backend (GTK here) creates the window and web view, hands
// every bridge request to Host::handle on the main thread, and gives the page
// bootstrapScript() before any page script runs.
//
//   HostBuilder builder;                                   // makes the invoke key
//   builder.registerBridge(makeDialogBridge());            // dialog, fs, sql, in that order
//   builder.registerBridge(makeFsBridge());
//   builder.registerBridge(makeSqlBridge());
//   builder.setSetupHook([](Host&) {});
//   auto host = std::move(builder).build(appContext, platform, {.bridgeEndpoint = "..."});
//   ... window event loop: host->handle(request, reply) for every call ...
//   host->runSetupHook();                                  // once, after the window exists
//   host->shutdown();                                      // closes every database

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/origin.hpp"
#include "context/path_scope.hpp"
#include "runtime/bridge.hpp"
#include "runtime/call.hpp"
#include "runtime/platform.hpp"
#include "runtime/resources.hpp"
#include "runtime/task_runtime.hpp"

namespace tazu::context {
class AppContext;
}

namespace tazu::runtime {

class Host;

/// The permission check of one call: true admits it.
using AccessCheck = std::function<bool(const std::string& command, const std::string& windowLabel,
                                       const std::string& webviewLabel, const context::Origin& origin)>;

/// What the host takes from the application context.
struct HostContext {
  HostIdentity identity;
  AccessCheck access;
  /// Whether keys without the "plugin:" prefix are checked also for local pages.
  bool checkAppCommands = false;
  /// The file-system path scope, empty at start; shared with whoever else reads it.
  std::shared_ptr<context::GlobalPathScope> pathScope;
  /// The application context the above come from, kept alive with the host; none for
  /// a context made by hand (tests).
  std::shared_ptr<const context::AppContext> app;
};

/// The host context of the application context: its identity, its permission
/// authority's resolveAccess as the check, its checkAppCommands flag and its path scope.
HostContext hostContextOf(std::shared_ptr<const context::AppContext> app);

/// The pieces of the desktop platform the host needs.
struct HostPlatform {
  std::shared_ptr<MainThread> mainThread;
  std::shared_ptr<DialogPresenter> dialogs;
  std::shared_ptr<EventSink> events;
};

struct HostOptions {
  /// Where the page sends its calls; the command key follows it, percent-encoded.
  std::string bridgeEndpoint;
  /// Worker threads of the task runtime, for each bridge.
  std::size_t workers = 8;
  /// How long shutdown lets running commands end on their own before it interrupts them.
  std::chrono::milliseconds shutdownGrace{2000};
};

/// Called once with the running host after the window exists; throws to report a failure.
using SetupHook = std::function<void(Host&)>;

/// Event sent to the page when files are dropped on the window;
/// payload {"paths": [...], "position": {"x": ..., "y": ...}} (the drop point in the web view).
inline constexpr const char* kDropEvent = "tazu://drag-drop";

class HostBuilder {
 public:
  /// Makes the invoke key; throws when the system's random generator fails.
  HostBuilder();

  const std::string& invokeKey() const { return invokeKey_; }

  /// Adds a bridge under its name; a bridge already registered under that name is removed first.
  HostBuilder& registerBridge(std::shared_ptr<Bridge> bridge);
  /// Replaces the set-up hook (the default does nothing).
  HostBuilder& setSetupHook(SetupHook hook);
  /// The registered bridges' names, in order.
  std::vector<std::string> bridgeNames() const;

  /// Builds the host: its core services, then each bridge's set-up in the order of
  /// registration. Throws when a set-up fails.
  std::unique_ptr<Host> build(HostContext context, HostPlatform platform, HostOptions options) &&;
  /// The same, from the application context (see hostContextOf).
  std::unique_ptr<Host> build(std::shared_ptr<const context::AppContext> app, HostPlatform platform,
                              HostOptions options) &&;

 private:
  std::string invokeKey_;
  std::vector<std::shared_ptr<Bridge>> bridges_;
  SetupHook setupHook_;
};

class Host {
 public:
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& invokeKey() const { return invokeKey_; }
  const HostIdentity& identity() const { return context_.identity; }
  context::GlobalPathScope& pathScope() { return *context_.pathScope; }
  /// The application context the host was built from; none when built from a bare HostContext.
  const std::shared_ptr<const context::AppContext>& appContext() const { return context_.app; }

  /// The script that must run in the page before its own scripts: it sets
  /// window.__TAZU_BRIDGE__ = { invokeKey, endpoint } and adds the bridges' page scripts.
  std::string bootstrapScript() const;

  /// The call path. Call on the main thread. A call with a wrong invoke key is dropped
  /// and `reply` is never called; every other call is answered exactly once, through
  /// the main thread.
  void handle(InvokeRequest request, ReplyFn reply);

  /// Calls the set-up hook; only the first call runs it. Rethrows its failure.
  void runSetupHook();

  /// The page of that web view went away: it reloaded, left, or its process ended. What
  /// it held is released and the bridges hear of it. Call on the main thread.
  void pageGone(const std::string& webview);

  /// What the pages hold by id between calls.
  ResourceTable& resources() { return resources_; }

  /// Shows a message dialog without waiting for it (the presenter is called off the main thread).
  void tellUser(MessageDialogRequest request);

  /// Announces files dropped on the window to the page. The host takes every drop:
  /// the page does not navigate to the files, and they do not enter the path scope.
  void announceDroppedFiles(const std::vector<std::string>& paths, double x, double y);

  /// Takes no more calls (later ones are answered with an error), lets running commands
  /// end for the grace period, interrupts those still running, then shuts the bridges down
  /// (closing every database). Idempotent.
  void shutdown();

 private:
  friend class HostBuilder;
  Host(std::string invokeKey, HostContext context, HostPlatform platform, HostOptions options,
       std::vector<std::shared_ptr<Bridge>> services, SetupHook hook);

  const Bridge* findService(std::string_view name) const;
  void deliver(const ReplyFn& reply, InvokeResponse response);

  std::string invokeKey_;
  HostContext context_;
  HostPlatform platform_;
  HostOptions options_;
  std::vector<std::shared_ptr<Bridge>> services_;  // core services, then the bridges
  SetupHook setupHook_;
  bool setupDone_ = false;
  bool shutDown_ = false;
  ResourceTable resources_;
  TaskRuntime tasks_;
};

}  // namespace tazu::runtime
