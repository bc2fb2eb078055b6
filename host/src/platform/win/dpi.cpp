/*
 * Resolves the DPI functions of user32 and shcore at run time into one table of pointers, and
 * builds on it the choice of awareness, the DPI of a window and the frame around a client area.
 * Each of these takes the table as a parameter and tests a pointer before calling through it, so a
 * missing function leads to the next older way. becomeDpiAware ends by asking what awareness is in
 * force, so its answer rests on the state reached and not on the result of the call.
 */
#include "platform/win/dpi.hpp"

#include "platform/win/main_window.hpp"

namespace tazu::desktop {
namespace {

// A null module or a name the module does not export leaves the pointer null, which is how the
// callers recognise a missing function.
template <typename Function>
void find(Function& function, HMODULE module, const char* name) {
  // Each has exactly the signature its member declares (winuser.h, shellscalingapi.h).
  if (module != nullptr) function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

DpiFunctions lookUp() {
  DpiFunctions found;
  const HMODULE user = GetModuleHandleW(L"user32.dll");
  find(found.setProcessContext, user, "SetProcessDpiAwarenessContext");
  find(found.threadContext, user, "GetThreadDpiAwarenessContext");
  find(found.awarenessOf, user, "GetAwarenessFromDpiAwarenessContext");
  find(found.dpiForWindow, user, "GetDpiForWindow");
  find(found.adjustRectForDpi, user, "AdjustWindowRectExForDpi");
  // A system DLL, from the system folder only; kept loaded for the process's life.
  const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  find(found.setProcessAwareness, shcore, "SetProcessDpiAwareness");
  find(found.processAwareness, shcore, "GetProcessDpiAwareness");
  find(found.dpiForMonitor, shcore, "GetDpiForMonitor");
  return found;
}

// Never returns 0: without a screen context or a usable value it gives 96, and
// adjustWindowRectForDpi can divide by the result.
UINT systemDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Asks the newest source first. The last one, IsProcessDPIAware, only tells aware from unaware, so
// it is reported as system awareness at best.
DPI_AWARENESS awarenessNow(const DpiFunctions& dpi) {
  if (dpi.threadContext != nullptr && dpi.awarenessOf != nullptr) return dpi.awarenessOf(dpi.threadContext());
  PROCESS_DPI_AWARENESS process = PROCESS_DPI_UNAWARE;
  if (dpi.processAwareness != nullptr && SUCCEEDED(dpi.processAwareness(nullptr, &process))) {
    return process == PROCESS_PER_MONITOR_DPI_AWARE ? DPI_AWARENESS_PER_MONITOR_AWARE
           : process == PROCESS_SYSTEM_DPI_AWARE    ? DPI_AWARENESS_SYSTEM_AWARE
                                                    : DPI_AWARENESS_UNAWARE;
  }
  return IsProcessDPIAware() ? DPI_AWARENESS_SYSTEM_AWARE : DPI_AWARENESS_UNAWARE;
}

}  // namespace

const DpiFunctions& systemDpiFunctions() {
  static const DpiFunctions functions = lookUp();
  return functions;
}

std::optional<std::string> becomeDpiAware(const DpiFunctions& dpi) {
  unsigned long error = 0;
  if (dpi.setProcessContext != nullptr) {
    if (!dpi.setProcessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
      error = GetLastError();
      // When this second call succeeds, `error` still holds the first failure; that does no harm,
      // because dpiRefusal ignores it once per-monitor awareness is reached.
      if (!dpi.setProcessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) error = GetLastError();
    }
  } else if (dpi.setProcessAwareness != nullptr) {
    const HRESULT result = dpi.setProcessAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
    // Takes the Win32 code out of the HRESULT, so both branches report the same kind of number:
    // E_ACCESSDENIED (0x80070005) becomes 5, ERROR_ACCESS_DENIED.
    if (FAILED(result)) error = HRESULT_CODE(result);
  } else {
    error = ERROR_CALL_NOT_IMPLEMENTED;
  }
  // Refused because something set it before (ERROR_ACCESS_DENIED) is no refusal when what
  // was set is per-monitor awareness: ask what the process has now.
  return dpiRefusal(awarenessNow(dpi), error);
}

UINT windowDpi(const DpiFunctions& dpi, HWND window) {
  if (window != nullptr && dpi.dpiForWindow != nullptr) return dpi.dpiForWindow(window);
  UINT x = 0;
  UINT y = 0;
  if (window != nullptr && dpi.dpiForMonitor != nullptr &&
      SUCCEEDED(dpi.dpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y)) &&
      x > 0) {
    return x;
  }
  // Without a window there is nothing to measure, so logical and physical pixels count as equal.
  return window != nullptr ? systemDpi() : 96;
}

void adjustWindowRectForDpi(const DpiFunctions& dpi, RECT& rect, DWORD style, UINT dpiValue) {
  if (dpi.adjustRectForDpi != nullptr) {
    dpi.adjustRectForDpi(&rect, style, FALSE, 0, dpiValue);
    return;
  }
  // The frame at the system DPI, scaled to the window's.
  RECT frame{0, 0, 0, 0};
  // Around an empty rectangle the result is the frame alone, with left and top negative or zero. A
  // left edge of -8 at a system DPI of 96 becomes -12 for a window at 144, and is then added to
  // the caller's rectangle.
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const UINT system = systemDpi();
  rect.left += MulDiv(frame.left, static_cast<int>(dpiValue), static_cast<int>(system));
  rect.top += MulDiv(frame.top, static_cast<int>(dpiValue), static_cast<int>(system));
  rect.right += MulDiv(frame.right, static_cast<int>(dpiValue), static_cast<int>(system));
  rect.bottom += MulDiv(frame.bottom, static_cast<int>(dpiValue), static_cast<int>(system));
}

}  // namespace tazu::desktop
