/*
 * Answers the page's dialog commands by turning JSON arguments into request structs, showing them
 * through the presenter and replying with JSON. Paths from open and save are admitted to the
 * shared path scope before the reply is built, and a refused admission throws instead of returning
 * the path. A cancelled or empty choice replies null and admits nothing. The presenter and the
 * scope arrive in setup, which has to run before a command is handled.
 */
#include "bridges/dialog_bridge.hpp"

#include <filesystem>
#include <system_error>

#include "bridges/scoped_path.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
using runtime::CommandCall;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A missing key and a value of another type both give empty text, so a malformed title or path is
// treated as not given rather than refused.
std::string text(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

/// An extension is appended to the name the user picked: it must not reach another
/// folder or end the name ("md/../../x", "..", a NUL).
bool isPlainExtension(const std::string& extension) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return extension.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         extension.find("..") == std::string::npos;
}

// Stricter than text and flag: absent or null filters mean none, but a wrongly shaped list, entry
// or extension throws. Just the name is lenient and falls back to empty text.
std::vector<runtime::FileFilter> filtersOf(const Json& options, std::string_view command) {
  std::vector<runtime::FileFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  auto invalid = [&] {
    return BridgeError("invalid args for command " + std::string(command) +
                       ": filters must be a list of {name, extensions}");
  };
  if (!it->is_array()) throw invalid();
  for (const auto& entry : *it) {
    if (!entry.is_object()) throw invalid();
    runtime::FileFilter filter;
    filter.name = text(entry, "name");
    auto extensions = entry.find("extensions");
    if (extensions == entry.end() || !extensions->is_array()) throw invalid();
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) throw invalid();
      std::string plain = extension.get<std::string>();
      if (!isPlainExtension(plain)) {
        // dump quotes and escapes the value, so a NUL or a backslash shows up readably in the
        // error.
        throw BridgeError("invalid args for command " + std::string(command) +
                          ": a filter extension must be a plain name, not " + Json(plain).dump());
      }
      filter.extensions.push_back(std::move(plain));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

class DialogBridge final : public runtime::Bridge {
 public:
  // The handlers capture this, so they may run only while the bridge exists.
  DialogBridge() : Bridge("dialog") {
    add("open", [this](const CommandCall& call) { return open(call); });
    add("save", [this](const CommandCall& call) { return save(call); });
    add("message", [this](const CommandCall& call) { return message(call); });
  }

  // Keeps plain pointers without ownership: both services must outlive the bridge's last command.
  void setup(const runtime::BridgeServices& services) override {
    presenter_ = &services.dialogs;
    scope_ = &services.pathScope;
  }

  std::string pageScript() const override {
    // String(undefined) would display the word "undefined"; a call without an argument gets empty
    // text instead.
    return "  const messageText = (value) => (value === undefined ? '' : String(value));\n"
           "  window.alert = (message) => {\n"
           "    invoke('plugin:dialog|message', { message: messageText(message) }).catch(() => {});\n"
           "  };\n"
           "  window.confirm = (message) => {\n"
           "    invoke('plugin:dialog|confirm', { message: messageText(message) }).catch(() => {});\n"
           "    return false;\n"
           "  };";
  }

 private:
  runtime::InvokeResponse open(const CommandCall& call) {
    const Json options = call.object("options");
    runtime::OpenDialogRequest request;
    request.title = text(options, "title");
    request.defaultPath = text(options, "defaultPath");
    request.filters = filtersOf(options, call.command());
    request.multiple = flag(options, "multiple");
    request.directory = flag(options, "directory");
    request.recursive = flag(options, "recursive");

    // The window of choice ends here; nothing below may reply with a path that has not passed
    // admission.
    const auto chosen = presenter_->open(request);
    if (!chosen || chosen->empty()) return runtime::jsonReply(Json(nullptr));
    for (const auto& path : *chosen) {
      if (request.directory) {
        admitFolder(path, request.recursive);
      } else {
        admit(path);
      }
    }
    // The reply's shape follows the request, not the count: with multiple set, one chosen file
    // still comes back as a list of one.
    if (request.multiple) return runtime::jsonReply(Json(*chosen));
    return runtime::jsonReply(Json(chosen->front()));
  }

  runtime::InvokeResponse save(const CommandCall& call) {
    const Json options = call.object("options");
    runtime::SaveDialogRequest request;
    request.title = text(options, "title");
    request.defaultPath = text(options, "defaultPath");
    request.filters = filtersOf(options, call.command());

    const auto chosen = presenter_->save(request);
    if (!chosen || chosen->empty()) return runtime::jsonReply(Json(nullptr));
    // The extension is added before admission, so the scope admits the very name the page
    // receives. Admitting the raw choice "notes" would not cover a later write to "notes.md".
    const std::string path = withDefaultExtension(*chosen, request.filters);
    admit(path);
    return runtime::jsonReply(Json(path));
  }

  runtime::InvokeResponse message(const CommandCall& call) {
    runtime::MessageDialogRequest request;
    // Unlike open and save, the fields are read from the top level of the arguments, not from an
    // options object.
    const auto& args = call.args();
    request.message = text(args, "message");
    request.title = text(args, "title");
    request.kind = text(args, "kind");
    if (request.kind.empty()) request.kind = "info";
    request.okLabel = text(args, "okLabel");
    request.cancelLabel = text(args, "cancelLabel");
    return runtime::jsonReply(Json(presenter_->message(request)));
  }

  void admit(const std::string& path) {
    if (!admitToScope(*scope_, path)) throw BridgeError("failed to admit the chosen path to the scope: " + path);
  }

  /// A chosen folder admits itself and each entry directly inside it, or everything
  /// below it for a recursive choice; a path under it only while the file it really
  /// reaches lies inside it.
  void admitFolder(const std::string& path, bool recursive) {
    if (!admitFolderToScope(*scope_, path, recursive)) {
      throw BridgeError("failed to admit the chosen path to the scope: " + path);
    }
  }

  // Both stay null until setup has run, and the handlers use them without checking.
  runtime::DialogPresenter* presenter_ = nullptr;
  context::GlobalPathScope* scope_ = nullptr;
};

}  // namespace

// With the first filter's extensions "*" and "md", "/a/notes" becomes "/a/notes.md", while
// "/a/notes.txt" is returned unchanged. A leading dot does not count as an extension, so
// ".profile" becomes ".profile.md".
std::string withDefaultExtension(const std::string& path, const std::vector<runtime::FileFilter>& filters) {
  if (fs::path(path).has_extension()) return path;
  for (const auto& filter : filters) {
    for (const auto& extension : filter.extensions) {
      // Empty extensions and wildcard patterns cannot end a file name; if the first filter has
      // nothing else, the path stays as chosen.
      if (extension.empty() || extension.find_first_of("*?") != std::string::npos) continue;
      return path + "." + extension;
    }
    break;  // only the first filter proposes the default extension
  }
  return path;
}

std::shared_ptr<runtime::Bridge> makeDialogBridge() { return std::make_shared<DialogBridge>(); }

}  // namespace tazu::bridges
