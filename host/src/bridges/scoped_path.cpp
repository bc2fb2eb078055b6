/*
 * Compares paths by their text alone: adding a path and checking one go through the same lexical
 * normalisation, so differing spellings meet as one scope entry, and links are not followed.
 */
#include "bridges/scoped_path.hpp"

#include <filesystem>

#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {
constexpr const char* kFsService = "fs";
}

std::optional<std::string> normalScopePath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const std::filesystem::path given(path);
  if (!given.is_absolute()) return std::nullopt;
  std::filesystem::path normal = given.lexically_normal();
  // A trailing slash leaves an empty last name: "/a/./b/" normalises to "/a/b/" and is cut to
  // "/a/b". The root has no relative part and stays "/".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

bool admitToScope(context::GlobalPathScope& scope, const std::string& path) {
  const auto normal = normalScopePath(path);
  if (!normal) return false;
  scope.allow(kFsService, *normal);
  return true;
}

std::string checkScope(const context::GlobalPathScope& scope, const std::string& path) {
  const auto normal = normalScopePath(path);
  if (!normal || !scope.isAllowed(kFsService, *normal)) throw runtime::BridgeError("forbidden path: " + path);
  return *normal;
}

}  // namespace tazu::bridges
