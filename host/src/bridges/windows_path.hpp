#pragma once
// Paths at the Windows API (windows_path_win.cpp): UTF-16 text, the forms a Windows path
// takes, and the file a path really reaches. Used by the Windows files of the bridges only.
// A long path reaches the system in its "\\?\" form (files::systemForm).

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
