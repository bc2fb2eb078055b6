/*
 * Gives command handlers checked access to a call's arguments and headers, keeps each bridge's
 * table of handlers, and turns JSON values into replies. The typed getters build on optional(), so
 * a missing key and an explicit null are treated alike; each getter then decides whether that is
 * an error or a default. A nesting check works on raw text, so it can run before parsing.
 */
#include "runtime/bridge.hpp"

namespace tazu::runtime {

// The pointer refers into the call's argument object and is valid only as long as that object.
// Arguments that are not an object count as having no keys.
const nlohmann::json* CommandCall::optional(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string CommandCall::string(std::string_view key) const {
  const auto* value = optional(key);
  if (value == nullptr) {
    throw BridgeError("invalid args for command " + std::string(command_) + ": missing required key " +
                      std::string(key));
  }
  if (!value->is_string()) {
    throw BridgeError("invalid args for command " + std::string(command_) + ": " + std::string(key) +
                      " must be a string");
  }
  return value->get<std::string>();
}

nlohmann::json CommandCall::object(std::string_view key) const {
  const auto* value = optional(key);
  if (value == nullptr) return nlohmann::json::object();
  if (!value->is_object()) {
    throw BridgeError("invalid args for command " + std::string(command_) + ": " + std::string(key) +
                      " must be an object");
  }
  return *value;
}

std::optional<std::string> CommandCall::header(std::string_view name) const {
  auto it = request_.headers.find(std::string(name));
  if (it == request_.headers.end()) return std::nullopt;
  return it->second;
}

const CommandHandler* Bridge::find(std::string_view command) const {
  auto it = commands_.find(command);
  return it == commands_.end() ? nullptr : &it->second;
}

// Adding a name a second time replaces the earlier handler.
void Bridge::add(std::string command, CommandHandler handler) {
  commands_.insert_or_assign(std::move(command), std::move(handler));
}

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With a limit of 2, "[[" passes and the third '[' in "[[[" returns true at once, without
        // reading the rest.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket at depth 0 must not wrap the unsigned counter round to a huge
        // value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

InvokeResponse jsonReply(const nlohmann::json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
  // instead.
  return InvokeResponse::json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

InvokeResponse jsonReply(const nlohmann::ordered_json& value) {
  return InvokeResponse::json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tazu::runtime
