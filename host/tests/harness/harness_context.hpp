#pragma once
// The host context of the harness: the program's own application context, with its
// identity and compiled-in permission table (the front end's files are not needed).

#include <memory>

#include "context/app_context.hpp"
#include "runtime/host.hpp"

namespace tazu::harness {

inline std::shared_ptr<const context::AppContext> makeAppContext() {
  return std::make_shared<const context::AppContext>(context::buildAppContext(context::EmbeddedAssetTable{}));
}

}  // namespace tazu::harness
