#pragma once
// Files dropped on the window: the host takes them, the page never sees them.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace tazu::desktop {

/// The dropped files' paths, with the drop point in the window's client area in logical pixels.
using FilesDropped = std::function<void(const std::vector<std::string>& paths, double x, double y)>;

/// Takes file drops on `window` and on its child windows of this process (where the web
/// view's own drop handling sits). Main thread; call again when child windows were added.
void takeFileDrops(HWND window, FilesDropped dropped);

/// Main thread: undoes takeFileDrops before the window goes away.
void releaseFileDrops(HWND window);

}  // namespace tazu::desktop
