// Test tool, run under the same Wine session as tazu.exe: reads the missing-runtime dialog
// off its window and answers it as a person would.
//
//   tazu_runtime_probe wait     waits for the dialog "Error", checks its text, icon, buttons,
//                               that no window "main" (class "Tazu") is there, and that the
//                               program was per-monitor DPI aware before it made the dialog
//   tazu_runtime_probe close    presses its close button and waits until it is gone
//
// Escape is not pressed here: Wine's task dialog ignores Escape unless it has a Cancel
// button (Windows closes it, as TDF_ALLOW_DIALOG_CANCELLATION asks).
//
// Exit status 0 when every check held; what was found goes to standard output.
#include <windows.h>

#include <cstdio>
#include <string>

#include "window_probe.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tazu::testing;

const std::wstring kPage = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
// The text, line by line, with the download page as the dialog's link element.
const std::wstring kText = L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A href=\"" +
                           kPage + L"\">" + kPage +
                           L"</A>\n\nYou may have it installed on another user account, but it is not available for "
                           L"this one.\n";

void show(const char* what, const std::wstring& text) {
  std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  std::printf("%s: %s\n", what, utf8.c_str());
}

int check(bool held, const char* what) {
  std::printf("%s %s\n", held ? "ok:" : "FAILED:", what);
  return held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const HWND dialog = waitForDialog(L"Error", mode == "wait" ? 120s : 10s);
  if (dialog == nullptr) return check(false, "a dialog titled \"Error\" is shown");
  int failures = 0;
  if (mode == "wait") {
    failures += check(GetWindow(dialog, GW_OWNER) == nullptr, "it has no owner window");
    bool text = false;
    bool link = false;
    int buttons = 0;
    bool ok = false;
    bool icon = false;
    for (const auto& child : childrenOf(dialog)) {
      show(("child " + std::to_string(child.id)).c_str(), child.className + L" \"" + child.text + L"\"");
      text |= child.text == kText;
      link |= child.className == L"SysLink" && child.text == kText;
      if (child.className == L"Button") {
        ++buttons;
        ok |= child.id == IDOK && child.text == L"OK";
      }
      icon |= child.className == L"Static" && (GetWindowLongW(child.handle, GWL_STYLE) & SS_ICON) != 0;
    }
    failures += check(text, "its text is the missing-runtime text, line by line");
    failures += check(link, "the download page is a link of the dialog");
    failures += check(buttons == 1 && ok, "one button, OK");
    failures += check(icon, "it shows an icon");
    failures += check(topLevelWindowsOfClass(L"Tazu").empty(), "no window \"main\" was shown");
    const DPI_AWARENESS_CONTEXT awareness = GetWindowDpiAwarenessContext(dialog);
    failures += check(GetAwarenessFromDpiAwarenessContext(awareness) == DPI_AWARENESS_PER_MONITOR_AWARE,
                      "the program is per-monitor DPI aware before it makes a window");
  } else if (mode == "close") {
    pressCloseButton(dialog);
    failures += check(waitUntilGone(dialog, 20s), "the close button closes the dialog");
  } else {
    std::fprintf(stderr, "usage: tazu_runtime_probe wait | close\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
