#pragma once
// Paths as the path scope admits them. A chosen file is admitted by its exact text:
// "/a/b.pdf/", "/a/./b.pdf" or "/a//b.pdf" are other texts and are refused, since the
// system may resolve them to another file than the one the user chose. It is admitted
// only while it still reaches the real file it reached when it was chosen: a file
// replaced afterwards by a link that leads elsewhere is refused. A path under a chosen
// folder is admitted when the file it really reaches (every link followed) lies inside
// the folder the user chose. Either way the command then acts on that real path.

#include <optional>
#include <string>

#include "context/path_scope.hpp"

namespace tazu::bridges {

/// Adds a chosen file to the file-system scope with the real path it reaches now; false
/// when the path is not absolute or holds a NUL character.
bool admitToScope(context::GlobalPathScope& scope, const std::string& path);

/// Adds a chosen folder: its direct entries, or everything below it when `recursive`.
/// False when the path is not absolute, holds a NUL or does not resolve to a folder.
bool admitFolderToScope(context::GlobalPathScope& scope, const std::string& path, bool recursive);

/// The path a command acts on when the scope admits `path`: its real path, which for a
/// chosen file must be the one it reached when it was chosen (the text itself for an
/// entry added without one). Otherwise throws BridgeError "forbidden path: <path>".
std::string checkScope(const context::GlobalPathScope& scope, const std::string& path);

/// The path that `path` really reaches: every link followed, also for a file that does
/// not exist yet (its deepest existing folder resolved, the missing names appended).
/// None when it cannot be told: a dangling link, a loop, or "." or ".." after a
/// missing name.
std::optional<std::string> reachedPath(const std::string& path);

}  // namespace tazu::bridges
