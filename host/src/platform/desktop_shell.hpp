#pragma once
// The desktop backend of the system being built, as app/run.cpp drives it: the
// WebKitGTK shell on Linux, the WebView2 shell on Windows.
#if defined(_WIN32)
#include "platform/win/desktop_shell.hpp"
#else
#include "platform/gtk/bridge_wire.hpp"
#include "platform/gtk/desktop_shell.hpp"
#endif
