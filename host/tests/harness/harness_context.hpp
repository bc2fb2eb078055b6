#pragma once
// The host context of the harness: the program's own identity and permission table.

#include <set>
#include <string>

#include "runtime/host.hpp"

namespace tazu::harness {

inline runtime::HostContext makeHostContext() {
  // The keys the front end calls, granted to the window "main" on local pages.
  static const std::set<std::string> granted = {
      "plugin:dialog|open",  "plugin:dialog|save",    "plugin:dialog|message", "plugin:fs|read_file",
      "plugin:fs|write_file", "plugin:sql|load",      "plugin:sql|execute",    "plugin:sql|select",
      "plugin:sql|close",    "plugin:app|version",    "plugin:app|name",       "plugin:app|identifier"};
  auto access = [](const std::string& command, const std::string& window, const std::string&,
                   const context::Origin& origin) {
    return window == "main" && origin.kind == context::Origin::Kind::Local && granted.contains(command);
  };
  return {{"Tazu", "0.1.2", "com.tazu.app"}, access, false, nullptr};
}

}  // namespace tazu::harness
