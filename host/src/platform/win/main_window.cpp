/*
 * Creates the top-level window, keeps its size, title bar and DPI in step with the system, and
 * passes window messages on to its owner as callbacks. The window procedure finds its object
 * through the pointer stored in the window at WM_NCCREATE and drops it at WM_DESTROY; outside that
 * span messages get the default handling. Sizes come in as logical pixels and pass through
 * frameSizeFor, both for the first size and for the minimum. prepareProcess has to run before any
 * window is made, so that the DPI read here is the monitor's own.
 */
#include "platform/win/main_window.hpp"

#include <dwmapi.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bridges/windows_path.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/win/dpi.hpp"

namespace tazu::desktop {
namespace {

// DWM's attribute for a dark title bar (DWMWA_USE_IMMERSIVE_DARK_MODE in newer SDKs), and
// the number Windows 10 1809 to 1909 read it under.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;

HICON loadIcon(int width, int height) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON, width, height, 0));
}

void registerClass(WNDPROC procedure) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.style = CS_HREDRAW | CS_VREDRAW;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kWindowClass;
  type.hIcon = loadIcon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  type.hIconSm = loadIcon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  type.lpfnWndProc = procedure;
  RegisterClassExW(&type);  // a second window registers it again, which fails harmlessly
}

// Rounds to the nearest pixel: 800 logical pixels at 144 DPI give 1200.
int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

}  // namespace

// The awareness reached decides, not the error: a failed request still counts as success when the
// process is per-monitor aware. Otherwise the text names what was reached, and an error of 0 means
// that no call reported a failure.
std::optional<std::string> dpiRefusal(DPI_AWARENESS reached, unsigned long error) {
  if (reached == DPI_AWARENESS_PER_MONITOR_AWARE) return std::nullopt;
  const char* scaled = reached == DPI_AWARENESS_SYSTEM_AWARE ? "system DPI aware" : "not DPI aware";
  return "the system refused per-monitor DPI awareness (error " + std::to_string(error) + "): the window is " +
         scaled + " and may be scaled as a bitmap";
}

bool systemUsesDarkTheme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  // A missing or unreadable value counts as light.
  return status == ERROR_SUCCESS && light == 0;
}

// The order matters: style_ must be final before the window is created, and window_ must exist
// before frameSizeFor can ask for its DPI. Callbacks can already run in here, before the owner
// holds the finished object.
MainWindow::MainWindow(const runtime::WindowOptions& options, MainWindowEvents events)
    : options_(options), events_(std::move(events)) {
  registerClass(&MainWindow::procedure);
  style_ = options.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  // Takes away the sizing border and the maximise box, so the user can change the size neither by
  // dragging nor by maximising.
  if (!options.resizable) style_ &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const std::wstring title = bridges::win::widen(options.title);
  // Made hidden at a place the system chooses, then given its size at the DPI of the monitor
  // it landed on.
  window_ = CreateWindowExW(0, kWindowClass, title.c_str(), style_, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) {
    throw runtime::WindowError("the window cannot be created (error " + std::to_string(GetLastError()) + ")");
  }
  const SIZE frame = frameSizeFor(options.width, options.height);
  SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  applyTitleBarTheme();
  if (options.visible) {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    SetForegroundWindow(window_);
  }
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // Emptied before DestroyWindow, so the messages it sends cannot call back into an owner that
    // is itself being torn down. After a WM_DESTROY window_ is null and nothing is left to do.
    events_ = {};
    DestroyWindow(window_);
  }
}

// Scales the client size first and then adds the frame for the same DPI, since the frame does not
// follow from the logical size. The result depends on the monitor the window is on now and should
// not be kept across a DPI change.
SIZE MainWindow::frameSizeFor(double logicalWidth, double logicalHeight) const {
  const DpiFunctions& functions = systemDpiFunctions();
  const UINT dpi = windowDpi(functions, window_);
  RECT rect{0, 0, scaled(logicalWidth, dpi), scaled(logicalHeight, dpi)};
  adjustWindowRectForDpi(functions, rect, style_, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void MainWindow::applyTitleBarTheme() {
  const BOOL dark = systemUsesDarkTheme() ? TRUE : FALSE;
  // Systems that do not know the newer attribute number refuse it, and the older number is tried.
  // If that fails too, the title bar keeps its look.
  if (FAILED(DwmSetWindowAttribute(window_, kUseImmersiveDarkMode, &dark, sizeof(dark)))) {
    DwmSetWindowAttribute(window_, kUseImmersiveDarkModeBefore20H1, &dark, sizeof(dark));
  }
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // window_ is set here and not only from CreateWindowExW's result, because further messages
  // arrive before that call returns and handle() uses window_ for them.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    reinterpret_cast<MainWindow*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE, such as the first WM_GETMINMAXINFO, and those after
  // WM_DESTROY have no object.
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      if (options_.minWidth || options_.minHeight) {
        // A side without a minimum is computed from 0 but not written below, so the system's own
        // limit stays for it. Computing this per message lets the minimum follow the window's DPI.
        const SIZE least = frameSizeFor(options_.minWidth.value_or(0), options_.minHeight.value_or(0));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        if (options_.minWidth) limits->ptMinTrackSize.x = least.cx;
        if (options_.minHeight) limits->ptMinTrackSize.y = least.cy;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system proposes the same logical size at the new DPI.
      const auto* proposed = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      // lParam may be null for other setting changes, so it is tested before it is read as a
      // string.
      if (lParam != 0 && lstrcmpW(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0) {
        applyTitleBarTheme();
        // DWM paints the new colours with the next frame; make that frame now.
        SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        RedrawWindow(window_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
      }
      break;
    case WM_SIZE:
      if (events_.resized) {
        RECT client{};
        GetClientRect(window_, &client);
        events_.resized(client);
      }
      return 0;
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_ACTIVATE: {
      // Activated by the keyboard, the task bar or a click (and not minimised): after the
      // system's own handling, the keyboard goes to the page.
      const LRESULT handled = DefWindowProcW(window_, message, wParam, lParam);
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0 && events_.focused) events_.focused();
      return handled;
    }
    case WM_DESTROY: {
      // Later messages, WM_NCDESTROY among them, now go to the default procedure. Clearing window_
      // as well keeps the destructor from destroying the window a second time.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      // Moved into a local, so the function stays alive while it runs even if it deletes this
      // object; no member may be used after the call.
      if (auto destroyed = std::move(events_.destroyed)) destroyed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace tazu::desktop

namespace tazu::desktop {

// A refusal goes to stderr and does not stop the program.
void prepareProcess() {
  // Before the process makes any window, its own or COM's and OLE's hidden ones.
  if (const auto refused = becomeDpiAware(systemDpiFunctions())) {
    std::fprintf(stderr, "tazu: %s\n", refused->c_str());
    std::fflush(stderr);
  }
}

}  // namespace tazu::desktop
