// tazu-bridge-harness: runs the host's real call path and bridges without a window.
//
// Standard input, one JSON object per line:
//   a call     {"id": 1, "command": "plugin:sql|load", "args": {"db": "sqlite:tazu.db"}}
//              a raw body instead of args: "body": "<base64>", "headers": {"path": "..."}
//              the JSON body as text instead of args: "argsText": "{\"db\": ...}" (sent
//              as it is, also when it is no JSON or nests deeper than the harness could copy)
//              optional: "key" (another invoke key), "window", "webview" (default "main"),
//              "origin" ("local", the default, or {"remote": "<page url>"})
//   a control  {"id": 2, "control": "queueOpen", "paths": ["/a.pdf"]}   (null cancels)
//              {"id": 3, "control": "queueSave", "path": "/b.md"}       (null cancels)
//              {"id": 4, "control": "queueMessage", "confirmed": true}
//              {"id": 5, "control": "dialogRequests"}   answers the requests seen so far
//              {"id": 6, "control": "drop", "paths": ["/c.pdf"], "x": 1, "y": 2}
//              {"id": 7, "control": "pageGone", "webview": "main"}  the page reloaded or went away
//              {"id": 8, "control": "resources"}   answers how many resources the pages hold
// Standard output, one JSON object per line:
//   {"id": 1, "ok": true, "kind": "json", "body": <value>}   kind "text": body is the text;
//                                                            kind "raw": body is base64
//   {"id": 1, "ok": false, "error": "<text>"}
//   {"event": "<name>", "payload": <value>}                 events sent to the page
// A call with a wrong key gets no line at all, as in the real program. At the end of
// input the harness lets running calls finish, closes every database and exits.
// The configuration folder follows XDG_CONFIG_HOME, as in the real program.

#include <cctype>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridges/dialog_bridge.hpp"
#include "bridges/fs_bridge.hpp"
#include "bridges/sql_bridge.hpp"
#include "harness_context.hpp"
#include "runtime/host.hpp"
#include "testing/queued_main_thread.hpp"
#include "testing/scripted_dialogs.hpp"

namespace {

using Json = nlohmann::json;
using namespace tazu;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> fromBase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* at = std::strchr(kBase64, c);
    if (c == '=' || c == '\0' || at == nullptr) continue;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string replyLine(const Json& id, const runtime::InvokeResponse& response) {
  const std::string body(response.body.begin(), response.body.end());
  if (response.status == runtime::InvokeResponse::Status::Error) {
    return dump({{"id", id}, {"ok", false}, {"error", body}});
  }
  switch (response.kind) {
    case runtime::InvokeResponse::BodyKind::Json:
      // The body is already JSON text: put it in place as it is.
      return R"({"id":)" + dump(id) + R"(,"ok":true,"kind":"json","body":)" + (body.empty() ? "null" : body) + "}";
    case runtime::InvokeResponse::BodyKind::Text:
      return dump({{"id", id}, {"ok", true}, {"kind", "text"}, {"body", body}});
    case runtime::InvokeResponse::BodyKind::Raw:
      return dump({{"id", id}, {"ok", true}, {"kind", "raw"}, {"body", toBase64(response.body)}});
  }
  return {};
}

class PrintedEvents final : public runtime::EventSink {
 public:
  explicit PrintedEvents(std::shared_ptr<runtime::MainThread> main) : main_(std::move(main)) {}
  void emit(const std::string& event, const std::string& payloadJson) override {
    std::string line = R"({"event":)" + dump(event) + R"(,"payload":)" + payloadJson + "}";
    main_->post([line = std::move(line)] { writeLine(line); });
  }

 private:
  std::shared_ptr<runtime::MainThread> main_;
};

Json describe(const runtime::ScriptedDialogPresenter::Request& request) {
  auto filters = [](const std::vector<runtime::FileFilter>& list) {
    Json out = Json::array();
    for (const auto& f : list) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
    return out;
  };
  if (const auto* open = std::get_if<runtime::OpenDialogRequest>(&request)) {
    return {{"dialog", "open"},          {"title", open->title},         {"defaultPath", open->defaultPath},
            {"filters", filters(open->filters)}, {"multiple", open->multiple}, {"directory", open->directory},
            {"recursive", open->recursive}};
  }
  if (const auto* save = std::get_if<runtime::SaveDialogRequest>(&request)) {
    return {{"dialog", "save"},
            {"title", save->title},
            {"defaultPath", save->defaultPath},
            {"filters", filters(save->filters)}};
  }
  const auto& message = std::get<runtime::MessageDialogRequest>(request);
  return {{"dialog", "message"},         {"title", message.title},     {"message", message.message},
          {"kind", message.kind},        {"okLabel", message.okLabel}, {"cancelLabel", message.cancelLabel}};
}

class Harness {
 public:
  Harness() {
    runtime::HostBuilder builder;
    builder.registerBridge(bridges::makeDialogBridge());
    builder.registerBridge(bridges::makeFsBridge());
    builder.registerBridge(bridges::makeSqlBridge());
    host_ = std::move(builder).build(harness::makeAppContext(), {main_, dialogs_, events_},
                                     {.bridgeEndpoint = "harness://bridge/"});
  }

