#pragma once
// A bridge: a named service with a table of commands that the page calls as
// "plugin:<service>|<command>". Commands run on the task runtime's threads, so a
// bridge guards whatever state it shares between calls.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/path_scope.hpp"
#include "runtime/call.hpp"
#include "runtime/platform.hpp"

namespace tazu::runtime {

class ResourceTable;

/// A failure that reaches the page as exactly this text.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Who the program is, as the host's own services answer it.
struct HostIdentity {
  std::string name;        // "Tazu"
  std::string version;     // "0.1.2"
  std::string identifier;  // "com.tazu.app"
};

/// What a bridge may use of the host; handed to its set-up, valid until its shutdown.
struct BridgeServices {
  const HostIdentity& identity;
  context::GlobalPathScope& pathScope;
  DialogPresenter& dialogs;
  EventSink& events;
  /// What pages hold by id between calls (open files, line readers).
  ResourceTable& resources;
};

/// One call as a command sees it.
class CommandCall {
 public:
  CommandCall(std::string_view command, const InvokeRequest& request, const nlohmann::json& args)
      : command_(command), request_(request), args_(args) {}

  std::string_view command() const { return command_; }
  const InvokeRequest& request() const { return request_; }
  /// The argument object; empty for a call with a raw body.
  const nlohmann::json& args() const { return args_; }

  /// The argument, or nullptr when it is missing or null.
  const nlohmann::json* optional(std::string_view key) const;
  /// A text argument; a missing or mistyped one fails the call with a clear text.
  std::string string(std::string_view key) const;
  /// An object argument, or an empty object when it is missing or null.
  nlohmann::json object(std::string_view key) const;
  /// A request header (names are lower case), or none.
  std::optional<std::string> header(std::string_view name) const;

 private:
  std::string_view command_;
  const InvokeRequest& request_;
  const nlohmann::json& args_;
};

using CommandHandler = std::function<InvokeResponse(const CommandCall&)>;

/// How long a call of a bridge may wait before it runs, counted from its arrival; a call
/// still waiting then is answered with `error` and never runs.
struct WaitLimit {
  std::chrono::milliseconds limit;
  std::string error;
};

class Bridge {
 public:
  explicit Bridge(std::string name) : name_(std::move(name)) {}
  virtual ~Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const std::string& name() const { return name_; }

  /// Runs once while the host is built, in the order of registration.
  virtual void setup(const BridgeServices& services) { (void)services; }
  /// Runs once when the host shuts down, after every running command has ended.
  virtual void shutdown() {}
  /// Asks the bridge's running commands to end at once: called while the host shuts down,
  /// when commands still run after a grace period. Called from another thread than theirs.
  virtual void interrupt() {}
  /// The bridge's wait limit; none: its calls wait for a worker as long as it takes.
  /// Each bridge's calls run on workers of their own, so one bridge's slow commands never
  /// hold up another's.
  virtual std::optional<WaitLimit> waitLimit() const { return std::nullopt; }
  /// Script the bridge adds to the page. It runs inside the host's bootstrap, where
  /// `invoke(command, args)` sends a call and answers a promise.
  virtual std::string pageScript() const { return {}; }
  /// The page of that web view went away (reloaded, left, or its process ended). Main thread.
  virtual void pageGone(const std::string& webview) { (void)webview; }

  /// The command of that name, or nullptr when the bridge has none.
  const CommandHandler* find(std::string_view command) const;

 protected:
  void add(std::string command, CommandHandler handler);

 private:
  std::string name_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

/// The deepest nesting of lists and objects that the host takes in a JSON body or header.
inline constexpr std::size_t kMaxJsonDepth = 64;

/// Whether JSON text nests lists and objects deeper than `limit`; looks only at the
/// brackets outside strings, so it is safe on any text, also text that is no JSON.
/// Deeper values must never reach nlohmann::json, whose copies and dumps recurse.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

/// Reply helpers.
InvokeResponse jsonReply(const nlohmann::json& value);
InvokeResponse jsonReply(const nlohmann::ordered_json& value);

}  // namespace tazu::runtime
