#pragma once
// The WebView2 runtime: whether one is installed, and the dialogs that say it is missing or
// that the web view cannot be made.

#include <string>

#include "platform/win/webview_loader.hpp"

namespace tazu::desktop {

/// The installed WebView2 runtime's version as the loader finds it; empty when none is
/// installed, and when the loader itself is missing or unusable, which the user meets the
/// same way: the program cannot show its window.
std::wstring installedWebViewRuntime(const WebViewLoader& loader);

/// Where Microsoft offers the WebView2 runtime for download.
inline constexpr const wchar_t* kWebViewRuntimeDownloadPage =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

/// The text of the missing-runtime dialog, with the download page as a link.
std::wstring missingRuntimeText();

/// Shows the task dialog "Error" with missingRuntimeText().
void showMissingRuntimeDialog();

/// Shows the task dialog "Error" (error icon, one OK button, which Escape and the close
/// button also dismiss) with `text`, without an owner window, and waits until it is
/// closed. Links in the text open with the system's handler for web addresses.
void showErrorDialog(const std::wstring& text);

}  // namespace tazu::desktop
