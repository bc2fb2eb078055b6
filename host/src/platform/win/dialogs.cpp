/*
 * Shows the system's file and message dialogs on the main thread and hands the answer to the
 * thread that asked. The open, save and message methods each give ask() a cancelled answer and a
 * function that builds and shows the dialog; ask() runs that function in place or posts it, then
 * waits on a future. While the function runs, its Shown record sits in open_, and the cancel
 * function in it lets closeAll() end the dialog from outside. Once closeAll() has set closed_, new
 * and still queued requests get their cancelled answer.
 */
#include "platform/win/dialogs.hpp"

#include <commctrl.h>
#include <shobjidl.h>

#include <filesystem>
#include <future>
#include <memory>

#include "bridges/dialog_bridge.hpp"
#include "bridges/windows_path.hpp"
#include "platform/win/com_handler.hpp"

namespace tazu::desktop {
namespace {

using bridges::win::narrow;
using bridges::win::widen;

/// "pdf", "png" -> "*.pdf;*.png"; "*" matches every file. The dialog compares names
/// without regard to letter case.
std::wstring filterPattern(const runtime::FileFilter& filter) {
  std::wstring pattern;
  for (const auto& extension : filter.extensions) {
    if (!pattern.empty()) pattern += L';';
    pattern += extension == "*" ? std::wstring(L"*.*") : L"*." + widen(extension);
  }
  // A filter without extensions matches every file instead of giving the dialog an empty pattern.
  return pattern.empty() ? std::wstring(L"*.*") : pattern;
}

void setFilters(IFileDialog* dialog, const std::vector<runtime::FileFilter>& filters) {
  if (filters.empty()) return;
  // Name and pattern alternate: filter 0 is at 0 and 1, filter 1 at 2 and 3. The pointers are
  // taken only once the vector is full, because growth moves the strings and can invalidate
  // c_str().
  std::vector<std::wstring> texts;  // names and patterns, kept alive for the call
  for (const auto& filter : filters) {
    texts.push_back(widen(filter.name));
    texts.push_back(filterPattern(filter));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < texts.size(); i += 2) specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  // File types count from 1, so this selects the first filter.
  dialog->SetFileTypeIndex(1);
}

// A folder the shell cannot resolve is skipped, and the dialog picks its own starting place.
void setFolder(IFileDialog* dialog, const std::filesystem::path& folder) {
  ComPtr<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.wstring().c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(item.put())))) {
    dialog->SetFolder(item.get());
  }
}

std::optional<std::string> pathOf(IShellItem* item) {
  CoTaskText path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path.text)) || path.text == nullptr) return std::nullopt;
  return narrow(path.text);
}

template <typename Dialog>
ComPtr<Dialog> makeDialog(const CLSID& type, const IID& iid) {
  ComPtr<Dialog> dialog;
  if (FAILED(CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(dialog.put())))) {
    throw std::runtime_error("the system's file dialog cannot be created");
  }
  return dialog;
}

/// Cancelling a file dialog from outside: Close makes its Show return.
std::function<void()> closer(IFileDialog* dialog) {
  // Holds the bare pointer without a reference, so it may be called only while the ComPtr of the
  // method that made the dialog is alive.
  return [dialog] { dialog->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED)); };
}

// Shared by message()'s cancel function and the dialog's callback. The window is null before
// creation and after destruction; cancelled remembers a request that came too early to reach a
// window.
struct TaskDialogState {
  HWND window = nullptr;
  bool cancelled = false;
};

HRESULT CALLBACK taskDialogEvents(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* state = reinterpret_cast<TaskDialogState*>(data);
  if (notification == TDN_CREATED) {
    state->window = window;
    if (state->cancelled) SendMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
  }
  if (notification == TDN_DESTROYED) state->window = nullptr;
  return S_OK;
}

}  // namespace

template <typename Result>
Result Win32DialogPresenter::ask(Result cancelled, std::function<Result(Shown&)> show) {
  if (closed_) return cancelled;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  auto present = [this, show = std::move(show), promise, cancelled] {
    // closeAll() may have run while this job was waiting in the queue.
    if (closed_) return promise->set_value(cancelled);
    Shown shown;
    // The set points to a local, so both the normal and the exception path must erase it before
    // returning.
    open_.insert(&shown);
    try {
      Result result = show(shown);
      open_.erase(&shown);
      // A dialog runs its own message loop, so closed_ can change during show(); the cancelled
      // answer then wins over the user's.
      promise->set_value(closed_ ? cancelled : std::move(result));
    } catch (...) {
      open_.erase(&shown);
      promise->set_exception(std::current_exception());
    }
  };
  // Posting from the main thread and then waiting would deadlock, as the blocked thread is the one
  // that has to run the job.
  if (mainThread_.isCurrent()) {
    present();
  } else {
    // Makes the check and the post one step against closeAll(): a job is either queued before
    // closed_ is set or not at all. A job queued after the last run of the queue would leave its
    // caller waiting forever. The lock ends before the wait, so closeAll() is not held up by an
    // open dialog.
    std::lock_guard lock(posting_);
    if (closed_) return cancelled;
    mainThread_.post(std::move(present));
  }
  // Also rethrows here, on the asking thread, what show threw on the main thread.
  return future.get();
}

void Win32DialogPresenter::closeAll() {
  {
    std::lock_guard lock(posting_);
    closed_ = true;
  }
  // Walks a copy, so that an erase from open_ during a cancel does not invalidate the iterator.
  for (Shown* shown : std::set<Shown*>(open_)) {
    if (shown->cancel) shown->cancel();
  }
}

