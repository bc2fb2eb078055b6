#pragma once
// Paths at the Windows API (windows_path_win.cpp): UTF-16 text, the forms a Windows path
// takes, and the file a path really reaches. Used by the Windows files of the bridges only.
// A long path reaches the system in its "\\?\" form (files::systemForm).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/utf16.hpp"

namespace tazu::bridges::win {

using runtime::narrow;
using runtime::widen;

/// An absolute path in its plain form, with "\" as the separator: "C:/a" and "\\?\C:\a"
/// become "C:\a", "//srv/share/a" and "\\?\UNC\srv\share\a" become "\\srv\share\a".
/// None for anything else: relative ("a\b"), drive-relative ("C:a"), rooted without a
/// drive ("\a"), device paths ("\\.\PIPE\x"), other "\\?\" forms, a server without a
/// share, or text holding a NUL.
std::optional<std::wstring> plainAbsolute(std::wstring_view path);

/// The file or folder that an existing path reaches, every link and junction followed,
/// in plain form; none when nothing is there or it cannot be opened to ask.
std::optional<std::wstring> finalPath(const std::wstring& path);

/// Where an open file or folder is: its final path, in plain form; none when the system
/// cannot tell.
std::optional<std::wstring> finalPathOf(void* handle);

/// What tells a file or folder from every other on this machine while it exists: its
/// volume's serial number and its ID on that volume.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> id{};
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of an open file or folder; none when the system cannot tell.
std::optional<FileIdentity> identityOf(void* handle);

/// Opens a folder to hold it: while the handle is open the folder can be neither renamed
/// nor removed (its deletion is not shared), yet files inside it can be made, written,
/// renamed and replaced. It is opened to list its entries, since the system holds an open
/// to its share mode only when it asks for such access: an open for the attributes alone
/// binds nobody. INVALID_HANDLE_VALUE on failure, with the system's error as the last error.
void* openHeldFolder(const std::wstring& folder);

/// Opens `name`, one name without separators, inside the folder open as `folder`: in that
/// folder whatever path leads to it now (NtCreateFile relative to the handle).
/// `disposition` and `options` are NtCreateFile's (FILE_OPEN, FILE_CREATE; FILE_OPEN_REPARSE_POINT,
/// ...); the handle is synchronous. INVALID_HANDLE_VALUE on failure, with the system's
/// error as the thread's last error.
void* openInFolder(void* folder, std::wstring_view name, unsigned long access, unsigned long share,
                   unsigned long disposition, unsigned long options);

/// The identity of what a plain absolute path reaches when it is walked from its root name
/// by name, each name opened inside the folder opened before it without following a
/// reparse point there (files::stepAlongPath: a volume's mount point is followed, a link
/// or junction ends the walk); none when the walk ends so, or a name cannot be opened, or
/// the path holds a "." or ".." name. Where the system tells no final path (a volume
/// without a drive letter, a share whose folders above cannot be read, a volume the mount
/// manager does not know), this tells whether the path itself leads to a file without a
/// link on the way.
std::optional<FileIdentity> identityAlongPath(const std::wstring& plain);

/// Whether something is at the path itself (a dangling link counts).
bool present(const std::wstring& path);

/// Whether the path reaches a folder.
bool isFolder(const std::wstring& path);

/// The errno value for a Windows error code, so that both systems' bridges report the
/// same texts ("No such file or directory", "Permission denied", ...).
int errnoOf(unsigned long error);

/// Text comparison as NTFS compares names: ordinal, ignoring case.
bool sameName(std::wstring_view a, std::wstring_view b);
bool startsWithName(std::wstring_view text, std::wstring_view prefix);

}  // namespace tazu::bridges::win
