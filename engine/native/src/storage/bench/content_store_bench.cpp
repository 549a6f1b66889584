// Committing a staged 16 MiB package (hashing the stage again in 8 KiB
// pieces, linking it into "Packages", flushing both directories) beside a
// raw SHA-256 of the same bytes in memory: the difference is what the
// commit's file work costs on top of the hash.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_native/content_store.h"
#include "qorv_native/network_sha256.h"

namespace {

namespace fs = std::filesystem;
// 16 × 1,048,576 = 16,777,216 bytes.
constexpr std::size_t kSize = 16u << 20;

std::vector<std::uint8_t> package_bytes() {
  std::vector<std::uint8_t> bytes(kSize);
  // Takes bits 24 to 31 of the product, so the bytes vary yet repeat on each run: i = 0 gives 0, 1
  // gives 133, and 2 gives 267, cut to 11.
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 2246822519u >> 24);
  return bytes;
}

// Prepares the store, digest and master file once, then times only the commit call; each pass gets
// a new stage name for the same master bytes.
void BM_Commit16MiB(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("qorv-store-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto bytes = package_bytes();
  std::uint8_t identity[32] = {7};
  std::uint8_t digest[32];
  qorv_native::ScopedSha256 hash;
  networkSha256Init(hash.get());
  networkSha256Update(hash.get(), bytes.data(), bytes.size());
  networkSha256Final(hash.get(), digest);
  qorv_native::ContentStoreContext store;
  const std::string root_text = root.string();
  std::copy(root_text.begin(), root_text.end(), store.root.begin());
  std::uint64_t staged = 0;
  if (qorvApplicationHostOpenContentStageV1(&store, identity, digest, kSize, &staged) != 0) {
    state.SkipWithError("the store did not open");
    return;
  }
  char id_hex[65];
  char digest_hex[65];
  qorv_native::write_lower_hex(identity, 32, id_hex);
  qorv_native::write_lower_hex(digest, 32, digest_hex);
  const fs::path master = root / "master";
  const fs::path stage = root / "Incoming" / (std::string(id_hex) + "." + digest_hex + ".part");
  const fs::path package = root / "Packages" / (std::string(id_hex) + ".kelmap");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the first link. It creates no directories, so the root must exist by now.
  std::ofstream(master, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kSize);
  for (auto _ : state) {
    state.PauseTiming();
    // On the first pass there is nothing to remove, which is not an error.
    fs::remove(package);
    // The link copies no data but needs the master on the same file system, and it throws if the
    // stage name is still taken.
    fs::create_hard_link(master, stage);  // a complete stage, without staging it again
    state.ResumeTiming();
    if (qorvApplicationHostCommitContentStageV1(&store, identity, digest, kSize) != 0) {
      state.SkipWithError("the commit failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
  fs::remove_all(root);
}
// Wall time counts the waits for the disk, which CPU time would miss.
BENCHMARK(BM_Commit16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSha256Of16MiB(benchmark::State& state) {
  const auto bytes = package_bytes();
  char hex[65];
  for (auto _ : state) {
    networkSha256Hex(bytes.data(), bytes.size(), hex);
    // Keeps the compiler from dropping a hash whose result is otherwise unused.
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_RawSha256Of16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