  int run() {
    std::thread reader([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        main_->post([this, line] { take(line); });
      }
      main_->post([this] { ended_ = true; });
    });
    while (!ended_) main_->runOne(std::chrono::hours(1));
    reader.join();
    host_->shutdown();
    while (main_->runOne(std::chrono::milliseconds(0))) {
    }
    return 0;
  }

 private:
  void take(const std::string& line) {
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      writeLine(dump({{"id", nullptr}, {"ok", false}, {"error", "harness: a line is not a JSON object"}}));
      return;
    }
    const Json id = message.value("id", Json(nullptr));
    try {
      if (message.contains("control")) {
        control(id, message);
      } else {
        call(id, message);
      }
    } catch (const std::exception& e) {
      writeLine(dump({{"id", id}, {"ok", false}, {"error", std::string("harness: ") + e.what()}}));
    }
  }

  void control(const Json& id, const Json& message) {
    const std::string what = message.at("control").get<std::string>();
    Json answer = nullptr;
    if (what == "queueOpen") {
      const Json& paths = message.value("paths", Json(nullptr));
      dialogs_->queueOpen(paths.is_null() ? std::nullopt
                                          : std::optional(paths.get<std::vector<std::string>>()));
    } else if (what == "queueSave") {
      const Json& path = message.value("path", Json(nullptr));
      dialogs_->queueSave(path.is_null() ? std::nullopt : std::optional(path.get<std::string>()));
    } else if (what == "queueMessage") {
      dialogs_->queueMessage(message.value("confirmed", true));
    } else if (what == "dialogRequests") {
      answer = Json::array();
      for (const auto& request : dialogs_->requests()) answer.push_back(describe(request));
    } else if (what == "drop") {
      host_->announceDroppedFiles(message.at("paths").get<std::vector<std::string>>(), message.value("x", 0.0),
                                  message.value("y", 0.0));
    } else if (what == "pageGone") {
      host_->pageGone(message.value("webview", "main"));
    } else if (what == "resources") {
      answer = host_->resources().size();
    } else {
      throw std::runtime_error("unknown control " + what);
    }
    writeLine(dump({{"id", id}, {"ok", true}, {"kind", "json"}, {"body", answer}}));
  }

  void call(const Json& id, const Json& message) {
    runtime::InvokeRequest request;
    request.command = message.at("command").get<std::string>();
    request.invokeKey = message.contains("key") ? message["key"].get<std::string>() : host_->invokeKey();
    request.callbackId = dump(id);
    request.errorId = dump(id);
    request.windowLabel = message.value("window", "main");
    request.webviewLabel = message.value("webview", "main");
    const Json origin = message.value("origin", Json("local"));
    if (origin.is_object() && origin.contains("remote")) {
      request.origin = context::Origin::remote(origin["remote"].get<std::string>());
    }
    if (message.contains("body")) {
      request.rawBody = true;
      request.body = fromBase64(message["body"].get<std::string>());
      const Json headers = message.value("headers", Json::object());
      for (const auto& [name, value] : headers.items()) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers[lower] = value.get<std::string>();
      }
    } else if (message.contains("argsText")) {
      const std::string& text = message["argsText"].get_ref<const std::string&>();
      request.body.assign(text.begin(), text.end());
    } else {
      const std::string text = dump(message.value("args", Json::object()));
      request.body.assign(text.begin(), text.end());
    }
    host_->handle(std::move(request),
                  [id](runtime::InvokeResponse response) { writeLine(replyLine(id, response)); });
  }

  std::shared_ptr<runtime::QueuedMainThread> main_ = std::make_shared<runtime::QueuedMainThread>();
  std::shared_ptr<runtime::ScriptedDialogPresenter> dialogs_ = std::make_shared<runtime::ScriptedDialogPresenter>();
  std::shared_ptr<PrintedEvents> events_ = std::make_shared<PrintedEvents>(main_);
  std::unique_ptr<runtime::Host> host_;
  bool ended_ = false;
};

}  // namespace

int main() {
  try {
    Harness harness;
    return harness.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tazu-bridge-harness: %s\n", e.what());
    return 1;
  }
}
