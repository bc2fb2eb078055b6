#pragma once
// The desktop backend that app/run.cpp drives: the WebKitGTK shell on Linux, the WebView2
// shell on Windows.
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

}  // namespace tazu::desktop
