/*
 * Asks the WebView2 loader which runtime is installed and reports start-up failures in a task
 * dialog. A click on a link in the dialog's text comes back to openLinks, which hands the target
 * to the shell.
 */
#include "platform/win/missing_runtime.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "WebView2.h"
#include "platform/win/com_handler.hpp"

namespace tazu::desktop {
namespace {

HRESULT CALLBACK openLinks(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // For this notification lParam points to the text of the link's HREF attribute.
    ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(lParam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

std::wstring installedWebViewRuntime(const WebViewLoader& loader) {
  // An unusable loader has at least one null entry point, and calling through that would crash.
  if (!loader.usable()) return {};
  CoTaskText version;
  if (FAILED(loader.availableVersion(nullptr, &version.text)) || version.text == nullptr) {
    return {};
  }
  return version.text;
}

std::wstring missingRuntimeText() {
  const std::wstring page = kWebViewRuntimeDownloadPage;
  return L"Could not find the WebView2 Runtime.\n"
         L"\n"
         L"Make sure it is installed or download it from <A href=\"" + page + L"\">" + page + L"</A>\n"
         L"\n"
         L"You may have it installed on another user account, but it is not available for this one.\n";
}

void showMissingRuntimeDialog() { showErrorDialog(missingRuntimeText()); }

void showErrorDialog(const std::wstring& text) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  config.hInstance = GetModuleHandleW(nullptr);
  // Without TDF_ENABLE_HYPERLINKS the anchor markup would show as plain text and openLinks would
  // get no clicks.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  // The dialog borrows this buffer; text outlives it because TaskDialogIndirect returns after the
  // dialog closes.
  config.pszContent = text.c_str();
  config.pfCallback = &openLinks;
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tazu::desktop
