/*
 * Binds the runtime's bridge helpers to this app's origin and turns a dropped URI list into local
 * file paths.
 */
#include "platform/gtk/bridge_wire.hpp"

#include <glib.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace tazu::desktop {

std::optional<std::string> percentDecode(std::string_view text) { return runtime::percentDecodeStrict(text); }

std::variant<runtime::InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request) {
  return runtime::readBridgeRequest(std::move(request), kAppOrigin);
}

std::vector<std::pair<std::string, std::string>> bridgeCorsHeaders() { return runtime::bridgeCorsHeaders(kAppOrigin); }

std::vector<std::string> filePathsFromUriList(std::string_view uriList) {
  std::vector<std::string> paths;
  const std::string text(uriList);
  char** uris = g_uri_list_extract_uris(text.c_str());
  for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    // The conversion gives null for an entry that is not a file URI, which is then skipped; a name
    // written a%20b comes back as "a b".
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace tazu::desktop
