#pragma once
// The dialog bridge ("dialog"): the system's open, save and message dialogs through
// the platform's DialogPresenter. A chosen file enters the file-system path scope
// before the reply, so the read or write that follows is admitted.
//
//   open    {options: {multiple, filters, defaultPath, title, directory, recursive}}
//           -> the chosen path (a list of paths with multiple), or null on cancel
//   save    {options: {defaultPath, filters, title}} -> the chosen path, or null on cancel
//   message {message, title, kind, okLabel, cancelLabel} -> true when confirmed
//
// It also gives the page a script that routes window.alert to "plugin:dialog|message"
// and window.confirm to "plugin:dialog|confirm".

#include <memory>
#include <string>

#include "runtime/bridge.hpp"
#include "runtime/platform.hpp"

namespace tazu::bridges {

std::shared_ptr<runtime::Bridge> makeDialogBridge();

/// The saved path with the default extension (the first filter's first one) appended
/// when the chosen name has no extension.
std::string withDefaultExtension(const std::string& path, const std::vector<runtime::FileFilter>& filters);

}  // namespace tazu::bridges
