/*
 * Builds replies by pairing a status and a body kind with the body's bytes; text is copied byte
 * for byte, without conversion or validation.
 */
#include "runtime/call.hpp"

namespace tazu::runtime {

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

InvokeResponse InvokeResponse::json(const std::string& text) {
  return {Status::Ok, BodyKind::Json, bytesOf(text)};
}

InvokeResponse InvokeResponse::text(const std::string& text) {
  return {Status::Ok, BodyKind::Text, bytesOf(text)};
}

InvokeResponse InvokeResponse::raw(std::vector<std::uint8_t> bytes) {
  return {Status::Ok, BodyKind::Raw, std::move(bytes)};
}

InvokeResponse InvokeResponse::error(const std::string& message) {
  // Errors are plain text, so the page gets the message itself without JSON quoting.
  return {Status::Error, BodyKind::Text, bytesOf(message)};
}

}  // namespace tazu::runtime
