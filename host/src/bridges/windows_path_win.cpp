/*
 * Brings Windows paths into one plain absolute form and finds out which file or folder they lead
 * to. The usual route opens the path, asks the system for the final path of the handle and passes
 * the answer through plainAbsolute. The other route, identityAlongPath, walks the names one by
 * one, each opened relative to the folder before it, and ends in a volume and file ID instead of a
 * text. Failures come back as an empty optional, false or INVALID_HANDLE_VALUE, and the caller
 * closes the handles that openHeldFolder and openInFolder return.
 */
#include "bridges/windows_path.hpp"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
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

// Works on the text alone and looks nothing up: "." and ".." names, doubled separators and letter
// case stay as they were given.
std::optional<std::wstring> plainAbsolute(std::wstring_view path) {
  // A NUL inside the text would end the path early in system calls that take a terminated string,
  // so a different path would be opened than the one checked.
  if (path.empty() || path.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  std::wstring text;
  // Tested before slashes are turned, since "/" is no separator in the verbatim form. "//?/C:/a"
  // therefore takes the other branch, becomes "\\?\C:\a" there and is refused below for its server
  // name "?".
  if (path.starts_with(L"\\\\?\\")) {
    // The verbatim form: only a drive or UNC behind it.
    const std::wstring_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 4) == L"UNC\\" || rest.substr(0, 4) == L"unc\\")) {
      // The result still passes the server and share checks below, so "\\?\UNC\.\x" becomes
      // "\\.\x" and is refused as a device path.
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
    // No separator after the server ("\\srv") means no share, and one right at index 2 means an
    // empty server name.
    if (serverEnd == std::wstring::npos || serverEnd == 2) return std::nullopt;
    const std::wstring_view server = std::wstring_view(text).substr(2, serverEnd - 2);
    if (server == L"." || server == L"?") return std::nullopt;
    const std::size_t shareEnd = text.find(L'\\', serverEnd + 1);
    // The share's end is the next separator or the end of the text, and it must not be where the
    // share begins. In "\\srv\" serverEnd is 5 and the size is 6, so the share is empty;
    // "\\srv\share" passes without a separator at its end.
    if ((shareEnd == std::wstring::npos ? text.size() : shareEnd) == serverEnd + 1) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::optional<std::wstring> finalPathOf(void* handle) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  // When the buffer is too small the system returns the size it needs, the closing NUL included;
  // on success it returns the length without it. A value that reaches the buffer's size thus means
  // a second try.
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  }
  // 0 is a failure. A length that is still too large means the path grew between the two calls, by
  // a rename for example, and is not tried again.
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  auto plain = plainAbsolute(std::wstring_view(buffer.data(), length));
  // A drive's root keeps its separator; other folders have none at the end.
  if (plain && plain->size() > 3 && plain->back() == L'\\') plain->pop_back();
  return plain;
}

