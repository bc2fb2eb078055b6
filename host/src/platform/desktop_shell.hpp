#pragma once
// The desktop backend that app/run.cpp drives: the WebKitGTK shell on Linux, the WebView2
// shell on Windows, each a runtime::DesktopShell.
#include <memory>

#include "runtime/desktop_shell.hpp"

#if defined(_WIN32)
#include "platform/win/desktop_shell.hpp"
#else
#include "platform/gtk/bridge_wire.hpp"
#include "platform/gtk/desktop_shell.hpp"
#endif

namespace tazu::desktop {

/// What the process settles with the system before anything else, before any window or
/// thread exists (Windows: per-monitor DPI awareness, whose refusal is logged). The program
/// calls it first thing.
void prepareProcess();

/// This system's shell. Throws std::runtime_error when the window system cannot be started.
std::unique_ptr<runtime::DesktopShell> makeDesktopShell();

}  // namespace tazu::desktop
