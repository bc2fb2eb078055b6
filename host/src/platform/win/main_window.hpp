#pragma once
// The top-level window "main": class and title from the options, client size in logical
// pixels at the window's DPI (the process is per-monitor DPI aware), a minimum client size,
// the program's icon from its resources, and a title bar that follows the system's light or
// dark setting.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "runtime/platform.hpp"

namespace tazu::desktop {

/// The window class of the window "main".
inline constexpr const wchar_t* kWindowClass = L"Tazu";
/// The icon group of the program's resources.
inline constexpr int kApplicationIcon = 32512;

/// The refusal to report when the process reached `reached` after asking for per-monitor
/// awareness, which failed with `error` (0: it did not fail); none when it is per-monitor aware.
std::optional<std::string> dpiRefusal(DPI_AWARENESS reached, unsigned long error);

/// True when the system's setting asks programs for dark windows (registry value
/// AppsUseLightTheme is 0).
bool systemUsesDarkTheme();

/// What the window tells its owner. Each runs on the window's thread.
struct MainWindowEvents {
  std::function<void(const RECT& client)> resized;
  std::function<void()> moved;
  /// The window got the keyboard focus or was activated: the keyboard goes into the page.
  std::function<void()> focused;
  std::function<void()> destroyed;
};

class MainWindow {
 public:
  /// Creates the window (shown when the options say visible). Throws runtime::WindowError.
  MainWindow(const runtime::WindowOptions& options, MainWindowEvents events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  /// None once the window is destroyed.
  HWND handle() const { return window_; }

  /// The client size for a logical size at the window's DPI, as a window rectangle
  /// (frame included).
  SIZE frameSizeFor(double logicalWidth, double logicalHeight) const;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void applyTitleBarTheme();

  runtime::WindowOptions options_;
  MainWindowEvents events_;
  HWND window_ = nullptr;
  DWORD style_ = 0;
};

}  // namespace tazu::desktop
