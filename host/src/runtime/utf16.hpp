#pragma once
// UTF-8 and UTF-16 text at the Windows API (utf16_win.cpp): the bridges' paths and the
// desktop backend's strings both cross it.

#include <string>
#include <string_view>

namespace tazu::runtime {

/// UTF-8 to UTF-16 and back; ill-formed text throws std::invalid_argument.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tazu::runtime
