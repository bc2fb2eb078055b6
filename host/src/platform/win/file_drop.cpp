/*
 * Registers an OLE drop target on a window and on its child windows in this process, and turns a
 * drop into a list of narrow paths and a point in logical pixels. DragEnter decides whether the
 * drag carries a file list, DragOver repeats that answer, and Drop reads the list and calls the
 * callback before it returns to OLE. All targets share the top-level window as their reference for
 * coordinates, whichever child the files land on. The registering thread must have called
 * OleInitialize, which RegisterDragDrop requires.
 */
#include "platform/win/file_drop.hpp"

#include <ole2.h>
#include <shellapi.h>

#include "bridges/windows_path.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/dpi.hpp"

namespace tazu::desktop {
namespace {

FORMATETC fileListFormat() { return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

/// Accepts drags that carry files from other programs, as copies; anything else is refused.
class FileDropTarget final : public ComObject<IDropTarget> {
 public:
  FileDropTarget(HWND window, FilesDropped dropped)
      : ComObject<IDropTarget>(IID_IDropTarget), window_(window), dropped_(std::move(dropped)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC format = fileListFormat();
    // Remembered because DragOver is not given the data object.
    offersFiles_ = data != nullptr && data->QueryGetData(&format) == S_OK;
    *effect = offersFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = offersFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    offersFiles_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    *effect = DROPEFFECT_NONE;
    FORMATETC format = fileListFormat();
    STGMEDIUM medium{};
    if (data == nullptr || FAILED(data->GetData(&format, &medium))) return S_OK;
    std::vector<std::string> paths;
    if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // With no buffer the call returns the length without the terminator; the next call passes
        // size() + 1, so the terminator lands on the one the string already keeps.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        try {
          paths.push_back(bridges::win::narrow(path));
        } catch (const std::exception&) {
          // a name that is not valid UTF-16 cannot be handed on
        }
      }
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    // Reached with no paths when the list was empty or no name could be converted; the source is
    // then told that nothing was taken.
    if (paths.empty()) return S_OK;
    *effect = DROPEFFECT_COPY;
    POINT client{point.x, point.y};
    ScreenToClient(window_, &client);
    // The drop point arrives in physical screen pixels. At 144 DPI the scale is 1.5, so a client x
    // of 300 is reported as 200.
    const double scale = windowDpi(systemDpiFunctions(), window_) / 96.0;
    dropped_(paths, client.x / scale, client.y / scale);
    return S_OK;
  }

 private:
  HWND window_;
  FilesDropped dropped_;
  bool offersFiles_ = false;
};

struct Taking {
  HWND window;
  FilesDropped dropped;
};

// Called directly for the top-level window and by EnumChildWindows for its descendants; returning
// TRUE keeps the enumeration going past windows of other processes.
BOOL CALLBACK takeChild(HWND child, LPARAM data) {
  DWORD process = 0;
  GetWindowThreadProcessId(child, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  const auto* taking = reinterpret_cast<const Taking*>(data);
  // A window can have one drop target only, and registering a second fails. Revoking first
  // replaces the target already there, including one from an earlier takeFileDrops.
  RevokeDragDrop(child);
  auto* target = new FileDropTarget(taking->window, taking->dropped);
  RegisterDragDrop(child, target);  // holds its own reference
  target->Release();
  return TRUE;
}

BOOL CALLBACK releaseChild(HWND child, LPARAM) {
  RevokeDragDrop(child);
  return TRUE;
}

}  // namespace

void takeFileDrops(HWND window, FilesDropped dropped) {
  // Can live on the stack, since EnumChildWindows returns only after its last callback and each
  // target copies the function.
  Taking taking{window, std::move(dropped)};
  takeChild(window, reinterpret_cast<LPARAM>(&taking));
  EnumChildWindows(window, &takeChild, reinterpret_cast<LPARAM>(&taking));
}

void releaseFileDrops(HWND window) {
  RevokeDragDrop(window);
  EnumChildWindows(window, &releaseChild, 0);
}

}  // namespace tazu::desktop
