#pragma once
// The system's DPI functions, looked up when first needed rather than imported: the
// per-monitor ones came with Windows 10 1607 and 1703, and a program that imports them
// does not start on the Windows 10 releases before (the system's "entry point not found"
// box). Where one is missing, the older function of Windows 8.1 (shcore.dll) stands in,
// else the system-wide DPI.

#include <windows.h>
#include <shellscalingapi.h>

#include <optional>
#include <string>

namespace tazu::desktop {

/// The functions as found on this system; each may be missing.
struct DpiFunctions {
  // user32, Windows 10 1607 and later (SetProcessDpiAwarenessContext: 1703).
  BOOL(WINAPI* setProcessContext)(DPI_AWARENESS_CONTEXT) = nullptr;
  DPI_AWARENESS_CONTEXT(WINAPI* threadContext)() = nullptr;
  DPI_AWARENESS(WINAPI* awarenessOf)(DPI_AWARENESS_CONTEXT) = nullptr;
  UINT(WINAPI* dpiForWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustRectForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  // shcore, Windows 8.1 and later.
  HRESULT(WINAPI* setProcessAwareness)(PROCESS_DPI_AWARENESS) = nullptr;
  HRESULT(WINAPI* processAwareness)(HANDLE, PROCESS_DPI_AWARENESS*) = nullptr;
  HRESULT(WINAPI* dpiForMonitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*) = nullptr;
};

/// This system's functions, looked up once.
const DpiFunctions& systemDpiFunctions();

/// Makes the process per-monitor DPI aware with what `dpi` offers: version 2 where the
/// system has it, else version 1, else the Windows 8.1 call. Returns why the process is
/// not per-monitor aware, when it is not (dpiRefusal).
std::optional<std::string> becomeDpiAware(const DpiFunctions& dpi);

/// The DPI that `window` is drawn at: its own, else its monitor's, else the system's.
UINT windowDpi(const DpiFunctions& dpi, HWND window);

/// AdjustWindowRectExForDpi where the system has it, else AdjustWindowRectEx with the
/// frame scaled from the system DPI to `dpiValue`.
void adjustWindowRectForDpi(const DpiFunctions& dpi, RECT& rect, DWORD style, UINT dpiValue);

}  // namespace tazu::desktop
