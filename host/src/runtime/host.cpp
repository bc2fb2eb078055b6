/*
 * Assembles the host from its bridges and carries a page call from the main thread to a worker and
 * back. The builder sets the services up in order; handle() then checks key and permission, finds
 * the handler and queues it in the lane of its service, and deliver() posts the reply to the main
 * thread. Queued tasks hold raw pointers to handlers inside the services, so shutdown() stops the
 * task runtime before it shuts the services down.
 */
#include "runtime/host.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "context/app_context.hpp"
#include "runtime/core_services.hpp"
#include "runtime/invoke_key.hpp"

namespace tazu::runtime {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

/// Turns the body of a JSON call into its argument object.
nlohmann::json parseArguments(const InvokeRequest& request, std::string_view command) {
  // A raw body is not parsed; the handler still reaches its bytes through the request in
  // CommandCall.
  if (request.rawBody) return nlohmann::json::object();
  if (request.body.empty()) return nlohmann::json::object();
  // Refused before parsing: every later step (copies, dumps) would recurse once per level.
  const std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
  if (nestsDeeperThan(text, kMaxJsonDepth)) {
    throw BridgeError("invalid args for command " + std::string(command) + ": the payload nests deeper than " +
                      std::to_string(kMaxJsonDepth) + " levels");
  }
  // With exceptions switched off the parser returns a discarded value, so the page gets this
  // message instead of the parser's own.
  auto parsed = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
  if (parsed.is_discarded()) {
    throw BridgeError("invalid args for command " + std::string(command) + ": the payload is not valid JSON");
  }
  // Valid JSON such as [1] or null is refused here, so handlers can count on an object.
  if (!parsed.is_object()) {
    throw BridgeError("invalid args for command " + std::string(command) + ": expected a JSON object");
  }
  return parsed;
}

// Turns whatever the parsing or the handler throws into an error reply, so the task that calls it
// still has something to deliver.
InvokeResponse runCommand(const CommandHandler& handler, std::string_view command, const InvokeRequest& request) {
  try {
    const nlohmann::json args = parseArguments(request, command);
    return handler(CommandCall(command, request, args));
  } catch (const std::exception& e) {
    return InvokeResponse::error(e.what());
  } catch (...) {
    return InvokeResponse::error("command " + std::string(command) + " failed");
  }
}

}  // namespace

HostContext hostContextOf(std::shared_ptr<const context::AppContext> app) {
  if (!app) throw std::invalid_argument("hostContextOf: no application context");
  const auto& identity = app->identity();
  HostContext host;
  host.identity = {identity.productName, identity.version, identity.identifier};
  // The captured shared_ptr keeps the permissions alive for as long as a copy of this check
  // exists.
  host.access = [app](const std::string& command, const std::string& windowLabel, const std::string& webviewLabel,
                      const context::Origin& origin) {
    return app->permissions().resolveAccess(command, windowLabel, webviewLabel, origin).has_value();
  };
  host.checkAppCommands = app->permissions().checkAppCommands();
  // Shares ownership with the context, which holds the scope.
  host.pathScope = std::shared_ptr<context::GlobalPathScope>(app, &app->pathScope());
  // Moved last, because the lines above still read through app.
  host.app = std::move(app);
  return host;
}

// ---- builder ----

HostBuilder::HostBuilder() : invokeKey_(makeInvokeKey()), setupHook_([](Host&) {}) {}

HostBuilder& HostBuilder::registerBridge(std::shared_ptr<Bridge> bridge) {
  if (!bridge) throw std::invalid_argument("registerBridge: no bridge");
  // A replacement goes to the end, not to the old position: dialog, fs and then a new dialog gives
  // fs, dialog. That order decides set-up, page scripts and, reversed, shutdown.
  std::erase_if(bridges_, [&](const auto& b) { return b->name() == bridge->name(); });
  bridges_.push_back(std::move(bridge));
  return *this;
}

HostBuilder& HostBuilder::setSetupHook(SetupHook hook) {
  // An empty hook becomes a no-op, as calling an empty std::function would throw in
  // runSetupHook().
  setupHook_ = hook ? std::move(hook) : SetupHook([](Host&) {});
  return *this;
}

std::vector<std::string> HostBuilder::bridgeNames() const {
  std::vector<std::string> names;
  for (const auto& b : bridges_) names.push_back(b->name());
  return names;
}

