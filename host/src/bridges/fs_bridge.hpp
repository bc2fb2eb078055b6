#pragma once
// The file-system bridge ("fs"). It acts only on paths the path scope admits (the
// files chosen in the open and save dialogs); every path is checked in its
// lexically normal form.
//
//   read_file                 {path}                  -> the file's bytes (raw body)
//   read_text_file            {path}                  -> the file's text
//   read_text_file_lines      {path}                  -> a reader id
//   read_text_file_lines_next {rid}                   -> the next line, or null at the end
//   write_file   raw body; headers "path" (URI-encoded) and "options" (JSON:
//                {append, create, createNew}) -> null. Replaces the file whole: the bytes
//                go to a temporary file beside it, which is flushed and renamed over it.
//   exists       {path}                               -> true or false
//   mkdir        {path, options: {recursive}}         -> null
//   read_dir     {path}                               -> [{name, isDirectory, isFile, isSymlink}]
//   open         {path, options: {read, write, append, truncate, create, createNew}} -> a file id
//   write        raw body; header "rid"               -> the number of bytes written

#include <memory>

#include "runtime/bridge.hpp"

namespace tazu::bridges {

std::shared_ptr<runtime::Bridge> makeFsBridge();

/// Percent-decodes a URI component; malformed escapes stay as they are.
std::string percentDecode(std::string_view text);

/// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace tazu::bridges
