#pragma once
// The table of the built front end (dist/), generated when the program is built.
// Defined in the library tazu_embedded_assets, which the program links; the core
// library never depends on it.

#include "context/assets.hpp"

namespace tazu {

/// The compiled-in front-end files with their script digests.
context::EmbeddedAssetTable embeddedAssets();

}  // namespace tazu