// Consumes the builder, hence the && qualifier. The checks come before the bridges are moved, so a
// refused argument leaves them registered.
std::unique_ptr<Host> HostBuilder::build(HostContext context, HostPlatform platform, HostOptions options) && {
  if (!context.access) throw std::invalid_argument("the host needs a permission check");
  if (!context.pathScope) context.pathScope = std::make_shared<context::GlobalPathScope>();
  if (!platform.mainThread || !platform.dialogs || !platform.events) {
    throw std::invalid_argument("the host needs a main thread, a dialog presenter and an event sink");
  }
  std::vector<std::shared_ptr<Bridge>> services = makeCoreServices();
  for (auto& bridge : bridges_) {
    // A registered bridge displaces a core service of the same name, which keeps names unique for
    // findService().
    std::erase_if(services, [&](const auto& s) { return s->name() == bridge->name(); });
    services.push_back(std::move(bridge));
  }
  bridges_.clear();
  // The constructor is private and open to this friend only, so make_unique could not call it.
  std::unique_ptr<Host> host(new Host(std::move(invokeKey_), std::move(context), std::move(platform),
                                      std::move(options), std::move(services), std::move(setupHook_)));
  BridgeServices shared{host->context_.identity, *host->context_.pathScope, *host->platform_.dialogs,
                        *host->platform_.events, host->resources_};
  // Runs on the constructed host, whose members have their final addresses. If a set-up throws,
  // the Host is destroyed and its destructor calls shutdown() on all services, including those not
  // yet set up.
  for (const auto& service : host->services_) service->setup(shared);
  return host;
}

std::unique_ptr<Host> HostBuilder::build(std::shared_ptr<const context::AppContext> app, HostPlatform platform,
                                         HostOptions options) && {
  return std::move(*this).build(hostContextOf(std::move(app)), std::move(platform), std::move(options));
}

// ---- host ----

Host::Host(std::string invokeKey, HostContext context, HostPlatform platform, HostOptions options,
           std::vector<std::shared_ptr<Bridge>> services, SetupHook hook)
    : invokeKey_(std::move(invokeKey)),
      context_(std::move(context)),
      platform_(std::move(platform)),
      options_(std::move(options)),
      services_(std::move(services)),
      setupHook_(std::move(hook)),
      tasks_(options_.workers) {}

Host::~Host() { shutdown(); }

const Bridge* Host::findService(std::string_view name) const {
  for (const auto& service : services_) {
    if (service->name() == name) return service.get();
  }
  return nullptr;
}

// Posts the reply instead of calling it, so worker threads can use this too. The lambda is mutable
// so that the response can be moved out, not copied.
void Host::deliver(const ReplyFn& reply, InvokeResponse response) {
  platform_.mainThread->post([reply, response = std::move(response)]() mutable { reply(std::move(response)); });
}

void Host::handle(InvokeRequest request, ReplyFn reply) {
  // 1. The invoke key: a call without it is never answered.
  if (request.invokeKey != invokeKey_) return;
  // Taken on arrival, not in the worker, so a call that runs late still carries the page load it
  // came from.
  request.pageLoad = resources_.pageLoad(request.webviewLabel);

  // Refers into request, so it must not be used after the request is moved into the shared call
  // below.
  const std::string& key = request.command;
  const bool prefixed = std::string_view(key).starts_with(kPluginPrefix);
  const bool remote = request.origin.kind == context::Origin::Kind::Remote;

  // 2. The permission check.
  if (prefixed || remote || context_.checkAppCommands) {
    if (!context_.access(key, request.windowLabel, request.webviewLabel, request.origin)) {
      deliver(reply, InvokeResponse::error("Command " + key + " not allowed by ACL"));
      return;
    }
  }

  // 3. Dispatch: "plugin:<service>|<command>", split at the first bar after the prefix.
  //    The program has no commands of its own, so an unprefixed key is never found.
  std::string command = key;
  const Bridge* service = nullptr;
  const CommandHandler* handler = nullptr;
  if (prefixed) {
    // "plugin:resources|close" leaves "resources|close"; the bar at index 9 splits it into service
    // "resources" and command "close". Further bars stay in the command.
    std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      command = std::string(rest.substr(bar + 1));
      service = findService(rest.substr(0, bar));
      if (service != nullptr) handler = service->find(command);
    } else {
      command = std::string(rest);
    }
  }
  if (handler == nullptr) {
    deliver(reply, InvokeResponse::error("Command " + command + " not found"));
    return;
  }

  // 4. Run it on the task runtime, in the service's own lane; the reply goes back through
  //    the main thread. A call that waits past its bridge's limit is answered without running.
  request.received = std::chrono::steady_clock::now();
  TaskRuntime::Task task;
  // service cannot be null here, since a handler is only ever set from a found service.
  if (const auto limit = service->waitLimit()) {
    task.deadline = request.received + limit->limit;
    task.expired = [this, reply, error = limit->error] { deliver(reply, InvokeResponse::error(error)); };
  }
  // Shared, so copying the task's closure does not copy the request body.
  auto call = std::make_shared<InvokeRequest>(std::move(request));
  task.run = [this, handler, command = std::move(command), call, reply] {
    deliver(reply, runCommand(*handler, command, *call));
  };
  const bool queued = tasks_.spawn(service->name(), std::move(task));
  // A refused task never runs, so the answer has to come from here; reply was copied into the
  // closures and is still usable.
  if (!queued) deliver(reply, InvokeResponse::error("the host is shutting down"));
}

