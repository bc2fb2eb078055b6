#pragma once
// The host's own core services: only what the host itself needs ("app": name,
// version, identifier; "resources": close, which releases what a page holds by id). The permission
// table grants many more core keys (window, menu, tray, ...); the host registers
// no command for them, so they fail as not found.

#include <memory>
#include <vector>

#include "runtime/bridge.hpp"

namespace tazu::runtime {

/// "app": name, version and identifier of the program.
std::shared_ptr<Bridge> makeAppService();

/// The core services in the order the host registers them.
std::vector<std::shared_ptr<Bridge>> makeCoreServices();

}  // namespace tazu::runtime
