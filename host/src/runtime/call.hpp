#pragma once
// One call from the page to the host, and its reply.
//
// Wire form (the page-side client in web/src/bridge/invoke.ts sends it):
//   POST <bridge origin>/<percent-encoded command key>
//   Tazu-Invoke-Key, Tazu-Callback, Tazu-Error headers; Content-Type
//   application/json (argument object) or application/octet-stream (raw body);
//   any further headers belong to the command (write_file: "path", "options").
// Reply: status ok (HTTP 200) or error (HTTP 400 with the error text);
// Content-Type application/json, text/plain or application/octet-stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "context/origin.hpp"

namespace tazu::runtime {

using CallOrigin = context::Origin;

struct InvokeRequest {
  std::string command;     // "plugin:sql|select"
  std::string callbackId;  // as the page sent them
  std::string errorId;
  std::string invokeKey;
  bool rawBody = false;                     // true: body is raw bytes; false: body is JSON text
  std::vector<std::uint8_t> body;           // JSON text of the arguments, or the raw bytes
  std::map<std::string, std::string> headers;  // header names in lower case
  std::string windowLabel;                  // "main"
  std::string webviewLabel;                 // "main"
  std::uint64_t pageLoad = 0;               // which load of the web view's page; set by the host
  CallOrigin origin;
  std::chrono::steady_clock::time_point received{};  // set by the host when the call arrives
};

struct InvokeResponse {
  enum class Status { Ok, Error };
  enum class BodyKind { Json, Text, Raw };
  Status status = Status::Ok;
  BodyKind kind = BodyKind::Json;
  std::vector<std::uint8_t> body;

  static InvokeResponse json(const std::string& text);
  static InvokeResponse text(const std::string& text);
  static InvokeResponse raw(std::vector<std::uint8_t> bytes);
  static InvokeResponse error(const std::string& message);
};

/// Receives the reply of one call, on the thread that made the call.
using ReplyFn = std::function<void(InvokeResponse)>;

}  // namespace tazu::runtime
