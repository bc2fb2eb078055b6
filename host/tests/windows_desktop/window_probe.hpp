#pragma once
// Finding and answering another thread's or process's dialogs as a person would: by their
// window, their text and their buttons. For the tests of the Windows backend under Wine.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace tazu::testing {

struct ChildWindow {
  HWND handle;
  std::wstring className;
  std::wstring text;
  int id;
};

std::wstring windowText(HWND window);
std::wstring windowClass(HWND window);

/// A visible top-level dialog (class "#32770") titled `title`; none when the time runs out.
/// `process` 0: any process of this Wine session.
HWND waitForDialog(const std::wstring& title, std::chrono::milliseconds timeout, DWORD process = 0);

/// Every visible top-level window of the class in the session; for "was a window shown".
std::vector<HWND> topLevelWindowsOfClass(const std::wstring& className);

/// The dialog's child windows, depth first.
std::vector<ChildWindow> childrenOf(HWND window);

/// Presses the dialog's button with this command id.
void pressButton(HWND dialog, int id);

/// Presses the window's close button (the title bar's X).
void pressCloseButton(HWND window);

/// Presses a key as the keyboard would, with the window in front.
void pressKey(HWND window, WORD key);

/// Types the text into the file dialog's file-name box.
bool typeFileName(HWND dialog, const std::wstring& name);

/// Waits until the window is gone.
bool waitUntilGone(HWND window, std::chrono::milliseconds timeout);

}  // namespace tazu::testing
