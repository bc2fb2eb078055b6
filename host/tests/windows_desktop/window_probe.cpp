/*
 * Finds windows by polling the desktop and drives them with window messages or synthetic input.
 * The searches hand a stack-allocated struct or vector to an enumeration callback through its
 * LPARAM, which works because the enumeration finishes before the call returns. Callers first
 * obtain a handle from a search, then read, press or wait on it.
 */
#include "window_probe.hpp"

#include <thread>

namespace tazu::testing {
namespace {

// An empty string or a zero process switches that test off in collect.
struct Search {
  std::wstring title;
  std::wstring className;
  DWORD process = 0;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  if (!search->className.empty() && windowClass(window) != search->className) return TRUE;
  if (!search->title.empty() && windowText(window) != search->title) return TRUE;
  if (search->process != 0) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process) return TRUE;
  }
  search->found.push_back(window);
  return TRUE;
}

BOOL CALLBACK collectChild(HWND window, LPARAM data) {
  auto* children = reinterpret_cast<std::vector<ChildWindow>*>(data);
  children->push_back({window, windowClass(window), windowText(window), GetDlgCtrlID(window)});
  return TRUE;
}

}  // namespace

std::wstring windowText(HWND window) {
  // WM_GETTEXT is sent because GetWindowText does not fetch a control's text from another process.
  // The extra element holds the terminator: "OK" reports 2, gets a buffer of 3 and is cut back to
  // 2.
  std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  const auto length = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::wstring windowClass(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

HWND waitForDialog(const std::wstring& title, std::chrono::milliseconds timeout, DWORD process) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The search runs before the clock is checked, so even a zero timeout looks once.
  do {
    Search search{title, L"#32770", process, {}};
    EnumWindows(&collect, reinterpret_cast<LPARAM>(&search));
    if (!search.found.empty()) return search.found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

std::vector<HWND> topLevelWindowsOfClass(const std::wstring& className) {
  Search search{L"", className, 0, {}};
  EnumWindows(&collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<ChildWindow> childrenOf(HWND window) {
  std::vector<ChildWindow> children;
  EnumChildWindows(window, &collectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

void pressButton(HWND dialog, int id) {
  // Posted, not sent, so the caller does not block while the dialog handles the click.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void pressCloseButton(HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void pressKey(HWND window, WORD key) {
  // As from the keyboard: to the window brought to the front, whose focused control gets it.
  SetForegroundWindow(window);
  // SendInput takes no target window, so the switch to the foreground needs time to take effect
  // first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  INPUT strokes[2] = {};
  strokes[0].type = INPUT_KEYBOARD;
  strokes[0].ki.wVk = key;
  strokes[1] = strokes[0];
  strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, strokes, sizeof(INPUT));
}

bool typeFileName(HWND dialog, const std::wstring& name) {
  for (const auto& child : childrenOf(dialog)) {
    // The first visible edit control in enumeration order gets the name; false means there was
    // none.
    if (child.className == L"Edit" && IsWindowVisible(child.handle)) {
      SendMessageW(child.handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
      return true;
    }
  }
  return false;
}

bool waitUntilGone(HWND window, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // A window that is merely hidden also counts as gone.
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace tazu::testing
