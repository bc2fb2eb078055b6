#pragma once
// The decisions of the file operations that need no system call, apart from the calls so
// that both systems' builds test them (file_system_rules.cpp): which Windows reparse points
// are links, which of them a walk along a path follows, when a Windows replace is tried
// again and what a write does once it has failed, the name of a write's temporary file, and
// the form in which a Windows path reaches the system.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tazu::bridges::files {

/// Windows values as the system's headers define them (file_system_win.cpp checks that
/// they agree), so that the decisions below compile and are tested on every system.
namespace windows {
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
/// The bit of a reparse tag that marks a name surrogate: the reparse point stands for
/// another name (a symbolic link, a junction), as IsReparseTagNameSurrogate reads it.
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagCloud = 0x9000001A;
inline constexpr std::uint32_t kReparseTagDedup = 0x80000013;

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorUnableToRemoveReplaced = 1175;
inline constexpr std::uint32_t kErrorUnableToMoveReplacement = 1176;
inline constexpr std::uint32_t kErrorUnableToMoveReplacement2 = 1177;
}  // namespace windows

/// Whether a file with these attributes and reparse tag (FileAttributeTagInfo) is a link
/// to another name. Only name-surrogate reparse points are (symbolic links, junctions);
/// any other reparse point, such as a cloud file placeholder or a deduplicated file, is
/// the file it is and is read and written as such.
bool isLinkByTag(std::uint32_t attributes, std::uint32_t reparseTag);

/// How long a Windows replace or move that failed with `error` waits before it is tried
/// again, `waited` after its first try; none to give up. A virus scanner, the search
/// indexer, a sync client or the preview pane holds a file for a moment without sharing
/// its deletion: those refusals (sharing, lock, access denied) are tried again for about
/// two seconds in all, with growing pauses. Every other error is final at once.
std::optional<std::chrono::milliseconds> replaceRetryDelay(std::uint32_t error, std::chrono::milliseconds waited);

/// What a walk along a path, name by name, does at a name it opened without following a
/// reparse point there (`substituteName`: a mount point's target, as its reparse data gives
/// it). A name that is no link is entered. A volume's mount point (a mount point whose target
/// is a volume's root, "\??\Volume{...}\") leads to the root of that volume, a place of
/// its own rather than another name: it is followed. Any other link (a junction to a folder,
/// a symbolic link) ends the walk.
enum class AlongPath { Enter, Follow, Refuse };
AlongPath stepAlongPath(std::uint32_t attributes, std::uint32_t reparseTag, std::wstring_view substituteName);

/// What a write does when ReplaceFileW has failed for good with `error`. After most
/// errors the target is as it was: the temporary file is removed and the error given. After
/// ERROR_FILE_NOT_FOUND the target left its name before the replace, after
/// ERROR_UNABLE_TO_MOVE_REPLACEMENT the replace removed it, after
/// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 it kept it under another name: either way the new
/// file, whole under its temporary name, is moved to the target's name.
struct ReplaceFailure {
  bool moveIntoPlace = false;
  /// When that move fails too, whether the temporary file stays where it is, named in the
  /// error: after the replace took the target from its name, it is the only whole copy of
  /// the file that belongs there. Otherwise it is removed, as after a failed first write.
  bool keepTemporary = false;
  bool operator==(const ReplaceFailure&) const = default;
};
ReplaceFailure afterReplaceFailed(std::uint32_t error);

/// The longest name of one path component, in the system's units (bytes of UTF-8 on
/// Linux, UTF-16 units on Windows).
inline constexpr std::size_t kNameLimit = 255;
/// The length of the random end of a temporary name (randomSuffix).
inline constexpr std::size_t kSuffixLength = 12;

/// The start of the name a write gives its temporary file beside `target` (the target's
/// last name): "." + the target's name + ".tazu-", then kSuffixLength random hexadecimal
/// digits end it. A long target name is cut, at a character's boundary, so that the whole
/// temporary name stays within kNameLimit.
std::string temporaryPrefix(std::string_view target);
std::wstring temporaryPrefix(std::wstring_view target);
/// Whether `name` is a temporary name made with `prefix` (a write's leftover).
bool isTemporaryName(std::string_view name, std::string_view prefix);
bool isTemporaryName(std::wstring_view name, std::wstring_view prefix);

/// Windows paths this long or longer reach the system in the "\\?\" form: the shortest
/// limit the system sets without it (a folder's path leaves room for an 8.3 name).
inline constexpr std::size_t kLongPath = 248;

/// The form in which a Windows path reaches the system's calls: an absolute path of
/// kLongPath units or more in its verbatim form, every other path as it is.
std::wstring systemForm(std::wstring_view path);

/// An absolute Windows path in the "\\?\C:\..." form (a share "\\?\UNC\server\share\..."),
/// normalized first as the system normalizes the plain form, since the "\\?\" form is
/// taken verbatim: "/" becomes "\", repeated separators and "." names go, ".." takes the
/// name before it away (never the drive or share), a name's single trailing "." goes, and
/// the last name loses its trailing dots and spaces. Any other path is returned as it is.
std::wstring verbatimForm(std::wstring_view path);

}  // namespace tazu::bridges::files