void Host::runSetupHook() {
  if (setupDone_) return;
  // Set before the call, so a hook that throws is not retried and one that calls back in does not
  // recurse.
  setupDone_ = true;
  setupHook_(*this);
}

void Host::announceDroppedFiles(const std::vector<std::string>& paths, double x, double y) {
  const nlohmann::json payload = {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
  // File names may hold bytes that are not UTF-8, on which dump() throws by default; here they
  // become replacement characters.
  platform_.events->emit(kDropEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Host::pageGone(const std::string& webview) {
  resources_.releasePage(webview);
  for (const auto& service : services_) service->pageGone(webview);
}

void Host::tellUser(MessageDialogRequest request) {
  // Captures the presenter's shared_ptr, not this, so the task itself keeps the presenter alive.
  tasks_.spawn([dialogs = platform_.dialogs, request = std::move(request)] { dialogs->message(request); });
}

void Host::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Commands under way get a moment to end on their own (a mark being saved is kept);
  // whatever still runs then is interrupted, so that an endless statement cannot keep
  // the process alive. Queued commands still run, and end at once when interrupted.
  tasks_.close();
  // False means commands were still running when the grace period ended.
  if (!tasks_.waitIdle(options_.shutdownGrace)) {
    for (const auto& service : services_) service->interrupt();
  }
  tasks_.shutdown();
  resources_.clear();
  // Last set up, first shut down: app, resources, dialog, fs, sql ends with sql going first.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->shutdown();
}

std::string Host::bootstrapScript() const {
  // Serialised as JSON, which quotes and escapes both values for use as a script literal.
  const nlohmann::json bridge = {{"invokeKey", invokeKey_}, {"endpoint", options_.bridgeEndpoint}};
  std::string script;
  script +=
      "(() => {\n"
      "  if (window.__TAZU_BRIDGE__) return;\n"
      "  const bridge = Object.freeze(" +
      bridge.dump() +
      ");\n"
      "  Object.defineProperty(window, '__TAZU_BRIDGE__', { value: bridge });\n"
      "  let nextId = 1;\n"
      "  const invoke = (command, args) => {\n"
      "    const callback = nextId++;\n"
      "    const error = nextId++;\n"
      "    return fetch(bridge.endpoint + encodeURIComponent(command), {\n"
      "      method: 'POST',\n"
      "      headers: {\n"
      "        'Content-Type': 'application/json',\n"
      "        'Tazu-Invoke-Key': bridge.invokeKey,\n"
      "        'Tazu-Callback': String(callback),\n"
      "        'Tazu-Error': String(error),\n"
      "      },\n"
      "      body: JSON.stringify(args ?? {}),\n"
      "    }).then(async (response) => {\n"
      "      const text = await response.text();\n"
      "      if (!response.ok) throw new Error(text);\n"
      "      const type = response.headers.get('Content-Type') ?? '';\n"
      "      return type.startsWith('application/json') ? JSON.parse(text) : text;\n"
      "    });\n"
      "  };\n";
  // Added inside the same function, so these scripts can use bridge and invoke. The early return
  // at the top skips them as well when the script runs twice in one window.
  for (const auto& service : services_) {
    const std::string extra = service->pageScript();
    if (!extra.empty()) script += extra + "\n";
  }
  script += "})();\n";
  return script;
}

}  // namespace tazu::runtime
