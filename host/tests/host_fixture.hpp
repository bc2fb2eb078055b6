#pragma once
// A host as the tests use it: the real call path and bridges, a queued main thread
// pumped by the test, scripted dialogs, and a temporary configuration folder.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridges/dialog_bridge.hpp"
#include "context/app_context.hpp"
#include "bridges/fs_bridge.hpp"
#include "bridges/sql_bridge.hpp"
#include "runtime/host.hpp"
#include "testing/queued_main_thread.hpp"
#include "testing/scripted_dialogs.hpp"
#include "testing/test_system.hpp"

namespace tazu::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

/// The bytes of a text.
inline std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

/// A file's whole content.
inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

/// encodeURIComponent, as the page sends the path of a raw write.
inline std::string encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

/// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() : path_(makeTemporaryFolder("tazu-test-")) {}
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Sets (or, with none, unsets) an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setEnvironment(name_, value);
  }
  ~ScopedEnv() { setEnvironment(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class RecordingEvents final : public runtime::EventSink {
 public:
  void emit(const std::string& event, const std::string& payloadJson) override {
    std::lock_guard lock(mutex_);
    emitted.emplace_back(event, payloadJson);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> emitted;
};

/// Grants the listed keys to the window "main" on local pages, like the real table does.
inline runtime::AccessCheck grantOnly(std::set<std::string> keys) {
  return [keys = std::move(keys)](const std::string& command, const std::string& window, const std::string&,
                                  const context::Origin& origin) {
    return window == "main" && origin.kind == context::Origin::Kind::Local && keys.contains(command);
  };
}

struct CallOptions {
  std::string window = "main";
  std::string webview = "main";
  context::Origin origin = context::Origin::local();
  std::optional<std::string> key = std::nullopt;  // the host's own when none
};

inline std::string bodyText(const runtime::InvokeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

inline Json bodyJson(const runtime::InvokeResponse& response) {
  EXPECT_EQ(response.kind, runtime::InvokeResponse::BodyKind::Json);
  return Json::parse(bodyText(response));
}

inline bool isOk(const runtime::InvokeResponse& response) {
  return response.status == runtime::InvokeResponse::Status::Ok;
}

/// The error text of a reply that must be an error.
inline std::string errorText(const std::optional<runtime::InvokeResponse>& response) {
  if (!response) return "<no answer>";
  if (isOk(*response)) return "<ok: " + bodyText(*response) + ">";
  return bodyText(*response);
}

class HostFixture {
 public:
  /// The program's own application context and permission table.
  HostFixture() : HostFixture(runtime::hostContextOf(appContext())) {}

  /// A hand-made context with this permission check.
  explicit HostFixture(runtime::AccessCheck access)
      : HostFixture(runtime::HostContext{{"Tazu", "0.1.2", "com.tazu.app"}, std::move(access), false, nullptr, nullptr}) {}

  explicit HostFixture(runtime::HostContext context)
      : configHome_(configHomeUnder(home_.path()).variable, configHomeUnder(home_.path()).value) {
    // The user's own folder is there, as in any profile (the Windows shell names it only then).
    fs::create_directories(configHomeUnder(home_.path()).base);
    runtime::HostBuilder builder;
    builder.registerBridge(bridges::makeDialogBridge());
    builder.registerBridge(bridges::makeFsBridge());
    builder.registerBridge(bridges::makeSqlBridge());
    host = std::move(builder).build(std::move(context), {mainThread, dialogs, events},
                                    {.bridgeEndpoint = "http://bridge.localhost/", .workers = 4});
  }

  /// A fresh application context, as each start of the program builds one.
  static std::shared_ptr<const context::AppContext> appContext() {
    return std::make_shared<const context::AppContext>(context::buildAppContext(context::EmbeddedAssetTable{}));
  }

  static runtime::AccessCheck grantAll() {
    return [](const std::string&, const std::string&, const std::string&, const context::Origin&) { return true; };
  }

  const fs::path& home() const { return home_.path(); }
  fs::path configFolder() const { return configHomeUnder(home_.path()).base / "com.tazu.app"; }

  /// Sends a request and pumps the main thread until its reply arrives; none when no
  /// reply came within the timeout.
  std::optional<runtime::InvokeResponse> send(runtime::InvokeRequest request,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto reply = std::make_shared<std::optional<runtime::InvokeResponse>>();
    host->handle(std::move(request), [reply](runtime::InvokeResponse response) { *reply = std::move(response); });
    mainThread->runUntil([&] { return reply->has_value(); }, timeout);
    return *reply;
  }

  runtime::InvokeRequest request(const std::string& command, const CallOptions& options = {}) const {
    runtime::InvokeRequest r;
    r.command = command;
    r.callbackId = "1";
    r.errorId = "2";
    r.invokeKey = options.key.value_or(host->invokeKey());
    r.windowLabel = options.window;
    r.webviewLabel = options.webview;
    r.origin = options.origin;
    return r;
  }

  std::optional<runtime::InvokeResponse> call(const std::string& command, const Json& args = Json::object(),
                                              const CallOptions& options = {}) {
    auto r = request(command, options);
    const std::string text = args.dump();
    r.body.assign(text.begin(), text.end());
    return send(std::move(r));
  }

  std::optional<runtime::InvokeResponse> callRaw(const std::string& command, std::vector<std::uint8_t> body,
                                                 std::map<std::string, std::string> headers) {
    auto r = request(command);
    r.rawBody = true;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return send(std::move(r));
  }

  /// Calls a command that must succeed and gives its JSON answer.
  Json ok(const std::string& command, const Json& args = Json::object()) {
    auto response = call(command, args);
    if (!response) {
      ADD_FAILURE() << command << ": no answer";
      return nullptr;
    }
    if (!isOk(*response)) {
      ADD_FAILURE() << command << " failed: " << bodyText(*response);
      return nullptr;
    }
    return bodyJson(*response);
  }

 private:
  TempDir home_;
  ScopedEnv configHome_;

 public:
  std::shared_ptr<runtime::QueuedMainThread> mainThread = std::make_shared<runtime::QueuedMainThread>();
  std::shared_ptr<runtime::ScriptedDialogPresenter> dialogs = std::make_shared<runtime::ScriptedDialogPresenter>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::unique_ptr<runtime::Host> host;
};

}  // namespace tazu::testing
