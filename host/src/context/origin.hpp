#pragma once
#include <string>

namespace tazu::context {

/// Where a calling page comes from: one of the host's own origins (local), or anywhere else.
struct Origin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the page's URL; meaningful for remote pages

  static Origin local() { return {Kind::Local, {}}; }
  static Origin remote(std::string pageUrl) { return {Kind::Remote, std::move(pageUrl)}; }
};

}  // namespace tazu::context
