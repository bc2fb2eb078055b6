#pragma once
// Paths as the path scope sees them: absolute and lexically normal, so that ".."
// can never step out of a chosen file and "/a/./b" names the same entry as "/a/b".

#include <optional>
#include <string>

#include "context/path_scope.hpp"

namespace tazu::bridges {

/// The scope's form of a path: lexically normal, without a trailing separator.
/// None when the path is not absolute or holds a NUL character.
std::optional<std::string> normalScopePath(const std::string& path);

/// Adds a chosen path to the file-system scope; false when it cannot be admitted.
bool admitToScope(context::GlobalPathScope& scope, const std::string& path);

/// The normal form of `path` when the scope admits it; otherwise throws
/// BridgeError "forbidden path: <path>" (the path as given).
std::string checkScope(const context::GlobalPathScope& scope, const std::string& path);

}  // namespace tazu::bridges