std::optional<std::vector<std::string>> Win32DialogPresenter::open(const runtime::OpenDialogRequest& request) {
  using Result = std::optional<std::vector<std::string>>;
  return ask<Result>(std::nullopt, [this, request](Shown& shown) -> Result {
    auto dialog = makeDialog<IFileOpenDialog>(CLSID_FileOpenDialog, IID_IFileOpenDialog);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST;
    if (request.multiple) options |= FOS_ALLOWMULTISELECT;
    if (request.directory) options |= FOS_PICKFOLDERS;
    dialog->SetOptions(options);
    if (!request.title.empty()) dialog->SetTitle(widen(request.title).c_str());
    if (!request.directory) setFilters(dialog.get(), request.filters);
    if (!request.defaultPath.empty()) {
      const std::filesystem::path proposed(widen(request.defaultPath));
      std::error_code error;
      // The error_code overload gives false for a missing path instead of throwing. An existing
      // folder opens directly; for a file such as C:\docs\a.txt the dialog starts in C:\docs with
      // a.txt as the name.
      if (std::filesystem::is_directory(proposed, error)) {
        setFolder(dialog.get(), proposed);
      } else {
        if (proposed.has_parent_path()) setFolder(dialog.get(), proposed.parent_path());
        dialog->SetFileName(proposed.filename().wstring().c_str());
      }
    }
    shown.cancel = closer(dialog.get());
    // The user's cancel, closer() and a failure all end here as no answer.
    if (dialog->Show(parent_) != S_OK) return std::nullopt;
    ComPtr<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.put()))) return std::nullopt;
    DWORD count = 0;
    items->GetCount(&count);
    std::vector<std::string> paths;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      // An item that cannot be read or has no file system path is dropped and the rest kept; if
      // none remain, the answer is the cancelled one, not an empty list.
      if (FAILED(items->GetItemAt(i, item.put()))) continue;
      if (auto path = pathOf(item.get())) paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
  });
}

std::optional<std::string> Win32DialogPresenter::save(const runtime::SaveDialogRequest& request) {
  using Result = std::optional<std::string>;
  return ask<Result>(std::nullopt, [this, request](Shown& shown) -> Result {
    auto dialog = makeDialog<IFileSaveDialog>(CLSID_FileSaveDialog, IID_IFileSaveDialog);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST);
    if (!request.title.empty()) dialog->SetTitle(widen(request.title).c_str());
    setFilters(dialog.get(), request.filters);
    // A name typed without an extension gets the first filter's, before the dialog asks
    // about overwriting, so the question is about the file that will really be written.
    const std::string completed = bridges::withDefaultExtension("x", request.filters);
    // The dialog wants the extension without its dot: "x.pdf" gives "pdf", while a bare "x" sets
    // nothing.
    if (completed.size() > 2) dialog->SetDefaultExtension(widen(completed.substr(2)).c_str());
    if (!request.defaultPath.empty()) {
      const std::filesystem::path proposed(widen(request.defaultPath));
      std::error_code error;
      // Unlike in open(), the last part is taken as the file name even if it names a folder.
      if (proposed.has_parent_path() && std::filesystem::is_directory(proposed.parent_path(), error)) {
        setFolder(dialog.get(), proposed.parent_path());
      }
      dialog->SetFileName(proposed.filename().wstring().c_str());
    }
    shown.cancel = closer(dialog.get());
    if (dialog->Show(parent_) != S_OK) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
    auto path = pathOf(item.get());
    if (!path) return std::nullopt;
    return bridges::withDefaultExtension(*path, request.filters);
  });
}

bool Win32DialogPresenter::message(const runtime::MessageDialogRequest& request) {
  return ask<bool>(false, [this, request](Shown& shown) -> bool {
    const bool confirm = !request.cancelLabel.empty();
    // The config and buttons below only point into these strings, so they must outlive
    // TaskDialogIndirect.
    const std::wstring title = widen(request.title.empty() ? std::string("Tazu") : request.title);
    const std::wstring text = widen(request.message);
    const std::wstring okLabel = widen(request.okLabel.empty() ? std::string("OK") : request.okLabel);
    const std::wstring cancelLabel = widen(request.cancelLabel);
    std::vector<TASKDIALOG_BUTTON> buttons{{IDOK, okLabel.c_str()}};
    if (confirm) buttons.push_back({IDCANCEL, cancelLabel.c_str()});

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = parent_;
    config.hInstance = GetModuleHandleW(nullptr);
    // Allowing cancellation lets Escape and the close box work even when OK is the only button.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszContent = text.c_str();
    config.pszMainIcon = request.kind == "error"     ? TD_ERROR_ICON
                         : request.kind == "warning" ? TD_WARNING_ICON
                                                     : TD_INFORMATION_ICON;
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = IDOK;
    TaskDialogState state;
    config.pfCallback = &taskDialogEvents;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);
    // Sets the flag first, so a dialog without a window yet cancels itself on TDN_CREATED. It
    // refers to a local and is valid only during this call.
    shown.cancel = [&state] {
      state.cancelled = true;
      if (state.window) PostMessageW(state.window, TDM_CLICK_BUTTON, IDCANCEL, 0);
    };
    int button = 0;
    if (FAILED(TaskDialogIndirect(&config, &button, nullptr, nullptr))) return false;
    // Without this check, a plain message cancelled from outside would return IDCANCEL and count
    // as read below.
    if (state.cancelled) return false;
    // Closing a plain message counts as having read it; a question needs its OK button.
    return button == IDOK || !confirm;
  });
}

}  // namespace tazu::desktop
