// One 16 MiB map package downloaded over loopback from the map host to the
// map client, both pumped on this thread with the largest budget, as a
// connecting peer would: bytes per second of the whole exchange.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_native/map_client.h"
#include "qorv_native/map_host.h"
#include "qorv_native/network_sha256.h"

namespace {

// Writes a patterned package to a temporary directory, hashes it and lets the map host serve it on
// a free port. Each iteration is one complete download, with host and client pumped in turn until
// the client reports an end. The size is exactly the largest package the host accepts.
constexpr std::size_t kSize = 16u << 20;

void BM_LoopbackDownload16MiB(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("qorv-map-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> bytes(kSize);
  // Keeps bits 24 to 31 of the product, so neighbouring bytes differ: index 1 gives 158 and index
  // 2 gives 60.
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  char digest[65];
  networkSha256Hex(bytes.data(), bytes.size(), digest);
  const std::string artifact(64, 'b');
  const auto path = dir / (artifact + ".kelmap");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host loads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kSize);
  if (networkContentHostStart("127.0.0.1", 0, artifact.c_str(), digest, path.c_str()) != 0) {
    state.SkipWithError("the map host did not start");
    return;
  }
  const std::uint16_t port = networkContentHostPort();
  std::vector<std::uint8_t> chunk(65536);
  for (auto _ : state) {
    if (networkContentClientStart("127.0.0.1", port, artifact.c_str(), digest, 0) != 0) {
      state.SkipWithError("the download did not start");
      break;
    }
    std::uint64_t received = 0;
    int status = 0;
    while (status == 0 || status == 1) {
      networkContentHostPump(262144);
      // Rebuilt on each pass so the counts start at zero. A pump delivers at most 65,536 bytes, so
      // a download needs at least 256 passes.
      qorv_native::MapDownloadProgress progress{chunk.data(), chunk.size()};
      status = networkContentClientPump(&progress, 262144);
      received += progress.delivered;
    }
    // A finished download stays in place until stopped, and the next iteration's start needs an
    // idle client.
    networkContentClientStop();
    if (status != 2 || received != kSize) state.SkipWithError("the download did not complete");
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
  networkContentHostStop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoopbackDownload16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
