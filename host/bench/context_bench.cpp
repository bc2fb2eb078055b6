// Figures for the two checks on every request: the permission check of a bridge call
// (ns per resolveAccess) and an app-origin get of the script bundle (µs per get,
// beside a bare brotli decode of the same stored bytes into a buffer of known size).
//
//   build/bench/tazu_context_bench

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"

namespace {

using tazu::context::AppContext;
using tazu::context::Origin;

// Built on first use and kept until the program ends, so references into it stay valid. The
// benchmarks call it before their loops, which keeps the build out of the timings.
const AppContext& context() {
  static const AppContext built = tazu::context::buildAppContext(tazu::embeddedAssets());
  return built;
}

/// The largest script of the table: the front end's bundle.
const tazu::context::EmbeddedAsset& scriptBundle() {
  // The search runs once and its result is kept. The table must hold a key of the form
  // /assets/index-*.js, because the pointer is dereferenced for every caller.
  static const tazu::context::EmbeddedAsset* bundle = [] {
    const tazu::context::EmbeddedAsset* best = nullptr;
    for (const auto& entry : context().assets().list()) {
      if (entry.key.starts_with("/assets/index-") && entry.key.ends_with(".js")) best = &entry;
    }
    return best;
  }();
  return *bundle;
}

// One body serves the three captures below, which differ in command and window label. The
// authority is fetched outside the loop, so only the check itself is timed, and DoNotOptimize
// stops the compiler from dropping the unused result.
void resolveAccess(benchmark::State& state, std::string command, std::string window, Origin origin) {
  const auto& authority = context().permissions();
  for (auto _ : state) {
    auto grants = authority.resolveAccess(command, window, "main", origin);
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK_CAPTURE(resolveAccess, admitted_read_file, std::string("plugin:fs|read_file"), std::string("main"),
                  Origin::local());
BENCHMARK_CAPTURE(resolveAccess, refused_unknown_key, std::string("plugin:fs|remove"), std::string("main"),
                  Origin::local());
// Differs from the admitted case only in the capital M, so it times a refusal caused by the window
// label and not by the command.
BENCHMARK_CAPTURE(resolveAccess, refused_other_window, std::string("plugin:fs|read_file"), std::string("Main"),
                  Origin::local());

void getScriptBundle(benchmark::State& state) {
  const auto& assets = context().assets();
  const std::string key(scriptBundle().key);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto content = assets.get(key);
    bytes = content->size();
    benchmark::DoNotOptimize(content);
  }
  state.counters["bytes_out"] = static_cast<double>(bytes);
  state.counters["bytes_stored"] = static_cast<double>(scriptBundle().stored.size());
  // Counts decoded bytes, not stored ones, so the throughput compares directly with
  // bareBrotliDecode: 1,000 iterations of a 500,000-byte script count as 500 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(getScriptBundle)->Unit(benchmark::kMicrosecond);

void bareBrotliDecode(benchmark::State& state) {
  const auto& stored = scriptBundle().stored;
  // One full get before the loop supplies the decoded size, because the one-shot decoder needs an
  // output buffer that is large enough from the start.
  const std::size_t size = context().assets().get(std::string(scriptBundle().key))->size();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(size);
    // In and out parameter: it gives the buffer's capacity and comes back as the number of bytes
    // written, so it is set again on each iteration.
    std::size_t outSize = out.size();
    const auto result = BrotliDecoderDecompress(stored.size(), stored.data(), &outSize, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(bareBrotliDecode)->Unit(benchmark::kMicrosecond);

// Times serveAsset, the function the application's web view calls for its files; the difference
// from getScriptBundle is what it costs beyond the plain get.
void serveScriptBundle(benchmark::State& state) {
  const auto& assets = context().assets();
  const std::string path(scriptBundle().key);
  for (auto _ : state) {
    auto served = tazu::context::serveAsset(assets, path);
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(serveScriptBundle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
