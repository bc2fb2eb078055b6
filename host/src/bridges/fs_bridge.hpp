#pragma once
// The file-system bridge ("fs"). It acts only on paths the path scope admits (the
// files chosen in the open and save dialogs, by their exact text; paths under a chosen
// folder by the file they really reach, see scoped_path.hpp).
//
//   read_file                 {path}                  -> the file's bytes (raw body)
//   read_text_file            {path}                  -> the file's text
//   read_text_file_lines      {path}                  -> a reader id
//   read_text_file_lines_next {rid}                   -> the next line, or null at the end
//                (which releases the reader; its file is closed when its end is reached)
//   write_file   raw body; headers "path" (URI-encoded) and "options" (JSON:
//                {append, create, createNew}) -> null. Replaces the file whole: the bytes
//                go to an unnamed file in the same folder, which is flushed and only then
//                given the target's name, so a write cut short leaves no file behind.
//   exists       {path}                               -> true or false
//   mkdir        {path, options: {recursive}}         -> null
//   read_dir     {path}                               -> [{name, isDirectory, isFile, isSymlink}]
//   open         {path, options: {read, write, append, truncate, create, createNew}} -> a file id
//   write        raw body; header "rid"               -> the number of bytes written
//
// Reader and file ids are the page's resources (runtime/resources.hpp): released by
// "plugin:resources|close", when the page goes away, and capped per page.

#include <memory>

#include "runtime/bridge.hpp"

namespace tazu::bridges {

std::shared_ptr<runtime::Bridge> makeFsBridge();

/// Percent-decodes a URI component; malformed escapes stay as they are.
std::string percentDecode(std::string_view text);

/// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace tazu::bridges