std::optional<std::wstring> finalPath(const std::wstring& path) {
  // Attribute access with full sharing keeps this short open from getting in the way of other
  // users of the file. Backup semantics are needed to open a folder at all, and without the
  // open-reparse-point flag the system follows links.
  HANDLE handle = CreateFileW(files::systemForm(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  auto plain = finalPathOf(handle);
  CloseHandle(handle);
  return plain;
}

std::optional<FileIdentity> identityOf(void* handle) {
  FileIdentity identity;
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    identity.volume = info.VolumeSerialNumber;
    static_assert(sizeof info.FileId == sizeof identity.id);
    std::memcpy(identity.id.data(), &info.FileId, sizeof identity.id);
    return identity;
  }
  // Before Windows 8 and on some file systems: the 32-bit serial and the 64-bit index.
  BY_HANDLE_FILE_INFORMATION old{};
  if (!GetFileInformationByHandle(handle, &old)) return std::nullopt;
  identity.volume = old.dwVolumeSerialNumber;
  // The two halves form one number: a high part of 1 and a low part of 2 give 4294967298. It fills
  // the first 8 bytes of the ID and the other 8 stay zero, so two identities taken this way
  // compare correctly.
  const std::uint64_t index = (std::uint64_t{old.nFileIndexHigh} << 32) | old.nFileIndexLow;
  std::memcpy(identity.id.data(), &index, sizeof index);
  return identity;
}

// The hold lasts until the caller closes the handle. A link in the path is followed, so what is
// held is the folder it leads to.
void* openHeldFolder(const std::wstring& folder) {
  return CreateFileW(files::systemForm(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void* openInFolder(void* folder, std::wstring_view name, unsigned long access, unsigned long share,
                   unsigned long disposition, unsigned long options) {
  // The length is stored below as a 16-bit count of bytes: 32767 characters make 65534, which
  // fits, while 32768 would make 65536 and wrap to 0. A separator would let the name reach further
  // than one step.
  if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != std::wstring_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  // The structure wants a writable pointer although the name is only read here. Its length is
  // counted, so the view needs no closing NUL.
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The synchronous option is valid only together with SYNCHRONIZE access, so both are added
  // whatever the caller asks for.
  const NTSTATUS result = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, share, disposition,
                                       options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(result)) {
    // The native call reports through its status and not through the last error. The translation
    // lets callers treat this like any other Windows open, errnoOf included.
    SetLastError(RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

namespace {

/// A handle that closes itself.
struct Owned {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Owned() = default;
  explicit Owned(HANDLE h) : handle(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      // The handle held so far is closed before the new one is taken over, so a walk down a path
      // releases each folder as it moves on.
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
      handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Owned() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }
};

/// The target of a mount point, as its reparse data gives it; empty when it has none.
std::wstring mountTarget(HANDLE handle) {
  std::vector<std::uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &returned, nullptr) ||
      returned < 16) {
    return {};
  }
  // ReparseTag (4 bytes), ReparseDataLength, Reserved, then the mount point's
  // SubstituteNameOffset and SubstituteNameLength (bytes, from the path buffer at 16).
  auto read16 = [&](std::size_t at) { return static_cast<std::size_t>(buffer[at] | (buffer[at + 1] << 8)); };
  const std::size_t offset = read16(8);
  const std::size_t length = read16(10);
  // Both numbers come from the volume, so they are held against what was really returned before
  // anything is copied. An odd length cannot be UTF-16 text.
  if (16 + offset + length > returned || length % sizeof(wchar_t) != 0) return {};
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buffer.data() + 16 + offset, length);
  return target;
}

/// Whether an open folder is the root of its volume (its name there is "\"), as what a
/// volume's mount point leads to is, and no folder a junction put in its place since.
bool isVolumeRoot(HANDLE handle) {
  // Room for a few characters is enough: a longer name makes the call fail, and a folder with a
  // longer name is not the root anyway.
  std::vector<std::uint8_t> buffer(sizeof(FILE_NAME_INFO) + 4 * sizeof(wchar_t));
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  return info->FileNameLength == sizeof(wchar_t) && info->FileName[0] == L'\\';
}

}  // namespace

std::optional<FileIdentity> identityAlongPath(const std::wstring& plain) {
  auto checked = plainAbsolute(plain);
  if (!checked) return std::nullopt;
  // The root, "C:\" or "\\server\share\", and the names after it.
  std::size_t rootEnd = 3;
  if (checked->starts_with(L"\\\\")) {
    const std::size_t serverEnd = checked->find(L'\\', 2);
    const std::size_t shareEnd = checked->find(L'\\', serverEnd + 1);
    // In "\\srv\share\a" the separators are at 5 and 11, so the names start at 12. Without one
    // after the share the root is the whole text and no names are left to walk. The server and
    // share are known to be there, since plainAbsolute has checked them.
    rootEnd = shareEnd == std::wstring::npos ? checked->size() : shareEnd + 1;
  }
  std::wstring root = checked->substr(0, rootEnd);
  // "\\srv\share" names the share; its root folder needs the separator at the end.
  if (!root.ends_with(L'\\')) root += L'\\';
  Owned at(CreateFileW(files::systemForm(root).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!at) return std::nullopt;
  constexpr unsigned long kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::size_t start = rootEnd;
  while (start < checked->size()) {
    std::size_t end = checked->find(L'\\', start);
    if (end == std::wstring::npos) end = checked->size();
    const std::wstring_view name = std::wstring_view(*checked).substr(start, end - start);
    start = end + 1;
    // Doubled separators and one at the end give an empty name, which is no step.
    if (name.empty()) continue;
    // plainAbsolute lets these through, and a step up would leave the chain of folders opened so
    // far.
    if (name == L"." || name == L"..") return std::nullopt;
    // Opened without following, so that the attributes and the tag read next are those of the name
    // itself and not of what it may link to.
    Owned next(openInFolder(at.handle, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                            FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT));
    if (!next) return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(next.handle, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
    const bool mount = tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    switch (files::stepAlongPath(tag.FileAttributes, tag.ReparseTag, mount ? mountTarget(next.handle) : L"")) {
      case files::AlongPath::Enter:
        break;
      case files::AlongPath::Follow:
        // The mount point followed: the root of its volume.
        next = Owned(openInFolder(at.handle, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT));
        // The name was opened a second time, now followed, and may have been replaced since the
        // first look. Only the root of a volume is accepted, so a junction to an ordinary folder
        // put there in between ends the walk.
        if (!next || !isVolumeRoot(next.handle)) return std::nullopt;
        break;
      case files::AlongPath::Refuse:
        return std::nullopt;
    }
    // The folder just reached becomes the base for the next name, and its parent's handle is
    // closed.
    at = std::move(next);
  }
  return identityOf(at.handle);
}

// The attributes are those of the name itself, with no link followed. A query that fails for
// another reason, such as denied access, also answers false.
bool present(const std::wstring& path) {
  return GetFileAttributesW(files::systemForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(files::systemForm(path).c_str());
  // The failure value has every bit set, the folder bit too, so it must be ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Expects the code of a call that failed: 0 is not listed and would give EIO like every other
// unlisted code. A file that someone else holds open or locked reports as EACCES, and a name
// refused by openInFolder as ENOENT.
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

// Compares characters, not whole names: "C:\ab" starts with "C:\a". A caller that asks whether a
// path lies inside a folder must also look at the separator.
bool startsWithName(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

}  // namespace tazu::bridges::win
