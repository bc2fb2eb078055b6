#pragma once
// The WebView2 runtime: whether one is installed, and the dialog that says it is missing.

#include <string>

namespace tazu::desktop {

/// The installed WebView2 runtime's version; empty when none is installed.
std::wstring installedWebViewRuntime();

/// Where Microsoft offers the WebView2 runtime for download.
inline constexpr const wchar_t* kWebViewRuntimeDownloadPage =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

/// The text of the missing-runtime dialog, with the download page as a link.
std::wstring missingRuntimeText();

/// Shows the task dialog "Error" without an owner window and waits until it is closed.
/// Its link opens with the system's handler for web addresses.
void showMissingRuntimeDialog();

}  // namespace tazu::desktop
