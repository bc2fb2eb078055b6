#include "bridges/windows_path.hpp"

#include <windows.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "bridges/file_system_rules.hpp"

namespace tazu::bridges::win {

namespace {

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::wstring withBackslashes(std::wstring_view path) {
  std::wstring out(path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

std::optional<std::wstring> plainAbsolute(std::wstring_view path) {
  if (path.empty() || path.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  std::wstring text;
  if (path.starts_with(L"\\\\?\\")) {
    // The verbatim form: only a drive or UNC behind it.
    const std::wstring_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 4) == L"UNC\\" || rest.substr(0, 4) == L"unc\\")) {
      text = L"\\\\" + std::wstring(rest.substr(4));
    } else if (rest.size() >= 3 && isDriveLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
      text = std::wstring(rest);
    } else {
      return std::nullopt;
    }
  } else {
    text = withBackslashes(path);
  }
  if (text.size() >= 3 && isDriveLetter(text[0]) && text[1] == L':' && text[2] == L'\\') return text;
  if (text.starts_with(L"\\\\")) {
    // "\\server\share\...": both names present; "\\.\" and "\\?\" are device forms.
    const std::size_t serverEnd = text.find(L'\\', 2);
    if (serverEnd == std::wstring::npos || serverEnd == 2) return std::nullopt;
    const std::wstring_view server = std::wstring_view(text).substr(2, serverEnd - 2);
    if (server == L"." || server == L"?") return std::nullopt;
    const std::size_t shareEnd = text.find(L'\\', serverEnd + 1);
    if ((shareEnd == std::wstring::npos ? text.size() : shareEnd) == serverEnd + 1) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::optional<std::wstring> finalPathOf(void* handle) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  auto plain = plainAbsolute(std::wstring_view(buffer.data(), length));
  // A drive's root keeps its separator; other folders have none at the end.
  if (plain && plain->size() > 3 && plain->back() == L'\\') plain->pop_back();
  return plain;
}

std::optional<std::wstring> finalPath(const std::wstring& path) {
  HANDLE handle = CreateFileW(files::systemForm(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  auto plain = finalPathOf(handle);
  CloseHandle(handle);
  return plain;
}

bool present(const std::wstring& path) {
  return GetFileAttributesW(files::systemForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(files::systemForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int errnoOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool startsWithName(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

}  // namespace tazu::bridges::win
